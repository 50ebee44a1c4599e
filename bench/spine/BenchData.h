/*
 * Creates a fresh database file named Base.mdb in `folder` through CreateDatabase, then fills Main
 * with `questions` numbered rows in one SQL statement and returns the file's path.
 */
#pragma once

#include <QDir>
#include <QString>

#include <sqlite3.h>

#include "Schema.h"

// A test database of `questions` questions (and the sample groups) in `folder`.
inline QString MakeBenchDatabase(const QString& folder, int questions) {
    const QString path = QDir(folder).filePath(QStringLiteral("Base.mdb"));
    // The old file is removed first, so CreateDatabase always starts from no file.
    QFile::remove(path);
    CreateDatabase(path, true);
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, "DELETE FROM Main", nullptr, nullptr, nullptr);
    // The recursive query counts i from 1 up to `questions`, and each row gets the same option
    // texts and two NULL columns. With 0 the anchor still yields a single row, because WHERE
    // filters only the recursive step.
    const QByteArray sql =
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO Main SELECT i, 'Вопрос ' || i, 'Текст вопроса номер ' || i, 'Вариант А', "
            "'Вариант Б', 'Вариант В', 'Вариант Г', 'Вариант Б', NULL, NULL FROM n")
            .arg(questions)
            .toUtf8();
    sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}
