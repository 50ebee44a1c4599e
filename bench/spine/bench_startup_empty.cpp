// The yardstick of bench_startup: an empty Qt main window of the program's size, shown the way the
// program shows its own, in a program that links Qt Widgets only.
#include <QApplication>
#include <QMainWindow>

#include "StartupPhases.h"

int main(int argc, char** argv) {
    using namespace startup;
    Phase("main");
    QApplication qt(argc, argv);
    Phase("qapp");
    Watcher watcher;
    watcher.name = QStringLiteral("empty");
    qt.installEventFilter(&watcher);
    QMainWindow window;
    window.setObjectName(QStringLiteral("empty"));
    window.resize(1474, 723);
    Phase("window");
    window.show();
    const int code = QApplication::exec();
    ReportPeak();
    return code;
}
