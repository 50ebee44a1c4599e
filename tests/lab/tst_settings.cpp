#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "LabSettings.h"
#include "ServerSession.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The lab settings file: where it is looked for, what its line may be, and that no message ever
// quotes a password.
class TestLabSettings : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(content);
        return path;
    }

private slots:
    void userFileFirstThenSystem() {
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        const QStringList paths = LabSettingsPaths();
        QCOMPARE(paths, QStringList({m_dir.filePath(QStringLiteral("config/orlivant/lab.conf")),
                                     QStringLiteral("/etc/orlivant/lab.conf")}));
        qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
        QCOMPARE(LabSettingsPaths().first(), QDir::homePath() + "/.config/orlivant/lab.conf");
        qunsetenv("XDG_CONFIG_HOME");

        const QString user = m_dir.filePath(QStringLiteral("user.conf"));
        const QString system = write(QStringLiteral("system.conf"), "service=lab\n");
        // No user file: the system's.
        LabSettingsLookup found = FindLabSettings({user, system});
        QVERIFY(found.settings);
        QCOMPARE(found.settings->file, system);
        // The user's file wins.
        write(QStringLiteral("user.conf"), "# the lab's server\n\nhost=db.college port=5433\n");
        found = FindLabSettings({user, system});
        QVERIFY(found.settings);
        QCOMPARE(found.settings->file, user);
        QCOMPARE(found.settings->conninfo, QStringLiteral("host=db.college port=5433"));
        // Neither: no lab mode, and no error.
        found = FindLabSettings({m_dir.filePath("none1"), m_dir.filePath("none2")});
        QVERIFY(!found.settings);
        QVERIFY(found.error.isEmpty());
    }

    void lines_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("conninfo");  // empty: refused
        QTest::newRow("keywords") << QByteArray("host=h dbname=d user=u password=p")
                                  << "host=h dbname=d user=u password=p";
        QTest::newRow("address") << QByteArray("postgresql://u@h:5432/d")
                                 << "postgresql://u@h:5432/d";
        QTest::newRow("service name")
            << QByteArray("  orlivant-lab \r\n") << "service=orlivant-lab";
        QTest::newRow("empty") << QByteArray("# nothing here\n\n") << "";
        QTest::newRow("two lines") << QByteArray("host=a\nhost=b\n") << "";
        QTest::newRow("not a name") << QByteArray("my lab server") << "";
        QTest::newRow("unbalanced quote") << QByteArray("host=h password='Secr3t") << "";
        QTest::newRow("unknown keyword") << QByteArray("host=h colour=Secr3t") << "";
    }
    void lines() {
        QFETCH(QByteArray, content);
        QFETCH(QString, conninfo);
        const QString path = write(QStringLiteral("lab.conf"), content);
        const LabSettingsLookup found = FindLabSettings({path});
        if (conninfo.isEmpty()) {
            QVERIFY(!found.settings);
            QVERIFY(found.error.contains(path));
            QVERIFY2(!found.error.contains(QStringLiteral("Secr3t")), qPrintable(found.error));
        } else {
            QVERIFY2(found.settings, qPrintable(found.error));
            QCOMPARE(found.settings->conninfo, conninfo);
        }
    }

    // A path that names an endless device is refused; so is a huge file (read up to a limit).
    void endlessFileRefused() {
        LabSettingsLookup found = FindLabSettings({QStringLiteral("/dev/zero")});
        QVERIFY(!found.settings);
        QVERIFY2(found.error.contains(QStringLiteral("не обычный файл")), qPrintable(found.error));
        found = FindLabSettings({write(QStringLiteral("huge.conf"), QByteArray(200000, '#'))});
        QVERIFY(!found.settings);
        QVERIFY(found.error.contains(QStringLiteral("слишком большой")));
    }

    // A pipe under the settings' name (nobody writes to it) does not hold up the start. The
    // lookup runs in a child process, so a lookup that blocks fails the test instead of hanging it.
    void pipeDoesNotBlock() {
        const QString fifo = m_dir.filePath(QStringLiteral("fifo.conf"));
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        const pid_t child = fork();
        if (child == 0) {
            const LabSettingsLookup found = FindLabSettings({fifo});
            _exit(!found.settings && found.error.contains(QStringLiteral("не обычный файл")) ? 0
                                                                                             : 1);
        }
        int status = -1;
        for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i)
            QTest::qWait(50);
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            QFAIL("reading the settings blocked on a pipe");
        }
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // No message quotes a part of the line that can hold a secret: a password with an '@' left
    // bare in an address (libpq would take its end for the host), a password alone on the line
    // (taken for a service's name), a password libpq names in its own message.
    void secretsNeverQuoted() {
        QString error;
        QVERIFY(!ConninfoFromLine(QStringLiteral("postgresql://student:pa@Secr3t@db/lab"), &error));
        QVERIFY2(error.contains(QStringLiteral("%40")), qPrintable(error));
        QVERIFY2(!error.contains(QStringLiteral("Secr3t")), qPrintable(error));
        // Escaped as it should be, the same password is fine.
        QVERIFY(
            ConninfoFromLine(QStringLiteral("postgresql://student:pa%40Secr3t@db/lab"), &error));

        const QString service = *ConninfoFromLine(QStringLiteral("Secr3tWord"), &error);
        QVERIFY(!DescribeConnection(service).contains(QStringLiteral("Secr3t")));
        QTemporaryFile services;
        QVERIFY(services.open());
        qputenv("PGSERVICEFILE", QFile::encodeName(services.fileName()));
        for (const QString& conninfo :
             {service, QStringLiteral("host=/nonexistent port=1 password=Secr3tWord")}) {
            QString why;
            QVERIFY(
                !ConnectToServer(conninfo, ServerLimits{}, QStringLiteral("orlivant"), nullptr, &why));
            QVERIFY(!why.isEmpty());
            QVERIFY2(!why.contains(QStringLiteral("Secr3t")), qPrintable(why));
            QVERIFY2(!DescribeConnection(conninfo).contains(QStringLiteral("Secr3t")),
                     qPrintable(DescribeConnection(conninfo)));
        }
        qunsetenv("PGSERVICEFILE");
        QCOMPARE(WithoutSecrets(QStringLiteral("definition of service \"Secr3tWord\" not found"),
                                service),
                 QStringLiteral("definition of service \"…\" not found"));
    }

    // libpq's own parse errors quote the string; ours never do.
    void parseErrorsNeverQuoteTheLine() {
        QString error;
        QVERIFY(!ConninfoFromLine(QStringLiteral("host=h password=Secr3t x"), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains(QStringLiteral("Secr3t")));
    }

    void describedWithoutPassword() {
        const QString described = DescribeConnection(
            QStringLiteral("host=db port=5433 dbname=lab user=orlivant_workstation password=Secr3t "
                           "sslmode=require"));
        QCOMPARE(described,
                 QStringLiteral("host=db port=5433 dbname=lab user=orlivant_workstation"));
        QVERIFY(!DescribeConnection(QStringLiteral("postgresql://u:Secr3t@db/lab"))
                     .contains(QStringLiteral("Secr3t")));
    }

    // The defaults come first, so the settings file can override them.
    void defaultsThenSettings() {
        const ConnectParams params = MakeConnectParams(
            QStringLiteral("host=h sslmode=require"),
            ServerLimits{std::chrono::milliseconds(2500), std::chrono::milliseconds(3000)},
            QStringLiteral("orlivant"));
        QCOMPARE(params.keywords.back(), QByteArray("dbname"));
        QCOMPARE(params.values.back(), QByteArray("host=h sslmode=require"));
        const auto value = [&](const char* keyword) {
            for (std::size_t i = 0; i < params.keywords.size(); ++i)
                if (params.keywords[i] == keyword)
                    return params.values[i];
            return QByteArray();
        };
        QCOMPARE(value("connect_timeout"), QByteArray("3"));
        QCOMPARE(value("sslmode"), QByteArray("prefer"));
        // No server setting at start-up: a pooler (PgBouncer) refuses a connection with one.
        QVERIFY(std::find(params.keywords.begin(), params.keywords.end(), "options") ==
                params.keywords.end());
    }
};

QTEST_GUILESS_MAIN(TestLabSettings)
#include "tst_settings.moc"
