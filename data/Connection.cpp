/*
 * Wraps the SQLite C API. Statement owns one prepared statement and converts QVariant parameters
 * and column values to and from the engine's types. Connection opens an existing file with
 * restricted settings and checks it before it keeps the handle. Prepared lends statements from a
 * small cache through StatementLease, which resets each one when the lease ends. Every engine
 * failure goes through ThrowEngineError, which throws EEngineError; Close destroys the cached
 * statements, so every lease on them has to end before Close is called.
 */
#include "Connection.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <sqlite3.h>

void ThrowEngineError(sqlite3* db, int rc) {
    QString message =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    // Extended result codes keep the primary code in the low byte, so SQLITE_BUSY_RECOVERY or
    // SQLITE_BUSY_SNAPSHOT also get the locked-file note in front of the engine's message.
    if ((rc & 0xff) == SQLITE_BUSY)
        message = QStringLiteral(
                      "Файл базы данных занят другой программой и остается заблокированным (%1)")
                      .arg(message);
    throw EEngineError(message);
}

Statement::Statement(sqlite3* db, const QString& sql, bool persistent) : m_db(db) {
    const QByteArray utf8 = sql.toUtf8();
    // With an explicit byte length, only the first statement in the text is compiled and any tail
    // is ignored. The persistent flag tells the engine the statement will be kept for a long time;
    // on failure the constructor throws, so the destructor never runs.
    const int rc = sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()),
                                      persistent ? SQLITE_PREPARE_PERSISTENT : 0, &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        ThrowEngineError(db, rc);
}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

void Statement::Reset() {
    // Resetting alone keeps the bound values. Clearing them makes a reused cached statement start
    // with every parameter NULL, so a run that binds fewer parameters does not inherit the
    // previous run's values.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

// An owning lease has a null m_lent: its destructor only resets the statement, and then m_own
// finalises it.
StatementLease::StatementLease(std::unique_ptr<Statement> own)
    : m_statement(own.get()), m_own(std::move(own)) {}

StatementLease::StatementLease(StatementLease&& other) noexcept
    : m_statement(other.m_statement), m_lent(other.m_lent), m_own(std::move(other.m_own)) {
    // The moved-from lease is emptied so that its destructor neither resets the statement nor
    // clears the cache's mark; only the last holder gives the statement back.
    other.m_statement = nullptr;
    other.m_lent = nullptr;
}

StatementLease::~StatementLease() {
    if (!m_statement)
        return;
    m_statement->Reset();
    if (m_lent)
        *m_lent = false;
}

void Statement::Bind(int index, const QVariant& value) {
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        // Int, UInt, LongLong and Bool are bound as 64-bit integers, so true becomes 1. Anything
        // not listed falls to the default branch and is bound as the text that toString gives.
        switch (value.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                // SQLITE_TRANSIENT makes the engine copy the bytes. The local QByteArray is freed
                // when this case block ends.
                rc = sqlite3_bind_blob64(m_stmt, index, bytes.constData(),
                                         sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray utf8 = value.toString().toUtf8();
                rc =
                    sqlite3_bind_text64(m_stmt, index, utf8.constData(),
                                        sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
        }
    }
    if (rc != SQLITE_OK)
        ThrowEngineError(m_db, rc);
}

// A busy file that outlasts the timeout, a constraint failure or any other code besides ROW and
// DONE throws. Before the statement can run again it needs Reset, which a lease does when it ends.
bool Statement::Step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    ThrowEngineError(m_db, rc);
}

int Statement::ColumnCount() const {
    return sqlite3_column_count(m_stmt);
}

QVariant Statement::Column(int index) const {
    // The conversion follows the storage class of this row's value, not the declared column type:
    // text held in an INTEGER column comes back as a QString. NULL reaches the default branch and
    // gives an invalid QVariant.
    switch (sqlite3_column_type(m_stmt, index)) {
        case SQLITE_INTEGER:
            return QVariant(qint64(sqlite3_column_int64(m_stmt, index)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(m_stmt, index));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
            // sqlite3_column_bytes is asked after sqlite3_column_text, so it counts the UTF-8 text
            // just produced, and zero bytes inside that text do not cut the string short.
            return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index)));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, index));
            return QVariant(QByteArray(data, sqlite3_column_bytes(m_stmt, index)));
        }
        default:
            return QVariant();
    }
}

QString Statement::ColumnName(int index) const {
    return QString::fromUtf8(sqlite3_column_name(m_stmt, index));
}

Connection::Connection(QObject* owner) : QObject(owner) {}

Connection::~Connection() {
    Close();
}

void Connection::Open() {
    // Opening again while already open does nothing, even if FileName has changed in the meantime.
    if (m_db)
        return;
    const QFileInfo info(FileName);
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    if (!info.exists() || info.isDir())
        throw EEngineError(QStringLiteral("Не найден файл '%1'.").arg(shown));
    // The engine would accept a zero-byte file as a new, empty database, so it is refused here,
    // before the engine is called.
    if (info.size() == 0)
        throw EEngineError(QStringLiteral("Файл '%1' пуст: это не база данных теста.").arg(shown));

    sqlite3* db = nullptr;
    // An existing file only: no SQLITE_OPEN_CREATE, no URI names.
    const int rc = sqlite3_open_v2(FileName.toUtf8().constData(), &db,
                                   (ReadOnlyFile ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                                       SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // The guard closes the handle on every throw below. That includes a failed open, where the
    // engine still returns a handle so that ThrowEngineError can read its message.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        ThrowEngineError(db, rc);

    // The file comes from outside: nothing in it may run as trusted code or corrupt it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // Strings and blobs are limited to 16 * 1024 * 1024 = 16777216 bytes.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 16 * 1024 * 1024);
    // With the default of 5000 milliseconds, a locked file is retried for up to five seconds
    // before SQLITE_BUSY reaches ThrowEngineError.
    sqlite3_busy_timeout(db, BusyTimeout);

    // Runs one statement and returns the first column of its first row as text, or an empty string
    // when there is no row. Any error throws with the file name and the engine's message, and that
    // message is read before the statement is finalised.
    auto check = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        int code = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        QString result;
        if (code == SQLITE_OK) {
            code = sqlite3_step(stmt);
            if (code == SQLITE_ROW) {
                result =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
                code = SQLITE_OK;
            } else if (code == SQLITE_DONE) {
                code = SQLITE_OK;
            }
        }
        if (code != SQLITE_OK) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_finalize(stmt);
            throw EEngineError(
                QStringLiteral("Файл '%1' нельзя использовать как базу данных теста: %2")
                    .arg(shown, message));
        }
        sqlite3_finalize(stmt);
        return result;
    };
    // Reading the schema fails at once on a file that is not a database; the quick check finds a
    // truncated or damaged one before any record is shown or written.
    check("SELECT count(*) FROM sqlite_schema");
    const QString integrity =
        CheckWholeFile ? check("PRAGMA quick_check(1)") : QStringLiteral("ok");
    if (integrity != QLatin1String("ok"))
        throw EEngineError(
            QStringLiteral("Файл '%1' нельзя использовать как базу данных теста: он поврежден (%2)")
                .arg(shown, integrity));
    // Once a write returns, it is on the disk.
    check("PRAGMA synchronous = FULL");
    // The handle is kept only once every check has passed; until then m_db stays null and
    // Connected is false.
    m_db = guard.release();
}

void Connection::Adopt(sqlite3* handle) {
    // Whatever was open is closed first, cache included. The adopted handle gets none of Open's
    // settings or checks.
    Close();
    m_db = handle;
}

void Connection::Close() {
    if (!m_db)
        return;
    // Cached statements are finalised before the handle closes, so sqlite3_close_v2 can release
    // the connection at once instead of waiting for the last statement.
    m_cache.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool Connection::ReadOnly() const {
    // Anything other than 1 from sqlite3_db_readonly (0 for writable, -1 when there is no "main")
    // gives false, and so does a closed connection.
    return m_db && sqlite3_db_readonly(m_db, "main") == 1;
}

StatementLease Connection::Prepared(const QString& sql) {
    if (!m_db)
        throw EEngineError(QStringLiteral("Соединение с базой данных не открыто"));
    constexpr size_t kKept = 16;
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if ((*it)->sql != sql)
            continue;
        // The same SQL is already out, for instance in a nested run: the lease gets a new,
        // non-persistent statement that it owns and that never enters the cache.
        if ((*it)->lent)  // in use further up: this run gets a statement of its own
            return StatementLease(std::make_unique<Statement>(m_db, sql));
        // The hit moves to the back, the most recently used end: with A B C and B asked for, the
        // cache becomes A C B.
        std::rotate(it, it + 1, m_cache.end());
        CachedStatement& cached = *m_cache.back();
        cached.lent = true;
        return StatementLease(cached.statement.get(), &cached.lent);
    }
    auto cached = std::make_unique<CachedStatement>();
    cached->sql = sql;
    cached->statement = std::make_unique<Statement>(m_db, sql, true);
    // At 16 entries, the first entry not lent (the least recently used) is dropped. If all 16 are
    // lent, none is dropped and the cache grows past 16.
    if (m_cache.size() >= kKept) {
        const auto unused = std::find_if(m_cache.begin(), m_cache.end(),
                                         [](const auto& entry) { return !entry->lent; });
        if (unused != m_cache.end())
            m_cache.erase(unused);
    }
    cached->lent = true;
    m_cache.push_back(std::move(cached));
    CachedStatement& entry = *m_cache.back();
    return StatementLease(entry.statement.get(), &entry.lent);
}

void Connection::Execute(const QString& sql, const std::vector<QVariant>& params) {
    if (!m_db)
        throw EEngineError(QStringLiteral("Соединение с базой данных не открыто"));
    // A new statement for each call. It is finalised when it leaves scope, also when Bind or Step
    // throws; stepping to the end discards any result rows.
    Statement stmt(m_db, sql);
    for (size_t i = 0; i < params.size(); ++i)
        stmt.Bind(int(i) + 1, params[i]);
    while (stmt.Step()) {
    }
}

qint64 Connection::LastInsertRowId() const {
    // A closed connection gives 0, as Changes does.
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int Connection::Changes() const {
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool Connection::InTransaction() const {
    // Autocommit is off only while a BEGIN is open.
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}
