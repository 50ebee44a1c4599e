#include "TestFile.h"

#include <QFile>

#include <sqlite3.h>

std::unique_ptr<Connection> OpenTestFile(const QString& path) {
    auto db = std::make_unique<Connection>();
    db->FileName = path;
    try {
        db->Open();
    } catch (const Exception& error) {
        throw ToolError{
            2, QStringLiteral("не удаётся открыть файл базы «%1»: %2").arg(path, error.Message())};
    }
    return db;
}

WorkingCopy::WorkingCopy(Connection& source) {
    if (!m_dir.isValid())
        throw ToolError{
            2, QStringLiteral("не удаётся создать временную папку: %1").arg(m_dir.errorString())};
    const QString path = m_dir.filePath(QStringLiteral("copy.mdb"));
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> copy(raw, sqlite3_close_v2);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.Handle(), "main");
        if (backup) {
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        rc = sqlite3_errcode(copy.get());
    }
    if (rc != SQLITE_OK)
        throw ToolError{
            2, QStringLiteral("не удаётся скопировать файл базы во временную папку: %1")
                   .arg(QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)))};
    copy.reset();
    m_db.FileName = path;
    try {
        m_db.Open();
        // The copy is thrown away: it need not survive a power failure.
        m_db.Execute(QStringLiteral("PRAGMA synchronous = OFF"));
    } catch (const Exception& error) {
        throw ToolError{
            2, QStringLiteral("не удаётся открыть копию файла базы: %1").arg(error.Message())};
    }
}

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

bool MainLayout::Complete() const {
    return heading >= 0 && question >= 0 && correct >= 0 && answer >= 0 && score >= 0 &&
           int(defs.size()) >= kFirstOption + kOptionCount;
}

MainLayout MainLayout::Of(const Table& table) {
    MainLayout layout;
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

int CharCount(const QString& text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size())
            ++i;
    return count;
}
