#pragma once

#include <QStringList>
#include <QTextStream>

// The teacher's tool for the test database. `arguments` are the command and its arguments
// (without the program's name). The report goes to `out`, usage and file errors to `err`.
// Returns the exit status: 0 done, 1 the check (or the rows to import) found errors, 2 bad usage
// or a file that cannot be read or written.
int RunTool(const QStringList& arguments, QTextStream& out, QTextStream& err);

// The --help text.
QString HelpText();
