#pragma once

#include <libpq-fe.h>

#include <QString>

#include <memory>

#include "LazyLibrary.h"

// libpq is opened when the lab mode first needs it (LazyLibrary.h): most PCs never talk to a
// server, and libpq with what it loads in turn (TLS, Kerberos, LDAP) took about 15 ms of every
// start-up. Its functions are called as pq::PQexec(...) and so on. Without libpq no connection can
// be made, so nothing is ever called on one; PgErrorText(nullptr) then says why.
#define ORLIVANT_PQ_FUNCTIONS(X)                                                              \
    X(PQbackendPID)                                                                           \
    X(PQclear) X(PQconninfoFree) X(PQconninfoParse) X(PQconnectPoll) X(PQconnectStartParams)  \
        X(PQconnectdb) X(PQconsumeInput) X(PQdb) X(PQencryptPasswordConn) X(PQerrorMessage)   \
            X(PQescapeLiteral) X(PQexec) X(PQfinish) X(PQflush) X(PQfreemem) X(PQgetResult)   \
                X(PQgetisnull) X(PQgetvalue) X(PQhost) X(PQisBusy) X(PQnfields) X(PQntuples)  \
                    X(PQport) X(PQresultErrorField) X(PQresultErrorMessage) X(PQresultStatus) \
                        X(PQsendQueryParams) X(PQsetnonblocking) X(PQsocket) X(PQstatus)

namespace pq {
ORLIVANT_LAZY_LIBRARY("libpq.so.5", ORLIVANT_PQ_FUNCTIONS)
}  // namespace pq

// Owners of the libpq handles: a connection is finished and a result cleared exactly once.
struct PgConnDeleter {
    void operator()(PGconn* connection) const { pq::PQfinish(connection); }
};
struct PgResultDeleter {
    void operator()(PGresult* result) const { pq::PQclear(result); }
};
using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// libpq's last error on a connection, as one line of text; for no connection at all, why.
QString PgErrorText(const PGconn* connection);
// A result's error, as one line of text.
QString PgResultErrorText(const PGresult* result);
// A result's SQLSTATE ("" when there is none).
QString PgSqlState(const PGresult* result);
