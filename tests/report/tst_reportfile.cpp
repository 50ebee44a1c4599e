// Where a report's file goes, how long it stays, and what the user is told when the desktop
// cannot open it. The desktop's opener is real here: xdg-open, or a stand-in of that name on
// PATH that ends as the test asks.

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "Application.h"
#include "Dialogs.h"
#include "Opener.h"
#include "Report.h"
#include "ReportFolder.h"
#include "TDM.h"
#include "TestSupport.h"
#include "XlsxReader.h"

namespace {

// Sets environment variables for a scope and puts the old values back.
class Environment {
public:
    ~Environment() {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    void Set(const char* name, const QString& value) {
        Save(name);
        qputenv(name, QFile::encodeName(value));
    }
    void Unset(const char* name) {
        Save(name);
        qunsetenv(name);
    }

private:
    void Save(const char* name) {
        std::optional<QByteArray> old;
        if (qEnvironmentVariableIsSet(name))
            old = qgetenv(name);
        m_saved.emplace_back(name, old);
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// A stand-in for xdg-open: notes the file it was given, then runs the given shell lines.
void WriteOpener(const QString& folder, const QString& body) {
    QFile script(QDir(folder).filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/opened.log\"\n");
    script.write(body.toUtf8());
    script.write("\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QStringList Logged(const QString& folder) {
    QFile log(QDir(folder).filePath(QStringLiteral("opened.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int Mode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

void WaitForOpeners() {
    QTRY_COMPARE_WITH_TIMEOUT(OpenersRunning(), 0, 20000);
    QCoreApplication::processEvents();
}

// The program's data module over a fresh test database, its boxes caught.
struct ReportingProgram {
    TempDatabase db;
    TApplication application;
    BoxInterceptor boxes;
    TDM dm;
    ReportingProgram() { dm.Loaded(); }
    // The report button's work over the test database, as the main window runs it.
    void Press() {
        Guarded([&] {
            BuildReport(dm.tblMain, {[] { return QStringLiteral("Иванов Иван"); },
                                     [] { return QStringLiteral("ПКС-21"); },
                                     [] { return QStringLiteral("80"); }});
        });
    }
};

}  // namespace

class TestReportFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;  // the user's runtime folder for these tests
    QTemporaryDir m_bin;      // the stand-in opener
    Environment m_environment;

private slots:
    void initTestCase() {
        QVERIFY(m_runtime.isValid() && m_bin.isValid());
        QVERIFY(QFile::setPermissions(m_runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_environment.Set("XDG_RUNTIME_DIR", m_runtime.path());
        m_environment.Set("PATH", m_bin.path() + QStringLiteral(":/usr/bin:/bin"));
        WriteOpener(m_bin.path(), QStringLiteral("exit 0"));
    }
    void cleanup() {
        WaitForOpeners();
        ReleaseReportRunFolder();
        RemoveEarlierReports();
    }

    // The report is written into the user's runtime folder, in a folder nobody else may enter.
    void reportInTheRuntimeFolder() {
        ReportingProgram program;
        program.Press();
        WaitForOpeners();
        QCOMPARE(program.boxes.Texts(), QStringList());
        const QStringList opened = Logged(m_bin.path());
        QVERIFY(!opened.isEmpty());
        const QString path = opened.back();
        const QString base = QDir(m_runtime.path()).filePath(QStringLiteral("orlivant"));
        QVERIFY2(path.startsWith(base + QLatin1Char('/')), qPrintable(path));
        QCOMPARE(Mode(base), 0700);
        QCOMPARE(Mode(QFileInfo(path).absolutePath()), 0700);
        QCOMPARE(ReadXlsx(path).Cell(2, 2)->value, QStringLiteral("Иванов Иван"));
    }

    // Without $XDG_RUNTIME_DIR: a folder of the user's own in the temporary folder, private.
    void noRuntimeFolder() {
        QTemporaryDir temp;
        Environment environment;
        environment.Unset("XDG_RUNTIME_DIR");
        environment.Set("TMPDIR", temp.path());
        ReportingProgram program;
        program.Press();
        WaitForOpeners();
        QCOMPARE(program.boxes.Texts(), QStringList());
        const QString path = Logged(m_bin.path()).back();
        QVERIFY2(path.startsWith(QDir(temp.path()).canonicalPath() + QLatin1Char('/')),
                 qPrintable(path));
        QVERIFY2(QFileInfo(path).absolutePath() != QDir(temp.path()).canonicalPath(),
                 qPrintable(path));
        for (QString folder = QFileInfo(path).absolutePath();
             folder != QDir(temp.path()).canonicalPath();
             folder = QFileInfo(folder).absolutePath()) {
            QCOMPARE(Mode(folder), 0700);
            QCOMPARE(QFileInfo(folder).ownerId(), uint(::geteuid()));
        }
        WaitForOpeners();
        ReleaseReportRunFolder();
        RemoveEarlierReports();
        QVERIFY(!QFile::exists(path));
    }

    // The file of a run stays after the run has ended, until the next start removes it; a run
    // still alive, or an opener still starting the spreadsheet program, keeps its folder.
    void earlierReportsGoAtTheNextStart() {
        ReportingProgram program;

        program.Press();
        WaitForOpeners();
        const QString first = Logged(m_bin.path()).back();
        QVERIFY(QFile::exists(first));
        // A second program of the same user starts meanwhile: this run is alive.
        RemoveEarlierReports();
        QVERIFY(QFile::exists(first));
        // The run ends; its report is still where the spreadsheet program is looking for it.
        ReleaseReportRunFolder();
        QVERIFY(QFile::exists(first));

        // The next run: its report is handed to an opener that is still busy when the run ends.
        RemoveEarlierReports();
        QVERIFY(!QFile::exists(first));
        QVERIFY(!QFileInfo::exists(QFileInfo(first).absolutePath()));
        WriteOpener(m_bin.path(),
                    QStringLiteral("echo $$ > \"$(dirname \"$0\")/opener.pid\"\nexec sleep 60"));
        program.Press();
        const QString pidPath = QDir(m_bin.path()).filePath(QStringLiteral("opener.pid"));
        QTRY_VERIFY(QFileInfo(pidPath).size() > 0);
        const QString second = Logged(m_bin.path()).back();
        QVERIFY(second != first);
        ReleaseReportRunFolder();
        RemoveEarlierReports();
        QVERIFY(QFile::exists(second));

        // Once the opener has ended, the next start removes it.
        QFile pidFile(pidPath);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t opener = pid_t(pidFile.readAll().trimmed().toInt());
        QVERIFY(opener > 0);
        QCOMPARE(::kill(opener, SIGTERM), 0);
        WaitForOpeners();
        program.boxes.shown
            .clear();  // the stopped opener is reported; that is another test's matter
        RemoveEarlierReports();
        QVERIFY(!QFile::exists(second));
        WriteOpener(m_bin.path(), QStringLiteral("exit 0"));
    }

    // The desktop could not open the report: a box names the file, which stays. A report that
    // opened shows no box.
    void desktopCouldNotOpen_data() {
        QTest::addColumn<QString>("opener");  // the stand-in's shell lines; empty: real xdg-open
        QTest::addColumn<bool>("box");
        QTest::newRow("opened") << QStringLiteral("exit 0") << false;
        QTest::newRow("no program for the type") << QStringLiteral("exit 3") << true;
        QTest::newRow("the program failed") << QStringLiteral("exit 4") << true;
        QTest::newRow("stopped by a signal") << QStringLiteral("kill -9 $$") << true;
        QTest::newRow("xdg-open with no program for .xlsx") << QString() << true;
    }

    void desktopCouldNotOpen() {
        QFETCH(QString, opener);
        QFETCH(bool, box);
        QTemporaryDir empty;  // a desktop that knows no program for any type
        Environment environment;
        if (opener.isEmpty()) {
            QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/xdg-open")),
                     "xdg-open is missing (scripts/deps.sh installs xdg-utils)");
            environment.Set("PATH", QStringLiteral("/usr/bin:/bin"));
            for (const char* name :
                 {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
                environment.Set(name, empty.path());
            for (const char* name :
                 {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                  "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
                environment.Unset(name);
        } else {
            WriteOpener(m_bin.path(), opener);
        }
        ReportingProgram program;
        program.Press();
        WaitForOpeners();
        QCOMPARE(OpenersRunning(), 0);

        const QString folder = ReportRunFolder();
        const QStringList reports =
            QDir(folder).entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Time);
        QCOMPARE(reports.size(), 1);
        const QString path = QDir(folder).filePath(reports.front());
        QVERIFY(QFile::exists(path));
        if (!box) {
            QCOMPARE(program.boxes.Texts(), QStringList());
            return;
        }
        QCOMPARE(program.boxes.shown.size(), size_t(1));
        QCOMPARE(program.boxes.shown.front().icon, BoxIcon::Error);
        // In Russian, titled with the program's title as its other boxes are.
        QCOMPARE(program.boxes.shown.front().title, program.application.Title());
        QVERIFY2(program.boxes.shown.front().text.startsWith(
                     QStringLiteral("Отчет сохранен в файле \"%1\", но открыть его не удалось: ")
                         .arg(QDir::toNativeSeparators(path))),
                 qPrintable(program.boxes.shown.front().text));
        QString words = program.boxes.shown.front().text;
        words.remove(QDir::toNativeSeparators(path));
        QVERIFY2(!words.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
                 qPrintable(words));
        QCOMPARE(ReadXlsx(path).Cell(2, 5)->value, QStringLiteral("ПКС-21"));
    }
};

QTEST_MAIN(TestReportFile)
#include "tst_reportfile.moc"
