#pragma once

#include <QString>

#include "Journal.h"
#include "Sender.h"

// The journal as the sender's outbox: its unsent attempts in their JSON form, oldest first, the
// mark that the server holds one, and the reason it does not. The journal is opened as it is
// (never created or moved aside here: that is the result press's business); no journal yet
// means nothing to send.
OutboxFactory JournalOutbox(const QString& journalFile);

// The revision an attempt is sent to the server at: the time of its result press (in
// milliseconds, times 1000) plus the journal's revision. It grows with every press of a run as
// the journal's revision does, and it stays above what the server holds when the journal starts
// again at revision 1 (a damaged journal set aside during a run), as long as the PC's clock does
// not go back; when it does, the server keeps the later revision and the attempt stays unsent
// with that reason.
qint64 ServerRevision(const journal::Attempt& attempt);
