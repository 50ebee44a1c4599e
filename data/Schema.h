#pragma once

#include <QString>

struct sqlite3;

// Creates a new test database file with the program's tables and, when asked, the sample
// questions and groups. An existing file is never touched: that is an error.
void CreateDatabase(const QString& path, bool withSample);

// Writes the program's tables (and, when asked, the sample) into an open, empty database in one
// transaction; throws EEngineError with the engine's message when that fails.
void WriteSchema(sqlite3* db, bool withSample);

// The SQL texts built into the program.
QString SchemaSql();
QString SampleSql();
