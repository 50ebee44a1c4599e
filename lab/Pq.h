#pragma once

#include <libpq-fe.h>

#include <QString>

#include <memory>

// Owners of the libpq handles: a connection is finished and a result cleared exactly once.
struct PgConnDeleter {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct PgResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// libpq's last error on a connection, as one line of text.
QString PgErrorText(const PGconn* connection);
// A result's error, as one line of text.
QString PgResultErrorText(const PGresult* result);
// A result's SQLSTATE ("" when there is none).
QString PgSqlState(const PGresult* result);
