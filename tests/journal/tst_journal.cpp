/*
 * Tests the journal of attempts, a SQLite file that Journal opens in Write, ReadOnly or Existing
 * mode, records attempts into under growing revisions, reads back, marks as sent and, when
 * damaged, moves aside. The test program is also its own child process: main sends --writer and
 * --recorder to RunWriter and RunRecorder, and the kill and two-program tests start this same
 * executable through m_program. The helpers build attempts with known answers, compare them field
 * by field, read single values straight through sqlite3 beside the Journal, and turn an opening's
 * exception into its error kind.
 */
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sqlite3.h>

#include <csignal>

#include "Journal.h"

using journal::Answer;
using journal::Attempt;
using journal::Journal;
using journal::JournalError;

namespace {

// Builds an attempt with a fixed start at offset +03:00, a finish 600 s later and the given number
// of answers. Each answer whose index is a multiple of three gives "=1+1" instead of the correct
// sum and scores 0. For 10 questions, indexes 0, 3, 6 and 9 are wrong, so correctCount is 6 and
// scoreText "60". The options also hold a padded string and a null QString, so storage of such
// values is exercised too.
Attempt MakeAttempt(int questions, const QString& name = QStringLiteral("Иванов Иван")) {
    Attempt attempt;
    attempt.id = QUuid::createUuid();
    // The offset of 3 * 3600 s is what jsonRoundTrip expects to see as "+03:00" in the ISO text.
    attempt.started = QDateTime(QDate(2026, 3, 2), QTime(9, 15, 7), Qt::OffsetFromUTC, 3 * 3600);
    attempt.finished = attempt.started.addSecs(600);
    attempt.computer = QStringLiteral("lab-07");
    attempt.login = QStringLiteral("student");
    attempt.fullName = name;
    attempt.group = QStringLiteral("ПКС-21");
    for (int i = 0; i < questions; ++i) {
        Answer answer;
        answer.heading = QStringLiteral("Вопрос %1").arg(i + 1);
        answer.question = QStringLiteral("Сколько будет %1 + %1?").arg(i);
        answer.options = {QString::number(2 * i), QStringLiteral("=1+1"), QStringLiteral(" x "),
                          QString()};
        answer.correct = QString::number(2 * i);
        answer.given = i % 3 == 0 ? QStringLiteral("=1+1") : QString::number(2 * i);
        answer.score = answer.given == answer.correct ? 1 : 0;
        attempt.correctCount += answer.score;
        attempt.answers.push_back(answer);
    }
    attempt.questionCount = questions;
    attempt.scoreText = QString::number(attempt.correctCount * 10);
    return attempt;
}

// Compares every field the journal stores except revision, which each test checks on its own.
void CompareAttempts(const Attempt& got, const Attempt& want) {
    QCOMPARE(got.id, want.id);
    QCOMPARE(got.started, want.started);
    // QDateTime equality compares instants, so a time read back in another offset would still pass
    // the line above; the offset is compared on its own.
    QCOMPARE(got.started.offsetFromUtc(), want.started.offsetFromUtc());
    QCOMPARE(got.finished, want.finished);
    QCOMPARE(got.computer, want.computer);
    QCOMPARE(got.login, want.login);
    QCOMPARE(got.fullName, want.fullName);
    QCOMPARE(got.group, want.group);
    QCOMPARE(got.scoreText, want.scoreText);
    QCOMPARE(got.questionCount, want.questionCount);
    QCOMPARE(got.correctCount, want.correctCount);
    QCOMPARE(got.answers.size(), want.answers.size());
    for (size_t i = 0; i < got.answers.size(); ++i) {
        const Answer& a = got.answers[i];
        const Answer& b = want.answers[i];
        QCOMPARE(a.heading, b.heading);
        QCOMPARE(a.question, b.question);
        // Four options per answer, as MakeAttempt builds them.
        for (size_t o = 0; o < 4; ++o)
            QCOMPARE(a.options[o], b.options[o].isNull() ? QString() : b.options[o]);
        QCOMPARE(a.correct, b.correct);
        QCOMPARE(a.given, b.given);
        QCOMPARE(a.score, b.score);
    }
}

// Reads one value through a separate read-only sqlite3 connection, bypassing Journal: the first
// column of the first row, or -1 when no row comes back.
qint64 Scalar(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    const qint64 value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

// QVERIFY in this void helper only leaves the helper on failure; the calling test goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Opens the file in a scope of its own so the Journal closes at once, and returns the kind it
// threw. Kind(-1) stands for an opening that succeeded, which none of the callers' expected kinds
// are.
JournalError::Kind KindOfOpening(const QString& file, Journal::Mode mode) {
    try {
        Journal j(file, mode);
    } catch (const JournalError& error) {
        return error.kind();
    }
    return JournalError::Kind(-1);
}

// The child of the kill test: records ever newer revisions of a few attempts until killed.
// Every answer of revision r says r, so a half-written attempt shows as a mix.
int RunWriter(const QString& file) {
    // Three attempts of 400 answers each, recorded again and again with the same ids so their
    // revision grows by one per round.
    Journal j(file, Journal::Mode::Write);
    std::vector<Attempt> attempts;
    for (int n = 0; n < 3; ++n)
        attempts.push_back(MakeAttempt(400, QStringLiteral("Ученик %1").arg(n)));
    // The parent waits for this line before it times the kill, so the kill falls after the journal
    // is open.
    QTextStream(stdout) << "ready" << Qt::endl;
    // Endless: the process only ends when the parent kills it.
    for (qint64 round = 1;; ++round) {
        for (Attempt& attempt : attempts) {
            // The answer count changes every round, growing and shrinking: round 1 gives 1 + 37 =
            // 38, round 2 gives 75, round 11 gives 1 + 407 % 400 = 8.
            const int questions = 1 + int(round * 37 % 400);
            attempt.answers.resize(size_t(questions));
            attempt.questionCount = questions;
            // Each attempt is recorded once per round from round 1, so its revision equals the
            // round, and a reader can check that scoreText and every answer say that revision.
            attempt.scoreText = QString::number(round);
            for (Answer& answer : attempt.answers)
                answer.given = QString::number(round);
            j.record(attempt);
        }
    }
}

// The child of the test of two programs: at the given instant (ms since the epoch) records one
// attempt into the journal; exit 0, or 1 with the journal's message.
int RunRecorder(const QString& file, qint64 at, const QString& name) {
    // Busy-waits for the shared instant so both children open the journal as near together as
    // possible.
    while (QDateTime::currentMSecsSinceEpoch() < at) {
    }
    try {
        Journal j(file, Journal::Mode::Write);
        j.record(MakeAttempt(10, name));
    } catch (const JournalError& error) {
        // The journal's message goes to stdout, where the parent logs it for a failed round.
        QTextStream(stdout) << error.Message() << Qt::endl;
        return 1;
    }
    return 0;
}

// Gives an empty array when the file cannot be opened.
QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// m_program is the path of this executable, started again with --writer or --recorder for the
// child processes.
class TestJournal : public QObject {
    Q_OBJECT
    QString m_program;

private slots:
    void initTestCase() { m_program = QCoreApplication::applicationFilePath(); }

    // A new id gets revision 1, the schema version is 1, and the folder afterwards holds only the
    // journal file.
    void createsRecordsAndReadsBack() {
        QTemporaryDir dir;
        const QString file = dir.filePath(journal::kFileName);
        const Attempt attempt = MakeAttempt(10);
        {
            Journal j(file, Journal::Mode::Write);
            QVERIFY(j.renamedAside().isEmpty());
            QCOMPARE(j.record(attempt), 1);
        }
        QCOMPARE(Scalar(file, "PRAGMA user_version"), 1);
        // No leftover from making the file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{journal::kFileName});

        Journal j(file, Journal::Mode::ReadOnly);
        const std::vector<Attempt> all = j.attempts();
        QCOMPARE(all.size(), size_t(1));
        CompareAttempts(all[0], attempt);
        QCOMPARE(all[0].revision, 1);
    }

    // Recording an id again replaces its row and answers: after cutting the first attempt to 5
    // answers and adding one of 3, the answers table holds 5 + 3 = 8 rows, not 12 + 5 + 3.
    void recordingTheSameIdUpdatesIt() {
        QTemporaryDir dir;
        const QString file = dir.filePath(journal::kFileName);
        Journal j(file, Journal::Mode::Write);
        Attempt attempt = MakeAttempt(12);
        QCOMPARE(j.record(attempt), 1);
        attempt.answers.resize(5);
        attempt.questionCount = 5;
        attempt.fullName = QStringLiteral("Петров Пётр");
        QCOMPARE(j.record(attempt), 2);
        const Attempt other = MakeAttempt(3);
        QCOMPARE(j.record(other), 1);

        const std::vector<Attempt> all = j.attempts();
        QCOMPARE(all.size(), size_t(2));
        const std::optional<Attempt> back = j.attempt(attempt.id);
        QVERIFY(back);
        CompareAttempts(*back, attempt);
        QCOMPARE(back->revision, 2);
        QCOMPARE(Scalar(file, "SELECT count(*) FROM answers"), 8);
    }

    // The unsent queue is ordered by instant, not by text. late starts one hour after the base
    // time at +03:00; early is that instant minus 60 s at +05:00, so its clock reads two hours
    // later yet it comes first.
    void unsentUntilMarkedAndAgainAfterARecord() {
        QTemporaryDir dir;
        Journal j(dir.filePath(journal::kFileName), Journal::Mode::Write);
        Attempt late = MakeAttempt(2);
        late.started = late.started.addSecs(3600);
        Attempt early = MakeAttempt(2);
        // Earlier in time although written with a larger offset.
        early.started = late.started.toOffsetFromUtc(5 * 3600).addSecs(-60);
        j.record(late);
        j.record(early);

        std::vector<Attempt> queue = j.unsent();
        QCOMPARE(queue.size(), size_t(2));
        QCOMPARE(queue[0].id, early.id);
        QCOMPARE(queue[1].id, late.id);

        // markSent takes the revision that was sent; it counts only while that is still the
        // attempt's current revision.
        j.markSent(early.id, 1);
        QCOMPARE(j.unsent().size(), size_t(1));
        // A stale revision marks nothing: the result was pressed again meanwhile.
        QCOMPARE(j.record(late), 2);
        j.markSent(late.id, 1);
        queue = j.unsent();
        QCOMPARE(queue.size(), size_t(1));
        QCOMPARE(queue[0].revision, 2);
        j.markSent(late.id, 2);
        QVERIFY(j.unsent().empty());
        // Recording an attempt that was sent puts it back in the queue.
        j.record(early);
        QCOMPARE(j.unsent().size(), size_t(1));
    }

    // The JSON form carries the start as ISO text with its offset, the id without braces, and
    // answers as an array.
    void jsonRoundTrip() {
        Attempt attempt = MakeAttempt(4);
        attempt.revision = 3;
        const QJsonObject json = journal::toJson(attempt);
        QCOMPARE(json.value(QStringLiteral("started")).toString(),
                 QStringLiteral("2026-03-02T09:15:07+03:00"));
        QCOMPARE(json.value(QStringLiteral("id")).toString(),
                 attempt.id.toString(QUuid::WithoutBraces));
        QCOMPARE(json.value(QStringLiteral("full_name")).toString(), attempt.fullName);
        QCOMPARE(json.value(QStringLiteral("answers")).toArray().size(), 4);
        const std::optional<Attempt> back = journal::attemptFromJson(json);
        QVERIFY(back);
        CompareAttempts(*back, attempt);
        QCOMPARE(back->revision, 3);

        // A time in UTC still carries its offset.
        attempt.started = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        // A UTC time is written as "+00:00", not with a letter.
        QCOMPARE(journal::toJson(attempt).value(QStringLiteral("started")).toString(),
                 QStringLiteral("2026-01-01T00:00:00+00:00"));
    }

    // Each row sets or removes one key of an otherwise valid attempt; a null value means the key
    // is removed, as in "no id".
    void jsonThatIsNotAnAttempt_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("no id") << "id" << QJsonValue();
        QTest::newRow("bad id") << "id" << QJsonValue(QStringLiteral("x"));
        QTest::newRow("bad start") << "started" << QJsonValue(QStringLiteral("вчера"));
        QTest::newRow("name a number") << "full_name" << QJsonValue(5);
        QTest::newRow("negative count") << "question_count" << QJsonValue(-1);
        QTest::newRow("fraction") << "correct_count" << QJsonValue(1.5);
        QTest::newRow("answers not a list") << "answers" << QJsonValue(QStringLiteral("[]"));
        QTest::newRow("answer not an object") << "answers" << QJsonValue(QJsonArray{1});
        QTest::newRow("five options")
            << "answers"
            << QJsonValue(QJsonArray{
                   QJsonObject{{QStringLiteral("options"), QJsonArray{"a", "b", "c", "d", "e"}}}});
        QTest::newRow("score 2") << "answers"
                                 << QJsonValue(
                                        QJsonArray{QJsonObject{{QStringLiteral("score"), 2}}});
    }
    // Every row must make attemptFromJson give nothing.
    void jsonThatIsNotAnAttempt() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject json = journal::toJson(MakeAttempt(2));
        if (value.isUndefined() || value.isNull())
            json.remove(key);
        else
            json.insert(key, value);
        QVERIFY(!journal::attemptFromJson(json));
    }

    // What the opening does with a file under the journal's name that it cannot use.
    void fileThatIsNotAJournal_data() {
        // The "truncate" content is a marker: that row builds a real journal and then cuts it
        // short.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sql");  // run on a fresh SQLite file instead, when set
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("text") << QByteArray("name;group\nИванов;ПКС\n") << QString();
        QTest::newRow("other database") << QByteArray() << "CREATE TABLE Main (x);";
        QTest::newRow("truncated journal") << QByteArray("truncate") << QString();
        QTest::newRow("columns missing") << QByteArray()
                                         << "CREATE TABLE attempts (id); CREATE TABLE answers (x); "
                                            "PRAGMA user_version = 1;";
    }
    void fileThatIsNotAJournal() {
        QFETCH(QByteArray, content);
        QFETCH(QString, sql);
        QTemporaryDir dir;
        const QString file = dir.filePath(journal::kFileName);
        // 20 attempts of 50 answers make a file several pages long; resizing to half plus 100
        // bytes keeps its start and drops the rest.
        if (content == "truncate") {
            {
                Journal j(file, Journal::Mode::Write);
                for (int i = 0; i < 20; ++i)
                    j.record(MakeAttempt(50));
            }
            QFile f(file);
            QVERIFY(f.resize(f.size() / 2 + 100));
        } else if (!sql.isEmpty()) {
            sqlite3* db = nullptr;
            sqlite3_open(QFile::encodeName(file).constData(), &db);
            sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
            sqlite3_close(db);
        } else {
            WriteFile(file, content);
        }
        // The bytes are taken before any opening, so the copy moved aside can be compared with
        // them.
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        // The teacher's reading names it and changes nothing.
        QCOMPARE(KindOfOpening(file, Journal::Mode::ReadOnly), JournalError::Kind::NotAJournal);

        // The program's writing moves it aside untouched and begins a new journal.
        Journal j(file, Journal::Mode::Write);
        // The copy is renamed in the same folder, its name beginning "Журнал.повреждён-" and
        // ending ".sqlite", and the new journal then records normally.
        const QString aside = j.renamedAside();
        QVERIFY(!aside.isEmpty());
        QVERIFY(aside.startsWith(dir.filePath(QStringLiteral("Журнал.повреждён-"))));
        QVERIFY(aside.endsWith(QStringLiteral(".sqlite")));
        QFile moved(aside);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), before);
        QCOMPARE(j.record(MakeAttempt(1)), 1);
        QCOMPARE(j.attempts().size(), size_t(1));
    }

    // A journal that says version 2, above the 1 this code writes: Write mode refuses it as TooNew
    // and sets nothing aside, so the folder still holds only the one file.
    void laterVersionIsLeftAlone() {
        QTemporaryDir dir;
        const QString file = dir.filePath(journal::kFileName);
        { Journal j(file, Journal::Mode::Write); }
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(file).constData(), &db);
        sqlite3_exec(db, "PRAGMA user_version = 2", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QCOMPARE(KindOfOpening(file, Journal::Mode::Write), JournalError::Kind::TooNew);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{journal::kFileName});
    }

    // ReadOnly on a missing file fails as Unavailable and creates nothing.
    void missingFileIsNotCreatedForReading() {
        QTemporaryDir dir;
        const QString file = dir.filePath(journal::kFileName);
        QCOMPARE(KindOfOpening(file, Journal::Mode::ReadOnly), JournalError::Kind::Unavailable);
        QVERIFY(!QFile::exists(file));
    }

    // Another program holds the file: the record fails as unavailable, the file is not renamed,
    // and nothing half-written stays.
    void lockedFileIsNotDamaged() {
        // A second connection holds an exclusive transaction, so both a new Write opening and a
        // record through the already open Journal fail as Unavailable.
        QTemporaryDir dir;
        const QString file = dir.filePath(journal::kFileName);
        Journal j(file, Journal::Mode::Write);
        j.record(MakeAttempt(2));
        sqlite3* holder = nullptr;
        sqlite3_open(QFile::encodeName(file).constData(), &holder);
        QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        QCOMPARE(KindOfOpening(file, Journal::Mode::Write), JournalError::Kind::Unavailable);
        try {
            j.record(MakeAttempt(3));
            QFAIL("recorded through a lock");
        } catch (const JournalError& error) {
            QCOMPARE(error.kind(), JournalError::Kind::Unavailable);
            QVERIFY2(error.Message().contains(QStringLiteral("locked")),
                     qPrintable(error.Message()));
        }
        // After the holder rolls back, only the first attempt is stored and no copy was set aside.
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        QCOMPARE(j.attempts().size(), size_t(1));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{journal::kFileName});
    }

    // Two programs record into one damaged journal at the same instant: one of them moves it
    // aside and begins a new journal, the other records into that one. Neither fails (once one
    // of them got "не удалось переименовать" or "file is not a database" in a third to a half of
    // the rounds), exactly one copy is set aside, and both attempts are in the new journal.
    void twoProgramsRecordIntoOneDamagedJournal() {
        // At most 15 rounds, stopped early after 90 s; at least 6 rounds must run for the result
        // to count, and any failed round fails the test at the end.
        int failed = 0, rounds = 0;
        QElapsedTimer spent;  // within the test function's time limit on a loaded machine
        spent.start();
        for (int round = 0; round < 15 && spent.elapsed() < 90000; ++round, ++rounds) {
            QTemporaryDir dir;
            const QString file = dir.filePath(journal::kFileName);
            // 4096 bytes of 'x' are not a database, so whichever child opens first must move the
            // file aside.
            WriteFile(file, QByteArray(4096, 'x'));
            // 300 ms gives both children time to start before the shared instant.
            const qint64 at = QDateTime::currentMSecsSinceEpoch() + 300;
            QProcess a, b;
            a.start(m_program, {QStringLiteral("--recorder"), file, QString::number(at),
                                QStringLiteral("A")});
            b.start(m_program, {QStringLiteral("--recorder"), file, QString::number(at),
                                QStringLiteral("B")});
            QVERIFY(a.waitForFinished(30000) && b.waitForFinished(30000));
            const bool ok = a.exitCode() == 0 && b.exitCode() == 0;
            if (!ok) {
                ++failed;
                qInfo("round %d: %s %s", round, a.readAllStandardOutput().constData(),
                      b.readAllStandardOutput().constData());
                continue;
            }
            const QStringList aside = QDir(dir.path()).entryList(
                {QStringLiteral("Журнал.повреждён-*")}, QDir::Files);
            QCOMPARE(aside.size(), 1);
            QCOMPARE(Bytes(dir.filePath(aside.front())), QByteArray(4096, 'x'));
            QStringList names;
            for (const Attempt& attempt : Journal(file, Journal::Mode::ReadOnly).attempts())
                names << attempt.fullName;
            names.sort();
            QCOMPARE(names, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        }
        QCOMPARE(failed, 0);
        QVERIFY2(rounds >= 6, qPrintable(QStringLiteral("%1 rounds").arg(rounds)));
        qInfo("%d rounds", rounds);
    }

    // A page damaged in the middle of the file: the press's opening reads the schema only (the
    // whole file is read by the check, once per program run), the sender's first opening finds
    // the damage, and the next press moves the file aside untouched and begins a new journal.
    void damageFoundByTheSendersCheckIsMovedAsideByThePress() {
        // 100 attempts of 20 answers make more than 40 pages of 4096 bytes; the middle page is
        // overwritten with 0xff bytes.
        QTemporaryDir dir;
        const QString file = dir.filePath(journal::kFileName);
        {
            Journal j(file, Journal::Mode::Write);
            for (int i = 0; i < 100; ++i)
                j.record(MakeAttempt(20));
        }
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadWrite));
        const qint64 pages = raw.size() / 4096;
        QVERIFY(pages > 40);
        QVERIFY(raw.seek(pages / 2 * 4096));
        raw.write(QByteArray(4096, '\xff'));
        raw.close();
        const QByteArray damaged = Bytes(file);

        // A Write opening does not notice the damage and sets nothing aside.
        QVERIFY(Journal(file, Journal::Mode::Write).renamedAside().isEmpty());
        // The Existing opening finds the damage; the Write opening after it moves the damaged
        // bytes aside unchanged and starts empty.
        QCOMPARE(KindOfOpening(file, Journal::Mode::Existing), JournalError::Kind::NotAJournal);
        Journal j(file, Journal::Mode::Write);
        QVERIFY(!j.renamedAside().isEmpty());
        QCOMPARE(Bytes(j.renamedAside()), damaged);
        QVERIFY(j.attempts().empty());
    }

    // The teacher's reading of a journal whose last write was interrupted (its hot journal
    // beside it): the file and its journal stay byte for byte (once the read-write opening
    // rolled the input back), and the attempts are those before the interrupted write.
    void interruptedWriteIsReadWithoutChangingTheFile() {
        // Three attempts are written to a first file, then an open transaction changes them; with
        // a cache of one page its changes spill into the file before commit, leaving the file
        // changed and its "-journal" holding the rollback data.
        QTemporaryDir dir;
        const QString original = dir.filePath(QStringLiteral("original.sqlite"));
        std::vector<Attempt> before;
        {
            Journal j(original, Journal::Mode::Write);
            for (int i = 0; i < 3; ++i) {
                before.push_back(MakeAttempt(20, QStringLiteral("Ученик %1").arg(i)));
                j.record(before.back());
            }
        }
        // A write in progress whose pages already reached the file, copied as a crash leaves it.
        QDir().mkpath(dir.filePath(QStringLiteral("pc")));
        const QString file = dir.filePath(QStringLiteral("pc/") + journal::kFileName);
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(original).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "PRAGMA cache_size = 1; BEGIN; UPDATE attempts SET full_name = "
                              "'half-written'; DELETE FROM answers; CREATE TABLE filler (x); "
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 300) INSERT INTO filler SELECT randomblob(3000) FROM n;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        // Copying both files while the transaction is open leaves them as a crash would, in a
        // folder of their own under the journal's name; the original is then rolled back.
        QVERIFY(QFile::copy(original, file));
        QVERIFY(QFile::copy(original + QStringLiteral("-journal"),
                            file + QStringLiteral("-journal")));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        const QByteArray fileBytes = Bytes(file);
        const QByteArray journalBytes = Bytes(file + QStringLiteral("-journal"));
        QVERIFY(!journalBytes.isEmpty());

        // The read-only opening must report the interrupted write, return the three attempts from
        // before it, and leave both files byte for byte.
        Journal j(file, Journal::Mode::ReadOnly);
        QVERIFY(j.interruptedWrite());
        const std::vector<Attempt> read = j.attempts();
        QCOMPARE(read.size(), before.size());
        for (size_t i = 0; i < read.size(); ++i)
            CompareAttempts(read[i], before[i]);
        QCOMPARE(Bytes(file), fileBytes);
        QCOMPARE(Bytes(file + QStringLiteral("-journal")), journalBytes);
    }

    // kill -9 of a process in the middle of its writes: every attempt found is whole (all its
    // answers from the same record), never half.
    void killedWriterLeavesWholeAttempts() {
        // Five rounds, each killing the writer after 150 + 97 * round ms (150, 247, 344, 441, 538)
        // so the kill lands at different points of its writes.
        for (int round = 0; round < 5; ++round) {
            QTemporaryDir dir;
            const QString file = dir.filePath(journal::kFileName);
            QProcess child;
            child.start(m_program, {QStringLiteral("--writer"), file});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForReadyRead(20000));
            QTest::qWait(150 + 97 * round);
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            // Reopening for writing must not take the file as damaged.
            Journal j(file, Journal::Mode::Write);
            QVERIFY(j.renamedAside().isEmpty());
            const std::vector<Attempt> all = j.attempts();
            QVERIFY(all.size() <= 3);
            for (const Attempt& attempt : all) {
                // A whole attempt has as many answers as its count, and all of them say its
                // revision, as RunWriter writes them.
                QCOMPARE(int(attempt.answers.size()), attempt.questionCount);
                QCOMPARE(attempt.scoreText, QString::number(attempt.revision));
                for (const Answer& answer : attempt.answers)
                    QCOMPARE(answer.given, attempt.scoreText);
            }
            qInfo("round %d: %d attempts, revisions %lld", round, int(all.size()),
                  all.empty() ? 0LL : all.front().revision);
        }
    }
};

// The child modes are picked by their exact argument count before QTest runs, so a child never
// runs the tests.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--writer") == 0)
        return RunWriter(QString::fromLocal8Bit(argv[2]));
    if (argc == 5 && qstrcmp(argv[1], "--recorder") == 0)
        return RunRecorder(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong(),
                           QString::fromLocal8Bit(argv[4]));
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
