#pragma once

// Where report files go. Each run of the program writes its reports into a folder of its own,
// "run-XXXXXX", inside the program's folder of reports (ReportFolder_<system>.cpp):
// - Linux: the user's runtime folder, $XDG_RUNTIME_DIR/orlivant, which the session empties at
//   logout, or, where there is none, a folder only this user may enter (Qt's private runtime
//   folder in the temporary folder). Nothing outlives the session.
// - Windows: %LOCALAPPDATA%\orlivant\reports, which only the user may read.
// No other user of the machine can read a report.
//
// A run holds a lock on its folder for as long as it lives (flock on Linux, where the openers it
// starts inherit the lock, so a spreadsheet program that is still being started keeps the folder
// too; a lock file opened without sharing on Windows). The next start removes every run folder
// whose lock is free: the reports of earlier runs (on Windows, but for a report a spreadsheet
// program still holds open).

#include <QString>

// The program's folder of reports, made private (0700 on Linux) if needed. Throws
// EReportFileError when there is no such folder of this user's own.
QString ReportBaseFolder();

// This run's folder, made and locked at the first call. Throws EReportFileError.
QString ReportRunFolder();

// Removes the folders of earlier runs (their locks are free) with every file in them; folders
// of runs still alive are left. Never throws: what cannot be removed now is left for later.
void RemoveEarlierReports();

// Forgets this run's folder and lets its lock go, as the end of the process does (a test stands
// for a later start with it).
void ReleaseReportRunFolder();
