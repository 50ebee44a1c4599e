/*
 * Runs libpq connections and statements without blocking, so every wait on the network ends at a
 * deadline or when the stop signal is raised. ConnectToServer starts a connection and drives
 * PQconnectPoll, waiting on the socket in whichever direction libpq asks. ExecuteOnServer sends
 * one parameterised statement, flushes it, reads results until libpq has no more, and keeps one of
 * them. It returns null with the reason in *error when nothing came back, and a result with *error
 * set when the server reported an error. ExecuteOrThrow turns both cases into a ServerError.
 */
#include "ServerSession.h"

namespace {

using Clock = std::chrono::steady_clock;
using Wait = SocketWait;

QString TimeOutText(std::chrono::milliseconds limit) {
    return QStringLiteral("сервер не ответил за %1 с").arg(double(limit.count()) / 1000.0);
}

const QString kCancelled = QStringLiteral("прервано: программа закрывается");

}  // namespace

PgConn ConnectToServer(const QString& conninfo, const ServerLimits& limits,
                       const QString& applicationName, const StopSignal* stop, QString* error) {
    const ConnectParams params = MakeConnectParams(conninfo, limits, applicationName);
    const auto keywords = params.keywordPointers();
    const auto values = params.valuePointers();
    // The last argument lets a dbname value be read as a whole connection string.
    PgConn connection(pq::PQconnectStartParams(keywords.data(), values.data(), 1));
    if (!connection || pq::PQstatus(connection.get()) == CONNECTION_BAD) {
        *error = WithoutSecrets(PgErrorText(connection.get()), conninfo);
        return nullptr;
    }
    // One deadline covers the whole handshake, so several slow steps together still end once
    // limits.connect has passed.
    const auto deadline = Clock::now() + limits.connect;
    // Starting as WRITING follows libpq's rule that the first wait after starting a connection is
    // for the socket to become writable.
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
                          state == PGRES_POLLING_READING ? SocketEvent::Read : SocketEvent::Write,
                          deadline, stop);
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
                         const StopSignal* stop, QString* error) {
    std::vector<const char*> values;
    for (const QByteArray& param : params)
        values.push_back(param.constData());
    // Non-blocking mode makes PQflush return 1 instead of blocking when the send buffer is full;
    // the loop then waits on the socket and flushes again.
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
            // PQgetResult is only called while PQisBusy is false, so it never blocks. The first
            // result is kept unless a later one is a fatal error and the kept one is not: rows
            // followed by an error keep the error.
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
            WaitForSocket(pq::PQsocket(connection),
                          flushed ? SocketEvent::Read : SocketEvent::ReadOrWrite, deadline, stop);
        if (wait == Wait::TimedOut) {
            *error = TimeOutText(limit);
            return nullptr;
        }
        if (wait == Wait::Cancelled) {
            *error = kCancelled;
            return nullptr;
        }
        // PQconsumeInput moves what arrived into libpq, so the next PQisBusy check can see a
        // complete result.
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
    // The result is still returned with the error text set, so a caller such as SendAttempt can
    // read its SQLSTATE.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        *error = PgResultErrorText(kept.get());
    return kept;
}

PgResult ExecuteOrThrow(PGconn* connection, const QByteArray& sql,
                        const std::vector<QByteArray>& params, std::chrono::milliseconds limit) {
    QString error;
    // With no stop signal, only the limit ends the wait.
    PgResult result = ExecuteOnServer(connection, sql, params, limit, nullptr, &error);
    if (!result)
        throw ServerError{error, QString()};
    const ExecStatusType status = pq::PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw ServerError{error, PgSqlState(result.get())};
    return result;
}
