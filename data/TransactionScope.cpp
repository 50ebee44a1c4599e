#include "TransactionScope.h"

#include "Connection.h"
#include "Table.h"

TransactionScope::TransactionScope(Table* table)
    : TransactionScope(table ? table->GetConnection() : nullptr) {}

TransactionScope::TransactionScope(Connection* connection) : m_connection(connection) {
    // Without an open connection the pass fails at its first step on the cursor, as it would
    // without a scope; inside a transaction already open, this scope joins it.
    if (!m_connection || !m_connection->Connected() || m_connection->InTransaction())
        return;
    try {
        m_connection->Execute(QStringLiteral("BEGIN"));
        m_outermost = true;
    } catch (const Exception&) {
        // Then every Post of the pass commits by itself, as outside a scope.
    }
}

TransactionScope::~TransactionScope() {
    if (!m_outermost || m_done)
        return;
    // An error is leaving the pass (or it ended without Commit): what was written before it is
    // stored before the error is shown.
    const QString failure = TryCommit();
    if (!failure.isEmpty())
        AddErrorNote(QStringLiteral("Записанное до этого тоже не удалось сохранить: ") + failure);
}

void TransactionScope::Commit() {
    if (!m_outermost || m_done)
        return;
    const QString failure = TryCommit();
    if (!failure.isEmpty())
        throw EEngineError(QStringLiteral("Изменения не удалось сохранить в файле: ") + failure);
}

QString TransactionScope::TryCommit() noexcept {
    m_done = true;
    if (!m_connection->Connected())
        return QString();
    QString failure;
    if (!m_connection->InTransaction()) {
        // The engine rolled the transaction back by itself after an error (a full disk, an I/O
        // error): nothing written inside it is in the file.
        failure = QStringLiteral("ядро базы данных отменило всю транзакцию");
    } else {
        try {
            m_connection->Execute(QStringLiteral("COMMIT"));
            return QString();
        } catch (const Exception& e) {
            failure = e.Message();
        } catch (...) {
            failure = QStringLiteral("неизвестная ошибка");
        }
        try {
            if (m_connection->InTransaction())
                m_connection->Execute(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // The file is closed at the end of the program; the engine rolls back then.
        }
    }
    m_connection->NotifyRolledBack();
    return failure + QStringLiteral("; the tables show what the file holds");
}
