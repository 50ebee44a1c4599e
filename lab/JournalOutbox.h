#pragma once

#include <QString>

#include "Sender.h"

// The journal as the sender's outbox: its unsent attempts in their JSON form, oldest first, and
// the mark that the server has stored one. The journal is opened as it is (never created or
// moved aside here: that is the result press's business); no journal yet means nothing to send.
OutboxFactory JournalOutbox(const QString& journalFile);
