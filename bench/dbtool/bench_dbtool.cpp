// Runs orlivant-db on generated files of many questions and groups and prints, for each command,
// the wall time and the peak memory (maximum resident set) of its process.
//
//   bench_dbtool [QUESTIONS...]          default: 1000 10000 100000; groups: 100000
//   ORLIVANT_DB=/path/to/orlivant-db     another build of the tool

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>

namespace {

// The tool's path comes from ORLIVANT_DB when it is set and non-empty; otherwise it is the
// built-in ORLIVANT_DB_PROGRAM.
QByteArray Program() {
    const QByteArray other = qgetenv("ORLIVANT_DB");
    return other.isEmpty() ? QByteArray(ORLIVANT_DB_PROGRAM) : other;
}

// status stays -1 when the tool did not exit normally; seconds is the wall time measured around
// fork and wait.
struct Measure {
    int status = -1;
    double seconds = 0;
    double cpu = 0;  // user and system time of the process
    double megabytes = 0;
};

// One run of the tool, its output thrown away.
Measure Run(const QList<QByteArray>& arguments) {
    // argv[0] is the tool's full path, because execv does not search PATH; the argv pointers point
    // into words, which must outlive the exec.
    std::vector<QByteArray> words = {Program()};
    for (const QByteArray& argument : arguments)
        words.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child inherits the stdio buffer, so flushing first keeps pending output from being
    // printed twice.
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // Only the child's stdout is discarded. Exit status 127 means the redirection or the exec
        // failed, and Report shows it as "exit 127".
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own resource usage, so the memory and CPU figures exclude this
    // benchmark.
    wait4(child, &status, 0, &usage);
    Measure measure;
    measure.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On Linux ru_maxrss is in kilobytes, so a value of 204800 is reported as 200.0 MB.
    measure.megabytes = double(usage.ru_maxrss) / 1024.0;
    // Seconds and microseconds are summed separately. For example, 1 s 500000 µs of user time plus
    // 0 s 700000 µs of system time gives 1 + 1.2 = 2.2 s.
    measure.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child killed by a signal gets -1.
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return measure;
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray QuestionsCsv(int count) {
    QByteArray csv("\xEF\xBB\xBF");
    csv += QStringLiteral(
               "Заголовок;Вопрос;Вариант_1;Вариант_2;Вариант_3;Вариант_4;Правильный_ответ\r\n")
               .toUtf8();
    // Row i has the options i..i+3 and the answer i+1, so i = 5 gives 5;6;7;8;6. Every question
    // text differs.
    for (int i = 1; i <= count; ++i)
        csv += QStringLiteral("Вопрос %1. Сложение;Сколько будет %1 + 1?;%1;%2;%3;%4;%2\r\n")
                   .arg(i)
                   .arg(i + 1)
                   .arg(i + 2)
                   .arg(i + 3)
                   .toUtf8();
    return csv;
}

QByteArray GroupsCsv(int count) {
    QByteArray csv("\xEF\xBB\xBF");
    csv += QStringLiteral("Группа\r\n").toUtf8();
    // Numbers are zero-padded to six digits, so i = 42 becomes ПКС-000042, and the 100000 names
    // are distinct.
    for (int i = 1; i <= count; ++i)
        csv += QStringLiteral("ПКС-%1\r\n").arg(i, 6, 10, QLatin1Char('0')).toUtf8();
    return csv;
}

void Report(const char* what, int size, const Measure& measure) {
    std::printf("%-14s %7d  %8.2f s  %8.2f s  %7.1f MB  exit %d\n", what, size, measure.seconds,
                measure.cpu, measure.megabytes, measure.status);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QByteArray(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {1000, 10000, 100000};
    QTemporaryDir folder;
    const auto path = [&](const char* name) { return QFile::encodeName(folder.filePath(name)); };
    std::printf("%-14s %7s  %10s  %10s  %10s\n", "command", "size", "wall", "cpu", "peak");
    for (const int size : sizes) {
        // Each size starts from a new base, so imports do not pile up across sizes; a failed "new"
        // stops the run.
        QFile::remove(folder.filePath("Base.mdb"));
        if (Run({"new", path("Base.mdb"), "--sample"}).status != 0)
            qFatal("orlivant-db new failed");
        Write(folder.filePath("q.csv"), QuestionsCsv(size));
        Report("import", size, Run({"import", path("Base.mdb"), path("q.csv")}));
        Report("check", size, Run({"check", path("Base.mdb")}));
        Report("export", size, Run({"export", path("Base.mdb"), path("out.csv")}));
    }
    // The group count is fixed and does not depend on the arguments.
    const int groups = 100000;
    Write(folder.filePath("g.csv"), GroupsCsv(groups));
    QFile::remove(folder.filePath("Base.mdb"));
    Run({"new", path("Base.mdb"), "--sample"});
    Report("import-groups", groups, Run({"import-groups", path("Base.mdb"), path("g.csv")}));
    Report("check (groups)", groups, Run({"check", path("Base.mdb")}));
    return 0;
}
