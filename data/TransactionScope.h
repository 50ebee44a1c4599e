#pragma once

#include <QString>

class Connection;
class Table;

// One durable commit for a pass over a table. Opened around the pass, it starts a transaction on
// the table's connection; every Post inside it still writes its own row, in order, and the rows
// reach the disk together when the pass ends with Commit(). A scope opened inside another joins
// the outer one, which alone commits.
//
// When an error leaves the scope before Commit(), what was written before the failing step is
// committed all the same, before the error reaches the error box: what was stored before a
// failing step stays stored. When the file refuses the commit itself, the transaction is rolled
// back and every table of the connection re-reads what the file holds, so no record is shown as
// stored that the file does not hold; the error says so.
class TransactionScope {
public:
    explicit TransactionScope(Table* table);
    explicit TransactionScope(Connection* connection);
    ~TransactionScope();
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

    // Ends the pass: commits the outermost scope (throws when the file refuses the commit).
    void Commit();
    // Whether this scope began the transaction (false when it joined an outer one, or when the
    // connection was not open and the pass runs without one).
    bool Outermost() const { return m_outermost; }

private:
    // Commits; on failure rolls back, lets the tables re-read, and returns the error's text.
    QString TryCommit() noexcept;

    Connection* m_connection = nullptr;
    bool m_outermost = false;
    bool m_done = false;
};
