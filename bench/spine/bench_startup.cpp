// Start-up of the program beside an empty Qt main window shown the same way: time from process
// start to the main window's first paint, phase by phase, and the peak memory reached by each
// phase. Each run is a process of its own; the two kinds of run take turns, so a busy machine
// slows both alike. The parent prints the median of every phase and the ratio of the totals, for
// each platform it can use: offscreen always, and the X server named by DISPLAY when there is one.
//   bench_startup [runs]                       (parent; 15 runs of each by default)
//   with-desktop -- bench_startup [runs]        (also under Xvfb with a window manager)
//   bench_startup --child orlivant             (one start of the program)
// The empty window is bench_startup_empty, beside it.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <map>
#include <vector>

#include "Application.h"
#include "BenchData.h"
#include "FontPreparation.h"
#include "MenuCommands.h"
#include "ProgramIcon.h"
#include "StartupPhases.h"
#include "TDM.h"
#include "TfrmMain.h"
#include "TfrmSprav.h"

namespace {
using namespace startup;

// The program's own start-up (main and RunProgram), with a note after every step.
int Child(int argc, char** argv) {
    Phase("main");
    const FontPreparation fonts;
    GuardedApplication qt(argc, argv);
    Phase("qapp");
    Watcher watcher;
    qt.installEventFilter(&watcher);
    watcher.name = QStringLiteral("frmMain");
    watcher.waitsForClearing = true;
    TApplication application;
    application.SetIcon(ProgramIcon());
    Phase("icon");
    const int code = application.Execute([&] {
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
    ReportPeak();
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
    // The empty window is a program of its own that links Qt Widgets only, as a bare Qt
    // program would; the program's start-up runs in this one, which links what the program does.
    if (mode == QLatin1String("empty"))
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_startup_empty"),
                    {});
    else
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
    // Each start of the program beside the empty window's start right after it.
    std::vector<double> pairs;
    for (size_t i = 0; i < std::min(program.totals.size(), empty.totals.size()); ++i)
        pairs.push_back(program.totals[i] / empty.totals[i]);
    if (!pairs.empty())
        out << "ratio of each pair: median " << QString::number(Median(pairs), 'f', 2) << ", "
            << QString::number(*std::min_element(pairs.begin(), pairs.end()), 'f', 2) << " to "
            << QString::number(*std::max_element(pairs.begin(), pairs.end()), 'f', 2) << '\n';
    out << "peak memory: orlivant " << QString::number(peakP, 'f', 1) << " MB, empty "
        << QString::number(peakE, 'f', 1) << " MB, difference "
        << QString::number(peakP - peakE, 'f', 1) << " MB\n\n";
    out.flush();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--child")
        return Child(argc, argv);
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
