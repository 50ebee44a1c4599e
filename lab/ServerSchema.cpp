#include "ServerSchema.h"

#include <QRandomGenerator>

#include <cstring>
#include <vector>

#include "ServerSession.h"

namespace labserver {
namespace {

// Steps from one schema version to the next, a statement at a time; index 0 builds version 1.
const std::vector<std::vector<const char*>> kMigrations = {
    {R"sql(
CREATE TABLE orlivant.attempts (
    id uuid PRIMARY KEY,
    revision bigint NOT NULL,
    started timestamptz,
    finished timestamptz,
    computer text,
    login text,
    full_name text,
    group_name text,
    score_text text,
    question_count integer,
    correct_count integer,
    body jsonb NOT NULL,
    received timestamptz NOT NULL,
    client_address inet,
    sent_by name NOT NULL
))sql",
     "CREATE INDEX attempts_finished ON orlivant.attempts (finished)",
     "CREATE INDEX attempts_group ON orlivant.attempts (group_name)"},
};

// Replaced on every run, so a later version of the tool can mend it.
const char* const kRecordFunction = R"sql(
CREATE OR REPLACE FUNCTION orlivant.record_attempt(attempt jsonb, revision bigint)
RETURNS void
LANGUAGE plpgsql
SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
AS $body$
BEGIN
    IF jsonb_typeof(attempt) IS DISTINCT FROM 'object' OR revision IS NULL
       OR attempt->>'id' IS NULL THEN
        RAISE EXCEPTION 'an attempt is a JSON object with an id, sent with its revision'
            USING ERRCODE = '22023';
    END IF;
    INSERT INTO orlivant.attempts AS a
        (id, revision, started, finished, computer, login, full_name, group_name, score_text,
         question_count, correct_count, body, received, client_address, sent_by)
    VALUES ((attempt->>'id')::uuid, revision,
            nullif(attempt->>'started', '')::timestamptz,
            nullif(attempt->>'finished', '')::timestamptz,
            attempt->>'computer', attempt->>'login', attempt->>'full_name', attempt->>'group',
            attempt->>'score_text', (attempt->>'question_count')::integer,
            (attempt->>'correct_count')::integer, attempt, now(), inet_client_addr(),
            session_user)
    ON CONFLICT (id) DO UPDATE SET
        revision = EXCLUDED.revision, started = EXCLUDED.started,
        finished = EXCLUDED.finished, computer = EXCLUDED.computer, login = EXCLUDED.login,
        full_name = EXCLUDED.full_name, group_name = EXCLUDED.group_name,
        score_text = EXCLUDED.score_text, question_count = EXCLUDED.question_count,
        correct_count = EXCLUDED.correct_count, body = EXCLUDED.body,
        received = EXCLUDED.received, client_address = EXCLUDED.client_address,
        sent_by = EXCLUDED.sent_by
    WHERE a.revision <= EXCLUDED.revision;
END
$body$
)sql";

// The rights, set again on every run: the workstation may call the function and nothing else in
// the schema; the teacher may read.
const char* const kRights[] = {
    "REVOKE ALL ON SCHEMA orlivant FROM PUBLIC",
    "GRANT USAGE ON SCHEMA orlivant TO orlivant_workstation, orlivant_teacher",
    "REVOKE ALL ON ALL TABLES IN SCHEMA orlivant FROM PUBLIC, orlivant_workstation, "
    "orlivant_teacher",
    "GRANT SELECT ON orlivant.attempts, orlivant.schema_version TO orlivant_teacher",
    "REVOKE ALL ON ALL FUNCTIONS IN SCHEMA orlivant FROM PUBLIC, orlivant_teacher",
    "GRANT EXECUTE ON FUNCTION orlivant.record_attempt(jsonb, bigint) TO orlivant_workstation",
};

QString RandomPassword() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 32; ++i)
        password +=
            QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return password;
}

bool RoleExists(PGconn* connection, const QString& role) {
    const PgResult result =
        ExecuteOrThrow(connection, "SELECT 1 FROM pg_roles WHERE rolname = $1", {role.toUtf8()});
    return pq::PQntuples(result.get()) > 0;
}

// Sets the role's password as a SCRAM verifier made here, so the password itself never reaches
// the server's logs.
void SetPassword(PGconn* connection, const QString& role, const QString& password) {
    const QByteArray roleName = role.toUtf8();
    char* verifier = pq::PQencryptPasswordConn(connection, password.toUtf8().constData(),
                                               roleName.constData(), "scram-sha-256");
    if (!verifier)
        throw ServerError{PgErrorText(connection), QString()};
    char* literal = pq::PQescapeLiteral(connection, verifier, strlen(verifier));
    pq::PQfreemem(verifier);
    if (!literal)
        throw ServerError{PgErrorText(connection), QString()};
    const QByteArray sql = "ALTER ROLE " + roleName + " PASSWORD " + QByteArray(literal);
    pq::PQfreemem(literal);
    ExecuteOrThrow(connection, sql);
}

void Migrate(PGconn* connection, InitResult& result) {
    ExecuteOrThrow(connection, "CREATE SCHEMA IF NOT EXISTS orlivant");
    ExecuteOrThrow(connection,
                   "CREATE TABLE IF NOT EXISTS orlivant.schema_version ("
                   "version integer PRIMARY KEY, applied timestamptz NOT NULL DEFAULT now())");
    result.versionBefore = ServerSchemaVersion(connection);
    Q_ASSERT(int(kMigrations.size()) == kSchemaVersion);
    if (result.versionBefore > kSchemaVersion)
        throw ServerError{QStringLiteral("схема «orlivant» на сервере версии %1 — новее этой "
                                         "программы (версия %2); обновите orlivant-db")
                              .arg(result.versionBefore)
                              .arg(kSchemaVersion),
                          QString()};
    for (int version = result.versionBefore + 1; version <= kSchemaVersion; ++version) {
        for (const char* statement : kMigrations[version - 1])
            ExecuteOrThrow(connection, statement);
        ExecuteOrThrow(connection, "INSERT INTO orlivant.schema_version (version) VALUES ($1)",
                       {QByteArray::number(version)});
    }
}

}  // namespace

QString ConninfoValue(const QString& value) {
    static const QString plain =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-/:");
    bool quote = value.isEmpty();
    for (const QChar c : value)
        quote = quote || !plain.contains(c);
    if (!quote)
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

int ServerSchemaVersion(PGconn* connection) {
    const PgResult exists =
        ExecuteOrThrow(connection, "SELECT to_regclass('orlivant.schema_version') IS NOT NULL");
    if (QByteArray(pq::PQgetvalue(exists.get(), 0, 0)) != "t")
        return 0;
    const PgResult result =
        ExecuteOrThrow(connection, "SELECT coalesce(max(version), 0) FROM orlivant.schema_version");
    return QByteArray(pq::PQgetvalue(result.get(), 0, 0)).toInt();
}

InitResult InitServer(PGconn* connection, bool newPassword) {
    InitResult result;
    ExecuteOrThrow(connection, "BEGIN");
    try {
        // One server-init at a time.
        ExecuteOrThrow(connection, "SELECT pg_advisory_xact_lock(7346201)");
        if (!RoleExists(connection, kTeacherRole))
            ExecuteOrThrow(connection, "CREATE ROLE orlivant_teacher NOLOGIN");
        if (!RoleExists(connection, kWorkstationRole)) {
            ExecuteOrThrow(connection, "CREATE ROLE orlivant_workstation LOGIN NOINHERIT");
            result.workstationRoleCreated = true;
        }
        Migrate(connection, result);
        ExecuteOrThrow(connection, kRecordFunction);
        for (const char* statement : kRights)
            ExecuteOrThrow(connection, statement);
        if (result.workstationRoleCreated || newPassword) {
            result.workstationPassword = RandomPassword();
            SetPassword(connection, kWorkstationRole, result.workstationPassword);
        }
        ExecuteOrThrow(connection, "COMMIT");
    } catch (...) {
        QString ignored;
        ExecuteOnServer(connection, "ROLLBACK", {}, std::chrono::seconds(5), nullptr, &ignored);
        throw;
    }
    QStringList parts;
    if (const char* host = pq::PQhost(connection); host && *host)
        parts << QStringLiteral("host=") + ConninfoValue(QString::fromUtf8(host));
    if (const char* port = pq::PQport(connection); port && *port)
        parts << QStringLiteral("port=") + ConninfoValue(QString::fromUtf8(port));
    parts << QStringLiteral("dbname=") + ConninfoValue(QString::fromUtf8(pq::PQdb(connection)));
    parts << QStringLiteral("user=") + kWorkstationRole;
    if (!result.workstationPassword.isEmpty())
        parts << QStringLiteral("password=") + result.workstationPassword;
    result.settingsLine = parts.join(QLatin1Char(' '));
    return result;
}

}  // namespace labserver
