// Start-up of the program beside an empty Qt main window shown the same way: time from process
// start to the main window's first paint, phase by phase, and the peak memory reached by each
// phase. Each run is a process of its own; the two kinds of run take turns, so a busy machine
// slows both alike. The parent prints the median of every phase and the ratio of the totals, for
// each platform it can use: offscreen always, and the X server named by DISPLAY when there is one.
//   bench_startup [runs]                       (parent; 15 runs of each by default)
//   with-desktop -- bench_startup [runs]        (also under Xvfb with a window manager)
//   bench_startup --child MODE                 (MODE is "orlivant" or "empty")
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <vector>

#include "Application.h"
#include "BenchData.h"
#include "MenuCommands.h"
#include "ProgramIcon.h"
#include "TDM.h"
#include "TfrmMain.h"
#include "TfrmSprav.h"

namespace {
qint64 MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Milliseconds since the parent started this process (it passes its clock in the environment).
double SinceSpawnMs() {
    static const qint64 spawned = qEnvironmentVariableIsSet("ORLIVANT_BENCH_T0")
                                      ? qgetenv("ORLIVANT_BENCH_T0").toLongLong()
                                      : MonotonicNs();
    return double(MonotonicNs() - spawned) / 1e6;
}

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The time of a phase and the peak memory (KiB) so far.
void Phase(const char* name) {
    QTextStream(stdout) << "phase " << name << ' ' << QString::number(SinceSpawnMs(), 'f', 2) << ' '
                        << PeakKiB() << '\n'
                        << Qt::flush;
}

// Notes the first paint of the window named `name` and, for the program, the end of the clearing
// that its first activation runs; ends the run when both have happened.
struct Watcher : QObject {
    QString name;
    bool waitsForClearing = false;
    bool painted = false;
    bool cleared = false;
    void Finish() {
        if (painted && (cleared || !waitsForClearing))
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o->objectName() != name)
            return false;
        if (!painted && e->type() == QEvent::Paint) {
            painted = true;
            Phase("painted");
            Finish();
        }
        if (waitsForClearing && !cleared && e->type() == QEvent::WindowActivate) {
            // The clearing runs inside this event: note the time right after it.
            QMetaObject::invokeMethod(
                qApp,
                [this] {
                    cleared = true;
                    Phase("cleared");
                    Finish();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

int Child(int argc, char** argv, const QString& mode) {
    Phase("main");
    GuardedApplication qt(argc, argv);
    Phase("qapp");
    Watcher watcher;
    qt.installEventFilter(&watcher);
    int code = 0;
    if (mode == QLatin1String("orlivant")) {
        // The program's own start-up (main and RunProgram), with a note after every step.
        QApplication::setWindowIcon(ProgramIcon());
        Phase("icon");
        watcher.name = QStringLiteral("frmMain");
        watcher.waitsForClearing = true;
        TApplication application;
        code = application.Execute([&] {
            application.Initialize();
            Phase("fonts");
            application.CreateForm(frmMain);
            Phase("frmMain");
            ConnectMenuCommands(frmMain);
            application.CreateForm(DM);
            Phase("DM");
            application.CreateForm(frmSprav);
            Phase("frmSprav");
        });
    } else {
        watcher.name = QStringLiteral("empty");
        QMainWindow window;
        window.setObjectName(QStringLiteral("empty"));
        window.resize(1474, 723);
        Phase("window");
        window.show();
        code = QApplication::exec();
    }
    QTextStream(stdout) << "peak_kib " << PeakKiB() << '\n';
    return code;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Runs {
    std::map<QString, std::vector<double>> phases;  // milliseconds since spawn
    std::map<QString, std::vector<double>> memory;  // peak memory so far, MB
    std::vector<double> totals;                     // to the first paint, measured outside
    std::vector<double> peaks;                      // MB
};

// One run of the child; adds what it reported.
void RunChild(const QString& dir, const QString& mode, const QString& platform, Runs& runs) {
    QProcess child;
    child.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    const qint64 t0 = MonotonicNs();
    env.insert(QStringLiteral("ORLIVANT_BENCH_T0"), QString::number(t0));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode});
    child.waitForFinished(60000);
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 4 && parts[0] == "phase") {
            runs.phases[QString::fromLatin1(parts[1])].push_back(parts[2].toDouble());
            runs.memory[QString::fromLatin1(parts[1])].push_back(parts[3].toDouble() / 1024);
            if (parts[1] == "painted")
                runs.totals.push_back(parts[2].toDouble());
        }
        if (parts.size() == 2 && parts[0] == "peak_kib")
            runs.peaks.push_back(parts[1].toDouble() / 1024);
    }
}

void Report(QTextStream& out, const QString& platform, const Runs& program, const Runs& empty) {
    out << "platform " << platform << "  (medians, ms since process start)\n";
    const char* order[] = {"main", "qapp",     "icon",   "fonts",   "frmMain",
                           "DM",   "frmSprav", "window", "painted", "cleared"};
    out << "phase\torlivant\tempty\torlivant MB\tempty MB\n";
    for (const char* name : order) {
        const QString key = QString::fromLatin1(name);
        const auto p = program.phases.find(key);
        const auto e = empty.phases.find(key);
        if (p == program.phases.end() && e == empty.phases.end())
            continue;
        out << key << '\t'
            << (p != program.phases.end() ? QString::number(Median(p->second), 'f', 1)
                                          : QStringLiteral("-"))
            << '\t'
            << (e != empty.phases.end() ? QString::number(Median(e->second), 'f', 1)
                                        : QStringLiteral("-"))
            << '\t'
            << (p != program.phases.end() ? QString::number(Median(program.memory.at(key)), 'f', 1)
                                          : QStringLiteral("-"))
            << '\t'
            << (e != empty.phases.end() ? QString::number(Median(empty.memory.at(key)), 'f', 1)
                                        : QStringLiteral("-"))
            << '\n';
    }
    const double ratio = Median(program.totals) / Median(empty.totals);
    const double peakP = *std::max_element(program.peaks.begin(), program.peaks.end());
    const double peakE = *std::max_element(empty.peaks.begin(), empty.peaks.end());
    out << "first paint: orlivant " << QString::number(Median(program.totals), 'f', 1)
        << " ms, empty " << QString::number(Median(empty.totals), 'f', 1) << " ms, ratio "
        << QString::number(ratio, 'f', 2) << '\n';
    out << "peak memory: orlivant " << QString::number(peakP, 'f', 1) << " MB, empty "
        << QString::number(peakE, 'f', 1) << " MB, difference "
        << QString::number(peakP - peakE, 'f', 1) << " MB\n\n";
    out.flush();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--child")
        return Child(argc, argv, QString::fromLatin1(argv[2]));
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 15;
    QTemporaryDir dir;
    MakeBenchDatabase(dir.path(), 10);
    QTextStream out(stdout);
    QStringList platforms{QStringLiteral("offscreen")};
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms << QStringLiteral("xcb");
    for (const QString& platform : platforms) {
        Runs program;
        Runs empty;
        // One run of each to warm the caches, then the two in turn.
        RunChild(dir.path(), QStringLiteral("orlivant"), platform, program);
        RunChild(dir.path(), QStringLiteral("empty"), platform, empty);
        program = Runs();
        empty = Runs();
        for (int i = 0; i < runs; ++i) {
            RunChild(dir.path(), QStringLiteral("orlivant"), platform, program);
            RunChild(dir.path(), QStringLiteral("empty"), platform, empty);
        }
        if (program.totals.empty() || empty.totals.empty()) {
            out << platform << ": never shown\n";
            return 1;
        }
        Report(out, platform, program, empty);
    }
    return 0;
}
