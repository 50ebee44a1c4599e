#pragma once

#include "LazyLibrary.h"

// The spreadsheet writer is opened when the first report is written, not at every start-up: with
// the libraries it loads in turn (OpenSSL's libcrypto, minizip) it took about 4 ms of each.
#define ORLIVANT_XLSX_LIBRARY(FUNCTIONS) ORLIVANT_LAZY_LIBRARY("libxlsxwriter.so.4", FUNCTIONS)
