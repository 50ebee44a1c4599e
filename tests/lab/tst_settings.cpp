#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "LabSettings.h"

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

    // A path that names an endless device is read up to a limit and refused.
    void endlessFileRefused() {
        const LabSettingsLookup found = FindLabSettings({QStringLiteral("/dev/zero")});
        QVERIFY(!found.settings);
        QVERIFY(found.error.contains(QStringLiteral("слишком большой")));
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
        QCOMPARE(value("options"), QByteArray("-c statement_timeout=3000"));
    }
};

QTEST_GUILESS_MAIN(TestLabSettings)
#include "tst_settings.moc"
