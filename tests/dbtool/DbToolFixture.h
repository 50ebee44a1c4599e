#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVariant>

#include <vector>

#include "Connection.h"
#include "Schema.h"
#include "TestFile.h"
#include "TestSupport.h"
#include "Tool.h"

// A folder with test databases and CSV files, and the tool run in the test's own process.
class ToolFolder {
public:
    QString Path(const QString& name) const { return m_dir.filePath(name); }

    // The sample database, or one made from the program's schema with one piece of its text
    // replaced (a fixture with one fault), then `sql` run on it.
    QString Database(const QString& name, const QString& schemaFrom = {},
                     const QString& schemaTo = {}, const QString& sql = {}) const {
        const QString path = Path(name);
        if (schemaFrom.isEmpty()) {
            CreateDatabase(path, true);
        } else {
            QString schema = SchemaSql();
            if (!schema.contains(schemaFrom))
                qFatal("the schema has no text %s", qPrintable(schemaFrom));
            CreateDatabaseFromSql(path, schema.replace(schemaFrom, schemaTo) + SampleSql());
        }
        if (!sql.isEmpty())
            CreateDatabaseFromSqlOnExisting(path, sql);
        return path;
    }

    static void CreateDatabaseFromSqlOnExisting(const QString& path, const QString& sql) {
        Connection db;
        db.FileName = path;
        db.Open();
        for (const QString& statement : sql.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!statement.trimmed().isEmpty())
                db.Execute(statement);
    }

    static std::vector<std::vector<QVariant>> Query(const QString& path, const QString& sql) {
        Connection db;
        db.FileName = path;
        db.Open();
        Statement stmt(db.Handle(), sql);
        std::vector<std::vector<QVariant>> rows;
        while (stmt.Step()) {
            std::vector<QVariant> row;
            for (int c = 0; c < stmt.ColumnCount(); ++c)
                row.push_back(stmt.Column(c));
            rows.push_back(row);
        }
        return rows;
    }

    void Write(const QString& name, const QByteArray& bytes) const {
        QFile file(Path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write");
    }
    QByteArray Read(const QString& name) const {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the tool in this process; the report is left in Out and Err.
    int Run(const QStringList& arguments) {
        Out.clear();
        Err.clear();
        QTextStream out(&Out), err(&Err);
        return RunTool(arguments, out, err);
    }
    QString Out;
    QString Err;

private:
    QTemporaryDir m_dir;
};

// The questions of a database, one row of seven texts per question, in the order of the test.
inline std::vector<std::vector<QVariant>> Questions(const QString& path) {
    return ToolFolder::Query(
        path, QStringLiteral("SELECT \"Заголовок\", \"Вопрос\", \"Вариант_1\", \"Вариант_2\", "
                             "\"Вариант_3\", \"Вариант_4\", \"Правильный_ответ\" FROM \"Main\""));
}
