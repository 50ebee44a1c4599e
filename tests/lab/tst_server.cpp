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

    labserver::InitResult init(bool newPassword = false) {
        QString error;
        const PgConn admin = PgTestServer::connect(m_server->superuserConninfo(), &error);
        if (!admin)
            qFatal("%s", qPrintable(error));
        return labserver::InitServer(admin.get(), newPassword);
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
                 QStringLiteral("1"));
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
        QCOMPARE(again.versionBefore, 1);
        QVERIFY(!again.workstationRoleCreated);
        QVERIFY(again.workstationPassword.isEmpty());
        QVERIFY(!again.settingsLine.contains(QStringLiteral("password")));
        QCOMPARE(m_server->scalar("SELECT count(*) FROM orlivant.schema_version"),
                 QStringLiteral("1"));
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
        QCOMPARE(m_server->exec("INSERT INTO orlivant.schema_version (version) VALUES (2)"),
                 QString());
        try {
            init();
            QFAIL("a newer schema was accepted");
        } catch (const ServerError& error) {
            QVERIFY(error.message.contains(QStringLiteral("новее")));
        }
        m_server->exec("DELETE FROM orlivant.schema_version WHERE version = 2");
    }
};

QTEST_GUILESS_MAIN(TestLabServer)
#include "tst_server.moc"
