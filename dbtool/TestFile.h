#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "Connection.h"
#include "Table.h"

// The columns of the test database that the program finds by name (compared without letter
// case). The four options are found by position instead: 3, 4, 5 and 6, counting from 0.
inline const QString kMainTable = QStringLiteral("Main");
inline const QString kGroupTable = QStringLiteral("Gruppa");
inline const QString kHeading = QStringLiteral("Заголовок");
inline const QString kQuestion = QStringLiteral("Вопрос");
inline const QString kCorrect = QStringLiteral("Правильный_ответ");
inline const QString kAnswer = QStringLiteral("Ответ_учащегося");
inline const QString kScore = QStringLiteral("Балл");
inline const QString kGroupName = QStringLiteral("Группа");
inline constexpr int kFirstOption = 3;
inline constexpr int kOptionCount = 4;

// A failure that ends a command: its message, and the process's exit status.
struct ToolError {
    int exitCode = 2;
    QString message;
};

// Opens an existing test database the way the program does (an untrusted file: defensive
// settings, a quick integrity check). Throws ToolError with status 2 when it cannot be read.
std::unique_ptr<Connection> OpenTestFile(const QString& path);

// A private copy of a test database in a temporary folder, made with the engine's own backup,
// on which the tool may do what the program would do without touching the file itself.
class WorkingCopy {
public:
    explicit WorkingCopy(Connection& source);  // throws ToolError
    Connection& Db() { return m_db; }

private:
    QTemporaryDir m_dir;
    Connection m_db;
};

// Where the program will find each of its columns in table Main as the cursor reads it.
struct MainLayout {
    std::vector<FieldDef> defs;
    int heading = -1;
    int question = -1;
    int correct = -1;
    int answer = -1;
    int score = -1;

    // The first column with that name, without regard to letter case (as the program looks it
    // up); -1 when there is none.
    int Find(const QString& name) const;
    int Matches(const QString& name) const;  // how many columns have that name
    // Every column the program needs is there.
    bool Complete() const;
    static MainLayout Of(const Table& table);
};

// Opens table Main (or Gruppa) of a connection with the program's own record cursor.
void OpenTable(Table& table, Connection& db, const QString& name);

// The number of characters of a text as a column's declared length counts them.
int CharCount(const QString& text);
