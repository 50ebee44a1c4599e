/*
 * Runs the built database tool as a child process and checks its exit status, which stream its
 * message goes to, and that the sample database stays byte for byte the same. A table-driven test
 * builds a fresh folder for each row and puts four files in it: a sample database, a faulty one, a
 * junk file and a short CSV. It then puts the folder's path in place of "@" in the row's
 * arguments. Two further tests check that the help text gives an example for each listed command
 * and that `new` refuses to overwrite an existing file and leaves it untouched.
 */
#include <QProcess>
#include <QTest>

#include "DbToolFixture.h"

// The built program: its exit statuses and where its messages go.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void exitStatus_data();
    void exitStatus();
    void helpListsEveryCommandWithAnExample();
    void newRefusesToOverwrite();
};

namespace {
// The outcome of one run. If the process timed out or did not exit normally, the status stays -1
// and the texts stay empty, so the run fails against any expected status of 0, 1 or 2.
struct Result {
    int status = -1;
    QString out;
    QString err;
};

Result RunProgram(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(ORLIVANT_DB_PROGRAM), arguments);
    // Waits at most 60000 ms. A hang, crash or signal death returns the default Result instead of
    // a status.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    // Both streams are decoded as UTF-8 because the expected messages are in Cyrillic.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}
}  // namespace

void TestCli::exitStatus_data() {
    QTest::addColumn<QStringList>("arguments");  // "@" stands for the folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");  // in the output (status 0 or 1) or the error output (2)

    QTest::newRow("check a clean file")
        << QStringList{"check", "@/sample.mdb"} << 0 << "Ошибок и предупреждений нет";
    QTest::newRow("check a faulty file") << QStringList{"check", "@/faulty.mdb"} << 1 << "ОШИБКА";
    QTest::newRow("check a missing file")
        << QStringList{"check", "@/none.mdb"} << 2 << "не удаётся открыть";
    QTest::newRow("check a file that is no database")
        << QStringList{"check", "@/junk.mdb"} << 2 << "не удаётся открыть";
    QTest::newRow("import a malformed CSV")
        << QStringList{"import", "@/sample.mdb", "@/short.csv"} << 1 << "строка 2";
    QTest::newRow("import a missing CSV")
        << QStringList{"import", "@/sample.mdb", "@/none.csv"} << 2 << "не удаётся прочитать";
    QTest::newRow("export") << QStringList{"export", "@/sample.mdb", "@/out.csv"} << 0
                            << "Выгружено вопросов: 10";
    QTest::newRow("export into a missing folder")
        << QStringList{"export", "@/sample.mdb", "@/no/out.csv"} << 2 << "не удаётся записать";
    QTest::newRow("results") << QStringList{"results", "@/sample.mdb"} << 0 << "Сумма баллов";
    QTest::newRow("no command") << QStringList{} << 2 << "Использование";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "неизвестная команда";
    QTest::newRow("unknown option")
        << QStringList{"check", "@/sample.mdb", "--force"} << 2 << "--force";
    QTest::newRow("option of another command")
        << QStringList{"check", "@/sample.mdb", "--append"} << 2 << "--append";
    QTest::newRow("too few files") << QStringList{"import", "@/sample.mdb"} << 2 << "ожидает";
}

void TestCli::exitStatus() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    ToolFolder folder;
    folder.Database(QStringLiteral("sample.mdb"));
    // The sample database with one update applied: the changed answer of row 5 is what the "check
    // a faulty file" row expects `check` to report with status 1.
    folder.Database(
        QStringLiteral("faulty.mdb"), {}, {},
        QStringLiteral("UPDATE \"Main\" SET \"Правильный_ответ\" = 'linux' WHERE \"Код\" = 5"));
    // 4096 bytes of 'x' under a .mdb name: a file that exists but cannot be opened as a database,
    // which the table expects to give status 2.
    folder.Write("junk.mdb", QByteArray(4096, 'x'));
    folder.Write(
        "short.csv",
        QStringLiteral("Заголовок;Вопрос;Вариант_1;Вариант_2;Вариант_3;Вариант_4;Правильный_ответ\n"
                       "З;В;а\n")
            .toUtf8());
    // Turns "@/sample.mdb" into "<folder>/sample.mdb". Path({}) is the folder itself.
    for (QString& argument : arguments)
        argument.replace(QLatin1Char('@'), folder.Path({}));
    // A snapshot taken before every row. Even the rows that import or export must leave sample.mdb
    // unchanged, which the check at the end enforces.
    const QByteArray before = folder.Read("sample.mdb");
    const Result result = RunProgram(arguments);
    QCOMPARE(result.status, status);
    // Status 2 messages are looked for on standard error, status 0 and 1 messages on standard
    // output. On failure both streams are printed.
    QVERIFY2((status == 2 ? result.err : result.out).contains(says),
             qPrintable(result.out + result.err));
    QCOMPARE(folder.Read("sample.mdb"), before);
}

void TestCli::helpListsEveryCommandWithAnExample() {
    const Result result = RunProgram({"--help"});
    QCOMPARE(result.status, 0);
    // Each example is looked for with a trailing space, so "import" is not satisfied by the
    // "import-groups" example alone.
    for (const char* command :
         {"new", "check", "import", "export", "import-groups", "export-groups", "results"})
        QVERIFY2(result.out.contains(
                     QStringLiteral("Пример: orlivant-db %1 ").arg(QLatin1String(command))),
                 command);
}

void TestCli::newRefusesToOverwrite() {
    ToolFolder folder;
    const QString path = folder.Path("Base.mdb");
    // `new --sample` must produce a file that `check` then passes with status 0.
    QCOMPARE(RunProgram({"new", path, "--sample"}).status, 0);
    QCOMPARE(RunProgram({"check", path}).status, 0);
    const QByteArray before = folder.Read("Base.mdb");
    // The second `new` targets the same path. It must end with status 2, name the existing file in
    // its message, and leave the bytes as they were.
    const Result again = RunProgram({"new", path});
    QCOMPARE(again.status, 2);
    QVERIFY(again.err.contains(QStringLiteral("уже существует")));
    QCOMPARE(folder.Read("Base.mdb"), before);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
