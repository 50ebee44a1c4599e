/*
 * Opens a test's SQLite file for the tool and bounds what queries on it may cost. OpenTestFile
 * opens the file, through a temporary link when its name is not UTF-8, and reports a file held by
 * another program with its own message. WorkingCopy copies a connection's database into memory
 * under the same defensive settings. Both attach a StatementBudget, which SQLite's progress
 * callback checks against a per-statement deadline that the trace callback renews. MainLayout
 * records where the named fields sit among a table's definitions, matching names without regard to
 * case.
 */
#include "TestFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <cstring>

#include "Files.h"

namespace {

// Applies to a connection of the tool's own the settings the program gives an untrusted file.
void Defend(sqlite3* db) {
    // The return codes are not checked; the length limit caps any string or blob at 16 MiB.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 16 * 1024 * 1024);
}

// Another program holds the file: a reader that does not wait is told so at once.
bool HeldByAnotherProgram(const QByteArray& path) {
    // With no busy timeout set, the first read of the schema fails at once with BUSY or LOCKED
    // while another connection holds the lock. The 0xff mask strips extended codes. A failed open
    // gives false, so the caller reports the original error.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Wrapped before rc is checked, because sqlite3_open_v2 can hand back a handle even when it
    // fails, and that handle must be closed.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        return false;
    rc = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

}  // namespace

QString BusyMessage(const QString& path) {
    return QStringLiteral(
               "файл базы «%1» занят другой программой (идёт тест или файл открыт в другой "
               "программе): закройте её и повторите команду")
        .arg(ShownName(path));
}

std::unique_ptr<Connection> OpenTestFile(const QString& path) {
    auto db = std::make_unique<Connection>();
    const QByteArray native = NativeName(path);
    // A name whose bytes are not UTF-8 is reached through a link with a plain name in a private
    // folder; the engine follows the link, so its journal lies beside the file itself. The link
    // goes as soon as the file is open.
    std::unique_ptr<QTemporaryDir> folder;
    db->FileName = path;
    // The native bytes differ from the UTF-8 of the name only when the name is not UTF-8. A
    // relative name is made absolute against the current folder so the link resolves from the
    // temporary folder.
    if (native != path.toUtf8()) {
        folder = std::make_unique<QTemporaryDir>();
        const QByteArray absolute =
            native.startsWith('/') ? native : QFile::encodeName(QDir::currentPath()) + '/' + native;
        const QString link = folder->filePath(QStringLiteral("base"));
        if (!folder->isValid() || !LinkFile(absolute, link))
            throw ToolError{
                2, QStringLiteral("не удаётся открыть файл базы «%1»").arg(ShownName(path))};
        db->FileName = link;
    }
    try {
        db->Open();
    } catch (const Exception& error) {
        // The check uses the native name, not the link, so a lock on the real file is seen.
        if (HeldByAnotherProgram(native))
            throw ToolError{2, BusyMessage(path)};
        QString message = error.Message();
        // The engine's message would name the link, so the link's path is replaced with the name
        // the user gave.
        if (folder)
            message.replace(QDir::toNativeSeparators(folder->filePath(QStringLiteral("base"))),
                            ShownName(path));
        throw ToolError{
            2,
            QStringLiteral("не удаётся открыть файл базы «%1»: %2").arg(ShownName(path), message)};
    }
    StatementBudget::Install(*db);
    return db;
}

WorkingCopy::WorkingCopy(Connection& source) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> copy(raw, sqlite3_close_v2);
    if (rc == SQLITE_OK) {
        Defend(copy.get());
        // A copy in memory takes the pages only when their size is the source's.
        int pageSize = 4096;
        {
            Statement size(source.Handle(), QStringLiteral("PRAGMA main.page_size"));
            if (size.Step())
                pageSize = int(size.Column(0).toLongLong());
        }
        const QByteArray pragma = "PRAGMA main.page_size = " + QByteArray::number(pageSize);
        // The page size must be set while the in-memory database is still empty, before the backup
        // writes any page.
        sqlite3_exec(copy.get(), pragma.constData(), nullptr, nullptr, nullptr);
        sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.Handle(), "main");
        if (backup) {
            // -1 copies every page in one step. Success is judged afterwards from the copy's error
            // code, not from step or finish.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        rc = sqlite3_errcode(copy.get());
    }
    if (rc != SQLITE_OK)
        throw ToolError{
            2, QStringLiteral("не удаётся скопировать файл базы в память: %1")
                   .arg(QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)))};
    // Ownership passes to m_db only after success; on a throw, `copy` closes the handle.
    m_db.Adopt(copy.release());
    StatementBudget::Install(m_db);
}

// As a child of the connection, the budget is deleted with it; the deadline starts at
// construction.
StatementBudget::StatementBudget(Connection& db) : QObject(&db) {
    m_deadline = std::chrono::steady_clock::now() + kLimit;
}

void StatementBudget::Install(Connection& db) {
    auto* budget = new StatementBudget(db);
    // The progress check runs every 1000 virtual-machine steps, and the trace callback renews the
    // deadline at each statement.
    sqlite3_progress_handler(db.Handle(), 1000, &StatementBudget::Progress, budget);
    sqlite3_trace_v2(db.Handle(), SQLITE_TRACE_STMT, &StatementBudget::Trace, budget);
}

bool StatementBudget::RanOut(Connection& db) {
    // Only a direct child is searched; a connection without a budget reports false.
    const auto* budget = db.findChild<StatementBudget*>(QString(), Qt::FindDirectChildrenOnly);
    return budget && budget->m_ranOut;
}

QString StatementBudget::Message() {
    return QStringLiteral(
               "файл базы не годится для программы: запрос к нему не закончился за %1 с (в файле "
               "есть триггер или представление, которое выполняется слишком долго; программа на "
               "нём зависнет)")
        .arg(kLimit.count());
}

// m_ranOut never resets, so after the first overrun every later statement on this connection is
// interrupted as well, and RanOut keeps reporting it. A non-zero return makes SQLite interrupt the
// running statement.
int StatementBudget::Progress(void* budget) {
    auto* self = static_cast<StatementBudget*>(budget);
    if (!self->m_ranOut && std::chrono::steady_clock::now() > self->m_deadline)
        self->m_ranOut = true;
    return self->m_ranOut ? 1 : 0;
}

int StatementBudget::Trace(unsigned type, void* budget, void*, void* sql) {
    // Each statement of the tool's own gets the whole budget; a trigger it sets off (its text
    // a comment naming the trigger) runs on the statement's.
    const char* text = static_cast<const char*>(sql);
    // A statement that fires a trigger sets the deadline to now plus kLimit. The trigger's trace
    // events start with "--" and leave it unchanged, so the statement and its triggers share one
    // kLimit.
    if (type == SQLITE_TRACE_STMT && text && std::strncmp(text, "--", 2) != 0)
        static_cast<StatementBudget*>(budget)->m_deadline =
            std::chrono::steady_clock::now() + kLimit;
    return 0;
}

// Returns the first case-insensitive match or -1. Matches counts them all, so names repeated in
// different case can be told apart.
int MainLayout::Find(const QString& name) const {
    for (size_t i = 0; i < defs.size(); ++i)
        if (defs[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int MainLayout::Matches(const QString& name) const {
    int count = 0;
    for (const FieldDef& def : defs)
        if (def.name.compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    return count;
}

// All five named fields must be present and there must be at least kFirstOption + kOptionCount
// definitions, whatever the option fields are named.
bool MainLayout::Complete() const {
    return heading >= 0 && question >= 0 && correct >= 0 && answer >= 0 && score >= 0 &&
           int(defs.size()) >= kFirstOption + kOptionCount;
}

MainLayout MainLayout::Of(const Table& table) {
    MainLayout layout;
    // Definitions are copied in field order, so each index Find returns is also the field's number
    // in the table.
    for (int i = 0; i < table.FieldCount(); ++i)
        layout.defs.push_back(table.Def(i));
    layout.heading = layout.Find(kHeading);
    layout.question = layout.Find(kQuestion);
    layout.correct = layout.Find(kCorrect);
    layout.answer = layout.Find(kAnswer);
    layout.score = layout.Find(kScore);
    return layout;
}

void OpenTable(Table& table, Connection& db, const QString& name) {
    table.setObjectName(name == kMainTable ? QStringLiteral("tblMain")
                                           : QStringLiteral("tblGruppa"));
    table.SetConnection(&db);
    table.TableName = name;
    table.Open();
}

// Counts code points: a high surrogate with a unit after it counts once together with it, so "a😀"
// (three UTF-16 units) gives 2. A high surrogate in the last position counts alone.
int CharCount(const QString& text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size())
            ++i;
    return count;
}
