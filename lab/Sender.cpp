#include "Sender.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "ServerSchema.h"
#include "ServerSession.h"

struct LabSender::Shared {
    QString conninfo;
    OutboxFactory outbox;
    SenderOptions options;
    StopSignal stopping;  // raised once the sender is stopping: every wait on the network ends

    std::mutex mutex;
    std::condition_variable changed;
    bool wake = false;
    bool stop = false;
    bool done = false;
    LabSender* owner = nullptr;  // null once the sender object is going away
};

namespace {

struct Round {
    int sent = 0;
    int left = 0;
    QString error;
};

// One pass over the outbox: connects when needed, sends every attempt oldest first, marks each
// sent after the server's commit. A connection that failed is dropped, to be made again next
// round.
Round SendRound(PgConn& connection, const QString& conninfo, const OutboxFactory& makeOutbox,
                const SenderOptions& options, const StopSignal* stop) {
    Round round;
    try {
        std::unique_ptr<Outbox> outbox = makeOutbox();
        if (!outbox)
            return round;
        const std::vector<OutgoingAttempt> attempts = outbox->Unsent();
        round.left = int(attempts.size());
        if (attempts.empty())
            return round;
        if (connection && pq::PQstatus(connection.get()) != CONNECTION_OK)
            connection.reset();
        if (!connection) {
            QString error;
            connection =
                ConnectToServer(conninfo, options.limits, options.applicationName, stop, &error);
            if (!connection) {
                round.error = QStringLiteral("нет соединения с сервером (%1): %2")
                                  .arg(DescribeConnection(conninfo), error);
                return round;
            }
        }
        // The server ends a statement after the limit; the client waits a little longer, for a
        // server (or something posing as one) that never answers at all.
        const auto wait = options.limits.statement + std::chrono::seconds(1);
        for (const OutgoingAttempt& attempt : attempts) {
            if (stop->Raised())
                break;
            QString error;
            const PgResult result = ExecuteOnServer(
                connection.get(), labserver::kRecordAttemptSql,
                {attempt.json, QByteArray::number(attempt.revision)}, wait, stop, &error);
            const bool stored = result && pq::PQresultStatus(result.get()) == PGRES_TUPLES_OK;
            if (stored) {
                outbox->MarkSent(attempt.id, attempt.revision);
                ++round.sent;
                --round.left;
                continue;
            }
            round.error = QStringLiteral("сервер не принял попытку %1: %2")
                              .arg(attempt.id.toString(QUuid::WithoutBraces), error);
            // A refused attempt does not hold back the others; a lost connection ends the round.
            if (!result || pq::PQstatus(connection.get()) != CONNECTION_OK) {
                connection.reset();
                break;
            }
        }
    } catch (const std::exception& error) {
        round.error = QStringLiteral("журнал попыток: %1").arg(QString::fromUtf8(error.what()));
    }
    return round;
}

void Work(const std::shared_ptr<LabSender::Shared>& shared) {
    PgConn connection;
    bool failed = false;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        const auto asked = [&] { return shared->wake || shared->stop; };
        if (failed && shared->options.retry.count() > 0)
            shared->changed.wait_for(lock, shared->options.retry, asked);
        else
            shared->changed.wait(lock, asked);
        if (shared->stop)
            break;
        shared->wake = false;
        lock.unlock();
        const Round round = SendRound(connection, shared->conninfo, shared->outbox, shared->options,
                                      &shared->stopping);
        lock.lock();
        failed = !round.error.isEmpty();
        if (LabSender* owner = shared->owner) {
            QMetaObject::invokeMethod(
                owner,
                [owner, round] { emit owner->RoundFinished(round.sent, round.left, round.error); },
                Qt::QueuedConnection);
        }
    }
    lock.unlock();
    connection.reset();
    lock.lock();
    shared->done = true;
    shared->changed.notify_all();
}

}  // namespace

LabSender::LabSender(QString conninfo, OutboxFactory outbox, SenderOptions options, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()) {
    m_shared->conninfo = std::move(conninfo);
    m_shared->outbox = std::move(outbox);
    m_shared->options = std::move(options);
    m_shared->owner = this;
    m_thread = std::thread(Work, m_shared);
}

LabSender::~LabSender() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->stop = true;
    m_shared->owner = nullptr;
    m_shared->stopping.Raise();
    m_shared->changed.notify_all();
    const bool done = m_shared->changed.wait_for(lock, m_shared->options.stopWait,
                                                 [&] { return m_shared->done; });
    lock.unlock();
    if (done)
        m_thread.join();
    else
        m_thread.detach();  // still in a name lookup or the journal: it ends with the process
}

void LabSender::Wake() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->wake = true;
    m_shared->changed.notify_all();
}
