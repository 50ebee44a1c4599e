#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "LabSettings.h"

// One attempt waiting to be sent: its id, its revision in the outbox, the revision it is sent to
// the server at, and its JSON form.
struct OutgoingAttempt {
    QUuid id;
    qint64 revision = 0;
    qint64 serverRevision = 0;
    QByteArray json;
};

// Where the sender finds the attempts still to send and notes those the server has stored. Made
// and used on the sender's own thread, one per round, so nothing stays open between rounds.
class Outbox {
public:
    virtual ~Outbox() = default;
    // Oldest first.
    virtual std::vector<OutgoingAttempt> Unsent() = 0;
    // Called only after the server has said it holds the attempt at the revision sent.
    virtual void MarkSent(const QUuid& id, qint64 revision) = 0;
    // The server refused the attempt at that revision, or holds another revision of it.
    virtual void NoteUnsent(const QUuid& id, qint64 revision, const QString& reason) = 0;
};
using OutboxFactory = std::function<std::unique_ptr<Outbox>()>;

struct SenderOptions {
    ServerLimits limits;
    // After a failed round the sender tries again after this long (0: only when woken).
    std::chrono::milliseconds retry{std::chrono::minutes(2)};
    // How long closing the program waits for the sender; a sender still busy then is left to
    // end with the process.
    std::chrono::milliseconds stopWait{1500};
    QString applicationName = QStringLiteral("orlivant");
};

// Sends the outbox's attempts to the lab's server on a thread of its own with its own
// connection. Wake() never waits for the network; neither does the destructor (beyond
// `stopWait`): a connection attempt or a statement in progress is abandoned at once.
//
// An attempt counts as sent only when the server says it holds it at the revision sent. One the
// server refuses for what it is (too big, not an attempt) or holds at another revision stays
// unsent with its reason noted in the outbox, and is not sent again while this sender lives (the
// next start of the program tries once more). One the server holds but the outbox cannot mark
// (a journal that cannot be written) is not sent again either: the marking is tried again at
// each round. Both keep the round failed, so the note stays in the window's title.
class LabSender : public QObject {
    Q_OBJECT
public:
    LabSender(QString conninfo, OutboxFactory outbox, SenderOptions options = {},
              QObject* parent = nullptr);
    ~LabSender() override;
    LabSender(const LabSender&) = delete;
    LabSender& operator=(const LabSender&) = delete;

    // Asks for a round: every unsent attempt, oldest first. Returns at once.
    void Wake();

    // The sender's state, shared with its thread (which may outlive the object at exit).
    struct Shared;

signals:
    // After each round, on the thread that made the sender: how many attempts were stored by the
    // server, how many are still waiting, and why not (empty when nothing failed). The error
    // never holds the password.
    void RoundFinished(int sent, int left, const QString& error);

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
