#pragma once

// The spreadsheet server behind the program identifier "Excel.Application". Its application
// object builds workbooks in memory: an application with Visible and Workbooks; the workbooks
// collection with Add and Item; a workbook with Worksheets (also Sheets) and Name; a sheet with
// Name, Cells, Columns and Rows; the column and row ranges with Columns, Rows, Item,
// ColumnWidth and Font; a font with Bold, Color and Size.
//
// When the application has been made visible and the last reference to it and to everything
// got from it is released, each of its workbooks is written to a new .xlsx file in this run's
// report folder (ReportFolder.h) and handed to the desktop's opener, without waiting. That
// release fails with EReportFileError, naming the file, when the file cannot be written or no
// opener can be started (the written file is kept); when the opener starts but the desktop then
// cannot open the file, the application error box names the file.

#include "Automation.h"

StatusCode CreateSpreadsheetApplication(ObjectRef* object);

// The file name pattern of a written workbook, in the run's report folder.
inline constexpr const char* kReportFilePattern = "orlivant-report-XXXXXX.xlsx";
