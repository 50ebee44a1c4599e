// Start-up of the program beside an empty Qt main window shown the same way, and beside the same
// window with one line of text: time from process start to the main window's first paint, phase
// by phase, the GUI thread's processor time by then (the rest is waiting: for the display, the
// disk, another thread) and the peak memory reached by each phase. Each run is a process of its
// own; the three kinds of run take turns, so a busy machine slows all alike. The parent prints the
// median of every phase and the ratios of the totals, for each platform it can use: offscreen
// always, and the X server named by DISPLAY when there is one.
//   bench_startup [runs]                       (parent; 15 runs of each by default)
//   with-desktop -- bench_startup [runs]        (also under Xvfb with a window manager)
//   bench_startup --child orlivant             (one start of the program)
// The empty window is bench_startup_empty, beside it (bench_startup_empty --label: one line).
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
    std::map<QString, std::vector<double>> cpu;     // the GUI thread's processor time, ms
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
    const QString empty =
        QCoreApplication::applicationDirPath() + QStringLiteral("/bench_startup_empty");
    if (mode == QLatin1String("empty"))
        child.start(empty, {});
    else if (mode == QLatin1String("label"))
        child.start(empty, {QStringLiteral("--label")});
    else
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode});
    child.waitForFinished(60000);
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 5 && parts[0] == "phase") {
            const QString phase = QString::fromLatin1(parts[1]);
            runs.phases[phase].push_back(parts[2].toDouble());
            runs.memory[phase].push_back(parts[3].toDouble() / 1024);
            runs.cpu[phase].push_back(parts[4].toDouble());
            if (parts[1] == "painted")
                runs.totals.push_back(parts[2].toDouble());
        }
        if (parts.size() == 2 && parts[0] == "peak_kib")
            runs.peaks.push_back(parts[1].toDouble() / 1024);
    }
}

QString Cell(const std::map<QString, std::vector<double>>& values, const QString& key) {
    const auto found = values.find(key);
    return found != values.end() ? QString::number(Median(found->second), 'f', 1)
                                 : QStringLiteral("-");
}

// The first paint of each run of `runs` over that of the empty window's run right after it.
QString PairRatios(const Runs& runs, const Runs& empty) {
    std::vector<double> pairs;
    for (size_t i = 0; i < std::min(runs.totals.size(), empty.totals.size()); ++i)
        pairs.push_back(runs.totals[i] / empty.totals[i]);
    if (pairs.empty())
        return QStringLiteral("-");
    return QStringLiteral("median %1, %2 to %3")
        .arg(Median(pairs), 0, 'f', 2)
        .arg(*std::min_element(pairs.begin(), pairs.end()), 0, 'f', 2)
        .arg(*std::max_element(pairs.begin(), pairs.end()), 0, 'f', 2);
}

double Peak(const Runs& runs) {
    return *std::max_element(runs.peaks.begin(), runs.peaks.end());
}

void Report(QTextStream& out, const QString& platform, const Runs& program, const Runs& empty,
            const Runs& label) {
    out << "platform " << platform
        << "  (medians; ms since process start, the GUI thread's processor time by then, MB)\n";
    const char* order[] = {"main", "qapp",     "icon",   "fonts",   "frmMain",
                           "DM",   "frmSprav", "window", "painted", "cleared"};
    out << "phase\torlivant\tcpu\tempty\tcpu\tlabel\tcpu\torlivant MB\tempty MB\tlabel MB\n";
    for (const char* name : order) {
        const QString key = QString::fromLatin1(name);
        if (!program.phases.count(key) && !empty.phases.count(key))
            continue;
        out << key;
        for (const Runs* runs : {&program, &empty, &label})
            out << '\t' << Cell(runs->phases, key) << '\t' << Cell(runs->cpu, key);
        for (const Runs* runs : {&program, &empty, &label})
            out << '\t' << Cell(runs->memory, key);
        out << '\n';
    }
    const double e = Median(empty.totals);
    out << "first paint: orlivant " << QString::number(Median(program.totals), 'f', 1)
        << " ms, empty " << QString::number(e, 'f', 1) << " ms, one line of text "
        << QString::number(Median(label.totals), 'f', 1) << " ms; ratios to the empty window "
        << QString::number(Median(program.totals) / e, 'f', 2) << " and "
        << QString::number(Median(label.totals) / e, 'f', 2) << '\n';
    // Each start beside the empty window's start right after it.
    out << "ratio of each pair, orlivant: " << PairRatios(program, empty) << '\n';
    out << "ratio of each pair, one line of text: " << PairRatios(label, empty) << '\n';
    out << "peak memory: orlivant " << QString::number(Peak(program), 'f', 1) << " MB, empty "
        << QString::number(Peak(empty), 'f', 1) << " MB, one line of text "
        << QString::number(Peak(label), 'f', 1) << " MB; above the empty window "
        << QString::number(Peak(program) - Peak(empty), 'f', 1) << " and "
        << QString::number(Peak(label) - Peak(empty), 'f', 1) << " MB\n\n";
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
        Runs label;
        // One run of each to warm the caches, then the three in turn.
        RunChild(dir.path(), QStringLiteral("orlivant"), platform, program);
        RunChild(dir.path(), QStringLiteral("empty"), platform, empty);
        RunChild(dir.path(), QStringLiteral("label"), platform, label);
        program = Runs();
        empty = Runs();
        label = Runs();
        for (int i = 0; i < runs; ++i) {
            RunChild(dir.path(), QStringLiteral("orlivant"), platform, program);
            RunChild(dir.path(), QStringLiteral("empty"), platform, empty);
            RunChild(dir.path(), QStringLiteral("label"), platform, label);
        }
        if (program.totals.empty() || empty.totals.empty() || label.totals.empty()) {
            out << platform << ": never shown\n";
            return 1;
        }
        Report(out, platform, program, empty, label);
    }
    return 0;
}
