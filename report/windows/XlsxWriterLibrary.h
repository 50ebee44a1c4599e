#pragma once

#include "LazyLibrary.h"

// The spreadsheet writer is linked into the program (a static library with zlib, no other
// library in turn): it costs the start-up nothing to speak of, and no DLL can be missing.
#define ORLIVANT_XLSX_LIBRARY(FUNCTIONS) ORLIVANT_LINKED_LIBRARY(FUNCTIONS)
