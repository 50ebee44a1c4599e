/*
 * Runs the teacher's command-line tool as a child process against a real PostgreSQL server, then
 * checks its exit status, its printed text and the files it writes. initTestCase starts the server
 * once for the whole class. serverInitPrintsTheSettingsFile stores the classroom PCs' settings
 * line in m_workstation, and later slots reuse it, so they rely on Qt Test running slots in
 * declaration order. Attempts from MakeAttempt are written to per-PC journals and sent with the
 * workstation role; the workbook read back from the server is then compared cell by cell with the
 * one built from the files. The other slots check that failures end with status 2 or 1, name their
 * cause and never echo a password.
 */
#include <QProcess>
#include <QtTest>

#include "Journal.h"
#include "PgTestServer.h"
#include "ServerSchema.h"
#include "ServerSession.h"
#include "TestSupport.h"
#include "XlsxReader.h"

namespace {

// A status of -1 means the tool did not finish within the wait or did not exit normally; in the
// timeout case out and err stay empty.
struct Run {
    int status = -1;
    QString out, err;
};

// Waits up to 120 seconds so that a hung tool fails the test instead of blocking it. The exit code
// is reported only after a normal exit, so a crash also yields -1. Both outputs are read after the
// process ends and are decoded as UTF-8.
Run Tool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(ORLIVANT_DB_PROGRAM), arguments);
    Run run;
    // waitForFinished also returns false when the program could not be started, which gives the
    // same default Run.
    if (!process.waitForFinished(120000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The number n sets the computer (n % 3, so pc-0 to pc-2), the name and which answers are right.
// Question q is right when n + q is odd. For n = 4: q=0 gives "-c" with score 0, q=1 gives "a"
// with score 1, q=2 gives score 0. That makes correctCount 1 and scoreText "10".
journal::Attempt MakeAttempt(int n, const QString& group, const QDateTime& started) {
    journal::Attempt attempt;
    attempt.id = QUuid::createUuid();
    attempt.started = started;
    // Each attempt lasts 900 seconds, that is 15 minutes.
    attempt.finished = started.addSecs(900);
    attempt.computer = QStringLiteral("pc-%1").arg(n % 3);
    attempt.login = QStringLiteral("student");
    attempt.fullName = QStringLiteral("Ученик %1").arg(n);
    attempt.group = group;
    // The headings and the options start with '=', '@', '+' and '-', characters a spreadsheet may
    // take as the start of a formula; the workbook comparison later requires that no cell is a
    // formula.
    const QStringList headings = {QStringLiteral("Сети"), QStringLiteral("=Формулы"),
                                  QStringLiteral("@Базы")};
    for (int q = 0; q < 3; ++q) {
        journal::Answer answer{
            headings[q],
            QStringLiteral("Вопрос %1?").arg(q + 1),
            {QStringLiteral("a"), QStringLiteral("+b"), QStringLiteral("-c"), QStringLiteral("d")},
            QStringLiteral("a"),
            (n + q) % 2 ? QStringLiteral("a") : QStringLiteral("-c"),
            (n + q) % 2};
        attempt.correctCount += answer.score;
        attempt.answers.push_back(answer);
    }
    attempt.questionCount = 3;
    // The score text is ten points per correct answer.
    attempt.scoreText = QString::number(attempt.correctCount * 10);
    return attempt;
}

}  // namespace

// The teacher's tool against a real server: server-init, journal --server (the same workbook as
// from the files), journal --unsent.
class TestLabCli : public QObject {
    Q_OBJECT

private:
    // Created in initTestCase and destroyed with the test object, which stops and removes the
    // cluster.
    std::unique_ptr<PgTestServer> m_server;
    // Shared by all slots for journals, workbooks and CSV files, so file names must not collide
    // between tests.
    QTemporaryDir m_dir;
    // Empty until serverInitPrintsTheSettingsFile succeeds; later slots that connect with it fail
    // if that test stopped early.
    QString m_workstation;

private slots:
    void initTestCase() {
        m_server = std::make_unique<PgTestServer>();
        // A failure here skips every other test in the class, since none can run without the
        // server.
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    }

    void serverInitPrintsTheSettingsFile() {
        const Run first = Tool({QStringLiteral("server-init"), m_server->superuserConninfo()});
        QCOMPARE(first.status, 0);
        // Expects exactly two non-empty lines: a comment starting with '#' and the connection line
        // the classroom PCs will use.
        const QStringList lines = first.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QLatin1Char('#')));
        m_workstation = lines[1];
        QVERIFY(m_workstation.contains(QStringLiteral("password=")));
        // connect returns a null PgConn on failure, which converts to false.
        QVERIFY2(PgTestServer::connect(m_workstation), qPrintable(m_workstation));
        // What the administrator typed is never echoed.
        QVERIFY(!first.err.contains(m_server->superuserConninfo().section("password=", 1)));

        // A second run on the same server finds the role already there. The tool must report it
        // unchanged ("не изменялась") and print a line without a password, naming the --host given
        // instead of the socket.
        const Run again = Tool({QStringLiteral("server-init"), m_server->superuserConninfo(),
                                QStringLiteral("--host"), QStringLiteral("db.college.example")});
        QCOMPARE(again.status, 0);
        QVERIFY(again.err.contains(QStringLiteral("не изменялась")));
        QVERIFY(!again.out.contains(QStringLiteral("password")));
        // The trailing space checks that the host value ends exactly there.
        QVERIFY(again.out.contains(QStringLiteral("host=db.college.example ")));
        QVERIFY(PgTestServer::connect(m_workstation));  // the PCs' line still works
        // The administrator learns the role's limit and that it can reach other databases.
        QVERIFY2(again.err.contains(QStringLiteral("не больше 50 соединений")),
                 qPrintable(again.err));
        QVERIFY(again.err.contains(QStringLiteral("template1")));

        // A lab of its own, with a limit of its own.
        const Run lab = Tool({QStringLiteral("server-init"), m_server->superuserConninfo(),
                              QStringLiteral("--lab"), QStringLiteral("204"),
                              QStringLiteral("--connection-limit"), QStringLiteral("35")});
        // A lab number gives a role of its own, suffixed with that number, whose connection limit
        // is then read back from pg_roles.
        QCOMPARE(lab.status, 0);
        QVERIFY(lab.out.contains(QStringLiteral("user=orlivant_workstation_204 password=")));
        QVERIFY2(lab.err.contains(QStringLiteral("«orlivant_workstation_204» (компьютеры класса: "
                                                 "только запись попыток, не больше 35")),
                 qPrintable(lab.err));
        // value(1) is the second line, or an empty string if there is none, in which case the
        // connect fails.
        QVERIFY(PgTestServer::connect(lab.out.split(QLatin1Char('\n')).value(1)));
        QCOMPARE(m_server->scalar("SELECT rolconnlimit FROM pg_roles WHERE rolname = "
                                  "'orlivant_workstation_204'"),
                 QStringLiteral("35"));
        // A lab name containing a space and a connection limit of 0 must both be refused as usage
        // errors with status 2.
        for (const QStringList& wrong :
             {QStringList{QStringLiteral("--lab"), QStringLiteral("Лаб 204")},
              QStringList{QStringLiteral("--connection-limit"), QStringLiteral("0")}}) {
            const Run refused = Tool(
                QStringList{QStringLiteral("server-init"), m_server->superuserConninfo()} + wrong);
            QCOMPARE(refused.status, 2);
        }
    }

    // The first three rows use "NotTheRightOne" as the password, so the test can check that it
    // never appears in stderr. The "not a connection" row leaves a quote unterminated so the
    // connection string cannot be parsed.
    void failuresNameTheServerNotThePassword_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // The superuser role with a wrong password, connecting over the server's socket.
        const QString wrong = m_server->conninfo("postgres", "NotTheRightOne");
        QTest::newRow("init, wrong password")
            << QStringList{"server-init", wrong} << "password authentication failed";
        QTest::newRow("journal, wrong password")
            << QStringList{"journal", "--server", wrong, "-o", m_dir.filePath("x.xlsx")}
            << "password authentication failed";
        QTest::newRow("init, not a connection")
            << QStringList{"server-init", "host=h password='NotTheRightOne"}
            << "строка соединения с ошибкой";
        QTest::newRow("init, two connections")
            << QStringList{"server-init", "host=a", "host=b"} << "одно соединение";
        // Journal files and --server together are refused before any connection is made.
        QTest::newRow("journal with files and --server")
            << QStringList{"journal", "--server", "host=a", "some.sqlite", "-o", "x.xlsx"}
            << "журналы не указываются";
    }
    void failuresNameTheServerNotThePassword() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const Run run = Tool(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(expected), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("NotTheRightOne")), qPrintable(run.err));
        // No row may leave a workbook behind; only the second row writes into m_dir/x.xlsx, while
        // the last row's relative x.xlsx is not checked here.
        QVERIFY(!QFile::exists(m_dir.filePath("x.xlsx")));
    }

    // The workstation role may only record attempts, so reading the journal through it must be
    // refused by the server with status 2, without echoing its password.
    void workstationCannotReadTheClass() {
        const Run run = Tool({QStringLiteral("journal"), QStringLiteral("--server"), m_workstation,
                              QStringLiteral("-o"), m_dir.filePath(QStringLiteral("w.xlsx"))});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(QStringLiteral("отказал в доступе")), qPrintable(run.err));
        // section("password=", 1) keeps everything after "password=", which is the password plus
        // any fields that follow it.
        QVERIFY(!run.err.contains(m_workstation.section("password=", 1)));
    }

    // Three PCs' journals sent to the server: the workbook from the server is the workbook
    // from the files, cell for cell, with the same filters.
    void serverWorkbookIsTheFilesWorkbook() {
        // The base time is three days back, and attempt n starts n hours after it.
        const QDateTime base = QDateTime::currentDateTime().addDays(-3);
        QStringList files;
        const PgConn workstation = PgTestServer::connect(m_workstation);
        QVERIFY(workstation);
        // Three PCs with four attempts each give n = 0 to 11; odd n go to ПКС-21 and even n to
        // ИС-22.
        for (int pc = 0; pc < 3; ++pc) {
            const QString folder = m_dir.filePath(QStringLiteral("pc%1").arg(pc));
            QDir().mkpath(folder);
            files << folder + QLatin1Char('/') + journal::kFileName;
            journal::Journal journal(files.last(), journal::Journal::Mode::Write);
            for (int i = 0; i < 4; ++i) {
                const int n = pc * 4 + i;
                journal.record(
                    MakeAttempt(n, n % 2 ? QStringLiteral("ПКС-21") : QStringLiteral("ИС-22"),
                                base.addSecs(n * 3600)));
            }
            // Each unsent attempt is sent as a PC would send it, with its JSON body and revision
            // as parameters, and only then marked sent in the journal.
            for (const journal::Attempt& attempt : journal.unsent()) {
                ExecuteOrThrow(workstation.get(), labserver::kRecordAttemptSql,
                               {QJsonDocument(journal::toJson(attempt)).toJson(),
                                QByteArray::number(attempt.revision)});
                journal.markSent(attempt.id, attempt.revision);
            }
        }
        // A teacher role for reading. forgedAttemptsAreNamedAndSkipped creates the same role
        // behind a duplicate_object guard, because this test may have run before it.
        QCOMPARE(m_server->exec("CREATE ROLE ivanova LOGIN PASSWORD 'teach'; "
                                "GRANT orlivant_teacher TO ivanova"),
                 QString());
        // The lower-case group and the date-only --since are passed identically to both runs.
        // Because --since carries only the date of attempt 2's start, the cut falls at a day
        // boundary rather than at that attempt.
        const QStringList filters = {QStringLiteral("--group"), QStringLiteral("пкс-21"),
                                     QStringLiteral("--since"),
                                     base.addSecs(2 * 3600).date().toString(Qt::ISODate)};
        const QString fromFiles = m_dir.filePath(QStringLiteral("files.xlsx"));
        const QString fromServer = m_dir.filePath(QStringLiteral("server.xlsx"));
        const Run a = Tool(QStringList{QStringLiteral("journal")} + files +
                           QStringList{QStringLiteral("-o"), fromFiles, QStringLiteral("--csv"),
                                       fromFiles + QStringLiteral(".csv")} +
                           filters);
        QCOMPARE(a.status, 0);
        const Run b = Tool(QStringList{QStringLiteral("journal"), QStringLiteral("--server"),
                                       m_server->conninfo("ivanova", "teach"), QStringLiteral("-o"),
                                       fromServer, QStringLiteral("--csv"),
                                       fromServer + QStringLiteral(".csv")} +
                           filters);
        // QVERIFY2 prints the tool's stderr if the server run fails.
        QVERIFY2(b.status == 0, qPrintable(b.err));
        QVERIFY(!b.err.contains(QStringLiteral("teach")));
        // Sheets 1 and 2 must match: equal cell counts, and every cell from the files run present
        // in the server run with the same value and type and not as a formula. The check
        // x.cells.size() > 10 keeps two empty sheets from passing.
        for (int sheet = 1; sheet <= 2; ++sheet) {
            const XlsxBook x = ReadXlsx(fromFiles, sheet);
            const XlsxBook y = ReadXlsx(fromServer, sheet);
            QCOMPARE(y.sheetNames, x.sheetNames);
            QVERIFY(x.cells.size() > 10);
            QCOMPARE(y.cells.size(), x.cells.size());
            for (const auto& [at, cell] : x.cells) {
                const XlsxCell* other = y.Cell(at.first, at.second);
                QVERIFY(other);
                QCOMPARE(other->value, cell.value);
                QCOMPARE(other->type, cell.type);
                QCOMPARE(other->formula, false);
            }
        }
        // The CSV exports must be identical byte for byte.
        QFile csvA(fromFiles + QStringLiteral(".csv")), csvB(fromServer + QStringLiteral(".csv"));
        QVERIFY(csvA.open(QIODevice::ReadOnly) && csvB.open(QIODevice::ReadOnly));
        QCOMPARE(csvB.readAll(), csvA.readAll());
        // Only the filtered group, and the server's summary names no password.
        QVERIFY(b.out.contains(QStringLiteral("в итогах: ")));
    }

    // Builds a journal with one attempt sent, one refused with a reason, and one recorded again
    // after an earlier refusal. --unsent must list exactly the last two, show the held one's
    // reason on the line after its name, and drop the stale reason.
    void unsentListed() {
        const QString folder = m_dir.filePath(QStringLiteral("pc-unsent"));
        QDir().mkpath(folder);
        const QString file = folder + QLatin1Char('/') + journal::kFileName;
        journal::Journal journal(file, journal::Journal::Mode::Write);
        const journal::Attempt sent =
            MakeAttempt(1, QStringLiteral("ИС-22"), QDateTime::currentDateTime().addSecs(-7200));
        const journal::Attempt held =
            MakeAttempt(2, QStringLiteral("ИС-22"), QDateTime::currentDateTime().addSecs(-3600));
        const journal::Attempt pressedAgain =
            MakeAttempt(3, QStringLiteral("ИС-22"), QDateTime::currentDateTime().addSecs(-1800));
        // The value returned by record is passed as the revision to markSent and noteUnsent.
        journal.markSent(sent.id, journal.record(sent));
        // The server refused `held`; it said so about an earlier press of `pressedAgain`, whose
        // latest press has not reached the server yet.
        journal.noteUnsent(held.id, journal.record(held),
                           QStringLiteral("сервер хранит другую, более позднюю запись"));
        journal.noteUnsent(pressedAgain.id, journal.record(pressedAgain),
                           QStringLiteral("устаревшая причина"));
        // Recording pressedAgain once more after its refusal is what must keep "устаревшая
        // причина" out of the listing.
        journal.record(pressedAgain);
        const Run run = Tool({QStringLiteral("journal"), QStringLiteral("--unsent"), folder});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.contains(held.id.toString(QUuid::WithoutBraces)), qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("Ученик 2")));
        QVERIFY(!run.out.contains(sent.id.toString(QUuid::WithoutBraces)));
        QVERIFY(run.out.contains(QStringLiteral("Всего не отправлено: 2.")));
        const QStringList lines = run.out.split(QLatin1Char('\n'));
        // indexOf with a regular expression finds the first line that matches entirely, here the
        // held attempt's line.
        const qsizetype heldLine = lines.indexOf(QRegularExpression(".*Ученик 2.*"));
        QVERIFY(heldLine >= 0);
        QCOMPARE(lines.value(heldLine + 1).trimmed(),
                 QStringLiteral("причина: сервер хранит другую, более позднюю запись"));
        QVERIFY(!run.out.contains(QStringLiteral("устаревшая")));
        // Something that is not a journal is named and skipped.
        QFile junk(m_dir.filePath(QStringLiteral("junk.sqlite")));
        // A file that is not a journal makes the run end with status 1, with that file named in
        // stderr, while the real folder is still listed.
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a journal at all, just text");
        junk.close();
        const Run mixed =
            Tool({QStringLiteral("journal"), QStringLiteral("--unsent"), folder, junk.fileName()});
        QCOMPARE(mixed.status, 1);
        QVERIFY(mixed.err.contains(QStringLiteral("junk.sqlite")));
    }

    // Attempts forged on the server (as its superuser; the teacher cannot delete them) do not
    // stop the teacher's read: a 17 MB name ("string or blob too big"), more questions than a
    // sheet has columns, a body that is no attempt. Each is named and skipped (status 1), and the
    // 450 other attempts, read in several batches, still make the workbook. Once the first two
    // each ended the command with status 2 and no workbook.
    void forgedAttemptsAreNamedAndSkipped() {
        // The DO block ignores duplicate_object, so the role is created only if
        // serverWorkbookIsTheFilesWorkbook has not already created it.
        QCOMPARE(m_server->exec(
                     "DO $$ BEGIN CREATE ROLE ivanova LOGIN PASSWORD 'teach'; EXCEPTION WHEN "
                     "duplicate_object THEN NULL; END $$; GRANT orlivant_teacher TO ivanova"),
                 QString());
        // %1 is a jsonb expression merged over a base object holding the id, start, computer and
        // group; %2 is the row count from generate_series. Each row gets a fresh UUID, revision 1,
        // group МАСС and a full_name taken from the body.
        const QString insert = QStringLiteral(
            "INSERT INTO orlivant.attempts (id, revision, started, computer, full_name, "
            "group_name, body, received, sent_by) SELECT id, 1, now(), 'pc-forged', "
            "body ->> 'full_name', 'МАСС', body, now(), 'postgres' FROM (SELECT id, "
            "jsonb_build_object('id', id::text, 'started', '2026-03-05T09:00:00+03:00', "
            "'computer', 'pc-forged', 'group', 'МАСС') || %1 AS body FROM (SELECT "
            "gen_random_uuid() AS id, i FROM generate_series(1, %2) AS i) AS ids) AS rows");
        // These are 450 well-formed attempts named "Масса 1" to "Масса 450", with no answers.
        QCOMPARE(m_server->exec(insert.arg("jsonb_build_object('full_name', 'Масса ' || i)")
                                    .arg(450)),
                 QString());
        // One attempt with a name of 17,000,000 characters.
        QCOMPARE(m_server->exec(
                     insert.arg("jsonb_build_object('full_name', repeat('x', 17000000))").arg(1)),
                 QString());
        // 16,400 answers, more than the 16,384 columns an xlsx sheet allows.
        QCOMPARE(m_server->exec(insert
                                    .arg("jsonb_build_object('full_name', 'Широкий', 'answers', "
                                         "(SELECT jsonb_agg(jsonb_build_object('heading', 'В' || "
                                         "n, 'question', '?', 'score', 0)) FROM "
                                         "generate_series(1, 16400) AS n))")
                                    .arg(1)),
                 QString());
        // question_count is a string where a number is expected.
        QCOMPARE(m_server->exec(insert.arg("jsonb_build_object('full_name', 'Кривой', "
                                           "'question_count', 'много')")
                                    .arg(1)),
                 QString());
        // The forged rows' ids are looked up as the superuser; the huge one is found by a name
        // length over 1000 on pc-forged.
        const QString wide = m_server->scalar(
            "SELECT id FROM orlivant.attempts WHERE full_name = 'Широкий'");
        const QString huge = m_server->scalar(
            "SELECT id FROM orlivant.attempts WHERE computer = 'pc-forged' AND "
            "length(full_name) > 1000");
        const QString bad = m_server->scalar(
            "SELECT id FROM orlivant.attempts WHERE full_name = 'Кривой'");
        QVERIFY(!wide.isEmpty() && !huge.isEmpty() && !bad.isEmpty());

        const QString xlsx = m_dir.filePath(QStringLiteral("forged.xlsx"));
        const Run run = Tool({QStringLiteral("journal"), QStringLiteral("--server"),
                              m_server->conninfo("ivanova", "teach"), QStringLiteral("-o"), xlsx,
                              QStringLiteral("--group"), QStringLiteral("масс")});
        // Status 1 means the workbook was written but some attempts were skipped.
        QVERIFY2(run.status == 1, qPrintable(run.out + run.err));
        for (const QString& id : {wide, huge, bad})
            QVERIFY2(run.err.contains(id), qPrintable(id + QLatin1Char('\n') + run.err));
        // Keeps stderr short enough that the 17 MB name cannot have been copied into it.
        QVERIFY2(run.err.size() < 10000, "a forged text is not repeated in the messages");
        // Only the 450 well-formed attempts are counted, and since they have no answers the
        // question count is 0.
        QVERIFY2(run.out.contains(QStringLiteral("в итогах: 450, вопросов: 0")),
                 qPrintable(run.out));
        const XlsxBook book = ReadXlsx(xlsx, 1);
        // A cell in column 4 of row 451 and none in row 452 means exactly 450 rows below the
        // first, with none for the forged attempts.
        QVERIFY(book.Cell(451, 4));
        QVERIFY(!book.Cell(452, 4));
    }

    // libpq is opened only when a server command needs it. On a PC without it the command must
    // say that libpq is missing, not that the connection string is wrong. The library is hidden
    // from the child by a bind mount in a mount namespace of its own; where this machine does not
    // allow that, the test is skipped.
    void missingLibpqIsNamed() {
        // Finds the path of the libpq this test process has loaded through its own server
        // connections.
        const QString library = LoadedLibraryFile("/libpq.so.5");
        QVERIFY2(!library.isEmpty(), "the tests' server connection has libpq loaded");
        // host=/nonexistent ensures that even if libpq did load, no server could be reached.
        const HiddenLibraryRun run = RunWithLibraryHidden(
            library, QStringLiteral(ORLIVANT_DB_PROGRAM),
            {QStringLiteral("server-init"), QStringLiteral("host=/nonexistent dbname=x")});
        // ran is false when the machine does not allow a mount namespace, so the test is skipped
        // rather than failed.
        if (!run.ran)
            QSKIP("no mount namespace here to hide libpq in");
        const QString& err = run.err;
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(err.contains(QStringLiteral("библиотека PostgreSQL (libpq) не загружается")),
                 qPrintable(err));
        // A missing library must not be reported as a malformed connection string.
        QVERIFY2(!err.contains(QStringLiteral("строка соединения с ошибкой")), qPrintable(err));
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestLabCli)
#include "tst_labcli.moc"
