// Builds the report of a test database of N questions through the spreadsheet server, with the
// desktop opener replaced, and prints the time of each build, the file's size and the peak
// memory of the process. One size per run, so that the peak belongs to that size:
//   bench_report <questions> [repeats] [--keep]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Opener.h"
#include "Report.h"
#include "Schema.h"
#include "TDM.h"

namespace {
// The peak is read from getrusage, which on Linux gives kilobytes. The figure never falls, so a
// reading after the builds covers the highest of them.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Replaces every row of Main with `count` generated questions inside one transaction. It is true
// only when the prepare, every insert and the commit all succeed.
bool FillQuestions(const QString& path, int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    // This empties whatever CreateDatabase left in Main and opens a transaction, so all the
    // inserts share one commit.
    sqlite3_exec(db, "DELETE FROM \"Main\"; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO \"Main\" (\"Код\", \"Заголовок\", \"Вопрос\", \"Правильный_ответ\", "
        "\"Ответ_учащегося\", \"Балл\") VALUES (?, ?, ?, ?, ?, ?)",
        -1, &insert, nullptr);
    bool ok = insert != nullptr;
    for (int i = 1; ok && i <= count; ++i) {
        const QByteArray heading = QStringLiteral("Вопрос %1. Раздел").arg(i).toUtf8();
        const QByteArray question =
            QStringLiteral("Какое из утверждений о предмете номер %1 верно? Выберите один вариант.")
                .arg(i)
                .toUtf8();
        // The option number cycles from 1 to 4, so question 7 gets 4 and question 8 gets 1. The
        // same text fills both answer columns.
        const QByteArray answer = QStringLiteral("Вариант %1").arg(i % 4 + 1).toUtf8();
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, heading.constData(), int(heading.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, question.constData(), int(question.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, answer.constData(), int(answer.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, answer.constData(), int(answer.size()), SQLITE_TRANSIENT);
        // The score alternates: odd questions get 1 and even ones get 0.
        sqlite3_bind_int(insert, 6, i % 2);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        // The reset lets the one prepared statement take the next row. SQLITE_TRANSIENT made
        // SQLite copy the bound text, so the byte arrays may end with the loop body.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // COMMIT is sent only if every row went in. Otherwise the connection closes with the
    // transaction uncommitted.
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Without arguments the run uses 10 questions and 5 builds, and repeats is at least 1 so the
    // median index is valid. Passing --keep as the second argument makes toInt give 0, so one
    // build runs.
    const int count = args.value(1, QStringLiteral("10")).toInt();
    const int repeats = std::max(1, args.value(2, QStringLiteral("5")).toInt());
    const bool keep = args.contains(QStringLiteral("--keep"));

    QTemporaryDir work;
    const QString database = QDir(work.path()).filePath(QString::fromLatin1(kDatabaseFileName));
    CreateDatabase(database, true);
    if (!FillQuestions(database, count)) {
        std::fprintf(stderr, "cannot fill the database\n");
        return 1;
    }
    // The data module is created only once the temporary folder is current. The record count check
    // confirms that it sees the rows just inserted.
    QDir::setCurrent(work.path());
    TDM dm;
    dm.Loaded();
    if (!dm.tblMain->Active() || dm.tblMain->RecordCount() != count) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    // This is taken after loading, so the later reading shows what building reports added on top
    // of it.
    const long before = PeakKiB();

    // Its `opened` list supplies the size that is printed and the files removed at the end.
    OpenerInterceptor opener;
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        BuildReport(dm.tblMain,
                    {[] { return QStringLiteral("Иванов Иван Иванович"); },
                     [] { return QStringLiteral("ИС-21"); }, [] { return QStringLiteral("50"); }});
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // After sorting, the median is times[size / 2]: with 5 builds that is the third fastest, and
    // with an even count it is the upper middle value.
    std::sort(times.begin(), times.end());
    const qint64 size = QFileInfo(opener.opened.back()).size();
    std::printf(
        "questions %d, %d builds: median %.1f ms, min %.1f ms, max %.1f ms; file %lld bytes\n",
        count, repeats, times[times.size() / 2], times.front(), times.back(), size);
    std::printf("peak memory: %ld KiB before the reports, %ld KiB after\n", before, PeakKiB());
    for (const QString& path : opener.opened) {
        if (keep)
            std::printf("kept %s\n", qPrintable(path));
        else
            QFile::remove(path);
    }
    return 0;
}
