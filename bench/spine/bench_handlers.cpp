// The main window's handlers on question tables of 10 and 10,000 rows: the start-up clearing,
// accept answer, next question and result. Run offscreen:
//   QT_QPA_PLATFORM=offscreen bench_handlers
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include "Application.h"
#include "BenchData.h"
#include "Modules.h"
#include "TDM.h"
#include "TfrmMain.h"

namespace {
template <class F>
double TimeMs(int repeats, F&& f) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i)
        f();
    return double(timer.nsecsElapsed()) / 1e6 / repeats;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QTextStream out(stdout);
    out << "questions\tclearing_ms\taccept_ms\tnext_ms\tresult_ms\n";
    for (int questions : {10, 10000}) {
        QTemporaryDir dir;
        MakeBenchDatabase(dir.path(), questions);
        QDir::setCurrent(dir.path());
        Modules::Reset();
        TApplication app;
        app.CreateForm(frmMain);
        app.CreateForm(DM);
        const double clearing = TimeMs(1, [] { frmMain->FormActivate(); });
        frmMain->rb2->setText(QStringLiteral("Вариант Б"));
        const int accepts = questions > 1000 ? 10 : 100;
        const double accept = TimeMs(accepts, [] {
            frmMain->rb2->setChecked(true);
            frmMain->btn1Click();
        });
        const double next = TimeMs(100, [] { frmMain->btn7Click(); });
        const double result = TimeMs(1, [] { frmMain->btn3Click(); });
        out << questions << '\t' << QString::number(clearing, 'f', 1) << '\t'
            << QString::number(accept, 'f', 2) << '\t' << QString::number(next, 'f', 3) << '\t'
            << QString::number(result, 'f', 1) << '\n';
        out.flush();
    }
    return 0;
}
