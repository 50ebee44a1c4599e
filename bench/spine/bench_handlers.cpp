// The main window's handlers on question tables of 10 and 10,000 rows, with the window shown and
// a test started, each press timed to the end of its repaint: the start-up clearing, accept
// answer, next question, result, reset; and the question grid scrolled a page at a time (the
// slowest page). Run offscreen:
//   QT_QPA_PLATFORM=offscreen bench_handlers [questions...]      (10 and 10000 by default)
// The disk syncs of each press, counted by strace (fdatasync and fsync calls):
//   QT_QPA_PLATFORM=offscreen bench_handlers --syncs [questions...]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "Application.h"
#include "BenchProgram.h"
#include "DBGrid.h"
#include "DBLookupComboBox.h"
#include "Modules.h"
#include "TDM.h"
#include "TfrmMain.h"

namespace {
bool marked = false;  // under strace: each press is announced by a marker system call

void Mark(const QString& name) {
    if (marked)
        ::access(QStringLiteral("orlivant-mark:%1").arg(name).toUtf8().constData(), F_OK);
}

// Runs `press` `repeats` times, each to the end of its repaint; the mean in milliseconds.
template <class F>
double TimeMs(const QString& name, int repeats, F&& press) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i) {
        Mark(name);
        press();
        QCoreApplication::processEvents();
        Mark(QStringLiteral("idle"));
    }
    return double(timer.nsecsElapsed()) / 1e6 / repeats;
}

void Type(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

int Measure(const std::vector<int>& sizes) {
    QTextStream out(stdout);
    out << "questions\tclearing_ms\taccept_ms\tnext_ms\tresult_ms\treset_ms\tgrid_page_max_ms\n";
    for (int questions : sizes) {
        const BenchProgram program(questions);
        const QString n = QString::number(questions);
        // Shown and activated: the clearing runs once here, as at start-up.
        frmMain->show();
        frmMain->activateWindow();
        for (int i = 0; i < 20 && !frmMain->Activated(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Answers and scores in every record, as a previous student left them: the clearing
        // must change every record (a write of the value already stored costs no disk sync).
        DM->con1->Execute(
            QStringLiteral("UPDATE Main SET \"Ответ_учащегося\" = 'Вариант А', \"Балл\" = 1"));
        DM->tblMain->Refresh();
        const double clearing =
            TimeMs(QStringLiteral("clearing-") + n, 1, [] { frmMain->FormActivate(); });
        frmMain->edt2->setText(QStringLiteral("Иванов Иван"));
        Type(frmMain->dblkcbb1, QStringLiteral("ПКС"));
        frmMain->btn2Click();
        const int accepts = questions > 1000 ? 20 : 100;
        // Another option each time, so that every accepted answer changes the record.
        int option = 0;
        const double accept = TimeMs(QStringLiteral("accept-") + n, accepts, [&option] {
            (++option % 2 ? frmMain->rb1 : frmMain->rb2)->setChecked(true);
            frmMain->btn1Click();
        });
        const double next = TimeMs(QStringLiteral("next-") + n, 100, [] { frmMain->btn7Click(); });
        const double result =
            TimeMs(QStringLiteral("result-") + n, 1, [] { frmMain->btn3Click(); });
        const double reset = TimeMs(QStringLiteral("reset-") + n, 1, [] { frmMain->btn5Click(); });
        // The grid, a page down at a time through the whole table (at most 200 pages).
        DBGrid* grid = frmMain->dbgrd2;
        grid->setFocus();
        double slowest = 0;
        for (int page = 0; page < 200 && DM->tblMain->CurrentRow() < DM->tblMain->RowCount() - 1;
             ++page) {
            QElapsedTimer timer;
            timer.start();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(grid, &key);
            grid->viewport()->repaint();
            QCoreApplication::processEvents();
            slowest = std::max(slowest, double(timer.nsecsElapsed()) / 1e6);
        }
        out << questions << '\t' << QString::number(clearing, 'f', 1) << '\t'
            << QString::number(accept, 'f', 2) << '\t' << QString::number(next, 'f', 3) << '\t'
            << QString::number(result, 'f', 1) << '\t' << QString::number(reset, 'f', 1) << '\t'
            << QString::number(slowest, 'f', 2) << '\n';
        out.flush();
        frmMain->hide();
    }
    return 0;
}

// Runs the measurement under strace and counts the syncs between the markers of each press.
int CountSyncs(const QStringList& sizes) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("strace.log"));
    QProcess strace;
    strace.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    strace.start(
        QStringLiteral("strace"),
        QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                    QStringLiteral("trace=fdatasync,fsync,access"), QStringLiteral("-o"), log,
                    QCoreApplication::applicationFilePath(), QStringLiteral("--marked")} +
            sizes);
    strace.waitForFinished(-1);
    QFile file(log);
    if (strace.exitCode() != 0 || !file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "strace failed\n";
        return 1;
    }
    const QRegularExpression marker(QStringLiteral("access\\(\"orlivant-mark:([^\"]+)\""));
    std::map<QString, int> syncs;
    std::map<QString, int> presses;
    std::vector<QString> order;
    QString current;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const auto match = marker.match(line);
        if (match.hasMatch()) {
            current = match.captured(1);
            if (current != u"idle") {
                if (!presses.count(current))
                    order.push_back(current);
                ++presses[current];
            }
        } else if (!current.isEmpty() && current != u"idle" &&
                   (line.contains(QLatin1String("fdatasync(")) ||
                    line.contains(QLatin1String("fsync(")))) {
            ++syncs[current];
        }
    }
    QTextStream out(stdout);
    out << "press\tsyncs_per_press\n";
    for (const QString& name : order)
        out << name << '\t' << QString::number(double(syncs[name]) / presses[name], 'f', 1) << '\n';
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    const bool syncs = argc > 1 && QByteArray(argv[1]) == "--syncs";
    marked = argc > 1 && QByteArray(argv[1]) == "--marked";
    QStringList sizeArguments;
    std::vector<int> sizes;
    for (int i = (syncs || marked) ? 2 : 1; i < argc; ++i) {
        sizeArguments << QString::fromLatin1(argv[i]);
        sizes.push_back(QByteArray(argv[i]).toInt());
    }
    if (sizes.empty())
        sizes = {10, 10000};
    if (syncs) {
        QCoreApplication app(argc, argv);
        return CountSyncs(sizeArguments);
    }
    QApplication qt(argc, argv);
    return Measure(sizes);
}
