#pragma once

#include "Journal.h"

class TfrmMain;
struct TestRun;

// What the result press of a test run leaves beyond the run: its attempt in the journal beside
// the test database.

// The attempt as the main window shows it now: name, group, score, and every question with the
// stored answer and score (read from the rows held in memory; the current question stays).
journal::Attempt CollectAttempt(const TestRun& run);

// Records this run's attempt (the same run updates the same attempt). A journal that cannot be
// written, or a damaged one moved aside, is reported in the application error box; the test
// database is never touched.
void RecordAttempt(const TestRun& run);

// Makes the window's result press record the attempt.
void ConnectResults(TfrmMain* window);
