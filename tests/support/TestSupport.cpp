/*
 * Test helpers that run outside the code under test. TempDatabase creates a SQLite database in a
 * temporary folder and makes that folder the working folder for its lifetime. Exec, Query and
 * Scalar each open a fresh connection by path and close it on return. The process helpers find a
 * loaded shared library and rerun a program with that library covered by an empty file. The probes
 * report what the platform and the current user allow.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "Schema.h"

namespace {
using Db = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// The database is opened read-write and is created only when create is set. The 2000 ms busy
// timeout makes a second connection wait on a lock instead of failing at once. A handle can come
// back even when the open fails, so it is closed before throwing.
Db OpenDb(const QString& path, bool create = false) {
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        throw std::runtime_error("cannot open test database");
    }
    sqlite3_busy_timeout(raw, 2000);
    return Db(raw, sqlite3_close_v2);
}

// SQLite numbers parameters from 1. An invalid QVariant binds NULL, Int and LongLong bind as
// int64, Double binds as double, and every other type binds as UTF-8 text. SQLITE_TRANSIENT makes
// SQLite copy the bytes, because utf8 is destroyed at the end of the block.
void BindAll(sqlite3_stmt* stmt, const std::vector<QVariant>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        const QVariant& v = params[i];
        const int index = int(i) + 1;
        if (!v.isValid())
            sqlite3_bind_null(stmt, index);
        else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
            sqlite3_bind_int64(stmt, index, v.toLongLong());
        else if (v.typeId() == QMetaType::Double)
            sqlite3_bind_double(stmt, index, v.toDouble());
        else {
            const QByteArray utf8 = v.toString().toUtf8();
            sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
    }
}
}  // namespace

// m_previous is read before the working folder changes, so the destructor can return to it. Sample
// rows are created only when content is Sample.
TempDatabase::TempDatabase(Content content) : m_previous(QDir::currentPath()) {
    CreateDatabase(Path(), content == Sample);
    QDir::setCurrent(m_dir.path());
}

TempDatabase::~TempDatabase() {
    QDir::setCurrent(m_previous);
}

// Without parameters, sqlite3_exec runs every statement in sql. With parameters, only the first
// statement is prepared, and it is stepped once. A SELECT that yields a row therefore still counts
// as success.
void TempDatabase::Exec(const QString& sql, const std::vector<QVariant>& params) const {
    Db db = OpenDb(Path());
    if (params.empty()) {
        char* error = nullptr;
        if (sqlite3_exec(db.get(), sql.toUtf8().constData(), nullptr, nullptr, &error) !=
            SQLITE_OK) {
            const std::string message = error ? error : "error";
            sqlite3_free(error);
            throw std::runtime_error("Exec failed: " + message);
        }
        return;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    BindAll(stmt, params);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
}

// Each value's QVariant type follows its own storage class, so one column can mix types across
// rows; integers come back as qint64. Reading stops at the first step that does not return a row.
std::vector<std::vector<QVariant>> TempDatabase::Query(const QString& sql) const {
    Db db = OpenDb(Path());
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    std::vector<std::vector<QVariant>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<QVariant> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_NULL:
                    row.emplace_back();
                    break;
                case SQLITE_INTEGER:
                    row.emplace_back(qint64(sqlite3_column_int64(stmt, c)));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlite3_column_double(stmt, c));
                    break;
                default:
                    row.emplace_back(QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                        sqlite3_column_bytes(stmt, c)));
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

// Returns the first column of the first row, or an invalid QVariant when nothing comes back.
QVariant TempDatabase::Scalar(const QString& sql) const {
    const auto rows = Query(sql);
    return rows.empty() || rows.front().empty() ? QVariant() : rows.front().front();
}

// Each character is sent synchronously as a press and then a release with key code 0, so the
// widget sees only the event's text.
void TypeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(widget, &release);
    }
}

void CreateDatabaseFromSql(const QString& path, const QString& sql) {
    Db db = OpenDb(path, true);
    char* error = nullptr;
    if (sqlite3_exec(db.get(), sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "error";
        sqlite3_free(error);
        throw std::runtime_error("CreateDatabaseFromSql failed: " + message);
    }
}

// Returns the first line of the memory map that contains name, cut from its first '/' to the end,
// which is the mapped file's path. It returns empty when /proc is unavailable or nothing matches.
QString LoadedLibraryFile(const QByteArray& name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.contains(name))
            return QString::fromLocal8Bit(line.mid(line.indexOf('/')));
    return QString();
}

HiddenLibraryRun RunWithLibraryHidden(const QString& library, const QString& program,
                                      const QStringList& arguments,
                                      const QProcessEnvironment& environment) {
    QTemporaryDir scratch;
    const QString empty = scratch.filePath(QStringLiteral("empty.so"));
    QFile(empty).open(QIODevice::WriteOnly);
    QProcess child;
    child.setProcessEnvironment(environment);
    // The empty file is bound over the library; 99 when the mount is refused.
    child.start(
        QStringLiteral("unshare"),
        QStringList{QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mount --bind \"$0\" \"$1\" || exit 99; shift; exec \"$@\""),
                    empty, library, program} +
            arguments);
    HiddenLibraryRun run;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        run.ran = true;  // a run that hangs is a failure, not a machine without namespaces
        run.err = QStringLiteral("the run did not end within 60 s");
        return run;
    }
    run.exitCode = child.exitCode();
    run.err = QString::fromUtf8(child.readAllStandardError());
    // Exit 99 (the mount was refused) or an error printed by unshare itself means the machine
    // cannot hide the library, not that the program failed.
    run.ran = run.exitCode != 99 && !run.err.startsWith(QLatin1String("unshare:"));
    return run;
}

// Makes a file read-only for its owner and then tries to append to it. Success shows the process
// can write regardless of permissions. Write permission is given back afterwards so the folder can
// be removed.
bool WritesAnyFile() {
    const QTemporaryDir dir;
    const QString probe = dir.filePath(QStringLiteral("read-only"));
    if (!QFile(probe).open(QIODevice::WriteOnly))
        return false;
    QFile::setPermissions(probe, QFile::ReadOwner);
    QFile file(probe);
    const bool writes = file.open(QIODevice::WriteOnly | QIODevice::Append);
    file.close();
    QFile::setPermissions(probe, QFile::ReadOwner | QFile::WriteOwner);
    return writes;
}

bool OffscreenHasSystemFonts() {
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

// On Windows the value is set through the wide-character C runtime call. Elsewhere it is encoded
// with the file-name encoding.
void SetEnvironment(const char* name, const QString& value) {
#ifdef Q_OS_WIN
    _wputenv_s(QString::fromLatin1(name).toStdWString().c_str(), value.toStdWString().c_str());
#else
    qputenv(name, QFile::encodeName(value));
#endif
}
