#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include "Exceptions.h"

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The database engine's own error: it carries the engine's message and no component name.
class EEngineError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    const char* ClassName() const override { return "EEngineError"; }
};

// One prepared statement; finalised when it goes out of scope.
class Statement {
public:
    // `persistent`: the statement is kept to be run many times.
    Statement(sqlite3* db, const QString& sql, bool persistent = false);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, const QVariant& value);  // index from 1; a null QVariant binds NULL
    bool Step();                                  // true while a row is there
    int ColumnCount() const;
    QVariant Column(
        int index) const;  // typed as stored: qint64, double, QString, QByteArray or null
    QString ColumnName(int index) const;
    sqlite3_stmt* Handle() const { return m_stmt; }
    void Reset();  // ready to run again, with no parameter bound

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// A statement of a connection's cache, lent for one run: it goes back reset when the lease ends.
class StatementLease {
public:
    StatementLease(StatementLease&& other) noexcept;
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    StatementLease& operator=(StatementLease&&) = delete;
    ~StatementLease();
    Statement* operator->() const { return m_statement; }
    Statement& operator*() const { return *m_statement; }

private:
    friend class Connection;
    StatementLease(Statement* statement, bool* lent) : m_statement(statement), m_lent(lent) {}
    explicit StatementLease(std::unique_ptr<Statement> own);

    Statement* m_statement;
    bool* m_lent = nullptr;            // the cache's mark that the statement is out
    std::unique_ptr<Statement> m_own;  // a statement of its own when the cached one is out
};

// The connection to the test database file (component con1). It opens an existing file
// only, treats it as untrusted input and makes every single write a durable commit, or every
// pass of writes inside a TransactionScope one durable commit.
class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* owner = nullptr);
    ~Connection() override;

    // The database file, relative to the working folder unless absolute.
    QString FileName;
    // How long a write waits for another process that holds the file, in milliseconds.
    int BusyTimeout = 5000;
    // Opened for reading only: nothing in the file changes, not even an interrupted write's
    // journal rolled back (the opening fails instead).
    bool ReadOnlyFile = false;
    // Whether opening reads every page of the file to find damage (PRAGMA quick_check); a caller
    // that checks the file elsewhere turns it off.
    bool CheckWholeFile = true;

    void Open();  // throws EEngineError with the engine's message
    // Takes over a handle opened elsewhere (a private in-memory copy); Close closes it.
    void Adopt(sqlite3* handle);
    void Close();
    bool Connected() const { return m_db != nullptr; }
    bool ReadOnly() const;

    sqlite3* Handle() const { return m_db; }
    // A statement prepared once and kept while the connection is open, for a statement that is
    // run again and again (a write per record of a pass); preparing it would cost as much as
    // running it.
    StatementLease Prepared(const QString& sql);
    // Runs one statement with positional parameters, as one transaction of its own.
    void Execute(const QString& sql, const std::vector<QVariant>& params = {});
    qint64 LastInsertRowId() const;
    int Changes() const;

    // Whether a transaction is open (see TransactionScope); outside one every statement is a
    // durable commit of its own.
    bool InTransaction() const;
    // Tells the tables of this connection that a transaction was rolled back: what they show of
    // it is not in the file, and they read the file again.
    void NotifyRolledBack() { emit RolledBack(); }

signals:
    void RolledBack();

private:
    struct CachedStatement {
        QString sql;
        std::unique_ptr<Statement> statement;
        bool lent = false;
    };
    sqlite3* m_db = nullptr;
    std::vector<std::unique_ptr<CachedStatement>> m_cache;  // the most recently used last
};

[[noreturn]] void ThrowEngineError(sqlite3* db, int rc);
