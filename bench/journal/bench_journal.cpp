// What the journal costs. Run by hand, offscreen:
//   QT_QPA_PLATFORM=offscreen bench_journal
// 1. The result press at 10 and 10,000 questions: grading alone, and what recording the attempt
//    adds (collecting it from the window, opening the journal, one durable transaction), the
//    first press (which creates the file) and later ones (which update the attempt).
// 2. `orlivant-db journal` over 100 journal files of 30 attempts each: time and peak memory.
// 3. `bench_journal large [ATTEMPTS]`: the result press beside a journal of 50,000 attempts of ten
//    questions (about 7 KB each), cold: before every press the journal's pages are dropped from
//    the page cache (posix_fadvise), while a sender thread reads the unsent attempts and marks
//    them sent, round after round, as the lab's sender does. Beside it, for comparison, what each
//    opening and each sender's round read before: the whole-file check and every answer row.
// 4. `bench_journal titles`: `orlivant-db journal` over one attempt of 500, 2,000 and 8,000
//    questions under one heading (each column gets a numbered title).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sqlite3.h>

#include "Application.h"
#include "BenchProgram.h"
#include "Journal.h"
#include "JournalOutbox.h"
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
// Drops the file's pages from the page cache: the next read comes from the disk.
void DropFromCache(const QString& file) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        qFatal("%s: %s", sql, error);
    }
}

// Fills an empty journal with `count` attempts of ten questions, all sent but the last five.
void FillJournal(const QString& file, int count) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    Exec(db, "PRAGMA synchronous = OFF; BEGIN");
    const QByteArray attempts =
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO attempts (id, started, started_ms, finished, computer, login, full_name, "
            "group_name, score_text, question_count, correct_count, revision, sent_revision) "
            "SELECT printf('%08x-0000-4000-8000-%012x', i, i), '2026-03-02T09:15:07+03:00', "
            "1772432107000 + i * 1000, '2026-03-02T09:25:07+03:00', 'lab-' || (i % 30), "
            "'student', 'Ученик Номер ' || i, 'ПКС-' || (i % 7), '70', 10, 7, 1, "
            "CASE WHEN i > %1 - 5 THEN NULL ELSE 1 END FROM n")
            .arg(count)
            .toUtf8();
    Exec(db, attempts.constData());
    Exec(db,
         "WITH RECURSIVE q(p) AS (SELECT 1 UNION ALL SELECT p + 1 FROM q WHERE p < 10) "
         "INSERT INTO answers (attempt_id, position, heading, question, option_1, option_2, "
         "option_3, option_4, correct, given, score) SELECT a.id, q.p, 'Вопрос ' || q.p, "
         "'Текст вопроса номер ' || q.p || ': какой из вариантов ниже верно описывает то, о чём "
         "шла речь на занятии, и почему остальные неверны? ' || a.rowid, 'Вариант ответа А', "
         "'Вариант ответа Б', 'Вариант ответа В', 'Вариант ответа Г', 'Вариант ответа Б', "
         "CASE WHEN (a.rowid + q.p) % 3 THEN 'Вариант ответа Б' ELSE 'Вариант ответа В' END, "
         "(a.rowid + q.p) % 3 != 0 FROM attempts a, q");
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs `sql` on the file from a cold cache; returns the milliseconds.
double ColdQueryMs(const QString& file, const char* sql) {
    DropFromCache(file);
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    qint64 bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(stmt); ++c)
            bytes += sqlite3_column_bytes(stmt, c);
    sqlite3_finalize(stmt);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_close(db);
    return bytes >= 0 ? ms : 0;
}

void LargeJournal(QTextStream& out, int count) {
    const BenchProgram program(10);
    frmMain->FormActivate();
    frmMain->edt2->setText(QStringLiteral("Иванов Иван"));
    frmMain->btn3Click();
    const QString file = journal::fileBeside(DM->con1->FileName);
    { journal::Journal made(file, journal::Journal::Mode::Write); }
    QElapsedTimer timer;
    timer.start();
    FillJournal(file, count);
    out << "journal of " << count << " attempts: " << QFileInfo(file).size() / (1024 * 1024)
        << " MiB, made in " << timer.elapsed() / 1000 << " s\n";
    out.flush();

    // What each opening and each sender's round read before, cold.
    out << "cold, before: whole-file check (every opening) "
        << QString::number(ColdQueryMs(file, "PRAGMA quick_check(1)"), 'f', 0)
        << " ms; unsent read of every answer row (every sender's round) "
        << QString::number(
               ColdQueryMs(file, "SELECT attempt_id, position, heading, question, option_1, "
                                 "option_2, option_3, option_4, correct, given, score FROM "
                                 "answers ORDER BY attempt_id, position"),
               'f', 0)
        << " ms\n";
    out.flush();

    // The sender: its first round (the file's check, and the unsent index added), then rounds
    // until the end, each opening the journal anew as the lab's sender does.
    const OutboxFactory outbox = JournalOutbox(file);
    DropFromCache(file);
    timer.restart();
    {
        const auto first = outbox();
        for (const OutgoingAttempt& attempt : first->Unsent())
            first->MarkSent(attempt.id, attempt.revision);
    }
    out << "sender's first round, cold (the check of the whole file, the unsent index added): "
        << timer.elapsed() << " ms\n";
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0}, marked{0};
    std::vector<double> roundMs;
    std::thread sender([&] {
        while (!stop) {
            QElapsedTimer round;
            round.start();
            const auto box = outbox();
            for (const OutgoingAttempt& attempt : box->Unsent()) {
                box->MarkSent(attempt.id, attempt.revision);
                ++marked;
            }
            roundMs.push_back(double(round.nsecsElapsed()) / 1e6);
            ++rounds;
        }
    });
    std::vector<double> presses;
    for (int i = 0; i < 20; ++i) {
        const TestRun run{QUuid::createUuid(), QDateTime::currentDateTime()};
        DropFromCache(file);
        presses.push_back(TimeMs(1, [&] { RecordAttempt(run); }));
        QThread::msleep(100);
    }
    stop = true;
    sender.join();
    out << "result press, cold, sender running (20 presses): median "
        << QString::number(Median(presses), 'f', 1) << " ms, max "
        << QString::number(*std::max_element(presses.begin(), presses.end()), 'f', 1)
        << " ms; sender: " << rounds << " rounds (median "
        << QString::number(Median(roundMs), 'f', 1) << " ms), " << marked << " marked sent\n";
}

void Titles(QTextStream& out) {
    for (int questions : {500, 2000, 8000}) {
        QTemporaryDir dir;
        const QString file = dir.filePath(journal::kFileName);
        journal::Attempt attempt;
        attempt.id = QUuid::createUuid();
        attempt.started = QDateTime::currentDateTime();
        for (int q = 0; q < questions; ++q) {
            journal::Answer answer;
            answer.heading = QStringLiteral("Одна тема");
            answer.question = QStringLiteral("Вопрос %1").arg(q);
            attempt.answers.push_back(answer);
        }
        journal::Journal(file, journal::Journal::Mode::Write).record(attempt);
        QString text;
        QTextStream sink(&text);
        int status = -1;
        const double ms = TimeMs(1, [&] {
            status = RunTool({QStringLiteral("journal"), file, QStringLiteral("-o"),
                              dir.filePath(QStringLiteral("итоги.xlsx"))},
                             sink, sink);
        });
        out << "journal, one attempt of " << questions << " questions under one heading: "
            << QString::number(ms, 'f', 0) << " ms, status " << status << '\n';
        out.flush();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QTextStream out(stdout);
    if (argc > 1 && qstrcmp(argv[1], "titles") == 0) {
        Titles(out);
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], "large") == 0) {
        LargeJournal(out, argc > 2 ? QByteArray(argv[2]).toInt() : 50000);
        return 0;
    }
    const bool commandOnly = argc > 1 && qstrcmp(argv[1], "journal") == 0;
    if (!commandOnly)
        ResultPress(out);
    Command(out);
    return 0;
}
