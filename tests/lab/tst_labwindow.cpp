#include <QElapsedTimer>
#include <QtTest>

#include "Journal.h"
#include "LabMode.h"
#include "MainWindowFixture.h"
#include "PgTestServer.h"
#include "Results.h"
#include "ServerSchema.h"

using namespace std::chrono_literals;

namespace {

const QString kCaption = QStringLiteral("ТЕСТ \"ОРЛИВАНТ\"");

// The main window as the program wires it in lab mode.
struct LabWindow : MainWindowFixture {
    // `earlierJournal`: the journal this PC kept from earlier runs.
    explicit LabWindow(const QString& conninfo, std::chrono::milliseconds limit = 2000ms,
                       const QString& earlierJournal = QString()) {
        if (!earlierJournal.isEmpty() && !QFile::copy(earlierJournal, JournalFile()))
            qFatal("cannot copy the journal");
        ConnectResults(frmMain);
        SenderOptions options;
        options.limits = {limit, limit};
        options.retry = 0ms;
        StartLabMode(frmMain,
                     LabSettingsLookup{LabSettings{QStringLiteral("lab.conf"), conninfo}, {}},
                     options);
        Show();
    }
    QString JournalFile() const { return QDir(db.Dir()).filePath(journal::kFileName); }
    std::size_t Unsent() const {
        return journal::Journal(JournalFile(), journal::Journal::Mode::ReadOnly).unsent().size();
    }
    // Start, answer every question right, press the result; returns how long the press took.
    qint64 TakeTest(const QString& name) {
        Start(name);
        for (int q = 0; q < 4; ++q) {
            Mark(CorrectOption());
            Click(w()->btn1);
            Click(w()->btn7);
        }
        QElapsedTimer press;
        press.start();
        Click(w()->btn3);
        return press.elapsed();
    }
};

}  // namespace

// The program in lab mode: the result press records and returns at once whatever the server
// does; the title carries a quiet note while sending fails; no box ever appears for it.
class TestLabWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PgTestServer> m_server;
    QString m_workstation;

    QString serverCount(const QString& name) const {
        return m_server->scalar("SELECT count(*) FROM orlivant.attempts WHERE full_name = '" +
                                name + "'");
    }

private slots:
    void initTestCase() {
        m_server = std::make_unique<PgTestServer>();
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
        const PgConn admin = PgTestServer::connect(m_server->superuserConninfo());
        QVERIFY(admin);
        m_workstation = labserver::InitServer(admin.get(), false).settingsLine;
    }

    void resultArrivesQuietly() {
        LabWindow f(m_workstation);
        f.TakeTest(QStringLiteral("Орлова"));
        QTRY_COMPARE_WITH_TIMEOUT(serverCount(QStringLiteral("Орлова")), QStringLiteral("1"),
                                  20000);
        QTRY_COMPARE(f.Unsent(), std::size_t(0));
        QCOMPARE(f.w()->windowTitle(), kCaption);
        QVERIFY(f.boxes.shown.empty());
    }

    // With a server that answers nothing for 30 seconds, the press still returns at once.
    void slowServerDoesNotHoldThePress() {
        PgConn locker = PgTestServer::connect(m_server->superuserConninfo());
        QVERIFY(locker);
        PgResult(pq::PQexec(locker.get(), "BEGIN; LOCK TABLE orlivant.attempts"));
        {
            LabWindow f(m_workstation, 30000ms);
            const qint64 took = f.TakeTest(QStringLiteral("Лебедев"));
            QVERIFY2(took < 2000, qPrintable(QString::number(took)));
            QCOMPARE(f.w()->edt1->text(), QStringLiteral("40"));
            QCOMPARE(f.Unsent(), std::size_t(1));
            // The lock goes: the waiting statement completes and the attempt arrives.
            PgResult(pq::PQexec(locker.get(), "ROLLBACK"));
            QTRY_COMPARE_WITH_TIMEOUT(f.Unsent(), std::size_t(0), 20000);
            QCOMPARE(f.w()->windowTitle(), kCaption);
        }
        QCOMPARE(serverCount(QStringLiteral("Лебедев")), QStringLiteral("1"));
    }

    void failuresLeaveTheWindowResponsive_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("wrong password") << "password";
        QTest::newRow("unreachable host") << "unreachable";
        QTest::newRow("time-out") << "silent";
        QTest::newRow("server stopped") << "stopped";
    }
    void failuresLeaveTheWindowResponsive() {
        QFETCH(QString, kind);
        SilentListener silent;
        QString conninfo = m_workstation;
        if (kind == QLatin1String("password"))
            conninfo = m_server->conninfo(labserver::kWorkstationRole, QStringLiteral("Wrong"));
        else if (kind == QLatin1String("unreachable"))
            conninfo = QStringLiteral("host=192.0.2.1 dbname=lab user=orlivant_workstation");
        else if (kind == QLatin1String("silent"))
            conninfo = QStringLiteral("host=127.0.0.1 port=%1 dbname=lab user=orlivant_workstation")
                           .arg(silent.port());
        const QString name = QStringLiteral("Павлов ") + kind;
        {
            LabWindow f(conninfo, 3000ms);
            if (kind == QLatin1String("stopped"))
                m_server->stop();
            const qint64 took = f.TakeTest(name);
            QVERIFY2(took < 2000, qPrintable(QString::number(took)));
            QCOMPARE(f.w()->edt1->text(), QStringLiteral("40"));
            QTRY_COMPARE_WITH_TIMEOUT(f.w()->windowTitle(), kCaption + kUnsentNote, 20000);
            QVERIFY(f.boxes.shown.empty());
            QCOMPARE(f.Unsent(), std::size_t(1));
        }
        if (kind == QLatin1String("stopped"))
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        QCOMPARE(serverCount(name), QStringLiteral("0"));
    }

    // A settings file that cannot be used: lab mode was meant, so the note shows at once, and
    // still no box.
    void unusableSettingsShowTheNote() {
        MainWindowFixture f;
        ConnectResults(frmMain);
        StartLabMode(frmMain,
                     LabSettingsLookup{std::nullopt, QStringLiteral("файл настроек: пустой")});
        f.Show();
        QCOMPARE(f.w()->windowTitle(), kCaption + kUnsentNote);
        QVERIFY(f.boxes.shown.empty());
    }

    // An attempt left unsent by an earlier run arrives at the next start, once; the note goes.
    void unsentArrivesAtTheNextStart() {
        const TempDatabase keep;
        {
            m_server->stop();
            LabWindow f(m_workstation);
            f.TakeTest(QStringLiteral("Зайцева"));
            QTRY_COMPARE_WITH_TIMEOUT(f.w()->windowTitle(), kCaption + kUnsentNote, 20000);
            QVERIFY(
                QFile::copy(f.JournalFile(), keep.Dir() + QLatin1Char('/') + journal::kFileName));
        }
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        QCOMPARE(serverCount(QStringLiteral("Зайцева")), QStringLiteral("0"));
        // The next start of the program on that PC, with its journal.
        LabWindow f(m_workstation, 2000ms, keep.Dir() + QLatin1Char('/') + journal::kFileName);
        QTRY_COMPARE_WITH_TIMEOUT(serverCount(QStringLiteral("Зайцева")), QStringLiteral("1"),
                                  20000);
        QTRY_COMPARE(f.Unsent(), std::size_t(0));
        QCOMPARE(f.w()->windowTitle(), kCaption);
    }
};

QTEST_MAIN(TestLabWindow)
#include "tst_labwindow.moc"
