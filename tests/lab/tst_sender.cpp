#include <QElapsedTimer>
#include <QJsonDocument>
#include <QtTest>

#include "Journal.h"
#include "JournalOutbox.h"
#include "PgTestServer.h"
#include "Sender.h"
#include "ServerSchema.h"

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
                 QStringLiteral("100/2"));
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
            expected = QStringLiteral("statement timeout");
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
        if (locker)
            PgResult(pq::PQexec(locker.get(), "ROLLBACK"));
        QCOMPARE(serverCount("id = '" + attempt.id.toString(QUuid::WithoutBraces) + "'"),
                 QStringLiteral("0"));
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
