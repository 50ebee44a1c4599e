// Passes over the questions as one durable commit each: what a second connection reads after each
// pass, a pass that the file refuses at one record, a commit that the file refuses, and a program
// killed in the middle of the clearing.
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include <unistd.h>

#include "../testing/MainWindowFixture.h"
#include "TransactionScope.h"

namespace {
const QString kAnswer = QStringLiteral("Ответ_учащегося");
const QString kScore = QStringLiteral("Балл");

// Counts the commits of the data module's connection.
struct CommitCounter {
    int commits = 0;
    CommitCounter() {
        sqlite3_commit_hook(
            DM->con1->Handle(),
            [](void* self) {
                ++static_cast<CommitCounter*>(self)->commits;
                return 0;
            },
            this);
    }
    ~CommitCounter() { sqlite3_commit_hook(DM->con1->Handle(), nullptr, nullptr); }
};

// Answer and score of every question as SQL quotes them ('' for a zero-length text, NULL).
QStringList FileRows(const TempDatabase& db) {
    QStringList rows;
    for (const auto& row : db.Query(QStringLiteral("SELECT quote(\"Ответ_учащегося\") || ' ' || "
                                                   "quote(\"Балл\") FROM Main ORDER BY \"Код\"")))
        rows << row[0].toString();
    return rows;
}

// The same, as the cursor holds it.
QStringList CursorRows() {
    QStringList rows;
    const Table* t = DM->tblMain;
    auto quote = [](const QVariant& v) {
        if (!v.isValid())
            return QStringLiteral("NULL");
        if (v.typeId() == QMetaType::QString)
            return QLatin1Char('\'') + v.toString() + QLatin1Char('\'');
        return v.toString();
    };
    for (int row = 0; row < t->RowCount(); ++row)
        rows << quote(t->ValueAt(row, 8)) + QLatin1Char(' ') + quote(t->ValueAt(row, 9));
    return rows;
}

// `first` for the questions before the fifth, `rest` from the fifth on.
QStringList Split(const QString& first, const QString& rest) {
    QStringList rows;
    for (int key = 1; key <= 10; ++key)
        rows << (key < 5 ? first : rest);
    return rows;
}

const QString kRefuseFifth = QStringLiteral(
    "CREATE TRIGGER refuse BEFORE UPDATE ON Main WHEN OLD.\"Код\" = 5 "
    "BEGIN SELECT RAISE(ABORT, 'the file refuses question 5'); END");

// Runs a pass of the main window as the user starts it.
void RunPass(MainWindowFixture& f, const QString& pass) {
    if (pass == u"grading")
        f.Click(f.w()->btn3);
    if (pass == u"reset")
        f.Click(f.w()->btn5);
}
}  // namespace

class TestTransaction : public QObject {
    Q_OBJECT
private slots:
    void eachPassIsOneCommit_data();
    void eachPassIsOneCommit();
    void passRefusedAtOneRecordKeepsWhatCameBefore_data();
    void passRefusedAtOneRecordKeepsWhatCameBefore();
    void refusedCommitShowsWhatTheFileHolds_data();
    void refusedCommitShowsWhatTheFileHolds();
    void nestedScopesJoinTheOuterOne();
    void killedDuringClearingLeavesFileIntact();
};

// After each pass a second connection reads every record the pass wrote; the pass cost one commit.
void TestTransaction::eachPassIsOneCommit_data() {
    QTest::addColumn<QString>("pass");
    QTest::addColumn<int>("commits");
    QTest::addColumn<QStringList>("file");
    QTest::newRow("clearing, two passes") << "clearing" << 2 << Split("'' NULL", "'' NULL");
    QTest::newRow("grading") << "grading" << 1
                             << (QStringList{"'8' 1"} + Split("'' 0", "'' 0").mid(1));
    QTest::newRow("reset") << "reset" << 1 << Split("NULL NULL", "NULL NULL");
    QTest::newRow("accepted answer")
        << "accept" << 1 << (QStringList{"'8' NULL"} + Split("'' NULL", "'' NULL").mid(1));
}

void TestTransaction::eachPassIsOneCommit() {
    QFETCH(QString, pass);
    MainWindowFixture f(TempDatabase::Sample,
                        QStringLiteral("UPDATE Main SET \"Ответ_учащегося\" = 'x', \"Балл\" = 1"));
    std::optional<CommitCounter> counter;
    if (pass == u"clearing")
        counter.emplace();
    QVERIFY(f.Show());  // the clearing
    if (pass != u"clearing") {
        f.Start();
        f.Mark(f.CorrectOption());
        if (pass == u"accept")
            counter.emplace();
        f.Click(f.w()->btn1);
        if (pass != u"accept")
            counter.emplace();
        RunPass(f, pass);
    }
    QCOMPARE(f.boxes.shown.size(), size_t(0));
    QTEST(counter->commits, "commits");
    QTEST(FileRows(f.db), "file");
    QTEST(CursorRows(), "file");
}

// The file refuses the fifth question: the four before it are stored before the error box shows,
// the rest are untouched, and the fifth keeps its change pending.
void TestTransaction::passRefusedAtOneRecordKeepsWhatCameBefore_data() {
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QStringList>("file");
    QTest::newRow("clearing") << "clearing" << Split("'' 1", "'x' 1");
    QTest::newRow("grading") << "grading" << Split("'' 0", "'' NULL");
    QTest::newRow("reset") << "reset" << Split("NULL NULL", "'' 0");
}

void TestTransaction::passRefusedAtOneRecordKeepsWhatCameBefore() {
    QFETCH(QString, pass);
    const bool clearing = pass == u"clearing";
    MainWindowFixture f(
        TempDatabase::Sample,
        QStringLiteral("UPDATE Main SET \"Ответ_учащегося\" = 'x', \"Балл\" = 1; ") +
            (clearing ? kRefuseFifth : QString()));
    QStringList whileBoxOpen;
    f.boxes.onShow = [&](const BoxSpec&) { whileBoxOpen = FileRows(f.db); };
    if (!clearing) {
        QVERIFY(f.Show());
        if (pass == u"reset")
            f.Click(f.w()->btn3);  // scores 0 everywhere
        f.db.Exec(kRefuseFifth);
    }
    if (clearing)
        QVERIFY(f.Show());
    else
        RunPass(f, pass);
    f.boxes.onShow = nullptr;
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    QVERIFY2(f.boxes.shown[0].text.contains(QStringLiteral("the file refuses question 5")),
             qPrintable(f.boxes.shown[0].text));
    QTEST(whileBoxOpen, "file");
    QTEST(FileRows(f.db), "file");
    QCOMPARE(f.CurrentKey(), 5);
    QCOMPARE(DM->tblMain->State(), DataSetState::Edit);
    QVERIFY(DM->tblMain->Modified());
    DM->tblMain->Cancel();
}

// Another program reads the file, so the commit at the end of the grading pass cannot take place:
// the box says so, and the cursor shows what the file holds, not the scores it could not store.
void TestTransaction::refusedCommitShowsWhatTheFileHolds_data() {
    QTest::addColumn<bool>("refuseFifth");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("commit refused")
        << false << QStringList{QStringLiteral("Изменения не удалось сохранить в файле")};
    QTest::newRow("fifth question refused, then the commit")
        << true
        << QStringList{QStringLiteral("the file refuses question 5"),
                       QStringLiteral("Записанное до этого тоже не удалось сохранить")};
}

void TestTransaction::refusedCommitShowsWhatTheFileHolds() {
    QFETCH(bool, refuseFifth);
    QFETCH(QStringList, lines);
    MainWindowFixture f;
    QVERIFY(f.Show());
    const QStringList before = FileRows(f.db);
    QCOMPARE(before, Split("'' NULL", "'' NULL"));
    if (refuseFifth)
        f.db.Exec(kRefuseFifth);
    sqlite3_busy_timeout(DM->con1->Handle(), 100);
    f.w()->edt1->setText(QStringLiteral("50"));
    {
        Connection reader;  // holds a read transaction over the file
        reader.FileName = f.db.Path();
        reader.Open();
        reader.Execute(QStringLiteral("BEGIN"));
        reader.Execute(QStringLiteral("SELECT count(*) FROM Main"));
        f.Click(f.w()->btn3);
        reader.Execute(QStringLiteral("COMMIT"));
    }
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    const QStringList shown = f.boxes.shown[0].text.split(QLatin1Char('\n'));
    QCOMPARE(shown.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(shown[i].contains(lines[i]), qPrintable(shown[i]));
    QVERIFY(f.boxes.shown[0].text.contains(QStringLiteral("locked")));
    QCOMPARE(FileRows(f.db), before);
    // The fifth question's score waits in the record being edited.
    QStringList cursor = before;
    if (refuseFifth)
        cursor[4] = QStringLiteral("'' 0");
    QCOMPARE(CursorRows(), cursor);
    QCOMPARE(f.w()->edt1->text(), QStringLiteral("50"));
    // The grid shows what the cursor holds.
    const QAbstractItemModel* model = f.w()->dbgrd2->model();
    for (int row = 0; row < model->rowCount(); ++row)
        QCOMPARE(model->data(model->index(row, 2)).toString(),
                 refuseFifth && row == 4 ? QStringLiteral("0") : QString());
    // Once the file is free, the next press stores every score.
    f.Click(f.w()->btn3);
    if (refuseFifth) {
        QCOMPARE(f.boxes.shown.size(), size_t(2));
    } else {
        QCOMPARE(f.boxes.shown.size(), size_t(1));
        QCOMPARE(FileRows(f.db), Split("'' 0", "'' 0"));
        QCOMPARE(f.w()->edt1->text(), QStringLiteral("0"));
    }
}

// A scope opened inside another joins it: nothing is committed until the outer one commits.
void TestTransaction::nestedScopesJoinTheOuterOne() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    Table* t = DM->tblMain;
    CommitCounter counter;
    {
        TransactionScope outer(t);
        QVERIFY(outer.Outermost());
        t->Edit();
        t->FieldByName(kAnswer).SetText(QStringLiteral("a"));
        t->Post();
        {
            TransactionScope inner(t);
            QVERIFY(!inner.Outermost());
            t->Edit();
            t->FieldByName(kScore).SetAsInteger(1);
            t->Post();
            inner.Commit();
        }
        QCOMPARE(counter.commits, 0);
        QCOMPARE(f.Stored(1, kAnswer).toString(), QString());
        outer.Commit();
    }
    QCOMPARE(counter.commits, 1);
    QCOMPARE(FileRows(f.db).first(), QStringLiteral("'a' 1"));
}

// The program is killed while the clearing is half done and its changes have already reached the
// file: the file is intact and holds the answers accepted before, none of the half-done pass.
void TestTransaction::killedDuringClearingLeavesFileIntact() {
    TempDatabase db;
    db.Exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 11 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO Main SELECT i, 'Вопрос ' || i, 'Текст вопроса номер ' || i, 'Вариант А', "
        "'Вариант Б', 'Вариант В', 'Вариант Г', 'Вариант Б', NULL, NULL FROM n"));
    {
        // Three answers accepted, each its own commit.
        TDM dm;
        dm.Loaded();
        for (const char* answer : {"8", "10", "Процессор"}) {
            dm.tblMain->Edit();
            dm.tblMain->FieldByName(kAnswer).SetText(QString::fromUtf8(answer));
            dm.tblMain->Post();
            dm.tblMain->Next();
        }
    }
    QProcess child;
    child.setWorkingDirectory(db.Dir());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--clearing-child")});
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains("mid") && child.state() != QProcess::NotRunning &&
           waited.elapsed() < 60000) {
        child.waitForReadyRead(200);
        output += child.readAllStandardOutput();
    }
    QVERIFY2(output.contains("mid"), output.constData());
    // The pass has written into the file itself; only its journal can undo that.
    QVERIFY(QFile::exists(db.Path() + QStringLiteral("-journal")));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QCOMPARE(db.Scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    const auto answers =
        db.Query(QStringLiteral("SELECT \"Ответ_учащегося\" FROM Main WHERE \"Ответ_учащегося\" IS "
                                "NOT NULL ORDER BY \"Код\""));
    QCOMPARE(answers.size(), size_t(3));
    QCOMPARE(answers[0][0].toString(), QStringLiteral("8"));
    QCOMPARE(answers[1][0].toString(), QStringLiteral("10"));
    QCOMPARE(answers[2][0].toString(), QStringLiteral("Процессор"));
    // And the program opens it again.
    TDM dm;
    dm.Loaded();
    QVERIFY(dm.tblMain->Active());
    QCOMPARE(dm.tblMain->RecordCount(), 3000);
}

namespace {
// The child of killedDuringClearingLeavesFileIntact: the program's windows over the file in the
// working folder, running the clearing; it stops in the middle of the first pass and waits to be
// killed.
int ClearingChild(int argc, char** argv) {
    QApplication qt(argc, argv);
    Modules::Reset();
    TApplication app;
    app.CreateForm(frmMain);
    app.CreateForm(DM);
    // A small page cache: the pass's changes spill into the file before it commits.
    DM->con1->Execute(QStringLiteral("PRAGMA cache_size = 8"));
    int moves = 0;
    QObject::connect(DM->tblMain, &Table::Scrolled, [&moves] {
        if (++moves == 1500) {
            std::fputs("mid\n", stdout);
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
    });
    frmMain->FormActivate();
    std::fputs("finished\n", stdout);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--clearing-child") == 0)
        return ClearingChild(argc, argv);
    QApplication app(argc, argv);
    TestTransaction test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_transaction.moc"
