#include "Pq.h"

namespace {

QString OneLine(const char* text) {
    return QString::fromUtf8(text).simplified();
}

}  // namespace

QString PgErrorText(const PGconn* connection) {
    return connection ? OneLine(PQerrorMessage(connection))
                      : QStringLiteral("нет памяти для соединения");
}

QString PgResultErrorText(const PGresult* result) {
    return result ? OneLine(PQresultErrorMessage(result)) : QString();
}

QString PgSqlState(const PGresult* result) {
    if (!result)
        return QString();
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state ? QString::fromLatin1(state) : QString();
}
