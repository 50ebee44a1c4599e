// Time from process start to the main window shown, and peak memory, for the program and for an
// empty Qt window shown the same way. Run without arguments: it starts itself as a child
// `runs` times in each mode and prints the medians and their ratio.
//   bench_startup [runs]          (parent)
//   bench_startup --child MODE    (MODE is "orlivant" or "empty")
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "Application.h"
#include "BenchData.h"
#include "Program.h"
#include "TfrmMain.h"

namespace {
// Ends the run as soon as the window named `name` has been painted for the first time.
struct ShownWatcher : QObject {
    QString name;
    bool done = false;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!done && e->type() == QEvent::Paint && o->objectName() == name) {
            done = true;
            QTextStream(stdout) << "shown\n" << Qt::flush;
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }
        return false;
    }
};

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Child(int argc, char** argv, const QString& mode) {
    GuardedApplication qt(argc, argv);
    ShownWatcher watcher;
    int code = 0;
    if (mode == QLatin1String("orlivant")) {
        watcher.name = QStringLiteral("frmMain");
        qt.installEventFilter(&watcher);
        TApplication application;
        code = RunProgram(application);
    } else {
        watcher.name = QStringLiteral("empty");
        qt.installEventFilter(&watcher);
        QMainWindow window;
        window.setObjectName(QStringLiteral("empty"));
        window.resize(1474, 723);
        window.show();
        code = QApplication::exec();
    }
    QTextStream(stdout) << "peak_kib " << PeakKiB() << '\n';
    return code;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    double medians[2] = {0, 0};
    int index = 0;
    for (const char* mode : {"orlivant", "empty"}) {
        std::vector<double> times;
        long peak = 0;
        for (int i = 0; i < runs; ++i) {
            QProcess child;
            child.setWorkingDirectory(dir.path());
            QElapsedTimer timer;
            timer.start();
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--child"), QString::fromLatin1(mode)});
            double shownMs = -1;
            QByteArray output;
            while (child.state() != QProcess::NotRunning || child.bytesAvailable()) {
                child.waitForReadyRead(100);
                output += child.readAllStandardOutput();
                if (shownMs < 0 && output.contains("shown"))
                    shownMs = double(timer.nsecsElapsed()) / 1e6;
                if (child.state() == QProcess::NotRunning && !child.bytesAvailable())
                    break;
            }
            child.waitForFinished();
            output += child.readAllStandardOutput();
            const int at = int(output.indexOf("peak_kib "));
            if (at >= 0)
                peak = std::max(peak, output.mid(at + 9).trimmed().toLong());
            if (shownMs >= 0)
                times.push_back(shownMs);
        }
        if (times.empty()) {
            out << mode << ": never shown\n";
            return 1;
        }
        medians[index++] = Median(times);
        out << mode << "\tmedian_ms " << QString::number(Median(times), 'f', 1) << "\tpeak_kib "
            << peak << '\n';
    }
    out << "ratio " << QString::number(medians[0] / medians[1], 'f', 2) << '\n';
    return 0;
}
