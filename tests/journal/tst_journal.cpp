#include <QCoreApplication>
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

Attempt MakeAttempt(int questions, const QString& name = QStringLiteral("Иванов Иван")) {
    Attempt attempt;
    attempt.id = QUuid::createUuid();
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

void CompareAttempts(const Attempt& got, const Attempt& want) {
    QCOMPARE(got.id, want.id);
    QCOMPARE(got.started, want.started);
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
        for (size_t o = 0; o < 4; ++o)
            QCOMPARE(a.options[o], b.options[o].isNull() ? QString() : b.options[o]);
        QCOMPARE(a.correct, b.correct);
        QCOMPARE(a.given, b.given);
        QCOMPARE(a.score, b.score);
    }
}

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

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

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
    Journal j(file, Journal::Mode::Write);
    std::vector<Attempt> attempts;
    for (int n = 0; n < 3; ++n)
        attempts.push_back(MakeAttempt(400, QStringLiteral("Ученик %1").arg(n)));
    QTextStream(stdout) << "ready" << Qt::endl;
    for (qint64 round = 1;; ++round) {
        for (Attempt& attempt : attempts) {
            const int questions = 1 + int(round * 37 % 400);
            attempt.answers.resize(size_t(questions));
            attempt.questionCount = questions;
            attempt.scoreText = QString::number(round);
            for (Answer& answer : attempt.answers)
                answer.given = QString::number(round);
            j.record(attempt);
        }
    }
}

}  // namespace

class TestJournal : public QObject {
    Q_OBJECT
    QString m_program;

private slots:
    void initTestCase() { m_program = QCoreApplication::applicationFilePath(); }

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
        j.record(early);
        QCOMPARE(j.unsent().size(), size_t(1));
    }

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
        QCOMPARE(journal::toJson(attempt).value(QStringLiteral("started")).toString(),
                 QStringLiteral("2026-01-01T00:00:00+00:00"));
    }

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
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        // The teacher's reading names it and changes nothing.
        QCOMPARE(KindOfOpening(file, Journal::Mode::ReadOnly), JournalError::Kind::NotAJournal);

        // The program's writing moves it aside untouched and begins a new journal.
        Journal j(file, Journal::Mode::Write);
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

    void missingFileIsNotCreatedForReading() {
        QTemporaryDir dir;
        const QString file = dir.filePath(journal::kFileName);
        QCOMPARE(KindOfOpening(file, Journal::Mode::ReadOnly), JournalError::Kind::Unavailable);
        QVERIFY(!QFile::exists(file));
    }

    // Another program holds the file: the record fails as unavailable, the file is not renamed,
    // and nothing half-written stays.
    void lockedFileIsNotDamaged() {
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
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        QCOMPARE(j.attempts().size(), size_t(1));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{journal::kFileName});
    }

    // kill -9 of a process in the middle of its writes: every attempt found is whole (all its
    // answers from the same record), never half.
    void killedWriterLeavesWholeAttempts() {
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

            Journal j(file, Journal::Mode::Write);
            QVERIFY(j.renamedAside().isEmpty());
            const std::vector<Attempt> all = j.attempts();
            QVERIFY(all.size() <= 3);
            for (const Attempt& attempt : all) {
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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--writer") == 0)
        return RunWriter(QString::fromLocal8Bit(argv[2]));
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
