#include "JournalOutbox.h"

#include <QFileInfo>
#include <QJsonDocument>

#include "Journal.h"

namespace {

class JournalOutboxImpl : public Outbox {
public:
    explicit JournalOutboxImpl(const QString& file)
        : m_journal(file, journal::Journal::Mode::Existing) {}

    std::vector<OutgoingAttempt> Unsent() override {
        std::vector<OutgoingAttempt> attempts;
        for (const journal::Attempt& attempt : m_journal.unsent())
            attempts.push_back(
                {attempt.id, attempt.revision,
                 QJsonDocument(journal::toJson(attempt)).toJson(QJsonDocument::Compact)});
        return attempts;
    }

    void MarkSent(const QUuid& id, qint64 revision) override { m_journal.markSent(id, revision); }

private:
    journal::Journal m_journal;
};

}  // namespace

OutboxFactory JournalOutbox(const QString& journalFile) {
    return [journalFile]() -> std::unique_ptr<Outbox> {
        if (!QFileInfo::exists(journalFile))
            return nullptr;
        return std::make_unique<JournalOutboxImpl>(journalFile);
    };
}
