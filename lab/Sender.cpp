#include "Sender.h"


#include <QHash>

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

// What the sender has learnt about single attempts, kept from round to round while it lives.
struct Memory {
    // The server holds these at the revision sent, but the outbox could not mark them: id →
    // the outbox's revision. Marked at the next round, never sent again.
    QHash<QUuid, qint64> heldUnmarked;
    // The server refused these for what they are, or holds another revision: id → the
    // outbox's revision and why. Not sent again.
    QHash<QUuid, std::pair<qint64, QString>> refused;
};

bool StopAsked(const StopSignal* stop) {
    return stop && stop->Raised();
}

// The server's answer about one attempt.
struct Reply {
    enum Kind {
        Held,     // the server holds it at the revision sent
        Refused,  // the server answered, and does not hold it at that revision
        Lost,     // no answer: the connection failed, the time ran out, or the sender stops
    } kind = Lost;
    QString reason;
    bool final = false;  // refused for what the attempt is: sending it again changes nothing
};

Reply SendAttempt(PGconn* connection, const OutgoingAttempt& attempt,
                  std::chrono::milliseconds wait, const StopSignal* stop) {
    Reply reply;
    const PgResult result = ExecuteOnServer(
        connection, labserver::kRecordAttemptSql,
        {attempt.json, QByteArray::number(attempt.serverRevision)}, wait, stop, &reply.reason);
    if (!result || pq::PQstatus(connection) != CONNECTION_OK)
        return reply;
    reply.kind = Reply::Refused;
    if (pq::PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        // A data error (not an attempt, too big) is the attempt's; any other is the server's
        // state (a time-out, a missing right), which may pass.
        const QString state = PgSqlState(result.get());
        reply.final = state.startsWith(QLatin1String("22")) || state == QLatin1String("54000");
        return reply;
    }
    bool number = false;
    const qint64 held = pq::PQntuples(result.get()) == 1 && pq::PQnfields(result.get()) == 1 &&
                                !pq::PQgetisnull(result.get(), 0, 0)
                            ? QByteArray(pq::PQgetvalue(result.get(), 0, 0)).toLongLong(&number)
                            : 0;
    if (number && held == attempt.serverRevision) {
        reply.kind = Reply::Held;
    } else if (number && held > attempt.serverRevision) {
        reply.reason = QStringLiteral(
                           "сервер хранит другую, более позднюю запись этой попытки (%1; "
                           "отправлена %2)")
                           .arg(held)
                           .arg(attempt.serverRevision);
        reply.final = true;
    } else {
        reply.reason = QStringLiteral(
            "сервер не подтвердил, что хранит попытку (схема на сервере "
            "устарела? запустите orlivant-db server-init)");
    }
    return reply;
}

QString RefusedText(const OutgoingAttempt& attempt, const QString& reason) {
    return QStringLiteral("сервер не принял попытку %1: %2")
        .arg(attempt.id.toString(QUuid::WithoutBraces), reason);
}

// One pass over the outbox: connects when needed, sends every attempt oldest first, marks each
// sent once the server says it holds it. A connection made in an earlier round that turns out
// broken (the server restarted, or ended an idle session) is made again at once, once. A
// connection that failed is dropped, to be made again next round.
Round SendRound(PgConn& connection, const QString& conninfo, const OutboxFactory& makeOutbox,
                const SenderOptions& options, const StopSignal* stop, Memory& memory) {
    Round round;
    try {
        std::unique_ptr<Outbox> outbox = makeOutbox();
        if (!outbox)
            return round;
        const std::vector<OutgoingAttempt> attempts = outbox->Unsent();
        round.left = int(attempts.size());
        if (attempts.empty())
            return round;
        const auto markSent = [&](const OutgoingAttempt& attempt) {
            try {
                outbox->MarkSent(attempt.id, attempt.revision);
                memory.heldUnmarked.remove(attempt.id);
                ++round.sent;
                --round.left;
            } catch (const std::exception& error) {
                memory.heldUnmarked.insert(attempt.id, attempt.revision);
                round.error = QStringLiteral(
                                  "сервер хранит попытку %1, но журнал не отмечает "
                                  "её отправленной: %2")
                                  .arg(attempt.id.toString(QUuid::WithoutBraces),
                                       QString::fromUtf8(error.what()));
            }
        };
        bool reconnected = false;  // this round has made a connection
        const auto connect = [&] {
            QString error;
            connection =
                ConnectToServer(conninfo, options.limits, options.applicationName, stop, &error);
            reconnected = true;
            if (!connection)
                round.error = QStringLiteral("нет соединения с сервером (%1): %2")
                                  .arg(DescribeConnection(conninfo), error);
            return bool(connection);
        };
        // The server ends a statement after the role's limit; the client waits a little longer,
        // for a server (or something posing as one) that never answers at all.
        const auto wait = options.limits.statement + std::chrono::seconds(1);
        for (const OutgoingAttempt& attempt : attempts) {
            if (stop->Raised())
                break;
            if (memory.heldUnmarked.value(attempt.id, -1) == attempt.revision) {
                markSent(attempt);
                continue;
            }
            if (const auto known = memory.refused.constFind(attempt.id);
                known != memory.refused.constEnd() && known->first == attempt.revision) {
                round.error = RefusedText(attempt, known->second);
                continue;
            }
            if (connection && pq::PQstatus(connection.get()) != CONNECTION_OK)
                connection.reset();
            if (!connection && !connect())
                break;
            Reply reply = SendAttempt(connection.get(), attempt, wait, stop);
            if (reply.kind == Reply::Lost && !reconnected && !StopAsked(stop) &&
                pq::PQstatus(connection.get()) != CONNECTION_OK) {
                if (!connect())
                    break;
                reply = SendAttempt(connection.get(), attempt, wait, stop);
            }
            if (reply.kind == Reply::Held) {
                markSent(attempt);
                continue;
            }
            round.error = RefusedText(attempt, reply.reason);
            if (reply.kind == Reply::Lost) {
                // A lost connection ends the round.
                connection.reset();
                break;
            }
            // A refused attempt does not hold back the others; the teacher finds its reason
            // in the journal.
            if (reply.final)
                memory.refused.insert(attempt.id, {attempt.revision, reply.reason});
            try {
                outbox->NoteUnsent(attempt.id, attempt.revision, reply.reason);
            } catch (const std::exception&) {
                // The reason is in the round's error all the same.
            }
        }
    } catch (const std::exception& error) {
        round.error = QStringLiteral("журнал попыток: %1").arg(QString::fromUtf8(error.what()));
    }
    return round;
}

void Work(const std::shared_ptr<LabSender::Shared>& shared) {
    PgConn connection;
    Memory memory;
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
                                      &shared->stopping, memory);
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
