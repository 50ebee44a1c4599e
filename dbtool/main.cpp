#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#include "Files.h"
#include "Tool.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The arguments as given: a file name keeps its bytes even where they are not UTF-8.
    int status = RunTool(ArgumentNames(argc, argv), out, err);
    out.flush();
    // A report that did not reach its reader is a failure too (a full disk, a closed pipe).
    if (out.status() != QTextStream::Ok || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        err << QStringLiteral("orlivant-db: отчёт не записан в стандартный вывод\n");
        status = 2;
    }
    err.flush();
    return status;
}
