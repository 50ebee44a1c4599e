/*
 * Loads the SQL scripts built into the program's Qt resources and runs them against SQLite.
 * CreateDatabase opens the file with the create and exclusive flags, so only a new file is made,
 * and hands it to WriteSchema. WriteSchema wraps the schema script, and the sample script when
 * asked, in one BEGIN/COMMIT and runs it with sqlite3_exec. If that fails, the new file is closed
 * and deleted.
 */
#include "Schema.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <memory>

#include "Connection.h"

// Q_INIT_RESOURCE has to be used outside any namespace, so it sits here at file scope and is
// called before each resource read.
static void InitResources() {
    Q_INIT_RESOURCE(data);
}

namespace {
QString Resource(const QString& name) {
    InitResources();
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Missing resource %1").arg(name));
    return QString::fromUtf8(file.readAll());
}
}  // namespace

QString SchemaSql() {
    return Resource(QStringLiteral(":/data/schema.sql"));
}
QString SampleSql() {
    return Resource(QStringLiteral(":/data/sample.sql"));
}

void CreateDatabase(const QString& path, bool withSample) {
    if (QFileInfo::exists(path))
        throw EEngineError(QStringLiteral("The file '%1' already exists").arg(path));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        path.toUtf8().constData(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE, nullptr);
    // The deleter closes the handle on every path, including an open that fails yet still returns
    // a handle.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        ThrowEngineError(raw, rc);
    try {
        WriteSchema(db.get(), withSample);
    } catch (const EEngineError&) {
        // The database is closed before its file is removed.
        db.reset();
        QFile::remove(path);
        throw;
    }
}

void WriteSchema(sqlite3* db, bool withSample) {
    QString sql = QStringLiteral("BEGIN;\n") + SchemaSql();
    if (withSample)
        sql += SampleSql();
    sql += QStringLiteral("\nCOMMIT;");
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error);
        sqlite3_free(error);
        throw EEngineError(message);
    }
}
