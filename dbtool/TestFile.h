#pragma once

#include <QObject>
#include <QString>

#include <chrono>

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
// settings, a quick integrity check), under a StatementBudget. Throws ToolError with status 2
// when it cannot be read (a file another program holds is named as busy).
std::unique_ptr<Connection> OpenTestFile(const QString& path);
// What to say of a test database another program holds.
QString BusyMessage(const QString& path);

// A private copy of a test database in memory, made with the engine's own backup, on which the
// tool may do what the program would do without touching the file itself. Nothing of it is ever
// on the disk, so an interrupted command leaves nothing behind.
class WorkingCopy {
public:
    explicit WorkingCopy(Connection& source);  // throws ToolError
    Connection& Db() { return m_db; }

private:
    Connection m_db;
};

// How long one statement may run on a connection. A file from outside may hold a trigger or a
// view that would run for hours; once a statement has run out of time, it and every later one
// is interrupted, and the file is to be reported as unusable.
class StatementBudget : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kLimit{5};

    static void Install(Connection& db);
    // A statement on that connection ran out of time.
    static bool RanOut(Connection& db);
    // What to tell the teacher then.
    static QString Message();

private:
    explicit StatementBudget(Connection& db);
    static int Progress(void* budget);
    static int Trace(unsigned type, void* budget, void* statement, void* sql);

    std::chrono::steady_clock::time_point m_deadline;
    bool m_ranOut = false;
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
