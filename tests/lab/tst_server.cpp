#include <QElapsedTimer>
#include <QtTest>

#include "PgTestServer.h"
#include "ServerSchema.h"
#include "ServerSession.h"

// The server's side of lab mode on a real server: the schema, its version, the roles and what
// each may do.
class TestLabServer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PgTestServer> m_server;
    QString m_workstationPassword;

    labserver::InitResult init(const labserver::InitOptions& options) {
        QString error;
        const PgConn admin = PgTestServer::connect(m_server->superuserConninfo(), &error);
        if (!admin)
            qFatal("%s", qPrintable(error));
        return labserver::InitServer(admin.get(), options);
    }
    labserver::InitResult init(bool newPassword = false) {
        labserver::InitOptions options;
        options.newPassword = newPassword;
        return init(options);
    }

    PgConn workstation() {
        QString error;
        PgConn connection = PgTestServer::connect(
            m_server->conninfo(labserver::kWorkstationRole, m_workstationPassword), &error);
        if (!connection)
            qFatal("workstation: %s", qPrintable(error));
        return connection;
    }

    // The SQLSTATE of a statement (empty when it succeeded).
    static QString stateOf(PGconn* connection, const QByteArray& sql,
                           const std::vector<QByteArray>& params = {}) {
        try {
            ExecuteOrThrow(connection, sql, params);
            return QString();
        } catch (const ServerError& error) {
            return error.sqlState.isEmpty() ? error.message : error.sqlState;
        }
    }

    // What record_attempt returns (the revision the server holds), or the SQLSTATE prefixed "!".
    static QString recorded(PGconn* connection, const QByteArray& json,
                            const QByteArray& revision) {
        try {
            const PgResult result =
                ExecuteOrThrow(connection, labserver::kRecordAttemptSql, {json, revision});
            return QString::fromUtf8(pq::PQgetvalue(result.get(), 0, 0));
        } catch (const ServerError& error) {
            return QLatin1Char('!') + error.sqlState;
        }
    }

    // A workstation's setting as its session starts.
    static QString setting(PGconn* connection, const char* name) {
        const PgResult result =
            ExecuteOrThrow(connection, QByteArray("SELECT current_setting($1)"), {name});
        return QString::fromUtf8(pq::PQgetvalue(result.get(), 0, 0));
    }

private slots:
    void initTestCase() {
        m_server = std::make_unique<PgTestServer>();
        QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    }

    void initCreatesSchemaRolesAndPrintsTheLine() {
        const labserver::InitResult result = init();
        QCOMPARE(result.versionBefore, 0);
        QVERIFY(result.workstationRoleCreated);
        QCOMPARE(result.workstationPassword.size(), 32);
        m_workstationPassword = result.workstationPassword;
        QCOMPARE(m_server->scalar("SELECT max(version) FROM orlivant.schema_version"),
                 QString::number(labserver::kSchemaVersion));
        QCOMPARE(m_server->scalar("SELECT rolcanlogin FROM pg_roles WHERE rolname = "
                                  "'orlivant_teacher'"),
                 QStringLiteral("f"));
        // The line names this server and the workstation role, and connects as it is.
        QVERIFY(result.settingsLine.contains(QStringLiteral("user=orlivant_workstation")));
        QVERIFY(result.settingsLine.contains(QStringLiteral("password=") + m_workstationPassword));
        QVERIFY(PgTestServer::connect(result.settingsLine));
        // The password reached the server only as a SCRAM verifier.
        QVERIFY(m_server
                    ->scalar("SELECT rolpassword FROM pg_authid WHERE rolname = "
                             "'orlivant_workstation'")
                    .startsWith(QStringLiteral("SCRAM-SHA-256$")));
    }

    void initAgainChangesNothing() {
        m_server->exec(
            "INSERT INTO orlivant.attempts (id, revision, body, received, sent_by) "
            "VALUES (gen_random_uuid(), 1, '{}', now(), 'x')");
        const labserver::InitResult again = init();
        QCOMPARE(again.versionBefore, labserver::kSchemaVersion);
        QVERIFY(!again.workstationRoleCreated);
        QVERIFY(again.workstationPassword.isEmpty());
        QVERIFY(!again.settingsLine.contains(QStringLiteral("password")));
        QCOMPARE(m_server->scalar("SELECT count(*) FROM orlivant.schema_version"),
                 QString::number(labserver::kSchemaVersion));
        QCOMPARE(m_server->scalar("SELECT count(*) FROM orlivant.attempts"), QStringLiteral("1"));
        m_server->exec("DELETE FROM orlivant.attempts");
        // The PCs' password still works.
        workstation();
    }

    void workstationMayOnlyRecord_data() {
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("read attempts") << QByteArray("SELECT * FROM orlivant.attempts");
        QTest::newRow("count attempts") << QByteArray("SELECT count(*) FROM orlivant.attempts");
        QTest::newRow("delete") << QByteArray("DELETE FROM orlivant.attempts");
        QTest::newRow("update") << QByteArray("UPDATE orlivant.attempts SET score_text = '100'");
        QTest::newRow("insert") << QByteArray(
            "INSERT INTO orlivant.attempts (id, revision, body, received, sent_by) "
            "VALUES (gen_random_uuid(), 1, '{}', now(), 'x')");
        QTest::newRow("truncate") << QByteArray("TRUNCATE orlivant.attempts");
        QTest::newRow("version table") << QByteArray("SELECT * FROM orlivant.schema_version");
        QTest::newRow("drop function")
            << QByteArray("DROP FUNCTION orlivant.record_attempt(jsonb, bigint)");
        QTest::newRow("create in schema") << QByteArray("CREATE TABLE orlivant.mine (x int)");
    }
    void workstationMayOnlyRecord() {
        QFETCH(QByteArray, sql);
        const PgConn connection = workstation();
        QCOMPARE(
            stateOf(connection.get(), labserver::kRecordAttemptSql,
                    {R"({"id":"6f1c2a4e-0000-4000-8000-000000000001","full_name":"Иванов"})", "1"}),
            QString());
        QCOMPARE(stateOf(connection.get(), sql), QStringLiteral("42501"));  // permission denied
        QCOMPARE(m_server->scalar("SELECT count(*) FROM orlivant.attempts"), QStringLiteral("1"));
    }

    // A later revision replaces, an older one (a retry that arrives late) does not.
    void recordByRevision() {
        const PgConn connection = workstation();
        const QByteArray id = "6f1c2a4e-0000-4000-8000-0000000000aa";
        const auto record = [&](const char* score, const char* revision) {
            return stateOf(connection.get(), labserver::kRecordAttemptSql,
                           {R"({"id":")" + id + R"(","score_text":")" + score + R"("})", revision});
        };
        QCOMPARE(record("10", "1"), QString());
        QCOMPARE(record("70", "3"), QString());
        QCOMPARE(record("40", "2"), QString());
        QCOMPARE(record("70", "3"), QString());  // the same again changes nothing
        // The function says which revision it holds: the one sent, or the later one it kept.
        const QByteArray json = "{\"id\":\"" + id + "\",\"score_text\":\"70\"}";
        QCOMPARE(recorded(connection.get(), json, "3"), QStringLiteral("3"));
        QCOMPARE(recorded(connection.get(), json, "2"), QStringLiteral("3"));
        QCOMPARE(m_server->scalar("SELECT score_text || '/' || revision FROM orlivant.attempts "
                                  "WHERE id = '" +
                                  id + "'"),
                 QStringLiteral("70/3"));
        QCOMPARE(m_server->scalar("SELECT count(*) FROM orlivant.attempts WHERE id = '" + id + "'"),
                 QStringLiteral("1"));
        // Not an attempt: refused, nothing stored.
        QCOMPARE(stateOf(connection.get(), labserver::kRecordAttemptSql, {"[1,2]", "1"}),
                 QStringLiteral("22023"));
        QCOMPARE(stateOf(connection.get(), labserver::kRecordAttemptSql, {R"({"id":"x"})", "1"}),
                 QStringLiteral("22P02"));
    }

    // One student with the workstation's password (every student has lab.conf) cannot take the
    // college's server: the role's sessions are few, short and small, and what it may store is
    // capped. What holds against such a student is what the session cannot change: the
    // connection limit, temp_file_limit and the function's own checks.
    void workstationRoleIsLimited() {
        QCOMPARE(m_server->scalar("SELECT rolconnlimit FROM pg_roles WHERE rolname = "
                                  "'orlivant_workstation'"),
                 QString::number(labserver::kDefaultConnectionLimit));
        const PgConn connection = workstation();
        QCOMPARE(setting(connection.get(), "statement_timeout"), QStringLiteral("5s"));
        QCOMPARE(setting(connection.get(), "idle_in_transaction_session_timeout"),
                 QStringLiteral("10s"));
        QCOMPARE(setting(connection.get(), "idle_session_timeout"), QStringLiteral("1min"));
        QCOMPARE(setting(connection.get(), "client_connection_check_interval"),
                 QStringLiteral("1s"));
        QCOMPARE(setting(connection.get(), "work_mem"), QStringLiteral("1MB"));
        QCOMPARE(setting(connection.get(), "temp_file_limit"), QStringLiteral("1MB"));

        // A long statement ends at the role's limit.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(stateOf(connection.get(), "SELECT pg_sleep(30)"), QStringLiteral("57014"));
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        // A query that spills to disk ends at the temporary-file limit, which the session cannot
        // raise, nor can the role for itself.
        QCOMPARE(stateOf(connection.get(),
                         "SELECT count(*) FROM (SELECT g FROM generate_series(1, 500000) AS g "
                         "ORDER BY g DESC OFFSET 0) AS s"),
                 QStringLiteral("53400"));
        QCOMPARE(stateOf(connection.get(), "SET temp_file_limit = -1"), QStringLiteral("42501"));
        QCOMPARE(
            stateOf(connection.get(), "ALTER ROLE orlivant_workstation SET temp_file_limit = -1"),
            QStringLiteral("42501"));
        QCOMPARE(stateOf(connection.get(), "ALTER ROLE orlivant_workstation CONNECTION LIMIT -1"),
                 QStringLiteral("42501"));
        // What the session can still change: its own defaults (documented in lab/README.md).
        QCOMPARE(stateOf(connection.get(), "SET statement_timeout = 0"), QString());

        // The connection limit holds: with a limit of 3, the fourth session is refused.
        labserver::InitOptions options;
        options.connectionLimit = 3;
        QCOMPARE(init(options).connectionLimit, 3);
        std::vector<PgConn> sessions;
        sessions.push_back(workstation());
        sessions.push_back(workstation());
        QString error;
        QVERIFY(!PgTestServer::connect(
            m_server->conninfo(labserver::kWorkstationRole, m_workstationPassword), &error));
        QVERIFY2(error.contains(QStringLiteral("too many connections for role")),
                 qPrintable(error));
        sessions.clear();
        // Run again without a limit, the role keeps the one it has.
        QCOMPARE(init().connectionLimit, 3);
        options.connectionLimit = labserver::kDefaultConnectionLimit;
        init(options);
    }

    // An attempt is at most 1 MB: a loop of huge attempts cannot fill the server's disk fast.
    void attemptSizeCapped() {
        const PgConn connection = workstation();
        const auto attempt = [](int bytes) {
            return "{\"id\":\"" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() +
                   "\",\"full_name\":\"" + QByteArray(bytes, 'x') + "\"}";
        };
        const QString before = m_server->scalar("SELECT count(*) FROM orlivant.attempts");
        QCOMPARE(recorded(connection.get(), attempt(2 * 1024 * 1024), "1"),
                 QStringLiteral("!54000"));
        // The review's 96 MB is not stored either: refused by the cap, or, where taking in that
        // much JSON takes longer than the role's 5 seconds (or the client's minute, on a loaded
        // machine), by a time-out. On a connection of its own, which a time-out may end.
        const QString huge = recorded(workstation().get(), attempt(96 * 1024 * 1024), "1");
        QVERIFY2(huge.startsWith(QLatin1Char('!')), qPrintable(huge));
        QCOMPARE(m_server->scalar("SELECT count(*) FROM orlivant.attempts"), before);
        // (A new session: the server ends one idle for a minute, as the first may be by now.)
        QCOMPARE(recorded(workstation().get(), attempt(300 * 1024), "1"), QStringLiteral("1"));
    }

    // The function runs as a role that can store attempts and nothing more.
    void functionOwnerCanOnlyStore() {
        QCOMPARE(m_server->scalar("SELECT proowner::regrole::text FROM pg_proc WHERE proname = "
                                  "'record_attempt'"),
                 labserver::kRecorderRole);
        QCOMPARE(m_server->scalar("SELECT rolsuper OR rolcanlogin OR rolcreaterole OR "
                                  "rolcreatedb OR rolbypassrls FROM pg_roles WHERE rolname = "
                                  "'orlivant_recorder'"),
                 QStringLiteral("f"));
        QCOMPARE(
            m_server->scalar("SELECT has_table_privilege('orlivant_recorder', 'orlivant.attempts', "
                             "'DELETE') OR has_table_privilege('orlivant_recorder', "
                             "'orlivant.attempts', 'TRUNCATE') OR has_table_privilege("
                             "'orlivant_recorder', 'orlivant.schema_version', 'INSERT') OR "
                             "has_schema_privilege('orlivant_recorder', 'orlivant', 'CREATE')"),
            QStringLiteral("f"));
    }

    // A lab of its own: its own role, with the same rights and limits; its PCs cannot end the
    // sessions of other labs' PCs (within one role they can: that is what per-lab roles are
    // for).
    void perLabRole() {
        labserver::InitOptions options;
        options.lab = QStringLiteral("204");
        const labserver::InitResult result = init(options);
        QCOMPARE(result.workstationRole, QStringLiteral("orlivant_workstation_204"));
        QVERIFY(result.workstationRoleCreated);
        QVERIFY(result.settingsLine.contains(QStringLiteral("user=orlivant_workstation_204 ")));
        QVERIFY(result.otherDatabases.contains(QStringLiteral("template1")));
        const PgConn lab204 = PgTestServer::connect(result.settingsLine);
        QVERIFY(lab204);
        QCOMPARE(setting(lab204.get(), "statement_timeout"), QStringLiteral("5s"));
        QCOMPARE(
            recorded(lab204.get(),
                     R"({"id":"6f1c2a4e-0000-4000-8000-0000000002c4","full_name":"Лаб"})", "1"),
            QStringLiteral("1"));
        QCOMPARE(stateOf(lab204.get(), "SELECT * FROM orlivant.attempts"), QStringLiteral("42501"));

        const PgConn other = workstation();
        const QByteArray otherPid = QByteArray::number(pq::PQbackendPID(other.get()));
        QCOMPARE(stateOf(lab204.get(), "SELECT pg_terminate_backend(" + otherPid + ")"),
                 QStringLiteral("42501"));
        // Within one role a session can end another's.
        const PgConn same = workstation();
        QCOMPARE(stateOf(same.get(), "SELECT pg_terminate_backend(" + otherPid + ")"), QString());
        // And a role can change its own password and its sessions' defaults (documented: the
        // lab then needs server-init --new-password).
        QCOMPARE(stateOf(lab204.get(), "ALTER ROLE orlivant_workstation_204 SET work_mem = '1GB'"),
                 QString());
        QCOMPARE(stateOf(lab204.get(), "ALTER ROLE orlivant_workstation_204 PASSWORD 'mine'"),
                 QString());
    }

    // A server set up by the earlier version (its function returned nothing, owned by whoever
    // ran server-init) is brought up to date by running server-init again; its attempts stay.
    void upgradeFromVersion1() {
        const QString db = QStringLiteral("college_v1");
        QCOMPARE(m_server->exec("CREATE DATABASE " + db), QString());
        QCOMPARE(m_server->exec(QStringLiteral(R"sql(
CREATE SCHEMA orlivant;
CREATE TABLE orlivant.schema_version (version integer PRIMARY KEY,
                                      applied timestamptz NOT NULL DEFAULT now());
INSERT INTO orlivant.schema_version (version) VALUES (1);
CREATE TABLE orlivant.attempts (id uuid PRIMARY KEY, revision bigint NOT NULL,
    started timestamptz, finished timestamptz, computer text, login text, full_name text,
    group_name text, score_text text, question_count integer, correct_count integer,
    body jsonb NOT NULL, received timestamptz NOT NULL, client_address inet,
    sent_by name NOT NULL);
CREATE FUNCTION orlivant.record_attempt(attempt jsonb, revision bigint) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
    AS $$ BEGIN INSERT INTO orlivant.attempts (id, revision, body, received, sent_by)
              VALUES ((attempt->>'id')::uuid, revision, attempt, now(), session_user)
              ON CONFLICT (id) DO NOTHING; END $$;
INSERT INTO orlivant.attempts (id, revision, body, received, sent_by)
    VALUES ('6f1c2a4e-0000-4000-8000-0000000000f1', 2, '{}', now(), 'orlivant_workstation');
)sql"),
                                db),
                 QString());
        QString error;
        const PgConn admin = PgTestServer::connect(m_server->superuserConninfo(db), &error);
        QVERIFY2(admin, qPrintable(error));
        const labserver::InitResult result = labserver::InitServer(admin.get(), false);
        QCOMPARE(result.versionBefore, 1);
        QCOMPARE(m_server->scalar("SELECT count(*) FROM orlivant.attempts", db),
                 QStringLiteral("1"));
        QCOMPARE(m_server->scalar("SELECT prorettype::regtype::text || ' ' || "
                                  "proowner::regrole::text FROM pg_proc WHERE proname = "
                                  "'record_attempt'",
                                  db),
                 QStringLiteral("bigint orlivant_recorder"));
        const PgConn connection = PgTestServer::connect(
            m_server->conninfo(labserver::kWorkstationRole, m_workstationPassword, db), &error);
        QVERIFY2(connection, qPrintable(error));
        QCOMPARE(
            recorded(connection.get(), R"({"id":"6f1c2a4e-0000-4000-8000-0000000000f1"})", "1"),
            QStringLiteral("2"));
    }

    // pg_hba.conf as lab/README.md has it keeps the workstation role in its own database.
    void hbaKeepsTheRoleInItsDatabase() {
        QCOMPARE(
            m_server->setHba(QStringLiteral("local postgres orlivant_workstation scram-sha-256\n"
                                            "local all orlivant_workstation reject\n"
                                            "local all all scram-sha-256\n")),
            QString());
        QString error;
        QVERIFY(!PgTestServer::connect(
            m_server->conninfo(labserver::kWorkstationRole, m_workstationPassword,
                               QStringLiteral("template1")),
            &error));
        QVERIFY2(error.contains(QStringLiteral("pg_hba.conf rejects")), qPrintable(error));
        workstation();
        QVERIFY(PgTestServer::connect(m_server->superuserConninfo(QStringLiteral("template1"))));
        QCOMPARE(m_server->setHba(QStringLiteral("local all all scram-sha-256\n")), QString());
    }

    void teacherMayRead() {
        QCOMPARE(m_server->exec("CREATE ROLE teacher1 LOGIN PASSWORD 'teach'; "
                                "GRANT orlivant_teacher TO teacher1"),
                 QString());
        QString error;
        const PgConn teacher =
            PgTestServer::connect(m_server->conninfo("teacher1", "teach"), &error);
        QVERIFY2(teacher, qPrintable(error));
        QCOMPARE(stateOf(teacher.get(), "SELECT * FROM orlivant.attempts"), QString());
        QCOMPARE(stateOf(teacher.get(), "DELETE FROM orlivant.attempts"), QStringLiteral("42501"));
        QCOMPARE(stateOf(teacher.get(), labserver::kRecordAttemptSql,
                         {R"({"id":"6f1c2a4e-0000-4000-8000-0000000000bb"})", "1"}),
                 QStringLiteral("42501"));
    }

    void newPasswordOnRequest() {
        const labserver::InitResult result = init(true);
        QCOMPARE(result.workstationPassword.size(), 32);
        QVERIFY(result.workstationPassword != m_workstationPassword);
        QString error;
        QVERIFY(!PgTestServer::connect(
            m_server->conninfo(labserver::kWorkstationRole, m_workstationPassword), &error));
        QVERIFY(error.contains(QStringLiteral("password authentication failed")));
        m_workstationPassword = result.workstationPassword;
        workstation();
    }

    // A schema written by a later version is left alone.
    void newerSchemaRefused() {
        QCOMPARE(m_server->exec("INSERT INTO orlivant.schema_version (version) VALUES (" +
                                QString::number(labserver::kSchemaVersion + 1) + ")"),
                 QString());
        try {
            init();
            QFAIL("a newer schema was accepted");
        } catch (const ServerError& error) {
            QVERIFY(error.message.contains(QStringLiteral("новее")));
        }
        m_server->exec("DELETE FROM orlivant.schema_version WHERE version > " +
                       QString::number(labserver::kSchemaVersion));
    }
};

QTEST_GUILESS_MAIN(TestLabServer)
#include "tst_server.moc"
