/*
 * Serves an existing journal as the sender's outbox. Each unsent attempt goes out with its id,
 * journal revision, server revision and compact JSON, and sent marks and refusal reasons go
 * straight back to the journal. The factory yields null while the file is missing.
 */
#include "JournalOutbox.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace {

class JournalOutboxImpl : public Outbox {
public:
    explicit JournalOutboxImpl(const QString& file)
        : m_journal(file, journal::Journal::Mode::Existing) {}

    std::vector<OutgoingAttempt> Unsent() override {
        std::vector<OutgoingAttempt> attempts;
        for (const journal::Attempt& attempt : m_journal.unsent())
            attempts.push_back(
                {attempt.id, attempt.revision, ServerRevision(attempt),
                 QJsonDocument(journal::toJson(attempt)).toJson(QJsonDocument::Compact)});
        return attempts;
    }

    void MarkSent(const QUuid& id, qint64 revision) override { m_journal.markSent(id, revision); }

    void NoteUnsent(const QUuid& id, qint64 revision, const QString& reason) override {
        m_journal.noteUnsent(id, revision, reason);
    }

private:
    journal::Journal m_journal;
};

}  // namespace

qint64 ServerRevision(const journal::Attempt& attempt) {
    const QDateTime pressed = attempt.finished.isValid() ? attempt.finished : attempt.started;
    // A press at 1000 ms after the epoch at journal revision 3 gives 1000003. Revisions are capped
    // at 999 so they never reach the time part, and a time before the epoch counts as 0.
    return std::max<qint64>(0, pressed.toMSecsSinceEpoch()) * 1000 +
           std::clamp<qint64>(attempt.revision, 0, 999);
}

OutboxFactory JournalOutbox(const QString& journalFile) {
    return [journalFile]() -> std::unique_ptr<Outbox> {
        if (!QFileInfo::exists(journalFile))
            return nullptr;
        return std::make_unique<JournalOutboxImpl>(journalFile);
    };
}
