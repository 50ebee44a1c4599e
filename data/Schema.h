#pragma once

#include <QString>

// Creates a new test database file with the program's tables and, when asked, the sample
// questions and groups. An existing file is never touched: that is an error.
void CreateDatabase(const QString& path, bool withSample);

// The SQL texts built into the program.
QString SchemaSql();
QString SampleSql();
