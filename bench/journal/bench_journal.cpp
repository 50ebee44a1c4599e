// What the journal costs. Run by hand, offscreen:
//   QT_QPA_PLATFORM=offscreen bench_journal
// 1. The result press at 10 and 10,000 questions: grading alone, and what recording the attempt
//    adds (collecting it from the window, opening the journal, one durable transaction), the
//    first press (which creates the file) and later ones (which update the attempt).
// 2. `orlivant-db journal` over 100 journal files of 30 attempts each: time and peak memory.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <sqlite3.h>

#include "Application.h"
#include "BenchProgram.h"
#include "Journal.h"
#include "Modules.h"
#include "Results.h"
#include "TDM.h"
#include "TfrmMain.h"
#include "Tool.h"

namespace {
template <class F>
double TimeMs(int repeats, F&& f) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i)
        f();
    return double(timer.nsecsElapsed()) / 1e6 / repeats;
}

void ResultPress(QTextStream& out) {
    out << "questions\tresult_ms\tcollect_ms\tfirst_record_ms\trecord_ms\tjournal_kb\n";
    for (int questions : {10, 10000}) {
        const BenchProgram program(questions);
        frmMain->FormActivate();
        frmMain->edt2->setText(QStringLiteral("Иванов Иван"));
        const TestRun run{QUuid::createUuid(), QDateTime::currentDateTime()};
        const int repeats = questions > 1000 ? 3 : 50;
        // The result press as it was, with nothing recorded (at 10,000 questions it writes
        // every row durably, so once is enough).
        const double result = TimeMs(questions > 1000 ? 1 : repeats, [] { frmMain->btn3Click(); });
        const double collect = TimeMs(repeats, [&] { CollectAttempt(run); });
        const double first = TimeMs(1, [&] { RecordAttempt(run); });
        const double record = TimeMs(repeats, [&] { RecordAttempt(run); });
        const qint64 size = QFileInfo(journal::fileBeside(DM->con1->FileName)).size();
        out << questions << '\t' << QString::number(result, 'f', 2) << '\t'
            << QString::number(collect, 'f', 2) << '\t' << QString::number(first, 'f', 2) << '\t'
            << QString::number(record, 'f', 2) << '\t' << size / 1024 << '\n';
        out.flush();
    }
}

// 100 journals of 30 attempts of ten questions: one made through the journal, the others copies
// of it with new ids.
void MakeJournals(const QString& folder) {
    const QString first = QDir(folder).filePath(QStringLiteral("pc000.sqlite"));
    {
        journal::Journal j(first, journal::Journal::Mode::Write);
        for (int a = 0; a < 30; ++a) {
            journal::Attempt attempt;
            attempt.id = QUuid::createUuid();
            attempt.started = QDateTime::currentDateTime().addSecs(a * 60);
            attempt.finished = attempt.started.addSecs(600);
            attempt.computer = QStringLiteral("pc");
            attempt.fullName = QStringLiteral("Ученик %1").arg(a);
            attempt.group = QStringLiteral("ПКС-%1").arg(a % 3);
            for (int q = 0; q < 10; ++q) {
                journal::Answer answer;
                answer.heading = QStringLiteral("Вопрос %1").arg(q + 1);
                answer.question = QStringLiteral("Текст вопроса номер %1").arg(q + 1);
                answer.options = {QStringLiteral("А"), QStringLiteral("Б"), QStringLiteral("В"),
                                  QStringLiteral("Г")};
                answer.correct = QStringLiteral("Б");
                answer.given = (a + q) % 3 ? QStringLiteral("Б") : QStringLiteral("В");
                answer.score = answer.given == answer.correct;
                attempt.correctCount += answer.score;
                attempt.answers.push_back(answer);
            }
            attempt.questionCount = 10;
            attempt.scoreText = QString::number(attempt.correctCount * 10);
            j.record(attempt);
        }
    }
    for (int f = 1; f < 100; ++f) {
        const QString copy =
            QDir(folder).filePath(QStringLiteral("pc%1.sqlite").arg(f, 3, 10, QLatin1Char('0')));
        QFile::copy(first, copy);
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(copy).constData(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        std::vector<QString> ids;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM attempts", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW)
            ids.push_back(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))));
        sqlite3_finalize(select);
        for (const QString& id : ids) {
            const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QByteArray sql =
                QStringLiteral(
                    "UPDATE answers SET attempt_id = '%1' WHERE attempt_id = '%2'; "
                    "UPDATE attempts SET id = '%1' WHERE id = '%2';")
                    .arg(fresh, id)
                    .toUtf8();
            sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

void Command(QTextStream& out) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    QDir().mkpath(folder);
    MakeJournals(folder);
    QString text;
    QTextStream sink(&text);
    int status = -1;
    const double ms = TimeMs(1, [&] {
        status = RunTool({QStringLiteral("journal"), folder, QStringLiteral("-o"),
                          dir.filePath(QStringLiteral("итоги.xlsx"))},
                         sink, sink);
    });
    sink.flush();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    out << "journal over 100 files x 30 attempts: " << QString::number(ms, 'f', 0) << " ms, status "
        << status << ", peak RSS of the whole run " << usage.ru_maxrss / 1024 << " MiB, xlsx "
        << QFileInfo(dir.filePath(QStringLiteral("итоги.xlsx"))).size() / 1024 << " KiB\n"
        << text;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QTextStream out(stdout);
    const bool commandOnly = argc > 1 && qstrcmp(argv[1], "journal") == 0;
    if (!commandOnly)
        ResultPress(out);
    Command(out);
    return 0;
}
