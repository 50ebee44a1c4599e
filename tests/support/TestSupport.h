#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <vector>

// A test database in a folder of its own, which is the working folder while the fixture lives
// (the program looks for "Base.mdb" there).
class TempDatabase {
public:
    enum Content { Empty, Sample };
    explicit TempDatabase(Content content = Sample);
    ~TempDatabase();

    QString Dir() const { return m_dir.path(); }
    QString Path() const { return m_dir.filePath(QStringLiteral("Base.mdb")); }

    // Runs SQL on the file through a connection of its own.
    void Exec(const QString& sql, const std::vector<QVariant>& params = {}) const;
    // The rows of a query, each a list of values (null as an invalid QVariant).
    std::vector<std::vector<QVariant>> Query(const QString& sql) const;
    QVariant Scalar(const QString& sql) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Types a text one key event per character (keyClicks cannot send Cyrillic letters).
void TypeText(QWidget* widget, const QString& text);

// Runs a SQL script against a file that does not exist yet.
void CreateDatabaseFromSql(const QString& path, const QString& sql);
