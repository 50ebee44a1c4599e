/*
 * Checks that pressing the result button in the main window records the attempt in a journal file
 * that sits beside the test database. Each slot builds a RecordingWindow, drives the test through
 * fixture clicks, then reopens the journal read-only and compares it with the database rows and
 * the score on screen. The failure cases are a damaged journal that is moved aside, a journal
 * locked by another SQLite connection, and a journal the user cannot write. For the last case this
 * same binary reruns itself with --child under another user id, and RunChild prints the score and
 * each box on stdout for the parent to check.
 */
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Journal.h"
#include "MainWindowFixture.h"
#include "Results.h"

using journal::Attempt;
using journal::Journal;

namespace {

// Hashes the whole file with SHA-256, or returns an empty array when it cannot be opened, so a
// missing file never matches a real hash.
QByteArray FileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Opens the journal read-only, so reading it back does not create or change the file the test is
// checking.
std::vector<Attempt> ReadJournal(const QString& folder) {
    Journal j(QDir(folder).filePath(journal::kFileName), Journal::Mode::ReadOnly);
    return j.attempts();
}

// The main window as the program wires it: the result press records the attempt.
struct RecordingWindow : MainWindowFixture {
    // The results are wired before Show, so the first result press in any slot already records an
    // attempt.
    RecordingWindow() {
        ConnectResults(frmMain);
        Show();
    }
    QString JournalFile() const { return QDir(db.Dir()).filePath(journal::kFileName); }
    // Start, answer questions 1, 3 and 4 right and question 2 wrong, then the result.
    void TakeTest(const QString& name = QStringLiteral("Иванов Иван")) {
        Start(name);
        for (int q = 0; q < 4; ++q) {
            const int right = CorrectOption();
            // For q == 1 this marks the next option modulo 4: a right answer of 3 marks 0, and a
            // right answer of 1 marks 2. That makes the second question wrong whatever its correct
            // index is.
            Mark(q == 1 ? (right + 1) % 4 : right);
            Click(w()->btn1);
            Click(w()->btn7);
        }
        Click(w()->btn3);
    }
};

// The child of the read-only test: one run of the window in the working folder, the boxes and
// the score written to stdout.
int RunChild() {
    Modules::Reset();
    // Builds the forms itself instead of using MainWindowFixture; the parent sets the working
    // folder to the one holding Base.mdb and the journal.
    TApplication app;
    BoxInterceptor boxes;
    app.CreateForm(frmMain);
    app.CreateForm(DM);
    ConnectResults(frmMain);
    frmMain->show();
    frmMain->activateWindow();
    // Exit code 3 marks a window that never became active, and the parent then prints the output
    // together with stderr.
    if (!QTest::qWaitForWindowActive(frmMain))
        return 3;
    TypeText(frmMain->edt2, QStringLiteral("Петров"));
    TypeText(frmMain->dblkcbb1, QStringLiteral("ПКС"));
    // Clicks btn2 and then btn3 with no answer marked, so the parent expects the line score=0.
    QTest::mouseClick(frmMain->btn2, Qt::LeftButton);
    QTest::mouseClick(frmMain->btn3, Qt::LeftButton);
    QTextStream out(stdout);
    // The score=/box= prefixes let the parent search the mixed output and count exactly how many
    // boxes were shown.
    out << "score=" << frmMain->edt1->text() << '\n';
    for (const BoxSpec& box : boxes.shown)
        out << "box=" << box.text << '\n';
    return 0;
}

}  // namespace

class TestJournalWindow : public QObject {
    Q_OBJECT

private slots:
    void resultRecordsTheWholeAttempt() {
        RecordingWindow f;
        // The one-second margin lets a.started pass the check even if the stored time is coarser
        // than the clock.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        f.TakeTest();
        // With three of the four questions right, the window shows 30 and no box appears, so
        // recording succeeded quietly.
        QCOMPARE(f.w()->edt1->text(), QStringLiteral("30"));
        QVERIFY(f.boxes.shown.empty());
        // Recording reads the rows held in memory: the cursor stays where the grading left it.
        QVERIFY(DM->tblMain->Eof());
        QCOMPARE(DM->tblMain->CurrentRow(), DM->tblMain->RecordCount() - 1);

        const std::vector<Attempt> all = ReadJournal(f.db.Dir());
        QCOMPARE(all.size(), size_t(1));
        const Attempt& a = all[0];
        // The attempt is keyed by the window's run id, which is what lets a later result on the
        // same run update it instead of adding a new one.
        QCOMPARE(a.id, f.w()->Run().id);
        QVERIFY(a.started >= before);
        QVERIFY(a.finished >= a.started);
        // The start time must carry the machine's local UTC offset, not be converted to UTC.
        QCOMPARE(a.started.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
        QCOMPARE(a.computer, QSysInfo::machineHostName());
        QVERIFY(!a.login.isEmpty());
        QCOMPARE(a.fullName, QStringLiteral("Иванов Иван"));
        QCOMPARE(a.group, f.w()->dblkcbb1->Text());
        QVERIFY(a.group.startsWith(QStringLiteral("ПКС")));
        QCOMPARE(a.scoreText, QStringLiteral("30"));
        QCOMPARE(a.correctCount, 3);
        QCOMPARE(a.revision, 1);

        // Every question in the order of the test, as stored in the test database.
        const auto rows = f.db.Query(QStringLiteral(
            "SELECT \"Заголовок\", \"Вопрос\", \"Вариант_1\", \"Вариант_2\", \"Вариант_3\", "
            "\"Вариант_4\", \"Правильный_ответ\", \"Ответ_учащегося\", \"Балл\" FROM Main "
            "ORDER BY \"Код\""));
        // Each stored answer must mirror its row in Код order: heading, question, all four
        // options, the correct text, the given text and the score.
        QCOMPARE(a.questionCount, int(rows.size()));
        QCOMPARE(a.answers.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const journal::Answer& answer = a.answers[i];
            QCOMPARE(answer.heading, rows[i][0].toString());
            QCOMPARE(answer.question, rows[i][1].toString());
            for (size_t o = 0; o < 4; ++o)
                QCOMPARE(answer.options[o], rows[i][2 + o].toString());
            QCOMPARE(answer.correct, rows[i][6].toString());
            QCOMPARE(answer.given, rows[i][7].toString());
            QCOMPARE(answer.score, rows[i][8].toInt());
        }
        // The second question was answered, just wrongly, so it keeps a non-empty given text with
        // a score of 0.
        QCOMPARE(a.answers[1].score, 0);
        QVERIFY(!a.answers[1].given.isEmpty());

        // The journal lives in a file of its own; the test database gets no table of it.
        QCOMPARE(f.db.Scalar(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name NOT "
                                            "IN ('Main', 'Gruppa') AND type = 'table' AND name "
                                            "NOT LIKE 'sqlite%'"))
                     .toInt(),
                 0);
    }

    void secondResultUpdatesTheSameAttempt() {
        RecordingWindow f;
        f.TakeTest();
        // Kept so the second result can be shown to reuse the same attempt.
        const QUuid id = f.w()->Run().id;
        // Reset empties the name and every answer; the next result records that, same attempt.
        f.Click(f.w()->btn5);
        f.TypeName(QStringLiteral("Сидоров"));
        f.Click(f.w()->btn3);
        const std::vector<Attempt> all = ReadJournal(f.db.Dir());
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].id, id);
        // The revision counts results recorded on one attempt: 1 after the first press and 2 after
        // the one following the reset.
        QCOMPARE(all[0].revision, 2);
        QCOMPARE(all[0].fullName, QStringLiteral("Сидоров"));
        // After the reset no answer is given, so the score text is 0 and the correct count is
        // zero.
        QCOMPARE(all[0].scoreText, QStringLiteral("0"));
        QCOMPARE(all[0].correctCount, 0);
        for (const journal::Answer& answer : all[0].answers)
            QCOMPARE(answer.given, QString());
    }

    void newRunAddsASecondAttempt() {
        // The first window's journal bytes are read inside a block, so that fixture is destroyed
        // before the second one is built.
        QByteArray firstJournal;
        QUuid firstId;
        {
            RecordingWindow first;
            first.TakeTest();
            firstId = first.w()->Run().id;
            QFile file(first.JournalFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            firstJournal = file.readAll();
        }
        // The second fixture has its own folder, so the first journal's bytes are written into it
        // to seed it with the earlier attempt.
        RecordingWindow second;
        {
            QFile file(second.JournalFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(firstJournal);
        }
        second.TakeTest(QStringLiteral("Петрова Анна"));
        const std::vector<Attempt> all = ReadJournal(second.db.Dir());
        // The new attempt is appended after the one already there, keeping the recording order.
        QCOMPARE(all.size(), size_t(2));
        QCOMPARE(all[0].id, firstId);
        QCOMPARE(all[1].id, second.w()->Run().id);
        QVERIFY(all[0].id != all[1].id);
        QCOMPARE(all[1].fullName, QStringLiteral("Петрова Анна"));
    }

    void resultBeforeStartRecordsNothing() {
        RecordingWindow f;
        // Without Start the score shows 0, no box appears, and the journal file is not even
        // created.
        f.Click(f.w()->btn3);
        QCOMPARE(f.w()->edt1->text(), QStringLiteral("0"));
        QVERIFY(f.boxes.shown.empty());
        QVERIFY(!QFile::exists(f.JournalFile()));
    }

    // A damaged journal: the score is shown, the file is kept under another name, a new journal
    // holds the attempt, and the box says so.
    void damagedJournalIsMovedAside() {
        RecordingWindow f;
        // The text at the front matches the SQLite header, followed by 4000 filler bytes, so the
        // file looks like a database but cannot be read as one.
        const QByteArray garbage = QByteArray("SQLite format 3") + QByteArray(4000, '\x7f');
        {
            QFile file(f.JournalFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }
        f.TakeTest();
        QCOMPARE(f.w()->edt1->text(), QStringLiteral("30"));
        QCOMPARE(f.boxes.shown.size(), size_t(1));
        const BoxSpec& box = f.boxes.shown[0];
        QCOMPARE(box.icon, BoxIcon::Error);
        QVERIFY2(box.text.contains(QStringLiteral("повреждён")) &&
                     box.text.contains(QStringLiteral("Результат записан")),
                 qPrintable(box.text));
        // Exactly one file may be moved aside, and the box must name it.
        const QStringList aside =
            QDir(f.db.Dir()).entryList({QStringLiteral("Журнал.повреждён-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY(box.text.contains(aside[0]));
        // A hash equal to that of the written bytes shows the damaged file was renamed unchanged,
        // not rewritten.
        QCOMPARE(FileHash(QDir(f.db.Dir()).filePath(aside[0])),
                 QCryptographicHash::hash(garbage, QCryptographicHash::Sha256));
        // A fresh journal under the usual name holds just this attempt.
        QCOMPARE(ReadJournal(f.db.Dir()).size(), size_t(1));
    }

    // Another program holds the journal: the score is shown, then the box says the result was
    // not recorded and why; the journal is not renamed.
    void lockedJournalIsReported() {
        RecordingWindow f;
        { Journal j(f.JournalFile(), Journal::Mode::Write); }
        sqlite3* holder = nullptr;
        sqlite3_open(QFile::encodeName(f.JournalFile()).constData(), &holder);
        // BEGIN EXCLUSIVE holds the lock until the ROLLBACK below, so recording during the result
        // press finds the journal locked.
        QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        // The score is on screen before the box says it was not recorded.
        QString scoreWhenBoxShown;
        // Captures the score at the moment the box appears, to prove the score is set before the
        // error is reported.
        f.boxes.onShow = [&](const BoxSpec&) { scoreWhenBoxShown = f.w()->edt1->text(); };
        QVERIFY(f.w()->edt1->text().isEmpty());
        // Starts without answering, so the expected score is 0.
        f.Start();
        f.Click(f.w()->btn3);
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        QCOMPARE(scoreWhenBoxShown, QStringLiteral("0"));
        QCOMPARE(f.boxes.shown.size(), size_t(1));
        QVERIFY2(f.boxes.shown[0].text.startsWith(
                     QStringLiteral("Результат не записан в журнал. Журнал «")) &&
                     f.boxes.shown[0].text.contains(QStringLiteral("locked")),
                 qPrintable(f.boxes.shown[0].text));
        QCOMPARE(f.boxes.shown[0].icon, BoxIcon::Error);
        // Even once the lock is released, the journal still holds no attempt, because nothing was
        // retried.
        QVERIFY(ReadJournal(f.db.Dir()).empty());
        // The test database holds the grading, nothing of the journal.
        QCOMPARE(f.db.Scalar(QStringLiteral("SELECT group_concat(name) FROM sqlite_schema "
                                            "WHERE type = 'table' AND name NOT LIKE 'sqlite%'"))
                     .toString(),
                 QStringLiteral("Main,Gruppa"));
        // Every row has a Балл of 0, so grading still wrote to Main even though the journal write
        // failed.
        QCOMPARE(f.db.Scalar(QStringLiteral("SELECT count(*) FROM Main WHERE \"Балл\" = 0")),
                 f.db.Scalar(QStringLiteral("SELECT count(*) FROM Main")));
    }

    // A journal the user may not write (left by another account): a real permission failure,
    // so the window runs in a child process under an unprivileged user.
    void journalTheUserCannotWrite() {
        // chown and setpriv both need root, so the test is skipped for any other user.
        if (::geteuid() != 0)
            QSKIP("needs root to run the child as another user");
        QTemporaryDir dir;
        const QString folder = dir.path();
        {
            TempDatabase source;
            QVERIFY(QFile::copy(source.Path(), QDir(folder).filePath(QStringLiteral("Base.mdb"))));
        }
        { Journal j(QDir(folder).filePath(journal::kFileName), Journal::Mode::Write); }
        const QString base = QDir(folder).filePath(QStringLiteral("Base.mdb"));
        // The folder is opened to all users and Base.mdb is handed to id 65534, the id the child
        // runs as, while the journal stays owned by root.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QVERIFY(::chown(QFile::encodeName(base).constData(), 65534, 65534) == 0);
        // Hashed before the run to prove afterwards that the child left the journal byte for byte
        // unchanged.
        const QByteArray journalBefore = FileHash(QDir(folder).filePath(journal::kFileName));

        QProcess child;
        child.setWorkingDirectory(folder);
        // setpriv switches the real and effective user and group ids and drops supplementary
        // groups, then reruns this binary in child mode.
        child.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--child")});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitCode() == 0,
                 qPrintable(output + QString::fromUtf8(child.readAllStandardError())));
        QVERIFY2(output.contains(QStringLiteral("score=0\n")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("box=Результат не записан в журнал. Журнал «")) &&
                     output.contains(QStringLiteral("readonly")),
                 qPrintable(output));
        QCOMPARE(output.count(QStringLiteral("box=")), 1);
        // The journal is unchanged and no moved-aside or extra file appears, so a permission
        // failure is not treated as damage.
        QCOMPARE(FileHash(QDir(folder).filePath(journal::kFileName)), journalBefore);
        QCOMPARE(QDir(folder).entryList(QDir::Files),
                 (QStringList{QStringLiteral("Base.mdb"), journal::kFileName}));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Exactly one argument equal to --child selects the child run; any other arguments go to
    // QTest.
    if (argc == 2 && qstrcmp(argv[1], "--child") == 0)
        return RunChild();
    TestJournalWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journalwindow.moc"
