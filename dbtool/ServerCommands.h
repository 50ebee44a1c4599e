#pragma once

#include <QStringList>
#include <QTextStream>

// The teacher's and the administrator's commands for lab mode:
//   server-init CONNECTION [--new-password] [--host HOST]
//   journal --server CONNECTION [the journal command's filters and outputs]
//   journal --unsent JOURNAL_OR_FOLDER...
// `arguments` include the command's name.
bool IsServerCommand(const QStringList& arguments);
int RunServerCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);

// The commands' lines of the tool's help.
QString ServerHelpText();
