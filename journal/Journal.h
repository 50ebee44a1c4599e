#pragma once

// The journal of attempts: a SQLite file of its own beside the test database, kept when a new
// test is copied over the test database, never cleared by the program. One row per test run
// (started with a name and a group), written again by every later result press of that run.
//
// What other parts of the program may rely on (kept stable; later versions only add):
// - Attempt and Answer below, with toJson()/attemptFromJson() as their portable form: keys in
//   plain English snake_case, times in ISO 8601 with the offset, the id without braces.
// - The file's schema carries its version in PRAGMA user_version (kSchemaVersion). From
//   version 1 on every attempt row holds a `revision`, raised by 1 by each record() of the
//   same id (the first record gives 1), and a `sent_revision`, NULL until markSent().
// - unsent(): the attempts whose revision differs from their sent revision, oldest start
//   first; markSent(id, revision) marks an attempt sent only while its revision is still the
//   one given, so a result pressed again after sending queues it once more.
// - noteUnsent() keeps the server's reason in a table `send_notes` made when first needed; the
//   file's version stays, and a version that does not know the table leaves it alone.
// - Journal objects are not shared between threads: a thread opens a Journal of its own on
//   the same file (writes wait for each other through the file's lock).

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "Exceptions.h"

class Connection;
class QTemporaryDir;

namespace journal {

// One question of an attempt, in the order of the test.
struct Answer {
    QString heading, question;
    std::array<QString, 4> options;
    QString correct, given;
    int score = 0;
};

// One test run: from its start to the last result press.
struct Attempt {
    QUuid id;
    QDateTime started, finished;
    QString computer, login, fullName, group, scoreText;
    int questionCount = 0, correctCount = 0;
    std::vector<Answer> answers;
    // How many times this attempt has been recorded: set by the journal when read back, ignored
    // by record().
    qint64 revision = 0;
};

QJsonObject toJson(const Attempt& attempt);
// Nothing when the object is not an attempt (no valid id or start time, wrong types).
std::optional<Attempt> attemptFromJson(const QJsonObject& object);

inline constexpr int kSchemaVersion = 1;
// The journal's file name, in the folder of the test database.
inline const QString kFileName = QStringLiteral("Журнал.sqlite");
// The journal that belongs to the test database at that path.
QString fileBeside(const QString& databaseFile);

// Why a journal could not be used.
class JournalError : public EDatabaseError {
public:
    enum class Kind {
        Unavailable,  // cannot be created, opened or written (folder, disk, lock)
        NotAJournal,  // damaged, or some other file under that name
        TooNew,       // written by a later version of the program
    };
    JournalError(Kind kind, const QString& message) : EDatabaseError(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* ClassName() const override { return "EJournalError"; }

private:
    Kind m_kind;
};

class Journal {
public:
    enum class Mode {
        // An existing journal, opened read-only and checked whole (the teacher's tool). An
        // interrupted write (a hot journal beside the file) is read as it stood before that
        // write, from a private copy: the file itself is never changed.
        ReadOnly,
        // An existing journal, read and marked sent (the sender): checked whole at its first
        // opening in this process, never created or moved aside.
        Existing,
        // Created when missing; a damaged file is renamed aside and a new one begun. Not checked
        // whole (that is the sender's and the teacher's reading): a file found damaged by this
        // opening, by a record() or by an earlier check in this process is moved aside, under a
        // lock so that two programs never both do it.
        Write,
    };
    // Throws JournalError.
    Journal(const QString& fileName, Mode mode);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    QString fileName() const { return m_fileName; }
    // Where a damaged file found by the opening was moved to; empty when none was.
    QString renamedAside() const { return m_renamedAside; }
    // ReadOnly: the file holds an interrupted write and was read as it stood before it.
    bool interruptedWrite() const { return m_copy != nullptr; }

    // Stores the attempt and its answers (replacing those of the same id) in one transaction,
    // on the disk when it returns. Returns the attempt's new revision. Throws JournalError
    // (NotAJournal when the write found the file damaged: a new Journal of the file, Write, then
    // moves it aside).
    qint64 record(const Attempt& attempt);

    // Every attempt, oldest start first.
    std::vector<Attempt> attempts() const;
    std::optional<Attempt> attempt(const QUuid& id) const;

    // For a sender: the attempts not sent in their latest revision, oldest start first.
    std::vector<Attempt> unsent() const;
    void markSent(const QUuid& id, qint64 revision);

    // Why the server did not take an attempt at that revision (it refused it, or holds another
    // revision of it), kept for the teacher in a table of its own that earlier versions ignore.
    void noteUnsent(const QUuid& id, qint64 revision, const QString& reason);
    // The reasons noted for attempts still unsent at the revision noted, by attempt id.
    QHash<QUuid, QString> unsentReasons() const;

private:
    std::vector<Attempt> read(const QString& where, const QString& bindId = {}) const;

    QString m_fileName;
    QString m_renamedAside;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QTemporaryDir> m_copy;  // ReadOnly: the private copy read instead of the file
};

}  // namespace journal
