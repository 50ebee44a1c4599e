// The cost of one Post (one durable commit) and of one Refresh (the whole table re-read), on
// question tables of 10 and 10,000 rows.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include "BenchData.h"
#include "TDM.h"

// Each table size gets its own temporary folder and database. The open time spans constructing the
// module through Loaded.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << "rows\tpost_ms\trefresh_ms\topen_ms\n";
    for (int rows : {10, 10000}) {
        QTemporaryDir dir;
        MakeBenchDatabase(dir.path(), rows);
        QDir::setCurrent(dir.path());
        QElapsedTimer timer;
        timer.start();
        TDM dm;
        dm.Loaded();
        const double openMs = double(timer.nsecsElapsed()) / 1e6;
        Table* t = dm.tblMain;
        // Each post edits one field and moves to the next row, wrapping to First at the end. With
        // 10 rows, each row is posted 20 times.
        const int posts = 200;
        timer.restart();
        for (int i = 0; i < posts; ++i) {
            t->Edit();
            t->FieldByName(QStringLiteral("Ответ_учащегося")).SetText(QStringLiteral("Вариант Б"));
            t->Post();
            t->Next();
            if (t->Eof())
                t->First();
        }
        const double postMs = double(timer.nsecsElapsed()) / 1e6 / posts;
        // Refreshes re-read the whole table, so 10,000 rows get 20 of them and 10 rows get 200.
        // Each total is divided by its count to give a mean per operation.
        const int refreshes = rows > 1000 ? 20 : 200;
        timer.restart();
        for (int i = 0; i < refreshes; ++i)
            t->Refresh();
        const double refreshMs = double(timer.nsecsElapsed()) / 1e6 / refreshes;
        out << rows << '\t' << QString::number(postMs, 'f', 3) << '\t'
            << QString::number(refreshMs, 'f', 3) << '\t' << QString::number(openMs, 'f', 1)
            << '\n';
        out.flush();
    }
    return 0;
}
