// The yardstick of bench_startup: an empty Qt main window of the program's size, shown the way the
// program shows its own, in a program that links Qt Widgets only. With --label the window shows one
// line of text in the desktop's font, the least a window with text costs: the font database read,
// one face loaded and one line shaped and drawn.
#include <QApplication>
#include <QLabel>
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
    if (argc > 1 && qstrcmp(argv[1], "--label") == 0) {
        auto* label = new QLabel(QStringLiteral("ВВЕДИТЕ Ф.И.О."), &window);
        label->move(46, 34);
        label->adjustSize();
    }
    Phase("window");
    window.show();
    const int code = QApplication::exec();
    ReportPeak();
    return code;
}
