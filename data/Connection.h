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
    Statement(sqlite3* db, const QString& sql);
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

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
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

    void Open();  // throws EEngineError with the engine's message
    // Takes over a handle opened elsewhere (a private in-memory copy); Close closes it.
    void Adopt(sqlite3* handle);
    void Close();
    bool Connected() const { return m_db != nullptr; }
    bool ReadOnly() const;

    sqlite3* Handle() const { return m_db; }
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
    sqlite3* m_db = nullptr;
};

[[noreturn]] void ThrowEngineError(sqlite3* db, int rc);
