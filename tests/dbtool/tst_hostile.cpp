/*
 * Runs the built tool as a child process on hostile input and checks its exit status, its message
 * and the survival of files. Runs go either directly or through /bin/sh when the arguments need
 * non-UTF-8 bytes, relative names or links. The cases cover outputs aimed at databases or inputs,
 * processes killed mid-run, slow triggers, NUL and control characters, oversized texts, locked
 * files, full devices and cells a spreadsheet would read as formulas. Each test builds its own
 * ToolFolder, snapshots the bytes that must not change, runs the tool, then checks three things.
 * The status is 0 when done, 1 when faults are reported on standard output, and 2 when the tool
 * refuses with a message on standard error. The test also checks the message text and compares the
 * snapshot. Several tests rely on POSIX calls and signals: link, kill, access, unlink, SIGKILL.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>
#include <QThread>

#include <csignal>
#include <limits>
#include <map>

#include "Csv.h"
#include "DbToolFixture.h"
#include "Journal.h"

// The built program on hostile files, damaged databases and interruptions: its exit status, its
// message, and the database byte for byte where nothing may change.
class TestHostile : public QObject {
    Q_OBJECT
private slots:
    void outputOntoADatabaseIsRefused_data();
    void outputOntoADatabaseIsRefused();
    void noOutputWritesOverAnInputOrADatabase_data();
    void noOutputWritesOverAnInputOrADatabase();
    void exportReplacesAWholeFileAndLeavesNoTemporaryOne();
    void interruptedCheckLeavesNoCopyBehind_data();
    void interruptedCheckLeavesNoCopyBehind();
    void hostileTriggerMakesTheFileUnusable_data();
    void hostileTriggerMakesTheFileUnusable();
    void newIsWholeOrAbsentWhateverTheMomentOfAKill();
    void bigEndianUtf16IsRead();
    void controlCharactersAreRefusedAndReported();
    void overLongStoredTextsAreReported();
    void rowIdColumnsAreReported();
    void writeErrorsOnDevicesAreReported();
    void cutUtf8IsNamedAsSuch();
    void busyFileIsNamedAsBusy();
    void emojiIsNamedByItsCodePoint();
    void namesKeepTheirBytes();
    void appendAfterTheLargestKeyKeepsOrderAndLines();
    void noCellIsAFormulaAndTextsSurvive();
};

namespace {
struct Result {
    int status = -1;
    QString out;
    QString err;
};

// Prefers the program named in the environment variable and decodes it with the local 8-bit
// encoding, so any file name works. Otherwise it uses the built path.
QString Program() {
    const QByteArray other = qgetenv("ORLIVANT_DB_PROGRAM");  // to try an older build
    return other.isEmpty() ? QStringLiteral(ORLIVANT_DB_PROGRAM) : QString::fromLocal8Bit(other);
}

// Waits up to 120000 ms. A hang or a death by signal gives status -1 with empty texts, which Says
// then shows.
Result Finish(QProcess& process) {
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

Result Run(const QStringList& arguments) {
    QProcess process;
    process.start(Program(), arguments);
    return Finish(process);
}

// Runs the program through the shell, so that arguments may hold bytes that are not UTF-8
// (written as printf escapes in `script`, where "$P" is the program).
Result RunShell(const QString& script, const QString& folder) {
    // The working directory is the test folder, so scripts can use relative names such as Base.mdb
    // or t1/…. The program's path reaches the script as $P in the environment, not spliced into
    // the script text, so that path needs no shell quoting.
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("P"), Program());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    return Finish(process);
}

QString Says(const Result& result) {
    // The failure text for QVERIFY2: the status followed by both streams.
    return QStringLiteral("status %1\n%2%3").arg(result.status).arg(result.out, result.err);
}

// The seven-column question header with CR LF. Question CSVs written here start with kBom and this
// header, followed by data rows.
const QString kHeader =
    QStringLiteral("Заголовок;Вопрос;Вариант_1;Вариант_2;Вариант_3;Вариант_4;Правильный_ответ\r\n");
const QByteArray kBom("\xEF\xBB\xBF");

// Replaces the questions of a database with `count` generated ones.
void FillQuestions(const QString& path, int count) {
    // Deletes every question and inserts `count` rows from a recursive CTE. Row i gets options i,
    // i+1, i+2 and i+3 and answer i+1. For example, i = 3 gives options 3, 4, 5, 6 and answer 4,
    // the second option.
    ToolFolder::CreateDatabaseFromSqlOnExisting(
        path, QStringLiteral("DELETE FROM \"Main\"; "
                             "INSERT INTO \"Main\" (\"Заголовок\", \"Вопрос\", \"Вариант_1\", "
                             "\"Вариант_2\", \"Вариант_3\", \"Вариант_4\", \"Правильный_ответ\") "
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < %1) SELECT 'Вопрос ' || i, 'Сколько будет ' || i || ' + "
                             "1?', i, i + 1, i + 2, i + 3, i + 1 FROM n")
                  .arg(count));
}

QStringList Files(const QString& folder) {
    // Hidden and system entries are included, so a leftover temporary or lock file is caught even
    // if its name starts with a dot.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}
}  // namespace

void TestHostile::outputOntoADatabaseIsRefused_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    // Each of the three commands that write an output is aimed at Base.mdb in four ways. These are
    // a "./" spelling, a symbolic link, a hard link, and a different database that is not the
    // command's input.
    for (const char* command : {"export", "export-groups", "results"}) {
        QTest::addRow("%s onto ./Base.mdb", command) << command << "./Base.mdb";
        QTest::addRow("%s through a symbolic link", command) << command << "link.mdb";
        QTest::addRow("%s through a hard link", command) << command << "hard.mdb";
        QTest::addRow("%s onto another test database", command) << command << "other.mdb";
    }
}

void TestHostile::outputOntoADatabaseIsRefused() {
    QFETCH(QString, command);
    QFETCH(QString, output);
    ToolFolder folder;
    folder.Database(QStringLiteral("Base.mdb"));
    folder.Database(QStringLiteral("other.mdb"));
    // The link's target is the relative name "Base.mdb", resolved from the link's own folder.
    QVERIFY(QFile::link(QStringLiteral("Base.mdb"), folder.Path("link.mdb")));
    // hard.mdb is the same file as Base.mdb under another name. It shares the contents, so writing
    // through one would change the other.
    QVERIFY(::link(QFile::encodeName(folder.Path("Base.mdb")).constData(),
                   QFile::encodeName(folder.Path("hard.mdb")).constData()) == 0);
    const QByteArray base = folder.Read("Base.mdb");
    const QByteArray other = folder.Read("other.mdb");
    const Result result =
        RunShell(QStringLiteral("\"$P\" %1 Base.mdb %2").arg(command, output), folder.Path({}));
    QVERIFY2(result.status == 2, qPrintable(Says(result)));
    // Either message is accepted: one naming a database file, the other naming an SQLite database.
    QVERIFY2(result.err.contains(QStringLiteral("файл базы")) ||
                 result.err.contains(QStringLiteral("база данных SQLite")),
             qPrintable(Says(result)));
    QCOMPARE(folder.Read("Base.mdb"), base);
    QCOMPARE(folder.Read("other.mdb"), other);
}

// One rule for every output of every command: never over one of the command's inputs, a
// database, or the interrupted write of one. `journal` once wrote its workbook or CSV over the
// journal it read and over Base.mdb.
void TestHostile::noOutputWritesOverAnInputOrADatabase_data() {
    QTest::addColumn<QString>("arguments");
    // A relative path inside the folder, used both as the input and as a target in the rows below.
    const QString journal = QStringLiteral("t1/Журнал.sqlite");
    QTest::newRow("journal -o onto its input") << "journal " + journal + " -o " + journal;
    QTest::newRow("journal --csv onto its input") << "journal " + journal + " --csv " + journal;
    QTest::newRow("journal -o onto a journal of its folder") << "journal t1 -o " + journal;
    QTest::newRow("journal -o through a link to its input") << "journal " + journal +
                                                                   " -o link.xlsx";
    QTest::newRow("journal -o onto a test database") << "journal " + journal +
                                                            " -o t3/Base.mdb";
    QTest::newRow("journal --csv onto a test database") << "journal " + journal +
                                                               " --csv t3/Base.mdb";
    QTest::newRow("journal -o onto another journal") << "journal " + journal +
                                                            " -o t2/Журнал.sqlite";
    QTest::newRow("journal -o onto an interrupted write")
        << "journal " + journal + " -o t2/Журнал.sqlite-journal";
    QTest::newRow("journal -o and --csv one file") << "journal " + journal +
                                                          " -o both.xlsx --csv ./both.xlsx";
    QTest::newRow("export onto a journal") << "export t3/Base.mdb " + journal;
    QTest::newRow("results onto an interrupted write")
        << QStringLiteral("results t3/Base.mdb t2/Журнал.sqlite-journal");
}

void TestHostile::noOutputWritesOverAnInputOrADatabase() {
    QFETCH(QString, arguments);
    ToolFolder folder;
    // t1 holds the journal that is read. t2 holds a second journal and a rollback-journal file
    // beside it. t3 holds a test database.
    for (const char* sub : {"t1", "t2", "t3"})
        QVERIFY(QDir().mkpath(folder.Path(QString::fromLatin1(sub))));
    for (const char* name : {"t1/Журнал.sqlite", "t2/Журнал.sqlite"}) {
        // Each journal gets one recorded attempt, so both are real journal files and not empty
        // ones.
        journal::Journal made(folder.Path(QString::fromUtf8(name)),
                              journal::Journal::Mode::Write);
        journal::Attempt attempt;
        attempt.id = QUuid::createUuid();
        attempt.started = QDateTime::currentDateTime();
        attempt.fullName = QStringLiteral("Иванов");
        made.record(attempt);
    }
    folder.Database(QStringLiteral("t3/Base.mdb"));
    // What a rollback journal starts with.
    folder.Write("t2/Журнал.sqlite-journal",
                 QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8) + QByteArray(504, '\0'));
    // A link whose .xlsx name hides that it points at the input journal.
    QVERIFY(QFile::link(QStringLiteral("t1/Журнал.sqlite"), folder.Path("link.xlsx")));
    // Every file that must survive, keyed by its relative name and compared byte for byte after
    // the run.
    std::map<QString, QByteArray> before;
    for (const QString& name : {QStringLiteral("t1/Журнал.sqlite"), QStringLiteral("t2/Журнал.sqlite"),
                                QStringLiteral("t2/Журнал.sqlite-journal"),
                                QStringLiteral("t3/Base.mdb")})
        before[name] = folder.Read(name);

    const Result result = RunShell(QStringLiteral("\"$P\" ") + arguments, folder.Path({}));
    QVERIFY2(result.status == 2, qPrintable(Says(result)));
    // Any of three refusals counts. They differ by case: an output matching an input, a database,
    // or two outputs naming the same file.
    QVERIFY2(result.err.contains(QStringLiteral("не будет перезаписан")) ||
                 result.err.contains(QStringLiteral("команда читает")) ||
                 result.err.contains(QStringLiteral("разные имена")),
             qPrintable(Says(result)));
    for (const auto& [name, bytes] : before)
        QVERIFY2(folder.Read(name) == bytes, qPrintable(name));
    // "both.xlsx" and "./both.xlsx" are the same file, so neither output may be created.
    QVERIFY(!QFile::exists(folder.Path("both.xlsx")));
}

void TestHostile::exportReplacesAWholeFileAndLeavesNoTemporaryOne() {
    ToolFolder folder;
    const QString base = folder.Database(QStringLiteral("Base.mdb"));
    // A short "old" file is already there. After export it must start with the BOM and the header,
    // so it was replaced as a whole, not patched.
    folder.Write("q.csv", "old");
    const Result result = Run({"export", base, folder.Path("q.csv")});
    QCOMPARE(result.status, 0);
    QVERIFY(folder.Read("q.csv").startsWith(kBom + kHeader.toUtf8()));
    // Only the database and the output remain, so no temporary file was left beside them.
    QCOMPARE(Files(folder.Path({})), (QStringList{"Base.mdb", "q.csv"}));
}

void TestHostile::interruptedCheckLeavesNoCopyBehind_data() {
    // SIGINT and SIGTERM can be caught, but SIGKILL cannot. For that row nothing the program does
    // on exit can remove a copy, yet the temporary folder must still be empty.
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("kill") << int(SIGTERM);
    QTest::newRow("kill -9") << int(SIGKILL);
}

void TestHostile::interruptedCheckLeavesNoCopyBehind() {
    QFETCH(int, signal);
    ToolFolder folder;
    const QString base = folder.Database(QStringLiteral("Base.mdb"));
    // 20000 questions make `check` run long enough to still be working after the 700 ms wait
    // below.
    FillQuestions(base, 20000);
    QTemporaryDir temporary;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // TMPDIR points at a directory of the test's own, so any temporary file the program makes
    // there shows up at the end.
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    process.setProcessEnvironment(environment);
    process.start(Program(), {"check", base});
    QVERIFY(process.waitForStarted());
    // Killed while it checks the questions.
    QThread::msleep(700);
    // If the check had already finished, the test fails instead of passing without an
    // interruption.
    QVERIFY2(process.state() == QProcess::Running, "the check ended before it was interrupted");
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(60000));
    // Neither the temporary directory nor the database's folder may hold anything but the original
    // file.
    QCOMPARE(Files(temporary.path()), QStringList());
    QCOMPARE(Files(folder.Path({})), QStringList{"Base.mdb"});
}

void TestHostile::hostileTriggerMakesTheFileUnusable_data() {
    QTest::addColumn<QStringList>("arguments");  // "@" stands for the folder
    QTest::newRow("check") << QStringList{"check", "@/Base.mdb"};
    QTest::newRow("import") << QStringList{"import", "@/Base.mdb", "@/q.csv"};
}

void TestHostile::hostileTriggerMakesTheFileUnusable() {
    QFETCH(QStringList, arguments);
    ToolFolder folder;
    {
        // The trigger runs on every UPDATE of Main and counts to 2000000000 inside a recursive
        // CTE, so any command that updates Main meets a statement that does not end in practice.
        // The scope closes this connection before the tool runs.
        Connection db;
        db.FileName = folder.Database(QStringLiteral("Base.mdb"));
        db.Open();
        db.Execute(QStringLiteral(
            "CREATE TRIGGER slow AFTER UPDATE ON \"Main\" BEGIN SELECT count(*) FROM (WITH "
            "RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
            "SELECT x FROM c); END"));
    }
    // One question row, so `import` has something to write and fires the trigger.
    folder.Write("q.csv", kBom + (kHeader + QStringLiteral("З;В;а;б;в;г;а\r\n")).toUtf8());
    const QByteArray before = folder.Read("Base.mdb");
    for (QString& argument : arguments)
        argument.replace(QLatin1Char('@'), folder.Path({}));
    const Result result = Run(arguments);
    // Status 1 with a message that something did not finish, and the database bytes as before.
    QVERIFY2(result.status == 1, qPrintable(Says(result)));
    QVERIFY2(result.out.contains(QStringLiteral("не закончился")), qPrintable(Says(result)));
    QCOMPARE(folder.Read("Base.mdb"), before);
}

void TestHostile::newIsWholeOrAbsentWhateverTheMomentOfAKill() {
    ToolFolder folder;
    const QString path = folder.Path("Base.mdb");
    int whole = 0;
    // 40 runs, each killed with SIGKILL after a random 1000 to 699999 µs. A run may leave no file
    // at all, or exactly Base.mdb, and that file must pass `check`. A partial file or an extra
    // file fails the test.
    for (int attempt = 0; attempt < 40; ++attempt) {
        QFile::remove(path);
        QProcess process;
        process.start(Program(), {"new", path, "--sample"});
        QVERIFY(process.waitForStarted());
        QThread::usleep(QRandomGenerator::global()->bounded(1000, 700000));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(60000));
        const QStringList files = Files(folder.Path({}));
        if (files.isEmpty())
            continue;
        QCOMPARE(files, QStringList{"Base.mdb"});
        const Result check = Run({"check", path});
        QVERIFY2(check.status == 0, qPrintable(Says(check)));
        ++whole;
    }
    // Only logged. The number of whole files depends on timing, so it is not asserted.
    qInfo("%d of 40 runs ended with a whole file", whole);
}

void TestHostile::bigEndianUtf16IsRead() {
    ToolFolder folder;
    const QString base = folder.Database(QStringLiteral("Base.mdb"));
    // Cyrillic text plus an emoji outside the Basic Multilingual Plane, which in UTF-16 takes a
    // surrogate pair.
    const QString csv = kHeader + QStringLiteral("Ёмкость;Сколько бит в байте? 😀;2;8;10;16;8\r\n");
    // The same text is written with a BOM, first big-endian and then little-endian. Each import
    // replaces the questions, so the database must hold exactly this one row after either pass.
    for (const auto encoding : {QStringConverter::Utf16BE, QStringConverter::Utf16LE}) {
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        folder.Write("q.csv", encoder.encode(csv));
        const Result result = Run({"import", base, folder.Path("q.csv")});
        QVERIFY2(result.status == 0, qPrintable(Says(result)));
        const std::vector<std::vector<QVariant>> expected = {
            {QStringLiteral("Ёмкость"), QStringLiteral("Сколько бит в байте? 😀"),
             QStringLiteral("2"), QStringLiteral("8"), QStringLiteral("10"), QStringLiteral("16"),
             QStringLiteral("8")}};
        QCOMPARE(Questions(base), expected);
    }
}

void TestHostile::controlCharactersAreRefusedAndReported() {
    ToolFolder folder;
    const QString base = folder.Database(QStringLiteral("Base.mdb"));
    const QByteArray before = folder.Read("Base.mdb");
    folder.Write("g.csv",
                 QStringLiteral("Группа\r\n").toUtf8() + QByteArray("A\0B\r\nA\0C\r\n", 10));
    Result result = Run({"import-groups", base, folder.Path("g.csv")});
    QVERIFY2(result.status == 1, qPrintable(Says(result)));
    QVERIFY2(result.out.contains(QStringLiteral("строка 2")) &&
                 result.out.contains(QStringLiteral("U+0000")),
             qPrintable(Says(result)));
    QCOMPARE(folder.Read("Base.mdb"), before);
    // An ESC character (U+001B) in the question text must be named by its code point, and nothing
    // may be written.
    folder.Write("q.csv", kBom + (kHeader + QStringLiteral("З;В\x1B;а;б;в;г;а\r\n")).toUtf8());
    result = Run({"import", base, folder.Path("q.csv")});
    QVERIFY2(result.status == 1 && result.out.contains(QStringLiteral("U+001B")),
             qPrintable(Says(result)));
    QCOMPARE(folder.Read("Base.mdb"), before);

    // A NUL stored by another program is reported.
    ToolFolder::CreateDatabaseFromSqlOnExisting(
        base, QStringLiteral("INSERT INTO \"Gruppa\" (\"Группа\") VALUES ('A' || char(0) || 'B')"));
    // A NUL written by plain SQL, not by the tool, must still be found by `check`.
    result = Run({"check", base});
    QVERIFY2(result.status == 1 && result.out.contains(QStringLiteral("U+0000")),
             qPrintable(Says(result)));
}

void TestHostile::overLongStoredTextsAreReported() {
    ToolFolder folder;
    // printf('%.*c', 10000000, 'x') repeats 'x' ten million times for question 3.
    // hex(zeroblob(51)) is 102 zeros, and replacing each "00" gives 51 copies of 'Ж' for group 2.
    // The expected messages compare these with column limits of 255 and 50.
    const QString base = folder.Database(
        QStringLiteral("Base.mdb"), {}, {},
        QStringLiteral("UPDATE \"Main\" SET \"Вопрос\" = printf('%.*c', 10000000, 'x') WHERE "
                       "\"Код\" = 3; UPDATE \"Gruppa\" SET \"Группа\" = replace(hex(zeroblob(51)), "
                       "'00', 'Ж') WHERE \"Код\" = 2"));
    const Result result = Run({"check", base});
    QVERIFY2(result.status == 1, qPrintable(Says(result)));
    // The failure text is cut to 2000 characters because the output may quote the
    // ten-million-character text.
    QVERIFY2(result.out.contains(QStringLiteral("текст длиной 10000000 знаков, а столбец вмещает "
                                                "255")),
             qPrintable(Says(result).left(2000)));
    QVERIFY2(result.out.contains(QStringLiteral("текст длиной 51 знаков, а столбец вмещает 50")),
             qPrintable(Says(result).left(2000)));
}

void TestHostile::rowIdColumnsAreReported() {
    ToolFolder folder;
    // A user column named rowid (and OID below) takes over SQLite's built-in alias of that name in
    // queries. `check` must report it, naming the column and its table.
    const QString main =
        folder.Database(QStringLiteral("main.mdb"), {}, {},
                        QStringLiteral("ALTER TABLE \"Main\" ADD COLUMN \"rowid\" INTEGER"));
    Result result = Run({"check", main});
    QVERIFY2(result.status == 1 && result.out.contains(QStringLiteral("«rowid» таблицы Main")),
             qPrintable(Says(result)));
    const QString groups =
        folder.Database(QStringLiteral("groups.mdb"), {}, {},
                        QStringLiteral("ALTER TABLE \"Gruppa\" ADD COLUMN \"OID\" INTEGER"));
    result = Run({"check", groups});
    QVERIFY2(result.status == 1 && result.out.contains(QStringLiteral("«OID» таблицы Gruppa")),
             qPrintable(Says(result)));
}

void TestHostile::writeErrorsOnDevicesAreReported() {
    // A tool that writes over a device instead of into it would have made it a plain file.
    if (!QFileInfo(QStringLiteral("/dev/full")).exists() ||
        QFileInfo(QStringLiteral("/dev/full")).isFile())
        QSKIP("/dev/full is not the device that refuses every write");
    // /dev/full accepts opening for writing but fails every write, so the failure shows up only
    // when data is written.
    ToolFolder folder;
    const QString base = folder.Database(QStringLiteral("Base.mdb"));
    // Each command that writes a file must stop with status 2 and name /dev/full in its message.
    for (const char* command : {"export", "export-groups", "results"}) {
        const Result result = Run({command, base, "/dev/full"});
        QVERIFY2(result.status == 2, qPrintable(Says(result)));
        QVERIFY2(result.err.contains(QStringLiteral("не удаётся записать файл «/dev/full»")),
                 qPrintable(Says(result)));
    }
    // The report itself onto a full device.
    QProcess process;
    // `results` without an output file prints its report. With standard output on /dev/full, that
    // printing fails, and the status must still be 2.
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(Program(), {"results", base});
    const Result result = Finish(process);
    QVERIFY2(result.status == 2, qPrintable(Says(result)));
}

void TestHostile::cutUtf8IsNamedAsSuch() {
    ToolFolder folder;
    const QString base = folder.Database(QStringLiteral("Base.mdb"));
    const QByteArray before = folder.Read("Base.mdb");
    for (const QByteArray& bom : {QByteArray(), kBom}) {
        QByteArray bytes = (kHeader + QStringLiteral("З;В;а;б;в;г;а\r\nЗ;В;а;б;в;г;Ж")).toUtf8();
        bytes.chop(1);  // the last character cut in half
        folder.Write("q.csv", bom + bytes);
        const Result result = Run({"import", base, folder.Path("q.csv")});
        QVERIFY2(result.status == 1, qPrintable(Says(result)));
        QVERIFY2(result.out.contains(
                     QStringLiteral("строка 3: файл не в кодировке UTF-8: байт 19 строки")),
                 qPrintable(Says(result)));
        // The error must be about the encoding alone, with no mention of a column.
        QVERIFY2(!result.out.contains(QStringLiteral("столб")), qPrintable(Says(result)));
        QCOMPARE(folder.Read("Base.mdb"), before);
    }
}

void TestHostile::busyFileIsNamedAsBusy() {
    ToolFolder folder;
    const QString base = folder.Database(QStringLiteral("Base.mdb"));
    folder.Write("q.csv", kBom + (kHeader + QStringLiteral("З;В;а;б;в;г;а\r\n")).toUtf8());
    // Read before the lock is taken: closing any descriptor of the file in this process would
    // drop the lock.
    const QByteArray before = folder.Read("Base.mdb");
    // A second connection holds an exclusive transaction with an uncommitted update. Both `check`
    // and `import` must then stop with status 2, a message that the file is busy, and advice to
    // close the other program.
    Connection other;
    other.FileName = base;
    other.Open();
    other.Execute(QStringLiteral("BEGIN EXCLUSIVE"));
    other.Execute(QStringLiteral("UPDATE \"Main\" SET \"Балл\" = 1"));
    for (const QStringList& arguments :
         {QStringList{"check", base}, QStringList{"import", base, folder.Path("q.csv")}}) {
        const Result result = Run(arguments);
        QVERIFY2(result.status == 2, qPrintable(Says(result)));
        QVERIFY2(result.err.contains(QStringLiteral("занят другой программой")) &&
                     result.err.contains(QStringLiteral("закройте")),
                 qPrintable(Says(result)));
    }
    // After the rollback, the file must match the snapshot taken before the lock.
    other.Execute(QStringLiteral("ROLLBACK"));
    QCOMPARE(folder.Read("Base.mdb"), before);
}

void TestHostile::emojiIsNamedByItsCodePoint() {
    ToolFolder folder;
    // Group 2 gets an emoji that Windows-1251 has no byte for.
    const QString base = folder.Database(
        QStringLiteral("Base.mdb"), {}, {},
        QStringLiteral("UPDATE \"Gruppa\" SET \"Группа\" = 'ПКС 😀' WHERE \"Код\" = 2"));
    // With --cp1251, the export must refuse, name the character and its code point, and create no
    // output file.
    const Result result = Run({"export-groups", base, folder.Path("g.csv"), "--cp1251"});
    QVERIFY2(result.status == 2, qPrintable(Says(result)));
    QVERIFY2(result.err.contains(QStringLiteral("«😀» (U+1F600)")), qPrintable(Says(result)));
    QVERIFY(!QFile::exists(folder.Path("g.csv")));
}

void TestHostile::namesKeepTheirBytes() {
    ToolFolder folder;
    folder.Database(QStringLiteral("sample.mdb"));
    // A database and outputs whose names are Windows-1251 bytes, not UTF-8.
    const Result result =
        RunShell(QStringLiteral("cp sample.mdb \"$(printf '\\321\\345\\361\\362.mdb')\" && "
                                "\"$P\" check \"$(printf '\\321\\345\\361\\362.mdb')\" && "
                                "\"$P\" export-groups \"$(printf '\\321\\345\\361\\362.mdb')\" "
                                "\"$(printf '\\343\\360.csv')\" && "
                                "\"$P\" import \"$(printf '\\321\\345\\361\\362.mdb')\" "
                                "\"$(printf '\\343\\360.csv')\"; echo \"status $?\""),
                 folder.Path({}));
    // `export-groups` ran on the renamed database and reported five groups. The final `import`
    // then ran, and its status was echoed.
    QVERIFY2(result.out.contains(QStringLiteral("Выгружено групп: 5")), qPrintable(Says(result)));
    // The import read the groups file as questions: refused, and the message names no other file.
    QVERIFY2(result.out.contains(QStringLiteral("status 1")), qPrintable(Says(result)));
    // Standard error must not contain an English "Could not find" message.
    QVERIFY2(!result.err.contains(QStringLiteral("Could not find")), qPrintable(Says(result)));
    // The bytes given, not a replacement character.
    const QByteArray dir = QFile::encodeName(folder.Path({}));
    const QByteArray database = dir + "/\xD1\xE5\xF1\xF2.mdb";
    const QByteArray groups = dir + "/\xE3\xF0.csv";
    // Both names are checked before unlinking, so the files are removed even when the check fails.
    // The folder must then hold only sample.mdb.
    const bool bothThere =
        ::access(database.constData(), F_OK) == 0 && ::access(groups.constData(), F_OK) == 0;
    ::unlink(database.constData());
    ::unlink(groups.constData());
    QVERIFY(bothThere);
    QCOMPARE(Files(folder.Path({})), QStringList{"sample.mdb"});
}

void TestHostile::appendAfterTheLargestKeyKeepsOrderAndLines() {
    ToolFolder folder;
    // The largest key is 9223372036854775807, the maximum of a signed 64-bit integer, and the
    // smallest key is -5. So the largest key plus one does not exist, and the test checks the
    // order of rows, not key values.
    const QString base = folder.Database(
        QStringLiteral("Base.mdb"), {}, {},
        QStringLiteral("UPDATE \"Main\" SET \"Код\" = 9223372036854775807 WHERE \"Код\" = 10; "
                       "UPDATE \"Main\" SET \"Код\" = -5 WHERE \"Код\" = 1"));
    const auto before = Questions(base);
    QString rows;
    // Six rows, "Новый 1" to "Новый 6".
    for (int i = 1; i <= 6; ++i)
        rows += QStringLiteral("Новый %1;В;а;б;в;г;а\r\n").arg(i);
    // A faulty row among them is named by its own line.
    folder.Write(
        "bad.csv",
        kBom + (kHeader + rows + QStringLiteral("Ошибка;В;а;б;в;г;д\r\n") + rows).toUtf8());
    const QByteArray unchanged = folder.Read("Base.mdb");
    Result result = Run({"import", base, folder.Path("bad.csv"), "--append"});
    QVERIFY2(result.status == 1, qPrintable(Says(result)));
    QVERIFY2(result.out.contains(QStringLiteral("Строка 8 файла CSV (вопрос 17) «Ошибка»")),
             qPrintable(Says(result)));
    QCOMPARE(folder.Read("Base.mdb"), unchanged);

    // The same six rows without the faulty one must be appended with status 0.
    folder.Write("q.csv", kBom + (kHeader + rows).toUtf8());
    result = Run({"import", base, folder.Path("q.csv"), "--append"});
    QVERIFY2(result.status == 0, qPrintable(Says(result)));
    // Ordered by rowid, which is insertion order. The ten old questions keep their order, and the
    // new ones fill positions 10 to 15: 9 + i for i from 1 to 6.
    const auto after = ToolFolder::Query(
        base, QStringLiteral("SELECT \"Заголовок\" FROM \"Main\" ORDER BY rowid"));
    QCOMPARE(after.size(), size_t(16));
    for (size_t i = 0; i < 10; ++i)
        QCOMPARE(after[i][0], before[i][0]);
    for (int i = 1; i <= 6; ++i)
        QCOMPARE(after[size_t(9 + i)][0].toString(), QStringLiteral("Новый %1").arg(i));
}

void TestHostile::noCellIsAFormulaAndTextsSurvive() {
    ToolFolder folder;
    // The texts start with '=', '@', '+', '-', spaces before '=', an apostrophe, two apostrophes
    // and a tab, plus one '=' that is not at the start.
    const QStringList awkward = {
        QStringLiteral("=HYPERLINK(\"http://example.com\";\"ПКС\")"),
        QStringLiteral("@SUM(1+1)*cmd|' /C calc'!A0"),
        QStringLiteral("+1"),
        QStringLiteral("-2+3"),
        QStringLiteral("  =1+2"),
        QStringLiteral("'ПКС-21"),
        QStringLiteral("''"),
        QStringLiteral("\tИСП"),
        QStringLiteral("ПКС=21"),
    };
    const QString base = folder.Database(QStringLiteral("Base.mdb"));
    {
        Connection db;
        db.FileName = base;
        db.Open();
        db.Execute(QStringLiteral("DELETE FROM \"Gruppa\""));
        for (const QString& name : awkward)
            db.Execute(QStringLiteral("INSERT INTO \"Gruppa\" (\"Группа\") VALUES (?1)"), {name});
        // Question 1 gets awkward[0] as its text, and awkward[3] ("-2+3") as both its first option
        // and its answer, so answer and option still match after a round trip.
        db.Execute(QStringLiteral("UPDATE \"Main\" SET \"Вопрос\" = ?1, \"Вариант_1\" = ?2, "
                                  "\"Правильный_ответ\" = ?2 WHERE \"Код\" = 1"),
                   {awkward[0], awkward[3]});
    }
    const auto questions = Questions(base);
    const auto groups =
        ToolFolder::Query(base, QStringLiteral("SELECT \"Группа\" FROM \"Gruppa\""));
    // Two passes: the default format, then comma-separated Windows-1251. All the texts exist in
    // that code page.
    for (const QStringList& extra : {QStringList{}, QStringList{"--comma", "--cp1251"}}) {
        QCOMPARE(Run(QStringList{"export-groups", base, folder.Path("g.csv")} + extra).status, 0);
        QCOMPARE(Run(QStringList{"export", base, folder.Path("q.csv")} + extra).status, 0);
        QCOMPARE(Run(QStringList{"results", base, folder.Path("r.csv")} + extra).status, 0);
        for (const char* file : {"g.csv", "q.csv", "r.csv"}) {
            // Every cell of all three files, trimmed, must not start with '=', '+', '-' or '@',
            // and no cell may start with a tab.
            const CsvTable table = ParseCsv(folder.Read(QLatin1String(file)), CsvFields::Cells);
            for (const CsvRecord& record : table.records)
                for (const QString& cell : record.fields) {
                    const QString start = cell.trimmed().left(1);
                    QVERIFY2(start.isEmpty() || !QStringLiteral("=+-@").contains(start),
                             qPrintable(QStringLiteral("%1: %2").arg(file, cell)));
                    QVERIFY2(!cell.startsWith(QLatin1Char('\t')), qPrintable(cell));
                }
        }
        // A new database is filled from the exported files. Its groups and questions must equal
        // the originals, so the texts avoid formula readings in the files yet come back unchanged.
        QCOMPARE(Run({"new", folder.Path("copy.mdb")}).status, 0);
        QCOMPARE(Run({"import-groups", folder.Path("copy.mdb"), folder.Path("g.csv")}).status, 0);
        const Result imported = Run({"import", folder.Path("copy.mdb"), folder.Path("q.csv")});
        QVERIFY2(imported.status == 0, qPrintable(Says(imported)));
        QCOMPARE(ToolFolder::Query(folder.Path("copy.mdb"),
                                   QStringLiteral("SELECT \"Группа\" FROM \"Gruppa\"")),
                 groups);
        QCOMPARE(Questions(folder.Path("copy.mdb")), questions);
        // Removed so the next pass's `new` does not meet an existing file, which it would refuse.
        QFile::remove(folder.Path("copy.mdb"));
    }
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
