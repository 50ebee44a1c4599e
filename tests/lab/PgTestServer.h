#pragma once

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "Pq.h"

// A real PostgreSQL server for tests and benchmarks: a new cluster in a temporary folder,
// listening only on a Unix socket in that folder, run as an unprivileged user when we are root
// (initdb refuses root). Password authentication for every role, so a wrong password fails as
// it would on a college's server. Stopped and removed with the object.
class PgTestServer {
public:
    struct Options {
        bool durable = false;  // fsync as a real server does (for benchmarks)
    };
    PgTestServer() : PgTestServer(Options{}) {}
    explicit PgTestServer(Options options);
    ~PgTestServer();
    PgTestServer(const PgTestServer&) = delete;
    PgTestServer& operator=(const PgTestServer&) = delete;

    // Empty when the server runs; otherwise why it does not.
    QString error() const { return m_error; }
    bool running() const { return m_running; }

    bool start();
    // A fast shutdown (active sessions are ended); `immediate`: as if the machine lost power.
    void stop(bool immediate = false);

    QString socketDir() const { return m_dir.path(); }
    QString superuserConninfo(const QString& dbname = QStringLiteral("postgres")) const;
    QString conninfo(const QString& user, const QString& password,
                     const QString& dbname = QStringLiteral("postgres")) const;

    // A blocking connection for the test's own checks (null on failure, `error` set).
    static PgConn connect(const QString& conninfo, QString* error = nullptr);
    // Runs SQL as the superuser; returns the error text, empty on success.
    QString exec(const QString& sql, const QString& dbname = QStringLiteral("postgres")) const;
    // The first column of the first row of a query as the superuser ("" when none).
    QString scalar(const QString& sql, const QString& dbname = QStringLiteral("postgres")) const;
    // Replaces the server's pg_hba.conf and has the server read it again; empty on success.
    QString setHba(const QString& lines);

private:
    bool run(const QString& program, const QStringList& arguments);

    friend class PgBouncerTestPooler;
    Options m_options;
    QTemporaryDir m_dir;
    QString m_binDir;
    QString m_password;
    QString m_runAs;  // the unprivileged user when we are root
    QString m_error;
    bool m_running = false;
};

// A TCP port on the loopback that takes connections (the kernel completes them) and never says a
// word: what a hung server or a wrong service on the server's port looks like to a client.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }
    // A client has connected (and is waiting for an answer).
    bool hasConnection() const;

private:
    int m_fd = -1;
    int m_port = 0;
};

// A real PgBouncer in front of a PgTestServer, pooling in transaction mode, listening only on a
// Unix socket in a folder of its own, run as the server's unprivileged user when we are root.
// The users it admits, with their passwords, are given at the start. Stopped with the object.
class PgBouncerTestPooler {
public:
    PgBouncerTestPooler(const PgTestServer& server, const QList<QPair<QString, QString>>& users);
    ~PgBouncerTestPooler();
    PgBouncerTestPooler(const PgBouncerTestPooler&) = delete;
    PgBouncerTestPooler& operator=(const PgBouncerTestPooler&) = delete;

    // Empty when the pooler runs; otherwise why it does not.
    QString error() const { return m_error; }
    // Through the pooler to the server's database "postgres".
    QString conninfo(const QString& user, const QString& password) const;

private:
    QTemporaryDir m_dir;
    QProcess* m_process = nullptr;
    QString m_error;
};
