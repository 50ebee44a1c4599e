#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <vector>

#include "LabSettings.h"
#include "Pq.h"
#include "SocketWait.h"

// Talking to the server without ever waiting longer than a limit: every wait is on the socket,
// bounded by a deadline, and cut short as soon as `stop` (null for none) is raised.

// Connects; on failure returns null and sets `error` (libpq's reason, or the time-out). The
// error never holds the password.
PgConn ConnectToServer(const QString& conninfo, const ServerLimits& limits,
                       const QString& applicationName, const StopSignal* stop, QString* error);

// Runs one statement with text parameters. Returns the server's result (which may be an error
// the server reported: check PQresultStatus), or null when the connection failed, the time ran
// out or the wait was cancelled; then the connection must be dropped. `error` says what went
// wrong in either case.
PgResult ExecuteOnServer(PGconn* connection, const QByteArray& sql,
                         const std::vector<QByteArray>& params, std::chrono::milliseconds limit,
                         const StopSignal* stop, QString* error);

// A statement that must succeed (used by the teacher's tool): throws ServerError otherwise.
struct ServerError {
    QString message;
    QString sqlState;
};
PgResult ExecuteOrThrow(PGconn* connection, const QByteArray& sql,
                        const std::vector<QByteArray>& params = {},
                        std::chrono::milliseconds limit = std::chrono::minutes(1));
