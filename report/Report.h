#pragma once

// The report of an attempt: a workbook with one sheet "ОТЧЕТ" built through the spreadsheet
// server registered for "Excel.Application" and left to the desktop's spreadsheet program.

#include <QString>

#include <functional>

class Table;

// The texts of the main window, each read just before its own cell is written.
struct ReportInputs {
    std::function<QString()> fullName;  // text of edt2
    std::function<QString()> group;     // text of dblkcbb1
    std::function<QString()> score;     // text of edt1
};

// The whole of the report button's work. Moves the cursor of tblMain to the first record and
// through every record; it stays on the last one. Throws on the first failure; the references
// it holds are released either way. To record its calls, a test registers a server of its own
// for "Excel.Application" (ServerRegistration, Automation.h).
void BuildReport(Table* tblMain, const ReportInputs& inputs);

// The program identifier of the spreadsheet server the report is built in.
inline constexpr const char* kSpreadsheetProgId = "Excel.Application";
