/*
 * Builds an attempt's report by driving a spreadsheet automation server through late-bound
 * property and method calls. It starts the application, makes it visible, adds a one-sheet
 * workbook and renames that sheet. It then sets column widths and row fonts through the sheet's
 * Columns and Rows ranges. It writes a title, the name and group, and column headers into rows 1
 * to 3, one row per record of tblMain from row 4, and a bold red totals row after one empty row.
 * Every object comes from one AutomationScope, and all of them are dropped together at the end.
 */
#include "Report.h"

#include "Automation.h"
#include "Table.h"

namespace {
constexpr std::int16_t kSingleSheetWorkbook = -4167;
// Colors follow FontSettings' red + 256 * green + 65536 * blue: 16711680 is 255 * 65536, so pure
// blue, and 255 is pure red.
constexpr std::int32_t kBlue = 16711680;
constexpr std::int32_t kRed = 255;
// Widths of columns 1 to 8 in order; the loop below reads entry n - 1 for column n.
constexpr std::int32_t kColumnWidths[] = {25, 25, 25, 25, 15, 10, 10, 30};

// The fields of a question record, by position.
constexpr int kHeading = 1;
constexpr int kQuestion = 2;
constexpr int kAnswer = 8;
constexpr int kScore = 9;
}  // namespace

void BuildReport(Table* tblMain, const ReportInputs& inputs) {
    const QString sheetName = QStringLiteral("ОТЧЕТ");
    AutomationScope scope;

    const Dispatch xl = scope.Create(QString::fromLatin1(kSpreadsheetProgId));
    xl.Put(QStringLiteral("Visible"), {AutoValue::True()});
    xl.Function(QStringLiteral("Workbooks"))
        .Procedure(QStringLiteral("Add"), {AutoValue::Int16(kSingleSheetWorkbook)});
    xl.Get(QStringLiteral("Workbooks"), {1})
        .Get(QStringLiteral("Worksheets"), {1})
        .Put(QStringLiteral("Name"), {sheetName});

    // Column widths through the sheet's columns, then row fonts through its rows.
    const Dispatch layout = scope.Variable();
    // Found by the name just given, so the rename must come first; Get("Columns", {n}) on this
    // whole-columns range then picks column n.
    layout.Assign(xl.Get(QStringLiteral("Workbooks"), {1})
                      .Get(QStringLiteral("Worksheets"), {sheetName})
                      .Function(QStringLiteral("Columns")));
    for (std::int32_t n = 1; n <= 8; ++n)
        layout.Get(QStringLiteral("Columns"), {n})
            .Put(QStringLiteral("ColumnWidth"), {kColumnWidths[n - 1]});

    // Member names are matched without regard to case in the server below, so WorkSheets reaches
    // the same member as Worksheets.
    layout.Assign(xl.Get(QStringLiteral("Workbooks"), {1})
                      .Get(QStringLiteral("WorkSheets"), {sheetName})
                      .Function(QStringLiteral("Rows")));
    layout.Get(QStringLiteral("Rows"), {2})
        .Function(QStringLiteral("Font"))
        .Put(QStringLiteral("Bold"), {AutoValue::True()});
    layout.Get(QStringLiteral("Rows"), {1})
        .Function(QStringLiteral("Font"))
        .Put(QStringLiteral("Bold"), {AutoValue::True()});
    layout.Get(QStringLiteral("Rows"), {1})
        .Function(QStringLiteral("Font"))
        .Put(QStringLiteral("Color"), {kBlue});
    layout.Get(QStringLiteral("Rows"), {1})
        .Function(QStringLiteral("Font"))
        .Put(QStringLiteral("Size"), {16});

    const Dispatch sheet =
        xl.Get(QStringLiteral("Workbooks"), {1}).Get(QStringLiteral("WorkSheets"), {sheetName});
    const QString cells = QStringLiteral("Cells");
    // Rows 1 to 3 take the title, name and group, and column headers, styled by the row fonts set
    // above.
    sheet.Put(cells, {1, 2, QStringLiteral("РЕЗУЛЬТАТЫ ТЕСТА: ")});
    sheet.Put(cells, {2, 1, QStringLiteral("ФИО: ")});
    sheet.Put(cells, {2, 2, inputs.fullName()});
    sheet.Put(cells, {2, 4, QStringLiteral("Группа: ")});
    sheet.Put(cells, {2, 5, inputs.group()});
    sheet.Put(cells, {3, 1, QStringLiteral("№ ВОПРОСА")});
    sheet.Put(cells, {3, 2, QStringLiteral("ВОПРОС")});
    sheet.Put(cells, {3, 3, QStringLiteral("ОТВЕТ УЧАЩЕГОСЯ")});
    sheet.Put(cells, {3, 4, QStringLiteral("БАЛЛ")});

    // One row per question record; the count is read once and the end of the table is not
    // looked at.
    std::int32_t row = 4;
    tblMain->First();
    const int count = tblMain->RecordCount();
    // With 3 records the data fill rows 4 to 6 and row ends at 7; after the ++row below, row 7
    // stays empty and the totals go to row 8.
    for (int i = 0; i < count; ++i) {
        sheet.Put(cells, {AutoValue::ByRef(&row), 1, tblMain->Fields(kHeading).AsString()});
        sheet.Put(cells, {AutoValue::ByRef(&row), 2, tblMain->Fields(kQuestion).AsString()});
        sheet.Put(cells, {AutoValue::ByRef(&row), 3, tblMain->Fields(kAnswer).AsString()});
        // The score is written as a number; the other three fields are written as texts.
        sheet.Put(cells, {AutoValue::ByRef(&row), 4, tblMain->Fields(kScore).AsFloat()});
        ++row;
        tblMain->Next();
    }

    // One empty row, then the totals.
    ++row;
    layout.Get(QStringLiteral("Rows"), {AutoValue::ByRef(&row)})
        .Function(QStringLiteral("Font"))
        .Put(QStringLiteral("Bold"), {AutoValue::True()});
    layout.Get(QStringLiteral("Rows"), {AutoValue::ByRef(&row)})
        .Function(QStringLiteral("Font"))
        .Put(QStringLiteral("Color"), {kRed});
    layout.Get(QStringLiteral("Rows"), {AutoValue::ByRef(&row)})
        .Function(QStringLiteral("Font"))
        .Put(QStringLiteral("Size"), {16});
    sheet.Put(cells, {AutoValue::ByRef(&row), 1, QStringLiteral("СУММА БАЛЛОВ:")});
    sheet.Put(cells, {AutoValue::ByRef(&row), 2, inputs.score()});

    // Must come last: in the server in SpreadsheetServer.cpp, a visible application writes and
    // opens its workbooks only once every object it handed out has been released.
    scope.ReleaseAll();
}
