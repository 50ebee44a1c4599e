/*
 * Turns libpq's diagnostics into one line of text for messages. A library that cannot be loaded is
 * reported before the connection is looked at, and a null result gives an empty error and
 * SQLSTATE.
 */
#include "Pq.h"

namespace {

QString OneLine(const char* text) {
    // simplified() folds libpq's multi-line, newline-ended messages into one line.
    return QString::fromUtf8(text).simplified();
}

}  // namespace

QString PgErrorText(const PGconn* connection) {
    QString why;
    if (!pq::Available(&why))
        return QStringLiteral("библиотека PostgreSQL (libpq) не загружается: ") + why;
    return connection ? OneLine(pq::PQerrorMessage(connection))
                      : QStringLiteral("нет памяти для соединения");
}

QString PgResultErrorText(const PGresult* result) {
    return result ? OneLine(pq::PQresultErrorMessage(result)) : QString();
}

QString PgSqlState(const PGresult* result) {
    if (!result)
        return QString();
    const char* state = pq::PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state ? QString::fromLatin1(state) : QString();
}
