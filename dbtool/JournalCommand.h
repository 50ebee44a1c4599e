#pragma once

#include <QStringList>
#include <QTextStream>

// `orlivant-db journal`: the journals of attempts of one or many computers merged into one
// workbook (and, if asked, a CSV of the attempts). `arguments` follow the command's name.
// Returns 0 when the output was written from every input, 1 when it was written but some inputs
// were skipped (each named on `err`), 2 on bad usage or an output that cannot be written.
int RunJournalCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);

// The command's lines of the tool's help.
QString JournalHelpText();
