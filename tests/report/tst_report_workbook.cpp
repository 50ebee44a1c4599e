// The workbook the spreadsheet server writes for a report, read back from the .xlsx file, and
// how the file reaches the desktop.

#include <QtTest>

#include "Application.h"
#include "Dialogs.h"
#include "Opener.h"
#include "Report.h"
#include "ReportFolder.h"
#include "SpreadsheetModel.h"
#include "SpreadsheetServer.h"
#include "TDM.h"
#include "TestSupport.h"
#include "XlsxReader.h"

namespace {
const QString kBlue = QStringLiteral("FF0000FF");
const QString kRed = QStringLiteral("FFFF0000");

struct ExpectedCell {
    int row, column;
    QString type;  // "s" for a text, "" for a number
    QString value;
};

// Builds a report of the test database in the working folder; returns the file handed to the
// opener.
QString Report(const QString& name, const QString& group, const QString& score) {
    OpenerInterceptor opener;
    TDM dm;
    dm.Loaded();
    BuildReport(dm.tblMain, {[&] { return name; }, [&] { return group; }, [&] { return score; }});
    if (opener.opened.size() != 1)
        return QString();
    return opener.opened.front();
}
}  // namespace

class TestReportWorkbook : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;  // the user's temporary and runtime folder for these tests

private slots:
    void initTestCase() {
        QVERIFY(m_temp.isValid());
        for (const char* name : {"TMPDIR", "TMP", "TEMP"})  // Linux's, then Windows' names
            SetEnvironment(name, QDir::toNativeSeparators(m_temp.path()));
        QCOMPARE(QDir::tempPath(), QDir(m_temp.path()).canonicalPath());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_temp.path()));
    }

    void sheet_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("graded");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("score");
        QTest::newRow("ten questions after the result")
            << 10 << true << QStringLiteral("Иванов Иван Иванович") << QStringLiteral("ИС-21")
            << QStringLiteral("70");
        QTest::newRow("empty table") << 0 << true << QStringLiteral("Петров")
                                     << QStringLiteral("ИС-22") << QStringLiteral("0");
        QTest::newRow("no name and no group")
            << 10 << true << QString() << QString() << QStringLiteral("70");
        QTest::newRow("before the result")
            << 10 << false << QStringLiteral("Сидорова") << QStringLiteral("ИС-21") << QString();
        QTest::newRow("one question, texts like formulas")
            << 1 << true << QStringLiteral("=HYPERLINK(\"http://x\",\"y\")")
            << QStringLiteral("+7 (495)") << QStringLiteral("-10");
    }

    void sheet() {
        QFETCH(int, count);
        QFETCH(bool, graded);
        QFETCH(QString, name);
        QFETCH(QString, group);
        QFETCH(QString, score);
        TempDatabase db;
        db.Exec(QStringLiteral("DELETE FROM \"Main\" WHERE \"Код\" > ?"), {count});
        if (graded) {
            db.Exec(QStringLiteral(
                "UPDATE \"Main\" SET \"Ответ_учащегося\" = \"Правильный_ответ\", \"Балл\" = 1"));
            db.Exec(
                QStringLiteral("UPDATE \"Main\" SET \"Ответ_учащегося\" = '@SUM(A1:A2)', \"Балл\" "
                               "= 0 WHERE \"Код\" = 2"));
            db.Exec(
                QStringLiteral("UPDATE \"Main\" SET \"Ответ_учащегося\" = NULL, \"Балл\" = 0 WHERE "
                               "\"Код\" IN (4, 9)"));
            db.Exec(
                QStringLiteral("UPDATE \"Main\" SET \"Заголовок\" = '=1+1', \"Вопрос\" = '  Отступ "
                               "и хвост  ' WHERE \"Код\" = 1"));
        }

        const QString path = Report(name, group, score);
        QVERIFY(!path.isEmpty());
        // In this run's own report folder, in the user's runtime folder (Windows: the user's
        // %LOCALAPPDATA%).
        QCOMPARE(QFileInfo(path).absolutePath(), ReportRunFolder());
#ifdef Q_OS_WIN
        QVERIFY(path.startsWith(ReportBaseFolder() + QLatin1Char('/')));
#else
        QVERIFY(path.startsWith(m_temp.path() + QStringLiteral("/orlivant/")));
#endif
        const XlsxBook book = ReadXlsx(path);
        QCOMPARE(book.sheetNames, QStringList{QStringLiteral("ОТЧЕТ")});

        // Every cell, its type and value; nothing else is in the sheet.
        std::vector<ExpectedCell> expected = {
            {1, 2, "s", QStringLiteral("РЕЗУЛЬТАТЫ ТЕСТА: ")},
            {2, 1, "s", QStringLiteral("ФИО: ")},
            {2, 4, "s", QStringLiteral("Группа: ")},
            {3, 1, "s", QStringLiteral("№ ВОПРОСА")},
            {3, 2, "s", QStringLiteral("ВОПРОС")},
            {3, 3, "s", QStringLiteral("ОТВЕТ УЧАЩЕГОСЯ")},
            {3, 4, "s", QStringLiteral("БАЛЛ")},
        };
        // An empty text leaves its cell empty.
        if (!name.isEmpty())
            expected.push_back({2, 2, "s", name});
        if (!group.isEmpty())
            expected.push_back({2, 5, "s", group});
        int row = 4;
        for (const auto& q :
             db.Query(QStringLiteral("SELECT \"Заголовок\", \"Вопрос\", \"Ответ_учащегося\", "
                                     "\"Балл\" FROM \"Main\" ORDER BY \"Код\""))) {
            expected.push_back({row, 1, "s", q[0].toString()});
            expected.push_back({row, 2, "s", q[1].toString()});
            if (!q[2].toString().isEmpty())
                expected.push_back({row, 3, "s", q[2].toString()});
            expected.push_back({row, 4, "", QString::number(q[3].toInt())});  // no score gives 0
            ++row;
        }
        const int totals = count + 5;
        expected.push_back({totals, 1, "s", QStringLiteral("СУММА БАЛЛОВ:")});
        if (!score.isEmpty())
            expected.push_back({totals, 2, "s", score});

        for (const ExpectedCell& e : expected) {
            const XlsxCell* cell = book.Cell(e.row, e.column);
            QVERIFY2(cell, qPrintable(QStringLiteral("no cell (%1, %2)").arg(e.row).arg(e.column)));
            QCOMPARE(cell->type, e.type);
            QCOMPARE(cell->value, e.value);
            QVERIFY(!cell->formula);
        }
        QCOMPARE(book.cells.size(), expected.size());
        QVERIFY(!book.sheetXml.contains(QLatin1String("<f>")));

        // Column widths in characters of the standard font.
        const std::map<int, int> widths = {{1, 25}, {2, 25}, {3, 25}, {4, 25},
                                           {5, 15}, {6, 10}, {7, 10}, {8, 30}};
        QCOMPARE(book.columnWidths.size(), widths.size());
        for (const auto& [column, width] : widths)
            QCOMPARE(int(book.columnWidths.at(column)), width);

        // Row fonts: the title, the name row and the totals row; no other row has one.
        QCOMPARE(book.rowStyles.size(), size_t(3));
        const XlsxFont title = book.RowFont(1), person = book.RowFont(2),
                       sum = book.RowFont(totals);
        QVERIFY(title.bold);
        QCOMPARE(title.rgb, kBlue);
        QCOMPARE(title.size, 16.0);
        QVERIFY(person.bold);
        QVERIFY(person.rgb.isEmpty());
        QCOMPARE(person.size, 11.0);
        QVERIFY(sum.bold);
        QCOMPARE(sum.rgb, kRed);
        QCOMPARE(sum.size, 16.0);
        // The cells of those rows show the row's font; the headings and questions do not.
        QCOMPARE(book.CellFont(1, 2).rgb, kBlue);
        QVERIFY(book.CellFont(2, 1).bold);
        QCOMPARE(book.CellFont(totals, 1).rgb, kRed);
        QCOMPARE(book.CellFont(totals, 1).size, 16.0);
        QVERIFY(!book.CellFont(3, 1).bold);
        if (count > 0)
            QVERIFY(!book.CellFont(4, 2).bold);
    }

    // Every press makes a new workbook in a file of its own.
    void everyPressMakesANewFile() {
        TempDatabase db;
        const QString first =
            Report(QStringLiteral("А"), QStringLiteral("Б"), QStringLiteral("10"));
        const QString second =
            Report(QStringLiteral("В"), QStringLiteral("Г"), QStringLiteral("20"));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QVERIFY(first != second);
        QCOMPARE(ReadXlsx(first).Cell(2, 2)->value, QStringLiteral("А"));
        QCOMPARE(ReadXlsx(second).Cell(2, 2)->value, QStringLiteral("В"));
        QCOMPARE(ReadXlsx(second).Cell(15, 2)->value, QStringLiteral("20"));
    }

    // A member the server does not know fails with the layer's message; the cells written
    // before stay in the workbook that the desktop gets.
    void unknownMemberAfterCells() {
        OpenerInterceptor opener;
        QString message;
        try {
            AutomationScope scope;
            const Dispatch xl = scope.Create(QStringLiteral("Excel.Application"));
            xl.Put(QStringLiteral("visible"), {AutoValue::True()});
            xl.Function(QStringLiteral("WORKBOOKS")).Procedure(QStringLiteral("add"));
            const Dispatch sheet = xl.Get(QStringLiteral("Workbooks"), {1})
                                       .Get(QStringLiteral("sheets"), {QStringLiteral("sheet1")});
            sheet.Put(QStringLiteral("Cells"), {1, 1, QStringLiteral("до ошибки")});
            sheet.Put(QStringLiteral("cells"), {2, 3, 2.5});
            sheet.Put(QStringLiteral("Borders"), {1});
            QFAIL("no error");
        } catch (const EOleError& error) {
            QCOMPARE(QString::fromLatin1(error.ClassName()), QStringLiteral("EOleError"));
            message = error.Message();
        }
        QCOMPARE(message, QStringLiteral("Method 'Borders' not supported by automation object"));
        QCOMPARE(opener.opened.size(), size_t(1));
        const XlsxBook book = ReadXlsx(opener.opened.front());
        QCOMPARE(book.sheetNames, QStringList{QStringLiteral("Sheet1")});
        QCOMPARE(book.Cell(1, 1)->value, QStringLiteral("до ошибки"));
        QCOMPARE(book.Cell(2, 3)->value, QStringLiteral("2.5"));
        QCOMPARE(book.cells.size(), size_t(2));
    }

    // The server's own refusals.
    void serverErrors_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("message");
        QTest::newRow("sheet name not in the workbook")
            << 0 << QStringLiteral("EOleSysError") << QStringLiteral("Invalid index");
        QTest::newRow("cell outside the sheet")
            << 1 << QStringLiteral("EOleException") << QStringLiteral("OLE error 800a03ec");
        QTest::newRow("workbook template not known")
            << 2 << QStringLiteral("EOleException")
            << QStringLiteral("Add method of Workbooks class failed");
        QTest::newRow("sheet name with a slash")
            << 3 << QStringLiteral("EOleException")
            << QStringLiteral("You typed an invalid name for a sheet or chart");
        QTest::newRow("reading a value the server only writes")
            << 4 << QStringLiteral("EOleSysError") << QStringLiteral("Member not found");
        QTest::newRow("text for a boolean")
            << 5 << QStringLiteral("EOleSysError") << QStringLiteral("Type mismatch");
    }

    void serverErrors() {
        QFETCH(int, step);
        QFETCH(QString, className);
        QFETCH(QString, message);
        OpenerInterceptor opener;
        try {
            AutomationScope scope;
            const Dispatch xl = scope.Create(QStringLiteral("Excel.Application"));
            xl.Function(QStringLiteral("Workbooks"))
                .Procedure(QStringLiteral("Add"), {AutoValue::Int16(-4167)});
            const Dispatch book = xl.Get(QStringLiteral("Workbooks"), {1});
            switch (step) {
                case 0:
                    book.Get(QStringLiteral("Worksheets"), {QStringLiteral("ОТЧЕТ")});
                    break;
                case 1:
                    book.Get(QStringLiteral("Worksheets"), {1})
                        .Put(QStringLiteral("Cells"), {0, 1, 1});
                    break;
                case 2:
                    xl.Function(QStringLiteral("Workbooks")).Procedure(QStringLiteral("Add"), {5});
                    break;
                case 3:
                    book.Get(QStringLiteral("Worksheets"), {1})
                        .Put(QStringLiteral("Name"), {QStringLiteral("a/b")});
                    break;
                case 4:
                    xl.Get(QStringLiteral("Visible"));
                    break;
                case 5:
                    xl.Put(QStringLiteral("Visible"), {QStringLiteral("yes")});
                    break;
            }
            QFAIL("no error");
        } catch (const EOleError& error) {
            QCOMPARE(QString::fromLatin1(error.ClassName()), className);
            QCOMPARE(error.Message(), message);
        }
        // An application never made visible leaves nothing behind.
        QVERIFY(opener.opened.empty());
    }

    // An error of the record cursor ends the report after the headings; the cells written until
    // then reach the desktop and the error is shown.
    void closedTableEndsTheReportAfterTheHeadings() {
        TempDatabase db;
        TApplication application;
        BoxInterceptor boxes;
        OpenerInterceptor opener;
        TDM dm;
        dm.Loaded();
        dm.tblMain->Close();
        Guarded([&] {
            BuildReport(dm.tblMain, {[] { return QStringLiteral("Иванов"); },
                                     [] { return QStringLiteral("ИС-21"); },
                                     [] { return QStringLiteral("80"); }});
        });
        QCOMPARE(boxes.Texts(),
                 QStringList{QStringLiteral(
                     "tblMain: Cannot perform this operation on a closed dataset.")});
        QCOMPARE(opener.opened.size(), size_t(1));
        const XlsxBook book = ReadXlsx(opener.opened.front());
        QCOMPARE(book.cells.size(), size_t(9));
        QCOMPARE(book.Cell(3, 4)->value, QStringLiteral("БАЛЛ"));
        QVERIFY(!book.Cell(4, 1));
    }

    // With no opener the user is told where the report is, and the file stays.
    void openerUnavailable() {
        TempDatabase db;
        TApplication application;
        BoxInterceptor boxes;
        OpenerInterceptor opener;
        opener.available = false;
        TDM dm;
        dm.Loaded();
        Guarded([&] {
            BuildReport(dm.tblMain, {[] { return QStringLiteral("Иванов"); },
                                     [] { return QStringLiteral("ИС-21"); },
                                     [] { return QStringLiteral("80"); }});
        });
        QCOMPARE(opener.opened.size(), size_t(1));
        const QString path = opener.opened.front();
        QCOMPARE(boxes.shown.size(), size_t(1));
        QCOMPARE(boxes.shown.front().icon, BoxIcon::Error);
        QVERIFY2(boxes.shown.front().text.contains(QDir::toNativeSeparators(path)),
                 qPrintable(boxes.shown.front().text));
        QVERIFY(QFile::exists(path));
        QCOMPARE(ReadXlsx(path).Cell(2, 2)->value, QStringLiteral("Иванов"));
        QCOMPARE(dm.tblMain->CurrentRow(), 9);
    }

    // The spreadsheet writer is opened when the first report is written. On a PC without it the
    // report must fail naming the writer, not the workbook. The library is hidden from a child run
    // of this program (which only writes one workbook) by a bind mount in a mount namespace of its
    // own; where this machine does not allow that, the test is skipped.
    void missingWriterIsNamed() {
#ifdef Q_OS_WIN
        QSKIP("the Windows program has the writer linked in");
#endif
        const QString written = m_temp.filePath(QStringLiteral("loads.xlsx"));
        WriteXlsx(BookModel{}, written);  // opens the writer in this process
        const QString library = LoadedLibraryFile("/libxlsxwriter.so");
        QVERIFY(!library.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORLIVANT_TEST_WRITE_XLSX"),
                   m_temp.filePath(QStringLiteral("x.xlsx")));
        const HiddenLibraryRun run =
            RunWithLibraryHidden(library, QCoreApplication::applicationFilePath(), {}, env);
        if (!run.ran)
            QSKIP("no mount namespace here to hide the writer in");
        const QString& err = run.err;
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(err.contains(QStringLiteral("не удалось загрузить библиотеку записи таблиц")),
                 qPrintable(err));
        QVERIFY(!QFile::exists(m_temp.filePath(QStringLiteral("x.xlsx"))));
    }
};

// Run with ORLIVANT_TEST_WRITE_XLSX set, the program only writes an empty workbook there and
// reports how that went (see missingWriterIsNamed).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("ORLIVANT_TEST_WRITE_XLSX")) {
        try {
            WriteXlsx(BookModel{}, qEnvironmentVariable("ORLIVANT_TEST_WRITE_XLSX"));
        } catch (const EReportFileError& error) {
            QTextStream(stderr) << error.Message() << '\n';
            return 3;
        }
        return 0;
    }
    QApplication app(argc, argv);
    TestReportWorkbook test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_report_workbook.moc"
