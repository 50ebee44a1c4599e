#include "ServerSession.h"

#include <poll.h>

#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

enum class Wait { Ready, TimedOut, Cancelled, Failed };

// Waits until the socket is ready for `events`, the deadline passes or `cancelFd` is readable.
Wait WaitForSocket(int socket, short events, Clock::time_point deadline, int cancelFd) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Wait::TimedOut;
        pollfd fds[2] = {{socket, events, 0}, {cancelFd, POLLIN, 0}};
        const int ready =
            poll(fds, cancelFd >= 0 ? 2 : 1, int(std::min<qint64>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        if (cancelFd >= 0 && (fds[1].revents & POLLIN))
            return Wait::Cancelled;
        if (fds[0].revents)
            return Wait::Ready;
    }
}

QString TimeOutText(std::chrono::milliseconds limit) {
    return QStringLiteral("сервер не ответил за %1 с").arg(double(limit.count()) / 1000.0);
}

const QString kCancelled = QStringLiteral("прервано: программа закрывается");

}  // namespace

PgConn ConnectToServer(const QString& conninfo, const ServerLimits& limits,
                       const QString& applicationName, int cancelFd, QString* error) {
    const ConnectParams params = MakeConnectParams(conninfo, limits, applicationName);
    const auto keywords = params.keywordPointers();
    const auto values = params.valuePointers();
    PgConn connection(pq::PQconnectStartParams(keywords.data(), values.data(), 1));
    if (!connection || pq::PQstatus(connection.get()) == CONNECTION_BAD) {
        *error = WithoutSecrets(PgErrorText(connection.get()), conninfo);
        return nullptr;
    }
    const auto deadline = Clock::now() + limits.connect;
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    for (;;) {
        if (state == PGRES_POLLING_OK)
            return connection;
        if (state == PGRES_POLLING_FAILED) {
            *error = WithoutSecrets(PgErrorText(connection.get()), conninfo);
            return nullptr;
        }
        const Wait wait =
            WaitForSocket(pq::PQsocket(connection.get()),
                          state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, cancelFd);
        if (wait == Wait::TimedOut) {
            *error = TimeOutText(limits.connect);
            return nullptr;
        }
        if (wait == Wait::Cancelled) {
            *error = kCancelled;
            return nullptr;
        }
        if (wait == Wait::Failed) {
            *error = QStringLiteral("ошибка ожидания сокета");
            return nullptr;
        }
        state = pq::PQconnectPoll(connection.get());
    }
}

PgResult ExecuteOnServer(PGconn* connection, const QByteArray& sql,
                         const std::vector<QByteArray>& params, std::chrono::milliseconds limit,
                         int cancelFd, QString* error) {
    std::vector<const char*> values;
    for (const QByteArray& param : params)
        values.push_back(param.constData());
    if (pq::PQsetnonblocking(connection, 1) != 0 ||
        !pq::PQsendQueryParams(connection, sql.constData(), int(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0)) {
        *error = PgErrorText(connection);
        return nullptr;
    }
    const auto deadline = Clock::now() + limit;
    bool flushed = false;
    // One statement: its result, then the end. The first error (if any) is the one kept.
    PgResult kept;
    for (;;) {
        if (!flushed) {
            const int flush = pq::PQflush(connection);
            if (flush < 0) {
                *error = PgErrorText(connection);
                return nullptr;
            }
            flushed = flush == 0;
        }
        bool finished = false;
        while (flushed && !finished && !pq::PQisBusy(connection)) {
            PgResult result{pq::PQgetResult(connection)};
            if (!result)
                finished = true;
            else if (!kept || (pq::PQresultStatus(kept.get()) != PGRES_FATAL_ERROR &&
                               pq::PQresultStatus(result.get()) == PGRES_FATAL_ERROR))
                kept = std::move(result);
        }
        if (finished)
            break;
        const Wait wait =
            WaitForSocket(pq::PQsocket(connection), flushed ? POLLIN : short(POLLIN | POLLOUT),
                          deadline, cancelFd);
        if (wait == Wait::TimedOut) {
            *error = TimeOutText(limit);
            return nullptr;
        }
        if (wait == Wait::Cancelled) {
            *error = kCancelled;
            return nullptr;
        }
        if (wait == Wait::Failed || !pq::PQconsumeInput(connection)) {
            *error = wait == Wait::Failed ? QStringLiteral("ошибка ожидания сокета")
                                          : PgErrorText(connection);
            return nullptr;
        }
    }
    if (!kept) {
        *error = PgErrorText(connection);
        return nullptr;
    }
    const ExecStatusType status = pq::PQresultStatus(kept.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        *error = PgResultErrorText(kept.get());
    return kept;
}

PgResult ExecuteOrThrow(PGconn* connection, const QByteArray& sql,
                        const std::vector<QByteArray>& params, std::chrono::milliseconds limit) {
    QString error;
    PgResult result = ExecuteOnServer(connection, sql, params, limit, -1, &error);
    if (!result)
        throw ServerError{error, QString()};
    const ExecStatusType status = pq::PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw ServerError{error, PgSqlState(result.get())};
    return result;
}
