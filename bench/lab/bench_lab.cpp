// Lab mode on a real PostgreSQL server (a durable cluster started in a temporary folder):
//  1. attempts per second into one server from 30 simulated workstations, both the server alone
//     (30 connections calling the record function) and the whole path (30 senders, each with its
//     own journal that it reads and marks);
//  2. the time a result press takes in lab mode with the server up, down and slow (the table
//     locked by another session, so every store waits out the statement time-out), next to the
//     press without lab mode.
//  3. `bench_lab teacher`: the teacher's `journal --server` over 3,000 attempts of ten questions
//     and two forged ones of 96 and 192 MB: its time and the peak memory of the whole run.
// Run offscreen:  QT_QPA_PLATFORM=offscreen bench_lab [attempts_per_workstation | teacher]
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Application.h"
#include "BenchData.h"
#include "DBLookupComboBox.h"
#include "Journal.h"
#include "JournalOutbox.h"
#include "LabMode.h"
#include "Modules.h"
#include "PgTestServer.h"
#include "Results.h"
#include "ServerSchema.h"
#include "ServerSession.h"
#include "TDM.h"
#include "TfrmMain.h"
#include "Tool.h"

namespace {

constexpr int kWorkstations = 30;

// Every third answer (q = 0, 3, 6, 9) is wrong, so each attempt has correctCount 6 and scoreText
// "60". n only changes the start time, the computer and the name.
journal::Attempt MakeAttempt(int n) {
    journal::Attempt attempt;
    attempt.id = QUuid::createUuid();
    attempt.started = QDateTime::currentDateTime().addSecs(-900 - n);
    attempt.finished = QDateTime::currentDateTime();
    // n % 30 spreads the attempts over the computers lab-pc-0 to lab-pc-29.
    attempt.computer = QStringLiteral("lab-pc-%1").arg(n % kWorkstations);
    attempt.login = QStringLiteral("student");
    attempt.fullName = QStringLiteral("Ученик Номер %1").arg(n);
    attempt.group = QStringLiteral("ПКС-21");
    for (int q = 0; q < 10; ++q) {
        attempt.answers.push_back(
            {QStringLiteral("Заголовок вопроса %1").arg(q),
             QStringLiteral("Текст вопроса номер %1 о чём-то важном").arg(q),
             {QStringLiteral("Вариант А"), QStringLiteral("Вариант Б"), QStringLiteral("Вариант В"),
              QStringLiteral("Вариант Г")},
             QStringLiteral("Вариант Б"),
             q % 3 ? QStringLiteral("Вариант Б") : QStringLiteral("Вариант Г"),
             q % 3 ? 1 : 0});
        attempt.correctCount += q % 3 ? 1 : 0;
    }
    attempt.questionCount = 10;
    attempt.scoreText = QString::number(attempt.correctCount * 10);
    attempt.revision = 1;
    return attempt;
}

// Typed one key event per character, as a student types.
void Type(QWidget* widget, const QString& text) {
    // Each character is sent as a press and a release straight to the widget, so the text goes
    // through the widget's own key handling and not through setText.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(widget, &release);
    }
}

QString Fixed(double value, int decimals = 1) {
    return QString::number(value, 'f', decimals);
}

// 30 connections, each storing its share of attempts as fast as the server takes them.
double ServerOnly(const PgTestServer& server, const QString& workstation, int perStation) {
    // The bodies are serialized before the timer starts, so the rate counts only the stores.
    // Station s gets attempts s*perStation through s*perStation+perStation-1.
    std::vector<std::vector<QByteArray>> bodies(kWorkstations);
    for (int s = 0; s < kWorkstations; ++s)
        for (int i = 0; i < perStation; ++i)
            bodies[s].push_back(QJsonDocument(journal::toJson(MakeAttempt(s * perStation + i)))
                                    .toJson(QJsonDocument::Compact));
    // All threads update this counter, which is why it is atomic. A single failed store turns the
    // whole result into -1.
    std::atomic<int> failed = 0;
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int s = 0; s < kWorkstations; ++s)
        threads.emplace_back([&, s] {
            // Each thread opens its own connection, so the 30 stations store in parallel.
            const PgConn connection = PgTestServer::connect(workstation);
            for (const QByteArray& body : bodies[s]) {
                try {
                    ExecuteOrThrow(connection.get(), labserver::kRecordAttemptSql, {body, "1"});
                } catch (const ServerError&) {
                    ++failed;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    (void)server;
    // This is attempts per second over all stations. For example, 30 × 50 = 1500 stored in 3 s
    // gives 500.
    return failed ? -1 : kWorkstations * perStation / seconds;
}

// 30 senders over 30 journals holding their attempts unsent: all woken at once.
double WholePath(const QString& workstation, int perStation) {
    // Each workstation gets its own folder holding one journal of perStation attempts. Every
    // attempt has a fresh id, so no two files share one.
    QTemporaryDir dir;
    std::vector<QString> files;
    for (int s = 0; s < kWorkstations; ++s) {
        QDir().mkpath(dir.filePath(QString::number(s)));
        files.push_back(dir.filePath(QString::number(s) + QLatin1Char('/') + journal::kFileName));
        // pc is destroyed at the end of each iteration, which closes the file before any sender
        // opens it.
        journal::Journal pc(files.back(), journal::Journal::Mode::Write);
        for (int i = 0; i < perStation; ++i)
            pc.record(MakeAttempt(i));
    }
    std::vector<std::unique_ptr<LabSender>> senders;
    int sent = 0, finished = 0;
    for (const QString& file : files) {
        // Each sender gets the same settings line and an outbox factory for its own journal file.
        senders.push_back(std::make_unique<LabSender>(workstation, JournalOutbox(file)));
        QObject::connect(senders.back().get(), &LabSender::RoundFinished,
                         [&](int count, int, const QString&) {
                             sent += count;
                             ++finished;
                         });
    }
    QElapsedTimer timer;
    timer.start();
    // The timer starts before the first Wake, so the measured time covers all 30 senders from the
    // moment they are woken.
    for (auto& sender : senders)
        sender->Wake();
    // Events are processed in slices of up to 100 ms until 30 rounds have reported.
    while (finished < kWorkstations)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The result is -1 unless the rounds report exactly every attempt, for example 1500 for 30 ×
    // 50.
    return sent == kWorkstations * perStation ? sent / seconds : -1;
}

struct PressTimes {
    double median = 0, max = 0;
};

// A test run in the main window; then `presses` result presses, each timed.
PressTimes Presses(const QString& conninfo, int presses) {
    QTemporaryDir dir;
    MakeBenchDatabase(dir.path(), 10);
    QDir::setCurrent(dir.path());
    // This clears any window left by an earlier call before new forms are created.
    Modules::Reset();
    TApplication app;
    app.CreateForm(frmMain);
    app.CreateForm(DM);
    ConnectResults(frmMain);
    if (!conninfo.isEmpty())
        StartLabMode(frmMain,
                     LabSettingsLookup{LabSettings{QStringLiteral("bench"), conninfo}, {}});
    frmMain->show();
    Type(frmMain->edt2, QStringLiteral("Иванов Иван"));
    Type(frmMain->dblkcbb1, QStringLiteral("П"));
    frmMain->btn2Click();
    // The first press is left out of the timings.
    frmMain->btn3Click();  // the first press also creates the journal file
    QCoreApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < presses; ++i) {
        QElapsedTimer timer;
        timer.start();
        frmMain->btn3Click();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Events queued by each press run after its timer has been read, outside the measurement.
        QCoreApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    // After sorting, index size/2 is the median (index 15 for 30 presses) and back() is the
    // slowest press.
    PressTimes result{times[times.size() / 2], times.back()};
    Modules::Reset();  // the window and its sender go
    return result;
}

}  // namespace

// Loads the server with 3,000 ten-question attempts and two attempts whose full_name is 96 and 192
// MiB of 'x'. It then times `journal --server` writing an xlsx and prints the status and peak
// memory.
int Teacher(QTextStream& out) {
    PgTestServer server;
    if (!server.running()) {
        out << "no server: " << server.error() << '\n';
        return 1;
    }
    const PgConn admin = PgTestServer::connect(server.superuserConninfo());
    labserver::InitServer(admin.get(), false);
    // %1 is the SQL expression for full_name and %2 is the row count. Each row gets a random uuid
    // and a jsonb body of ten answers, each giving 'В' against the correct 'Б' with score 0.
    const QString insert = QStringLiteral(
        "INSERT INTO orlivant.attempts (id, revision, started, computer, full_name, group_name, "
        "body, received, sent_by) SELECT id, 1, now(), 'pc', 'x', 'ПКС-21', body, now(), "
        "'postgres' FROM (SELECT id, jsonb_build_object('id', id::text, 'started', "
        "'2026-03-05T09:00:00+03:00', 'computer', 'pc', 'group', 'ПКС-21', 'full_name', %1, "
        "'answers', (SELECT jsonb_agg(jsonb_build_object('heading', 'Вопрос ' || q, 'question', "
        "'Текст вопроса номер ' || q, 'options', jsonb_build_array('А', 'Б', 'В', 'Г'), "
        "'correct', 'Б', 'given', 'В', 'score', 0)) FROM generate_series(1, 10) AS q)) AS body "
        "FROM (SELECT gen_random_uuid() AS id, i FROM generate_series(1, %2) AS i) AS ids) AS r");
    // The three inserts run in order, and the first error ends with status 1.
    for (const QString& sql : {insert.arg(QStringLiteral("'Ученик ' || i")).arg(3000),
                               insert.arg(QStringLiteral("repeat('x', 96 * 1024 * 1024)")).arg(1),
                               insert.arg(QStringLiteral("repeat('x', 192 * 1024 * 1024)")).arg(1)})
        if (const QString error = server.exec(sql); !error.isEmpty()) {
            out << error << '\n';
            return 1;
        }
    QTemporaryDir dir;
    QString text;
    QTextStream sink(&text);
    QElapsedTimer timer;
    timer.start();
    const int status = RunTool({QStringLiteral("journal"), QStringLiteral("--server"),
                                server.superuserConninfo(), QStringLiteral("-o"),
                                dir.filePath(QStringLiteral("class.xlsx"))},
                               sink, sink);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    sink.flush();
    rusage usage{};
    // RunTool runs inside this process, so RUSAGE_SELF's peak includes the command together with
    // everything that came before it.
    getrusage(RUSAGE_SELF, &usage);
    out << "journal --server over 3,000 attempts and two forged of 96 and 192 MB: "
        << Fixed(seconds, 2) << " s, status " << status << ", peak RSS of the whole run "
        << usage.ru_maxrss / 1024 << " MiB\n"
        << text;
    return 0;
}

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QTextStream out(stdout);
    if (argc > 1 && qstrcmp(argv[1], "teacher") == 0)
        return Teacher(out);
    // A non-numeric argument gives 0 from atoi, which is raised to 1 attempt per workstation.
    const int perStation = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

    PgTestServer server(PgTestServer::Options{true});
    if (!server.running()) {
        out << "no server: " << server.error() << '\n';
        return 1;
    }
    const PgConn admin = PgTestServer::connect(server.superuserConninfo());
    // The settings line returned here serves as the connection string for the direct connections,
    // the senders and lab mode.
    const QString workstation = labserver::InitServer(admin.get(), false).settingsLine;

    out << "workstations\tattempts\tserver_only_per_s\twhole_path_per_s\n";
    out.flush();
    const double serverOnly = ServerOnly(server, workstation, perStation);
    const double wholePath = WholePath(workstation, perStation);
    out << kWorkstations << '\t' << kWorkstations * perStation << '\t' << Fixed(serverOnly) << '\t'
        << Fixed(wholePath) << '\n';
    // The table holds the attempts from both runs, 2 × 30 × perStation in all.
    out << "table size after both runs: "
        << server.scalar("SELECT pg_size_pretty(pg_total_relation_size('orlivant.attempts'))")
        << " for " << server.scalar("SELECT count(*) FROM orlivant.attempts") << " attempts\n";

    {
        // The teacher's command over every attempt on the server.
        QTemporaryDir dir;
        QString text;
        QTextStream sink(&text);
        QElapsedTimer timer;
        timer.start();
        const int status = RunTool(
            {QStringLiteral("journal"), QStringLiteral("--server"), server.superuserConninfo(),
             QStringLiteral("-o"), dir.filePath(QStringLiteral("class.xlsx"))},
            sink, sink);
        out << "journal --server over " << server.scalar("SELECT count(*) FROM orlivant.attempts")
            << " attempts: " << Fixed(double(timer.nsecsElapsed()) / 1e9, 2) << " s (status "
            << status << ", " << QFileInfo(dir.filePath(QStringLiteral("class.xlsx"))).size() / 1024
            << " KB)\n";
    }

    out << "\nserver\tpress_median_ms\tpress_max_ms\n";
    out.flush();
    const int presses = 30;
    // Each row is flushed at once, so it appears as soon as its presses are measured.
    const auto row = [&](const char* name, const PressTimes& times) {
        out << name << '\t' << Fixed(times.median, 2) << '\t' << Fixed(times.max, 2) << '\n';
        out.flush();
    };
    // The server is stopped only after the up and locked rows, because both of those need it
    // running.
    row("no lab mode", Presses(QString(), presses));
    row("up", Presses(workstation, presses));
    {
        const PgConn locker = PgTestServer::connect(server.superuserConninfo());
        // The transaction stays open until ROLLBACK, so every timed press in between meets the
        // table lock.
        PgResult(pq::PQexec(locker.get(), "BEGIN; LOCK TABLE orlivant.attempts"));
        row("slow (locked)", Presses(workstation, presses));
        PgResult(pq::PQexec(locker.get(), "ROLLBACK"));
    }
    // Presses after this point find no server to reach.
    server.stop();
    row("down", Presses(workstation, presses));
    return 0;
}
