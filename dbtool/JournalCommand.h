#pragma once

#include <QStringList>
#include <QTextStream>

#include <functional>

#include "Journal.h"

// `orlivant-db journal`: the journals of attempts of one or many computers merged into one
// workbook (and, if asked, a CSV of the attempts). `arguments` follow the command's name.
// Returns 0 when the output was written from every input, 1 when it was written but some inputs
// were skipped (each named on `err`), 2 on bad usage or an output that cannot be written.
//
// `feed`, when given, is where the attempts come from instead of journal files (the lab's
// server); the arguments then name no journals. It hands every attempt it reads to `take`, names
// on `err` each one it cannot read and returns how many those were (they count as skipped); it
// throws to end the command.
using AttemptTake = std::function<void(journal::Attempt&&)>;
using AttemptFeed = std::function<int(const AttemptTake& take, QTextStream& err)>;
int RunJournalCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                      const AttemptFeed& feed = {});

// The command's lines of the tool's help.
QString JournalHelpText();
