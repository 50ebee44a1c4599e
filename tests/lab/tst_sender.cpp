#include <QElapsedTimer>
#include <QJsonDocument>
#include <QtTest>

#include <sqlite3.h>

#include "Journal.h"
#include "JournalOutbox.h"
#include "PgTestServer.h"
#include "Sender.h"
#include "ServerSchema.h"
#include "ServerSession.h"

using namespace std::chrono_literals;

namespace {

journal::Attempt MakeAttempt(const QString& name, const QString& score) {
    journal::Attempt attempt;
    attempt.id = QUuid::createUuid();
    attempt.started = QDateTime::currentDateTime().addSecs(-600);
    attempt.finished = QDateTime::currentDateTime();
    attempt.computer = QStringLiteral("lab-pc-07");
    attempt.login = QStringLiteral("student");
    attempt.fullName = name;
    attempt.group = QStringLiteral("ИС-21");
    attempt.scoreText = score;
    attempt.questionCount = 2;
    attempt.correctCount = 1;
    attempt.answers = {
        {QStringLiteral("Сети"),
         QStringLiteral("Порт HTTP?"),
         {QStringLiteral("21"), QStringLiteral("80"), QStringLiteral("=1+1"), QStringLiteral("@x")},
         QStringLiteral("80"),
         QStringLiteral("80"),
         1},
        {QStringLiteral("Базы"),
         QStringLiteral("Что такое \"ключ\"?"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")},
         QStringLiteral("a"),
         QStringLiteral("d"),
         0}};
    return attempt;
}

// Waits for the sender's next round and returns (sent, left, error).
struct RoundSeen {
    int sent = -1, left = -1;
    QString error;
};
RoundSeen NextRound(LabSender& sender, int timeoutMs = 20000) {
    QSignalSpy spy(&sender, &LabSender::RoundFinished);
    sender.Wake();
    if (!spy.wait(timeoutMs))
        return {};
    const QList<QVariant> args = spy.takeFirst();
    return {args[0].toInt(), args[1].toInt(), args[2].toString()};
}

}  // namespace

// The sender on a real server: what arrives, what a retry does, and every failure leaving the
// attempt in the journal for later.
class TestLabSender : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PgTestServer> m_server;
    QString m_workstation;  // the line server-init printed
    QTemporaryDir m_dir;
    SenderOptions m_fast;

    QString journalFile(const QString& pc) const {
        QDir().mkpath(m_dir.filePath(pc));
        return m_dir.filePath(pc + QLatin1Char('/') + journal::kFileName);
    }
    QString serverCount(const QString& where = QStringLiteral("true")) const {
        return m_server->scalar("SELECT count(*) FROM orlivant.attempts WHERE " + where);
    }
    std::optional<journal::Attempt> onServer(const QUuid& id) const {
        const QString body = m_server->scalar("SELECT body FROM orlivant.attempts WHERE id = '" +
                                              id.toString(QUuid::WithoutBraces) + "'");
        return journal::attemptFromJson(QJsonDocument::fromJson(body.toUtf8()).object());
    }

private slots:
    void initTestCase() {
        m_server = std::make_unique<PgTestServer>();
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
        const PgConn admin = PgTestServer::connect(m_server->superuserConninfo());
        QVERIFY(admin);
        m_workstation = labserver::InitServer(admin.get(), false).settingsLine;
        m_fast.limits = {2000ms, 1000ms};
        m_fast.retry = 0ms;
    }

    void arrivesWithEveryFieldThenReplaced() {
        const QString file = journalFile(QStringLiteral("pc1"));
        journal::Journal pc(file, journal::Journal::Mode::Write);
        journal::Attempt attempt = MakeAttempt(QStringLiteral("Иванов Иван"), QStringLiteral("50"));
        pc.record(attempt);

        LabSender sender(m_workstation, JournalOutbox(file), m_fast);
        RoundSeen round = NextRound(sender);
        QCOMPARE(round.error, QString());
        QCOMPARE(round.sent, 1);
        QCOMPARE(round.left, 0);
        QVERIFY(pc.unsent().empty());

        const auto stored = onServer(attempt.id);
        QVERIFY(stored);
        const journal::Attempt local = *pc.attempt(attempt.id);
        QCOMPARE(journal::toJson(*stored), journal::toJson(local));
        QCOMPARE(stored->answers.size(), std::size_t(2));
        QCOMPARE(stored->answers[0].options[2], QStringLiteral("=1+1"));
        // The typed columns a teacher queries by, and who sent it.
        QCOMPARE(m_server->scalar("SELECT full_name || '|' || group_name || '|' || computer || '|' "
                                  "|| login || '|' || score_text || '|' || correct_count || '/' || "
                                  "question_count || '|' || sent_by FROM orlivant.attempts"),
                 QStringLiteral("Иванов Иван|ИС-21|lab-pc-07|student|50|1/2|orlivant_workstation"));
        QCOMPARE(
            m_server->scalar("SELECT finished = '" + local.finished.toString(Qt::ISODateWithMs) +
                             "'::timestamptz FROM orlivant.attempts"),
            QStringLiteral("t"));

        // A second result press of the same run replaces the attempt on the server.
        attempt.scoreText = QStringLiteral("100");
        attempt.correctCount = 2;
        pc.record(attempt);
        round = NextRound(sender);
        QCOMPARE(round.sent, 1);
        QCOMPARE(serverCount(), QStringLiteral("1"));
        QCOMPARE(m_server->scalar("SELECT score_text || '/' || revision FROM orlivant.attempts"),
                 QStringLiteral("100/%1").arg(ServerRevision(*pc.attempt(attempt.id))));
        // Nothing left: a round sends nothing.
        round = NextRound(sender);
        QCOMPARE(round.sent, 0);
        QCOMPARE(round.left, 0);
        QCOMPARE(round.error, QString());
    }

    // The server goes down while the program runs (its connection made earlier); the attempt
    // waits in the journal and arrives, once, at the next start.
    void serverStoppedThenStarted() {
        const QString file = journalFile(QStringLiteral("pc2"));
        journal::Journal pc(file, journal::Journal::Mode::Write);
        const journal::Attempt first = MakeAttempt(QStringLiteral("Петров"), QStringLiteral("10"));
        pc.record(first);
        journal::Attempt second = MakeAttempt(QStringLiteral("Сидорова"), QStringLiteral("90"));
        QString before;
        {
            LabSender sender(m_workstation, JournalOutbox(file), m_fast);
            QCOMPARE(NextRound(sender).sent, 1);
            before = serverCount();
            m_server->stop();
            pc.record(second);
            const RoundSeen round = NextRound(sender);
            QCOMPARE(round.sent, 0);
            QCOMPARE(round.left, 1);
            QVERIFY(!round.error.isEmpty());
            QVERIFY2(!round.error.contains(QStringLiteral("password=")), qPrintable(round.error));
            QCOMPARE(pc.unsent().size(), std::size_t(1));
        }
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        QCOMPARE(serverCount(), before);
        {
            LabSender sender(m_workstation, JournalOutbox(file), m_fast);
            const RoundSeen round = NextRound(sender);
            QCOMPARE(round.error, QString());
            QCOMPARE(round.sent, 1);
            QCOMPARE(NextRound(sender).sent, 0);
        }
        QCOMPARE(serverCount("id = '" + second.id.toString(QUuid::WithoutBraces) + "'"),
                 QStringLiteral("1"));
        QCOMPARE(serverCount(), QString::number(before.toInt() + 1));
        QVERIFY(pc.unsent().empty());
    }

    void twoWorkstationsAtOnce() {
        const QString before = serverCount();
        const QString files[] = {journalFile(QStringLiteral("pc3")),
                                 journalFile(QStringLiteral("pc4"))};
        for (const QString& file : files) {
            journal::Journal pc(file, journal::Journal::Mode::Write);
            for (int i = 0; i < 15; ++i)
                pc.record(MakeAttempt(QStringLiteral("Ученик %1").arg(i), QString::number(i)));
        }
        LabSender a(m_workstation, JournalOutbox(files[0]), m_fast);
        LabSender b(m_workstation, JournalOutbox(files[1]), m_fast);
        QSignalSpy spyA(&a, &LabSender::RoundFinished), spyB(&b, &LabSender::RoundFinished);
        a.Wake();
        b.Wake();
        QTRY_COMPARE_WITH_TIMEOUT(spyA.size() + spyB.size(), 2, 20000);
        QCOMPARE(spyA.first().at(0).toInt(), 15);
        QCOMPARE(spyB.first().at(0).toInt(), 15);
        QCOMPARE(serverCount(), QString::number(before.toInt() + 30));
    }

    // Each failure is real: the attempt stays unsent, the round ends within the limits, the
    // message names the server but never its password.
    void failuresLeaveTheAttemptUnsent_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("wrong password") << "password";
        QTest::newRow("unreachable host") << "unreachable";
        QTest::newRow("socket that never answers") << "silent";
        QTest::newRow("server too slow") << "slow";
        QTest::newRow("no such database") << "database";
    }
    void failuresLeaveTheAttemptUnsent() {
        QFETCH(QString, kind);
        SilentListener silent;
        PgConn locker;
        QString conninfo = m_workstation;
        QString expected;
        if (kind == QLatin1String("password")) {
            conninfo =
                m_server->conninfo(labserver::kWorkstationRole, QStringLiteral("WrongSecret"));
            expected = QStringLiteral("password authentication failed");
        } else if (kind == QLatin1String("unreachable")) {
            conninfo = QStringLiteral(
                "host=192.0.2.1 dbname=lab user=orlivant_workstation "
                "password=WrongSecret");
        } else if (kind == QLatin1String("silent")) {
            conninfo = QStringLiteral(
                           "host=127.0.0.1 port=%1 dbname=lab "
                           "user=orlivant_workstation password=WrongSecret")
                           .arg(silent.port());
            expected = QStringLiteral("не ответил");
        } else if (kind == QLatin1String("slow")) {
            // The table is locked by another session: the server cannot store in time.
            locker = PgTestServer::connect(m_server->superuserConninfo());
            QVERIFY(locker);
            PgResult(pq::PQexec(locker.get(), "BEGIN; LOCK TABLE orlivant.attempts"));
            expected = QStringLiteral("не ответил");
        } else {
            conninfo = m_workstation + QStringLiteral(" dbname=nowhere");
            expected = QStringLiteral("nowhere");
        }
        const QString file = journalFile(QStringLiteral("pc-") + kind);
        journal::Journal pc(file, journal::Journal::Mode::Write);
        const journal::Attempt attempt =
            MakeAttempt(QStringLiteral("Кузнецов"), QStringLiteral("30"));
        pc.record(attempt);

        LabSender sender(conninfo, JournalOutbox(file), m_fast);
        const RoundSeen round = NextRound(sender);
        QCOMPARE(round.sent, 0);
        QCOMPARE(round.left, 1);
        QVERIFY(!round.error.isEmpty());
        QVERIFY2(round.error.contains(expected), qPrintable(round.error));
        QVERIFY2(!round.error.contains(QStringLiteral("WrongSecret")) &&
                     !round.error.contains(QStringLiteral("password=")),
                 qPrintable(round.error));
        QCOMPARE(pc.unsent().size(), std::size_t(1));
        if (locker) {
            // The sender gave up and closed its connection: the server ends the statement within
            // the role's check interval (1 s), so it does not store the attempt once the lock
            // goes.
            QTest::qWait(3000);
            PgResult(pq::PQexec(locker.get(), "ROLLBACK"));
        }
        QCOMPARE(serverCount("id = '" + attempt.id.toString(QUuid::WithoutBraces) + "'"),
                 QStringLiteral("0"));
    }

    // Someone who knows an attempt's id stores it first at the highest revision: the PC's
    // attempt is not marked sent, and says why (in the round and in the journal); it is not sent
    // again every round.
    void preemptedAttemptStaysUnsent() {
        const QString file = journalFile(QStringLiteral("pc-preempted"));
        journal::Journal pc(file, journal::Journal::Mode::Write);
        const journal::Attempt attempt = MakeAttempt(QStringLiteral("Белов"), QStringLiteral("90"));
        pc.record(attempt);
        const PgConn student = PgTestServer::connect(m_workstation);
        QVERIFY(student);
        const QByteArray id = attempt.id.toString(QUuid::WithoutBraces).toUtf8();
        ExecuteOrThrow(student.get(), labserver::kRecordAttemptSql,
                       {R"({"id":")" + id + R"(","score_text":"0"})", "9223372036854775807"});
        const QString received = m_server->scalar(
            "SELECT received::text FROM orlivant.attempts WHERE id = '" + id + "'");

        LabSender sender(m_workstation, JournalOutbox(file), m_fast);
        RoundSeen round = NextRound(sender);
        QCOMPARE(round.sent, 0);
        QCOMPARE(round.left, 1);
        QVERIFY2(round.error.contains(QStringLiteral("более позднюю запись")),
                 qPrintable(round.error));
        QCOMPARE(pc.unsent().size(), std::size_t(1));
        QVERIFY(pc.unsentReasons().value(attempt.id).contains(QStringLiteral("более позднюю")));
        // Not sent again: the server's row is as the forger left it; the round still fails.
        round = NextRound(sender);
        QVERIFY(!round.error.isEmpty());
        QCOMPARE(m_server->scalar("SELECT received::text || score_text FROM orlivant.attempts "
                                  "WHERE id = '" +
                                  id + "'"),
                 received + QStringLiteral("0"));
    }

    // A damaged journal is set aside during a run, and the new journal records the same run
    // from revision 1: the server, which holds the earlier press, takes the new one.
    void restartedJournalStaysAbove() {
        journal::Attempt attempt = MakeAttempt(QStringLiteral("Громов"), QStringLiteral("20"));
        {
            const QString first = journalFile(QStringLiteral("pc-first"));
            journal::Journal pc(first, journal::Journal::Mode::Write);
            pc.record(attempt);
            attempt.finished = attempt.finished.addSecs(1);
            pc.record(attempt);  // revision 2
            LabSender sender(m_workstation, JournalOutbox(first), m_fast);
            QCOMPARE(NextRound(sender).sent, 1);
        }
        const QString second = journalFile(QStringLiteral("pc-second"));
        journal::Journal pc(second, journal::Journal::Mode::Write);
        attempt.scoreText = QStringLiteral("80");
        attempt.finished = attempt.finished.addSecs(60);
        QCOMPARE(pc.record(attempt), 1);
        LabSender sender(m_workstation, JournalOutbox(second), m_fast);
        const RoundSeen round = NextRound(sender);
        QCOMPARE(round.error, QString());
        QCOMPARE(round.sent, 1);
        QCOMPARE(m_server->scalar("SELECT score_text FROM orlivant.attempts WHERE id = '" +
                                  attempt.id.toString(QUuid::WithoutBraces) + "'"),
                 QStringLiteral("80"));
    }

    // A server whose record_attempt does not say what it holds (an old schema, or anything
    // else answering) is not taken for one that stored the attempt.
    void answerWithoutRevisionIsNoSuccess() {
        QCOMPARE(m_server->exec("ALTER FUNCTION orlivant.record_attempt(jsonb, bigint) RENAME TO "
                                "record_attempt_real; "
                                "CREATE FUNCTION orlivant.record_attempt(jsonb, bigint) RETURNS "
                                "text LANGUAGE sql AS $$ SELECT 'ok' $$; "
                                "GRANT EXECUTE ON FUNCTION orlivant.record_attempt(jsonb, bigint) "
                                "TO orlivant_workstation"),
                 QString());
        const QString file = journalFile(QStringLiteral("pc-garbage"));
        journal::Journal pc(file, journal::Journal::Mode::Write);
        pc.record(MakeAttempt(QStringLiteral("Ершов"), QStringLiteral("60")));
        {
            LabSender sender(m_workstation, JournalOutbox(file), m_fast);
            const RoundSeen round = NextRound(sender);
            QCOMPARE(round.sent, 0);
            QVERIFY2(round.error.contains(QStringLiteral("не подтвердил")),
                     qPrintable(round.error));
            QCOMPARE(pc.unsent().size(), std::size_t(1));
        }
        QCOMPARE(m_server->exec("DROP FUNCTION orlivant.record_attempt(jsonb, bigint); "
                                "ALTER FUNCTION orlivant.record_attempt_real(jsonb, bigint) "
                                "RENAME TO record_attempt"),
                 QString());
        // Once the server is mended, the next round sends it.
        LabSender sender(m_workstation, JournalOutbox(file), m_fast);
        QCOMPARE(NextRound(sender).sent, 1);
    }

    // The server restarts between two presses: the sender's connection is broken, and the
    // round makes a new one at once instead of failing.
    void serverRestartRetriedAtOnce() {
        const QString file = journalFile(QStringLiteral("pc-restart"));
        journal::Journal pc(file, journal::Journal::Mode::Write);
        pc.record(MakeAttempt(QStringLiteral("Титов"), QStringLiteral("30")));
        LabSender sender(m_workstation, JournalOutbox(file), m_fast);
        QCOMPARE(NextRound(sender).sent, 1);
        m_server->stop();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        pc.record(MakeAttempt(QStringLiteral("Титова"), QStringLiteral("40")));
        const RoundSeen round = NextRound(sender);
        QCOMPARE(round.error, QString());
        QCOMPARE(round.sent, 1);
        QVERIFY(pc.unsent().empty());
    }

    // The journal cannot be written (another program holds its write lock): the server has the
    // attempt, the mark fails. The attempt is not sent again at every round; the mark is made
    // once the journal can be written.
    void journalThatCannotBeMarked() {
        const QString file = journalFile(QStringLiteral("pc-locked"));
        journal::Journal pc(file, journal::Journal::Mode::Write);
        const journal::Attempt attempt =
            MakeAttempt(QStringLiteral("Козлов"), QStringLiteral("50"));
        pc.record(attempt);
        sqlite3* holder = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &holder), SQLITE_OK);
        QCOMPARE(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        const QString where = "id = '" + attempt.id.toString(QUuid::WithoutBraces) + "'";
        LabSender sender(m_workstation, JournalOutbox(file), m_fast);
        RoundSeen round = NextRound(sender, 60000);
        QCOMPARE(round.sent, 0);
        QCOMPARE(round.left, 1);
        QVERIFY2(round.error.contains(QStringLiteral("журнал не отмечает")),
                 qPrintable(round.error));
        QCOMPARE(serverCount(where), QStringLiteral("1"));
        const QString received =
            m_server->scalar("SELECT received::text FROM orlivant.attempts WHERE " + where);
        round = NextRound(sender, 60000);
        QCOMPARE(round.sent, 0);
        QVERIFY(!round.error.isEmpty());
        QCOMPARE(m_server->scalar("SELECT received::text FROM orlivant.attempts WHERE " + where),
                 received);

        QCOMPARE(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(holder);
        round = NextRound(sender);
        QCOMPARE(round.error, QString());
        QCOMPARE(round.sent, 1);
        QVERIFY(pc.unsent().empty());
        QCOMPARE(m_server->scalar("SELECT received::text FROM orlivant.attempts WHERE " + where),
                 received);
    }

    // Through a real PgBouncer pooling in transaction mode: attempts arrive, and the server's
    // time-out for a statement (the role's) still ends a statement that waits on a lock.
    void throughPgBouncer() {
        const QString password = m_workstation.section(QStringLiteral("password="), 1);
        PgBouncerTestPooler pooler(*m_server, {{labserver::kWorkstationRole, password}});
        QVERIFY2(pooler.error().isEmpty(), qPrintable(pooler.error()));
        const QString conninfo = pooler.conninfo(labserver::kWorkstationRole, password);

        const QString file = journalFile(QStringLiteral("pc-pooled"));
        journal::Journal pc(file, journal::Journal::Mode::Write);
        const journal::Attempt attempt = MakeAttempt(QStringLiteral("Орлов"), QStringLiteral("70"));
        pc.record(attempt);
        SenderOptions patient = m_fast;
        patient.limits = {5000ms, 30000ms};
        LabSender sender(conninfo, JournalOutbox(file), patient);
        RoundSeen round = NextRound(sender);
        QCOMPARE(round.error, QString());
        QCOMPARE(round.sent, 1);
        QCOMPARE(serverCount("id = '" + attempt.id.toString(QUuid::WithoutBraces) + "'"),
                 QStringLiteral("1"));

        const PgConn locker = PgTestServer::connect(m_server->superuserConninfo());
        QVERIFY(locker);
        PgResult(pq::PQexec(locker.get(), "BEGIN; LOCK TABLE orlivant.attempts"));
        pc.record(MakeAttempt(QStringLiteral("Орлова"), QStringLiteral("80")));
        QElapsedTimer timer;
        timer.start();
        round = NextRound(sender, 40000);
        QVERIFY2(round.error.contains(QStringLiteral("statement timeout")),
                 qPrintable(round.error));
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        PgResult(pq::PQexec(locker.get(), "ROLLBACK"));
        round = NextRound(sender);
        QCOMPARE(round.error, QString());
        QCOMPARE(round.sent, 1);
    }

    // Closing the program while the sender waits on a server that never answers (with long
    // limits) does not wait for the network.
    void closingDoesNotWaitForTheNetwork() {
        SilentListener silent;
        const QString file = journalFile(QStringLiteral("pc-closing"));
        journal::Journal pc(file, journal::Journal::Mode::Write);
        pc.record(MakeAttempt(QStringLiteral("Смирнов"), QStringLiteral("70")));
        SenderOptions slow;
        slow.limits = {60s, 60s};
        auto sender = std::make_unique<LabSender>(
            QStringLiteral("host=127.0.0.1 port=%1 dbname=lab user=u").arg(silent.port()),
            JournalOutbox(file), slow);
        sender->Wake();
        // The sender is connected and waiting for the server's first word.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasConnection(), 10000);
        QElapsedTimer timer;
        timer.start();
        sender.reset();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(pc.unsent().size(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestLabSender)
#include "tst_sender.moc"
