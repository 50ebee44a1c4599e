#include "ServerSchema.h"

#include <QRandomGenerator>
#include <QRegularExpression>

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
    // record_attempt says which revision the server holds: its old form returned nothing, and
    // a function's result type changes only by making it anew (every run makes it below).
    {"DROP FUNCTION IF EXISTS orlivant.record_attempt(jsonb, bigint)"},
};

// Replaced on every run, so a later version of the tool can mend it. Returns the revision the
// server holds for the attempt's id after the call: the one sent when it was stored (or was
// already there), a later one when the server kept that instead.
const char* const kRecordFunction = R"sql(
CREATE OR REPLACE FUNCTION orlivant.record_attempt(attempt jsonb, revision bigint)
RETURNS bigint
LANGUAGE plpgsql
SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
AS $body$
DECLARE
    held bigint;
BEGIN
    IF jsonb_typeof(attempt) IS DISTINCT FROM 'object' OR revision IS NULL
       OR attempt->>'id' IS NULL THEN
        RAISE EXCEPTION 'an attempt is a JSON object with an id, sent with its revision'
            USING ERRCODE = '22023';
    END IF;
    IF pg_column_size(attempt) > 1048576 THEN
        RAISE EXCEPTION 'an attempt is at most 1 MB; this one is % bytes',
            pg_column_size(attempt) USING ERRCODE = '54000';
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
    WHERE a.revision <= EXCLUDED.revision
    RETURNING a.revision INTO held;
    IF held IS NULL THEN
        SELECT a.revision INTO held FROM orlivant.attempts AS a
            WHERE a.id = (attempt->>'id')::uuid;
    END IF;
    RETURN held;
END
$body$
)sql";

// The rights, set again on every run: the workstations may call the function and nothing else
// in the schema; the teacher may read; the function's owner may store.
const char* const kRights[] = {
    "REVOKE ALL ON SCHEMA orlivant FROM PUBLIC",
    "GRANT USAGE ON SCHEMA orlivant TO orlivant_teacher, orlivant_recorder",
    "REVOKE ALL ON ALL TABLES IN SCHEMA orlivant FROM PUBLIC, orlivant_teacher, "
    "orlivant_recorder",
    "GRANT SELECT ON orlivant.attempts, orlivant.schema_version TO orlivant_teacher",
    "GRANT SELECT, INSERT, UPDATE ON orlivant.attempts TO orlivant_recorder",
    "REVOKE ALL ON ALL FUNCTIONS IN SCHEMA orlivant FROM PUBLIC, orlivant_teacher",
    // Making a role the owner needs its CREATE right on the schema for that moment only.
    "GRANT CREATE ON SCHEMA orlivant TO orlivant_recorder",
    "ALTER FUNCTION orlivant.record_attempt(jsonb, bigint) OWNER TO orlivant_recorder",
    "REVOKE CREATE ON SCHEMA orlivant FROM orlivant_recorder",
};

// A workstation role's rights and limits, set again on every run. Only the connection limit and
// temp_file_limit hold against a student who has the role's password: the others are the
// session's defaults, which the session may change (see lab/README.md).
std::vector<QByteArray> WorkstationRoleStatements(const QByteArray& role, int connectionLimit,
                                                  int serverVersion) {
    std::vector<QByteArray> statements = {
        "REVOKE ALL ON ALL TABLES IN SCHEMA orlivant FROM " + role,
        "GRANT USAGE ON SCHEMA orlivant TO " + role,
        "GRANT EXECUTE ON FUNCTION orlivant.record_attempt(jsonb, bigint) TO " + role,
        "ALTER ROLE " + role + " CONNECTION LIMIT " + QByteArray::number(connectionLimit),
        "ALTER ROLE " + role + " SET statement_timeout = '5s'",
        "ALTER ROLE " + role + " SET lock_timeout = '5s'",
        "ALTER ROLE " + role + " SET idle_in_transaction_session_timeout = '10s'",
        "ALTER ROLE " + role + " SET work_mem = '1MB'",
        "ALTER ROLE " + role + " SET temp_file_limit = '1MB'",
    };
    if (serverVersion >= 140000) {
        statements.push_back("ALTER ROLE " + role + " SET idle_session_timeout = '60s'");
        // A statement the PC gave up waiting for (and closed its connection) ends on the server
        // too, instead of finishing later or holding a lock.
        statements.push_back("ALTER ROLE " + role + " SET client_connection_check_interval = '1s'");
    }
    return statements;
}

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

InitResult InitServer(PGconn* connection, const InitOptions& options) {
    if (!options.lab.isEmpty() && !ValidLabName(options.lab))
        throw ServerError{QStringLiteral("имя класса — от 1 до 30 строчных латинских букв, цифр "
                                         "и «_»"),
                          QString()};
    if (options.connectionLimit && *options.connectionLimit < 1)
        throw ServerError{QStringLiteral("предел соединений — целое число не меньше 1"), QString()};
    const QString role = WorkstationRoleName(options.lab);
    InitResult result;
    result.workstationRole = role;
    ExecuteOrThrow(connection, "BEGIN");
    try {
        // One server-init at a time.
        ExecuteOrThrow(connection, "SELECT pg_advisory_xact_lock(7346201)");
        if (!RoleExists(connection, kTeacherRole))
            ExecuteOrThrow(connection, "CREATE ROLE orlivant_teacher NOLOGIN");
        if (!RoleExists(connection, kRecorderRole))
            ExecuteOrThrow(connection, "CREATE ROLE orlivant_recorder NOLOGIN NOINHERIT");
        // Whoever runs server-init must be able to hand the function to its owner and to make
        // it again later (a superuser always can).
        const PgResult member = ExecuteOrThrow(
            connection, "SELECT pg_has_role(current_user, 'orlivant_recorder', 'MEMBER')");
        if (QByteArray(pq::PQgetvalue(member.get(), 0, 0)) != "t")
            ExecuteOrThrow(connection, "GRANT orlivant_recorder TO CURRENT_USER");
        if (!RoleExists(connection, role)) {
            ExecuteOrThrow(connection, "CREATE ROLE " + role.toUtf8() + " LOGIN NOINHERIT");
            result.workstationRoleCreated = true;
        }
        Migrate(connection, result);
        ExecuteOrThrow(connection, kRecordFunction);
        for (const char* statement : kRights)
            ExecuteOrThrow(connection, statement);

        const PgResult version = ExecuteOrThrow(connection, "SHOW server_version_num");
        const int serverVersion = QByteArray(pq::PQgetvalue(version.get(), 0, 0)).toInt();
        // Every workstation role (the college may have one per lab), each with its limit: the
        // one given, else the one it has, else the default.
        const PgResult roles = ExecuteOrThrow(
            connection,
            "SELECT rolname, rolconnlimit FROM pg_roles WHERE rolname ~ $1 ORDER BY rolname",
            {"^orlivant_workstation(_[a-z0-9_]+)?$"});
        for (int row = 0; row < pq::PQntuples(roles.get()); ++row) {
            const QByteArray name = pq::PQgetvalue(roles.get(), row, 0);
            const int had = QByteArray(pq::PQgetvalue(roles.get(), row, 1)).toInt();
            int limit = had < 0 ? kDefaultConnectionLimit : had;
            if (options.connectionLimit && QString::fromUtf8(name) == role)
                limit = *options.connectionLimit;
            if (QString::fromUtf8(name) == role)
                result.connectionLimit = limit;
            for (const QByteArray& statement :
                 WorkstationRoleStatements(name, limit, serverVersion))
                ExecuteOrThrow(connection, statement);
        }
        if (result.workstationRoleCreated || options.newPassword) {
            result.workstationPassword = RandomPassword();
            SetPassword(connection, role, result.workstationPassword);
        }
        // CONNECT on a database is PUBLIC's by default: the role can log in to these too,
        // unless pg_hba.conf keeps it out.
        const PgResult others = ExecuteOrThrow(
            connection,
            "SELECT datname FROM pg_database WHERE datallowconn AND datname <> "
            "current_database() AND has_database_privilege($1, oid, 'CONNECT') ORDER BY datname",
            {role.toUtf8()});
        for (int row = 0; row < pq::PQntuples(others.get()); ++row)
            result.otherDatabases << QString::fromUtf8(pq::PQgetvalue(others.get(), row, 0));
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
    parts << QStringLiteral("user=") + role;
    if (!result.workstationPassword.isEmpty())
        parts << QStringLiteral("password=") + result.workstationPassword;
    result.settingsLine = parts.join(QLatin1Char(' '));
    return result;
}

bool ValidLabName(const QString& lab) {
    static const QRegularExpression name(QStringLiteral("^[a-z0-9_]{1,30}$"));
    return name.match(lab).hasMatch();
}

QString WorkstationRoleName(const QString& lab) {
    return lab.isEmpty() ? kWorkstationRole : kWorkstationRole + QLatin1Char('_') + lab;
}

}  // namespace labserver
