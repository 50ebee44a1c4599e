// The calls the report makes, recorded by a server of the test's own registered for
// "Excel.Application", against the sequence the report is defined by.

#include <QtTest>

#include "RecordingServer.h"
#include "Report.h"
#include "TDM.h"
#include "TestSupport.h"

namespace {
// Holds one Main record in the four fields the report writes to a question row.
struct Question {
    QString heading, question, answer;
    double score = 0;
};

// Reads the records straight from the database in key order, the order in which ExpectedLog writes
// the question rows.
std::vector<Question> QuestionsOf(const TempDatabase& db) {
    std::vector<Question> questions;
    for (const auto& row :
         db.Query(QStringLiteral("SELECT \"Заголовок\", \"Вопрос\", \"Ответ_учащегося\", \"Балл\" "
                                 "FROM \"Main\" ORDER BY \"Код\"")))
        questions.push_back(
            {row[0].toString(), row[1].toString(), row[2].toString(), row[3].toDouble()});
    return questions;
}

// The report's calls, written out from its definition. #0 is the application object; every
// call that gives an object back makes the next number. Lines "read ..." mark where an input of
// the window is read; "release #n" where a reference is released before the end.
QStringList ExpectedLog(const std::vector<Question>& questions, const QString& name,
                        const QString& group, const QString& score) {
    // e collects the expected lines; next is the number the next object-returning call will get.
    QStringList e;
    int next = 1;
    const QString sheetName = QStringLiteral("ОТЧЕТ");
    // Appends "#object kind(args)"; when result is set it appends " -> #next" and returns that
    // number before advancing it, otherwise it returns -1. For example, the first such call below
    // yields #1, so books is 1.
    auto call = [&](int object, const QString& kindMember, const QString& args,
                    bool result = false) {
        QString line = QStringLiteral("#%1 %2(%3)").arg(object).arg(kindMember, args);
        if (result)
            line += QStringLiteral(" -> #%1").arg(next);
        e << line;
        return result ? next++ : -1;
    };
    auto str = [](const QString& text) { return QStringLiteral("str:") + text; };

    call(0, QStringLiteral("put Visible"), QStringLiteral("bool:-1"));
    const int books = call(0, QStringLiteral("method|get Workbooks"), {}, true);
    call(books, QStringLiteral("method Add"), QStringLiteral("i2:-4167"));
    // Workbooks(1) and its sheet are fetched anew for each group of steps, so each fetch gets a
    // fresh number: book #2 and sheet #3 here, then #4 and #5 at 299–300.
    int book = call(0, QStringLiteral("get Workbooks"), QStringLiteral("i4:1"), true);
    int sheet = call(book, QStringLiteral("get Worksheets"), QStringLiteral("i4:1"), true);
    call(sheet, QStringLiteral("put Name"), str(sheetName));

    book = call(0, QStringLiteral("get Workbooks"), QStringLiteral("i4:1"), true);
    sheet = call(book, QStringLiteral("get Worksheets"), str(sheetName), true);
    const int columns = call(sheet, QStringLiteral("method|get Columns"), {}, true);
    const int widths[] = {25, 25, 25, 25, 15, 10, 10, 30};
    // Each column costs two calls: get Columns(n) makes a new object (#7 to #14), then its width
    // is put. The third width's get is the 14th call overall, the 9 + 4 + 1 expected in
    // failureEndsTheReport.
    for (int n = 1; n <= 8; ++n) {
        const int column =
            call(columns, QStringLiteral("get Columns"), QStringLiteral("i4:%1").arg(n), true);
        call(column, QStringLiteral("put ColumnWidth"), QStringLiteral("i4:%1").arg(widths[n - 1]));
    }
    book = call(0, QStringLiteral("get Workbooks"), QStringLiteral("i4:1"), true);
    // "WorkSheets" is spelled with a capital S here because names are logged exactly as the report
    // spells them.
    sheet = call(book, QStringLiteral("get WorkSheets"), str(sheetName), true);
    const int rows = call(sheet, QStringLiteral("method|get Rows"), {}, true);
    // Only the Columns object #6 is released before the end; every other object appears in the
    // trailing releases.
    e << QStringLiteral("release #%1").arg(columns);

    // Each use fetches the row and its Font again, so it costs three calls and two new objects.
    auto font = [&](const QString& rowArg, const QString& member, const QString& value) {
        const int row = call(rows, QStringLiteral("get Rows"), rowArg, true);
        const int f = call(row, QStringLiteral("method|get Font"), {}, true);
        call(f, QStringLiteral("put ") + member, value);
    };
    font(QStringLiteral("i4:2"), QStringLiteral("Bold"), QStringLiteral("bool:-1"));
    font(QStringLiteral("i4:1"), QStringLiteral("Bold"), QStringLiteral("bool:-1"));
    font(QStringLiteral("i4:1"), QStringLiteral("Color"), QStringLiteral("i4:16711680"));
    font(QStringLiteral("i4:1"), QStringLiteral("Size"), QStringLiteral("i4:16"));

    book = call(0, QStringLiteral("get Workbooks"), QStringLiteral("i4:1"), true);
    const int report = call(book, QStringLiteral("get WorkSheets"), str(sheetName), true);
    // The row argument is passed in preformatted because the header rows send i4 while the
    // question and totals rows send i4&.
    auto cell = [&](const QString& row, int column, const QString& value) {
        call(report, QStringLiteral("put Cells"),
             QStringLiteral("%1,i4:%2,%3").arg(row).arg(column).arg(value));
    };
    cell(QStringLiteral("i4:1"), 2, str(QStringLiteral("РЕЗУЛЬТАТЫ ТЕСТА: ")));
    cell(QStringLiteral("i4:2"), 1, str(QStringLiteral("ФИО: ")));
    // Each read note sits just before the cell it fills, so an input is read right before its own
    // call rather than all at the start.
    e << QStringLiteral("read edt2");
    cell(QStringLiteral("i4:2"), 2, str(name));
    cell(QStringLiteral("i4:2"), 4, str(QStringLiteral("Группа: ")));
    e << QStringLiteral("read dblkcbb1");
    cell(QStringLiteral("i4:2"), 5, str(group));
    cell(QStringLiteral("i4:3"), 1, str(QStringLiteral("№ ВОПРОСА")));
    cell(QStringLiteral("i4:3"), 2, str(QStringLiteral("ВОПРОС")));
    cell(QStringLiteral("i4:3"), 3, str(QStringLiteral("ОТВЕТ УЧАЩЕГОСЯ")));
    cell(QStringLiteral("i4:3"), 4, str(QStringLiteral("БАЛЛ")));

    // Question rows start at row 4 and pass the row by reference.
    int row = 4;
    for (const Question& q : questions) {
        const QString r = QStringLiteral("i4&:%1").arg(row);
        cell(r, 1, str(q.heading));
        cell(r, 2, str(q.question));
        cell(r, 3, str(q.answer));
        // With 'g' and 17 significant digits a whole score prints plainly, so a score of 1 gives
        // "r8:1", and any double keeps enough digits to be told apart.
        cell(r, 4, QStringLiteral("r8:%1").arg(q.score, 0, 'g', 17));
        ++row;
    }
    // This leaves one empty row before the totals: ten questions fill rows 4–13, so the totals go
    // to row 15, and with no questions they go to row 5.
    ++row;
    const QString total = QStringLiteral("i4&:%1").arg(row);
    font(total, QStringLiteral("Bold"), QStringLiteral("bool:-1"));
    font(total, QStringLiteral("Color"), QStringLiteral("i4:255"));
    font(total, QStringLiteral("Size"), QStringLiteral("i4:16"));
    cell(total, 1, str(QStringLiteral("СУММА БАЛЛОВ:")));
    e << QStringLiteral("read edt1");
    cell(total, 2, str(score));
    return e;
}

// The log up to the last call; what follows must be releases only.
QStringList UntilLastCall(const QStringList& log, QStringList* after) {
    // Walks back from the end past the trailing release lines. A log ending "put Cells(...),
    // release #3, release #0" puts those two releases into after and returns the rest; an empty
    // log gives two empty lists.
    qsizetype last = log.size() - 1;
    while (last >= 0 && log[last].startsWith(QLatin1String("release")))
        --last;
    *after = log.mid(last + 1);
    return log.mid(0, last + 1);
}
}  // namespace

// Drives BuildReport against the recording server and the test database, comparing the logged
// calls with ExpectedLog and checking where the table cursor ends up.
class TestReportCalls : public QObject {
    Q_OBJECT

    struct Fixture {
        // The declaration order matters: server is initialised from recorder.Factory(), so
        // recorder must be built first. In reverse order, dm goes before the registration and the
        // recorder.
        TempDatabase db;
        Recorder recorder;
        ServerRegistration server{QString::fromLatin1(kSpreadsheetProgId), recorder.Factory()};
        std::unique_ptr<TDM> dm;
        QString name = QStringLiteral("Иванов Иван"), group = QStringLiteral("ИС-21"),
                score = QStringLiteral("80");

        void Open() {
            // The data module is created only here, so tests can change the database before it
            // loads.
            dm = std::make_unique<TDM>();
            dm->Loaded();
            QVERIFY(dm->tblMain->Active());
        }
        Table* tbl() const { return dm->tblMain; }
        // Each input first logs a read note, then returns the current member through the comma
        // operator. The note's position in the log shows when the report asked, and values
        // assigned after Inputs() is built are still the ones returned.
        ReportInputs Inputs() {
            return {[this] { return recorder.Note(QStringLiteral("read edt2")), name; },
                    [this] { return recorder.Note(QStringLiteral("read dblkcbb1")), group; },
                    [this] { return recorder.Note(QStringLiteral("read edt1")), score; }};
        }
        void Build() { BuildReport(tbl(), Inputs()); }
        // Counts every log line containing part, read notes and release lines included.
        int CountCalls(const QString& part) const {
            int n = 0;
            for (const QString& line : recorder.log)
                n += line.contains(part) ? 1 : 0;
            return n;
        }
    };

private slots:
    void sequence_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("score");
        // The trailing space in the name is expected to reach the cell unchanged.
        QTest::newRow("empty table") << 0 << QStringLiteral("Иванов Иван ")
                                     << QStringLiteral("ИС-21") << QStringLiteral("80");
        QTest::newRow("one question, no name or group, before a result")
            << 1 << QString() << QString() << QString();
        // Texts starting with "=", "@" or "-" must still go out as str values, unaltered.
        QTest::newRow("ten questions, formula-like texts")
            << 10 << QStringLiteral("=1+1") << QStringLiteral("@grp") << QStringLiteral("-70");
    }

    void sequence() {
        QFETCH(int, count);
        Fixture f;
        // Keeps only the first count records by key. The two updates give records 1 and 2 known
        // answers and scores where those records remain.
        f.db.Exec(QStringLiteral("DELETE FROM \"Main\" WHERE \"Код\" > ?"), {count});
        f.db.Exec(QStringLiteral(
            "UPDATE \"Main\" SET \"Ответ_учащегося\" = '8', \"Балл\" = 1 WHERE \"Код\" = 1"));
        f.db.Exec(QStringLiteral(
            "UPDATE \"Main\" SET \"Ответ_учащегося\" = '12', \"Балл\" = 0 WHERE \"Код\" = 2"));
        f.Open();
        QFETCH(QString, name);
        QFETCH(QString, group);
        QFETCH(QString, score);
        f.name = name;
        f.group = group;
        f.score = score;
        const std::vector<Question> questions = QuestionsOf(f.db);
        QCOMPARE(int(questions.size()), count);

        f.Build();

        QStringList releases;
        const QStringList log = UntilLastCall(f.recorder.log, &releases);
        const QStringList expected = ExpectedLog(questions, name, group, score);
        // Lines are compared one by one before the sizes, so a mismatch names the first differing
        // line.
        for (qsizetype i = 0; i < std::min(log.size(), expected.size()); ++i)
            QCOMPARE(log[i], expected[i]);
        QCOMPARE(log.size(), expected.size());
        // 62 fixed calls plus 4 per question row: 28 up to Rows, 12 for the header fonts, 2 for
        // the report sheet, 9 header cells, then 9 font and 2 cell calls in the totals row.
        QCOMPARE(f.recorder.Calls().size(), 62 + 4 * count);
        // Every member name is looked up anew for its own call.
        QCOMPARE(f.recorder.resolved.size(), f.recorder.Calls().size());
        // Everything else is released at the end, together.
        QCOMPARE(f.recorder.live, 0);
        // The trailing releases number one fewer than the objects created, because #6 was already
        // released inside the compared part of the log.
        QCOMPARE(releases.size(), f.recorder.created - 1);
    }

    // Each field is read just before its own call: a value changed during the call before it is
    // the one written.
    void fieldReadJustBeforeItsCall() {
        Fixture f;
        f.Open();
        f.recorder.onCall = [&](const QString& line) {
            if (line.contains(QLatin1String("put Cells(i4&:4,i4:1,"))) {
                // The first question's heading call changes field 2 of the current record; the
                // following call for column 2 must carry the new text.
                f.tbl()->Edit();
                f.tbl()->Fields(2).SetText(QStringLiteral("Изменён во время отчёта"));
            }
        };
        f.Build();
        QCOMPARE(f.CountCalls(QStringLiteral("put Cells(i4&:4,i4:2,str:Изменён во время отчёта)")),
                 1);
        // The change was saved by the move to the next record.
        QCOMPARE(f.db.Scalar(QStringLiteral("SELECT \"Вопрос\" FROM \"Main\" WHERE \"Код\" = 1"))
                     .toString(),
                 QStringLiteral("Изменён во время отчёта"));
    }

    // The number of question rows is the record count read once before the rows; the end of the
    // table is not looked at.
    void rowsFollowTheCountReadOnce_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("cursor at the end after the first row") << QStringLiteral("last");
        QTest::newRow("a record deleted during the first row") << QStringLiteral("delete");
    }

    void rowsFollowTheCountReadOnce() {
        QFETCH(QString, change);
        Fixture f;
        f.Open();
        f.recorder.onCall = [&](const QString& line) {
            // Fires on the first question's score, the last cell of row 4.
            if (!line.contains(QLatin1String("put Cells(i4&:4,i4:4,")))
                return;
            if (change == QLatin1String("last"))
                f.tbl()->Last();
            else
                f.tbl()->Delete();
        };
        f.Build();
        // 42 is ten full question rows plus the two totals cells, which also pass the row by
        // reference. Row 13 is still written and the totals land on row 15.
        QCOMPARE(f.CountCalls(QStringLiteral(" put Cells(i4&:")), 4 * 10 + 2);
        QCOMPARE(f.CountCalls(QStringLiteral(" put Cells(i4&:13,i4:4,")), 1);
        QCOMPARE(f.CountCalls(QStringLiteral(" put Cells(i4&:15,i4:1,str:СУММА БАЛЛОВ:)")), 1);
    }

    // The grid and the texts follow the cursor: record i is current while row 4 + i is written,
    // and the last one stays current afterwards.
    void cursorMovesThroughEveryRecord() {
        Fixture f;
        f.Open();
        // The cursor starts away from the first record; the report still starts at record 0, as
        // current shows.
        f.tbl()->MoveTo(5);
        std::vector<int> current;
        f.recorder.onCall = [&](const QString& line) {
            if (line.contains(QLatin1String(" put Cells(i4&:")) &&
                line.contains(QLatin1String(",i4:1,")))
                current.push_back(f.tbl()->CurrentRow());
        };
        int scrolled = 0;
        connect(f.tbl(), &Table::Scrolled, this, [&] { ++scrolled; });
        f.Build();
        QCOMPARE(current,
                 (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9}));  // the totals row too
        QCOMPARE(f.tbl()->CurrentRow(), 9);
        QVERIFY(f.tbl()->Eof());
        QCOMPARE(scrolled, 1 + 10);  // First, then ten moves
    }

    // With no records the report still completes, and the table is left at its end with no rows.
    void emptyTableLeavesEofSet() {
        Fixture f;
        f.db.Exec(QStringLiteral("DELETE FROM \"Main\""));
        f.Open();
        f.Build();
        QVERIFY(f.tbl()->Eof());
        QCOMPARE(f.tbl()->RecordCount(), 0);
    }

    // An edit in progress is ended before the first record is read: a changed record is saved
    // and the report shows the saved value.
    void pendingEditIsSavedBeforeTheRows() {
        Fixture f;
        f.Open();
        // Record index 2 is key 3 and is written on row 6 (4 + 2); field 8 is the answer column
        // checked below.
        f.tbl()->MoveTo(2);
        f.tbl()->Edit();
        f.tbl()->Fields(8).SetText(QStringLiteral("Процессор"));
        f.Build();
        QCOMPARE(f.db.Scalar(QStringLiteral(
                                 "SELECT \"Ответ_учащегося\" FROM \"Main\" WHERE \"Код\" = 3"))
                     .toString(),
                 QStringLiteral("Процессор"));
        QCOMPARE(f.CountCalls(QStringLiteral(" put Cells(i4&:6,i4:3,str:Процессор)")), 1);
        QCOMPARE(f.tbl()->State(), DataSetState::Browse);
    }

    // The first failing call ends the report: nothing after it is called, every reference is
    // released, and the cursor stays where the failure found it.
    void failureEndsTheReport_data() {
        // Each row names the call that fails and how it fails (a status of 0 means by unknown
        // name). currentRow is 5 when the failure comes before the question rows because the test
        // starts there; callsMade includes the failing call, except after a failed lookup, where
        // no call is made: put Name would be the 6th, so 5.
        QTest::addColumn<QString>("failing");  // the first call whose line contains this fails
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("currentRow");
        QTest::addColumn<int>("callsMade");

        QTest::newRow("unknown member")
            << QStringLiteral("put Name(") << 0 << QString() << QStringLiteral("EOleError")
            << QStringLiteral("Method 'Name' not supported by automation object") << 5 << 5;
        QTest::newRow("server exception at the third width")
            << QStringLiteral("get Columns(i4:3)") << int(Status::Exception)
            << QStringLiteral("Unable to get the Columns property. \r\n")
            << QStringLiteral("EOleException")
            << QStringLiteral("Unable to get the Columns property") << 5 << 9 + 4 + 1;
        QTest::newRow("failure status in the second question row")
            << QStringLiteral("put Cells(i4&:5,i4:1,") << int(Status::BadIndex) << QString()
            << QStringLiteral("EOleSysError") << QStringLiteral("Invalid index") << 1 << 51 + 4 + 1;
        QTest::newRow("status without a text in the totals row")
            << QStringLiteral("put Cells(i4&:15,i4:2,") << int(0x80041234u) << QString()
            << QStringLiteral("EOleSysError") << QStringLiteral("OLE error 80041234") << 9
            << 62 + 40;
    }

    void failureEndsTheReport() {
        QFETCH(QString, failing);
        QFETCH(int, status);
        QFETCH(QString, description);
        QFETCH(QString, className);
        QFETCH(QString, message);
        QFETCH(int, currentRow);
        QFETCH(int, callsMade);
        Fixture f;
        f.Open();
        f.tbl()->MoveTo(5);
        // "put Name(" yields the member "Name".
        if (status == 0)
            f.recorder.unknownNames
                << failing.section(QLatin1Char(' '), 1).section(QLatin1Char('('), 0, 0);
        else
            f.recorder.fault = [&](const QString& line, ExceptionInfo* exception) {
                // Every other call succeeds, so the failure hits only the first matching line the
                // report reaches.
                if (!line.contains(failing))
                    return Status::Ok;
                exception->code = StatusCode(0x800A03ECu);
                exception->source = QStringLiteral("Spreadsheet");
                exception->description = description;
                return StatusCode(status);
            };
        try {
            f.Build();
            QFAIL("no error");
        } catch (const EOleError& error) {
            QCOMPARE(QString::fromLatin1(error.ClassName()), className);
            QCOMPARE(error.Message(), message);
            if (auto* server = dynamic_cast<const EOleException*>(&error)) {
                QCOMPARE(server->ErrorCode(), StatusCode(0x800A03ECu));
                QCOMPARE(server->Source(), QStringLiteral("Spreadsheet"));
            }
        }
        const int made = f.recorder.Calls().size();
        QCOMPARE(made, callsMade);
        QCOMPARE(f.recorder.live, 0);
        QCOMPARE(f.tbl()->CurrentRow(), currentRow);
    }

    // When the application object cannot be created nothing else happens: no input is read, the
    // cursor does not move and an edit in progress stays.
    void creationFailure_data() {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no server for the identifier")
            << false << int(Status::InvalidClassString)
            << QStringLiteral("Invalid class string, ProgID: \"Excel.Application\"");
        QTest::newRow("server fails to start")
            << true << int(Status::ServerExecutionFailed)
            << QStringLiteral("Server execution failed, ProgID: \"Excel.Application\"");
        QTest::newRow("unknown failure")
            << true << int(0x8000FFFFu)
            << QStringLiteral("OLE error 8000ffff, ProgID: \"Excel.Application\"");
    }

    void creationFailure() {
        QFETCH(bool, registered);
        QFETCH(int, status);
        QFETCH(QString, message);
        Fixture f;
        // A second registration for the identifier the report creates. Without a factory the
        // identifier is expected to count as unregistered; with one, the factory's status is
        // expected to be the creation's result.
        ServerRegistration absent(
            QString::fromLatin1(kSpreadsheetProgId),
            registered ? ServerFactory([&](ObjectRef*) { return StatusCode(status); })
                       : ServerFactory());
        f.Open();
        f.tbl()->MoveTo(4);
        f.tbl()->Edit();
        f.tbl()->Fields(8).SetText(QStringLiteral("x"));
        try {
            f.Build();
            QFAIL("no error");
        } catch (const EOleSysError& error) {
            QCOMPARE(QString::fromLatin1(error.ClassName()), QStringLiteral("EOleSysError"));
            QCOMPARE(error.Message(), message);
            QCOMPARE(error.ErrorCode(), StatusCode(status));
        }
        // An empty log means no call was made and no input was read.
        QVERIFY(f.recorder.log.isEmpty());
        QCOMPARE(f.tbl()->CurrentRow(), 4);
        // The edit is still pending, so Build did not post it before creation failed.
        QCOMPARE(f.tbl()->State(), DataSetState::Edit);
    }
};

QTEST_MAIN(TestReportCalls)
#include "tst_report_calls.moc"
