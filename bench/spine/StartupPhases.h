#pragma once

// What both start-up children of bench_startup report: the time of every phase since the parent
// spawned the process, the peak memory by then, and the first paint of the watched window.
#include <QApplication>
#include <QEvent>
#include <QTextStream>

#include <time.h>

#include <cstdio>

namespace startup {

inline qint64 MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Milliseconds since the parent started this process (it passes its clock in the environment).
inline double SinceSpawnMs() {
    static const qint64 spawned = qEnvironmentVariableIsSet("ORLIVANT_BENCH_T0")
                                      ? qgetenv("ORLIVANT_BENCH_T0").toLongLong()
                                      : MonotonicNs();
    return double(MonotonicNs() - spawned) / 1e6;
}

// The peak resident memory of this process so far (VmHWM): getrusage's ru_maxrss would start from
// the parent's size at the fork, which is larger than what an empty window reaches early on.
inline long PeakKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

// Milliseconds of processor time the calling thread has used since the process started, the
// loader's work before main included. Beside the time since spawn it tells working from waiting.
inline double ThreadCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

// With ORLIVANT_BENCH_MAPPINGS=FILE, the first paint copies /proc/self/smaps into FILE: what each
// library, font file and heap holds in memory at that moment.
inline void SaveMappings() {
    const QByteArray target = qgetenv("ORLIVANT_BENCH_MAPPINGS");
    if (target.isEmpty())
        return;
    FILE* in = std::fopen("/proc/self/smaps", "r");
    FILE* out = std::fopen(target.constData(), "w");
    char buffer[4096];
    size_t n = 0;
    while (in && out && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        std::fwrite(buffer, 1, n, out);
    if (in)
        std::fclose(in);
    if (out)
        std::fclose(out);
}

// The time of a phase, the peak memory (KiB) so far and the GUI thread's processor time.
inline void Phase(const char* name) {
    const double since = SinceSpawnMs();
    const double cpu = ThreadCpuMs();
    QTextStream(stdout) << "phase " << name << ' ' << QString::number(since, 'f', 2) << ' '
                        << PeakKiB() << ' ' << QString::number(cpu, 'f', 2) << '\n'
                        << Qt::flush;
}

inline void ReportPeak() {
    QTextStream(stdout) << "peak_kib " << PeakKiB() << '\n';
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
            SaveMappings();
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

}  // namespace startup
