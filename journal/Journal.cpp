/*
 * Keeps each finished test attempt with its answers in an SQLite file and reads them back for the
 * program, the sender and the teacher's tool. Attempts also travel as JSON objects with the same
 * fields. Opening checks the file's pages and schema, and this process remembers which files it
 * found sound or damaged. When the result press finds the journal damaged, it moves the file aside
 * under a lock and starts a new one. Each recording raises the attempt's revision, and an attempt
 * counts as unsent while its sent revision differs from that revision.
 */
#include "Journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Connection.h"
#include "DurableFile.h"
#include "FileFacts.h"
#include "Places.h"

namespace journal {

namespace {

using Kind = JournalError::Kind;

// Attempts are keyed by their id text and answers by (attempt_id, position). started_ms orders the
// reading, and sent_revision stays NULL until markSent stores the revision that was sent.
// user_version 1 is what OpenExisting takes as proof that the file is a journal.
const char* const kSchema = R"sql(
CREATE TABLE attempts (
    id TEXT PRIMARY KEY NOT NULL,
    started TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    finished TEXT NOT NULL,
    computer TEXT NOT NULL,
    login TEXT NOT NULL,
    full_name TEXT NOT NULL,
    group_name TEXT NOT NULL,
    score_text TEXT NOT NULL,
    question_count INTEGER NOT NULL,
    correct_count INTEGER NOT NULL,
    revision INTEGER NOT NULL,
    sent_revision INTEGER
);
CREATE INDEX attempts_by_start ON attempts (started_ms);
CREATE TABLE answers (
    attempt_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    heading TEXT NOT NULL,
    question TEXT NOT NULL,
    option_1 TEXT NOT NULL,
    option_2 TEXT NOT NULL,
    option_3 TEXT NOT NULL,
    option_4 TEXT NOT NULL,
    correct TEXT NOT NULL,
    given TEXT NOT NULL,
    score INTEGER NOT NULL,
    PRIMARY KEY (attempt_id, position)
);
PRAGMA user_version = 1;
)sql";

// Order matters: record binds ?1..?10 in this order, with revision as the literal 1. read takes
// Column(0..10) in the same order. started_ms and sent_revision are named separately wherever they
// are needed.
const QString kAttemptColumns = QStringLiteral(
    "id, started, finished, computer, login, full_name, group_name, score_text, question_count, "
    "correct_count, revision");
// Order matches the SELECT list of the answer insert in record and the Column(0..10) indexes in
// read.
const QString kAnswerColumns = QStringLiteral(
    "attempt_id, position, heading, question, option_1, option_2, option_3, option_4, correct, "
    "given, score");

// The absolute path with the platform's separators, as messages show it.
QString Shown(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// The one text form of an id, without braces. Ids are stored, bound and compared as hash keys in
// this form, so an id read with braces still meets its answers.
QString IdText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces);
}

// An invalid time gives a null string, which Text stores as "". For example, an offset of 19800 s
// gives minutes = 330, so the time ends in "+05:30", and -3600 s gives "-01:00".
QString TimeText(const QDateTime& time) {
    if (!time.isValid())
        return QString();
    // Always with the offset, also for a time in UTC ("+00:00", not "Z").
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Gives an invalid QDateTime for empty or malformed text; the callers decide what an invalid time
// means.
QDateTime ParseTime(const QString& text) {
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time : QDateTime();
}

// A text never null: the journal's columns are NOT NULL.
QVariant Text(const QString& text) {
    // A null QString would be bound as SQL NULL, which the columns reject.
    return QVariant(text.isNull() ? QStringLiteral("") : text);
}

// A count as stored, kept within what an int holds.
int Count(const QVariant& value) {
    // A negative value gives 0, and 5000000000 gives 2147483647. Text that is not a number reads
    // as 0.
    return int(std::clamp<qint64>(value.toLongLong(), 0, INT_MAX));
}

// Throws, so callers need no return after it. The message always begins with the file's shown
// path.
[[noreturn]] void Fail(Kind kind, const QString& file, const QString& why) {
    throw JournalError(kind, QStringLiteral("Журнал «%1»: %2").arg(Shown(file), why));
}

// Tells a damaged file from one that is merely locked or out of reach, after the opening failed.
bool LooksDamaged(const QString& file) {
    // A file that cannot even be opened for reading is taken as locked or out of reach, not as
    // damaged.
    QFile raw(file);
    if (!raw.open(QIODevice::ReadOnly))
        return false;
    // An empty file cannot hold the SQLite header.
    if (raw.size() == 0)
        return true;
    // The first 16 bytes of every SQLite database are this fixed header text.
    if (raw.read(16) != QByteArray("SQLite format 3\0", 16))
        return true;
    raw.close();
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    // The guard closes the handle even when the open failed, since sqlite3_open_v2 can hand back a
    // handle together with an error.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close_v2);
    if (rc == SQLITE_OK) {
        // Defensive mode, with the schema not trusted, so that checking a file does not run what
        // the file itself defines.
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_stmt* stmt = nullptr;
        // quick_check(1) answers "ok" or reports the first problem it finds. Any answer other than
        // "ok" is turned into SQLITE_CORRUPT.
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                rc = text && qstrcmp(text, "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT;
            }
        }
        sqlite3_finalize(stmt);
    }
    // Masking takes an extended result code down to its primary code. Only corruption or "not a
    // database" count as damage; busy or I/O errors do not.
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A new, empty journal: made under a name of its own and moved into place whole, so that no
// half-made journal is ever found under the journal's name.
void CreateFresh(const QString& file) {
    // A UUID in the name keeps two programs that create at once from sharing a temporary file.
    const QString temporary = file + QStringLiteral(".") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces) +
                              QStringLiteral(".new");
    {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(temporary.toUtf8().constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close_v2);
        char* error = nullptr;
        // The whole schema and user_version go in one transaction with full syncing, so the
        // temporary file ends up either complete or not usable.
        const QString script = QStringLiteral("PRAGMA synchronous = FULL; BEGIN; %1 COMMIT;")
                                   .arg(QString::fromUtf8(kSchema));
        if (rc != SQLITE_OK ||
            sqlite3_exec(db, script.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The exec message is used first, then the connection's message, then the text for the
            // open's code when there is no handle.
            const QString why =
                error ? QString::fromUtf8(error)
                      : QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_free(error);
            // The handle is closed first so that the temporary file can be removed.
            guard.reset();
            QFile::remove(temporary);
            Fail(Kind::Unavailable, file, QStringLiteral("не удалось создать файл (%1)").arg(why));
        }
    }
    // Moving never replaces a file that appeared meanwhile under the journal's name.
    if (!QFile::rename(temporary, file)) {
        // When the rename failed but a file now has the journal's name, another program created
        // it, and that file is used.
        QFile::remove(temporary);
        if (!QFileInfo::exists(file))
            Fail(Kind::Unavailable, file, QStringLiteral("не удалось создать файл"));
    }
    SyncFolderOf(file);
}

// The name a damaged journal is moved to: beside it, with the time, never an existing name.
QString AsideName(const QString& file) {
    // Take "j.db": the first try is "j.повреждён-<stamp>.db", then "j.повреждён-<stamp>-2.db", and
    // so on. The loop ends at the first name no file has.
    const QFileInfo info(file);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1;; ++n) {
        const QString name = info.dir().filePath(
            QStringLiteral("%1.повреждён-%2%3.%4")
                .arg(info.completeBaseName(), stamp,
                     n == 1 ? QString() : QStringLiteral("-%1").arg(n), info.suffix()));
        if (!QFileInfo::exists(name))
            return name;
    }
}

// Undoes an open transaction unless it was committed.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at the start, so a conflict shows up before any change
    // is made.
    explicit Transaction(sqlite3* db) : m_db(db) { Run("BEGIN IMMEDIATE"); }
    // Rolls back when an exception leaves the scope before Commit succeeded.
    ~Transaction() {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // If COMMIT throws, m_open stays true, and the destructor rolls back.
    void Commit() {
        Run("COMMIT");
        m_open = false;
    }

private:
    // m_open is set only after the statement has stepped without throwing.
    void Run(const char* sql) {
        Statement(m_db, QString::fromLatin1(sql)).Step();
        m_open = true;
    }
    sqlite3* m_db;
    bool m_open = false;
};

}  // namespace

// ---- The portable form ----

QJsonObject toJson(const Attempt& attempt) {
    // Each answer carries its four options as an array; attemptFromJson reads the same keys.
    QJsonArray answers;
    for (const Answer& answer : attempt.answers) {
        QJsonArray options;
        for (const QString& option : answer.options)
            options.append(option);
        answers.append(QJsonObject{{QStringLiteral("heading"), answer.heading},
                                   {QStringLiteral("question"), answer.question},
                                   {QStringLiteral("options"), options},
                                   {QStringLiteral("correct"), answer.correct},
                                   {QStringLiteral("given"), answer.given},
                                   {QStringLiteral("score"), answer.score}});
    }
    // The key "group" stands for the column group_name. Times are written with their offset as
    // TimeText makes them.
    return QJsonObject{{QStringLiteral("id"), IdText(attempt.id)},
                       {QStringLiteral("started"), TimeText(attempt.started)},
                       {QStringLiteral("finished"), TimeText(attempt.finished)},
                       {QStringLiteral("computer"), attempt.computer},
                       {QStringLiteral("login"), attempt.login},
                       {QStringLiteral("full_name"), attempt.fullName},
                       {QStringLiteral("group"), attempt.group},
                       {QStringLiteral("score_text"), attempt.scoreText},
                       {QStringLiteral("question_count"), attempt.questionCount},
                       {QStringLiteral("correct_count"), attempt.correctCount},
                       {QStringLiteral("revision"), attempt.revision},
                       {QStringLiteral("answers"), answers}};
}

std::optional<Attempt> attemptFromJson(const QJsonObject& object) {
    // A missing or null key gives a null string. Any other non-string value rejects the whole
    // object.
    auto text = [&](const char* key, QString* into) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            *into = QString();
            return true;
        }
        if (!value.isString())
            return false;
        *into = value.toString();
        return true;
    };
    // A missing or null value leaves the default. Otherwise only a non-negative whole number up to
    // 9e15 is taken: 3 passes, while 3.5, -1 and the string "3" reject the object.
    // decltype(+*into) casts to the target's promoted type, such as int or qint64.
    auto whole = [](const QJsonValue& value, auto* into) {
        if (value.isUndefined() || value.isNull())
            return true;
        const double number = value.toDouble(-1);
        if (!value.isDouble() || number < 0 || number > 9.0e15 || number != qint64(number))
            return false;
        *into = decltype(+*into)(number);
        return true;
    };

    Attempt attempt;
    QString id, started, finished;
    if (!text("id", &id) || !text("started", &started) || !text("finished", &finished) ||
        !text("computer", &attempt.computer) || !text("login", &attempt.login) ||
        !text("full_name", &attempt.fullName) || !text("group", &attempt.group) ||
        !text("score_text", &attempt.scoreText))
        return std::nullopt;
    // An attempt must have a parsable UUID and a valid start. The finish may be missing and stays
    // invalid.
    attempt.id = QUuid::fromString(id);
    attempt.started = ParseTime(started);
    attempt.finished = ParseTime(finished);
    if (attempt.id.isNull() || !attempt.started.isValid())
        return std::nullopt;
    if (!whole(object.value(QLatin1String("question_count")), &attempt.questionCount) ||
        !whole(object.value(QLatin1String("correct_count")), &attempt.correctCount) ||
        !whole(object.value(QLatin1String("revision")), &attempt.revision))
        return std::nullopt;

    // A missing "answers" key gives an attempt with no answers. Any other non-array value rejects
    // the attempt.
    const QJsonValue answers = object.value(QLatin1String("answers"));
    if (!answers.isUndefined() && !answers.isArray())
        return std::nullopt;
    for (const QJsonValue& item : answers.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject a = item.toObject();
        Answer answer;
        // Unlike text above, a missing or null field leaves the answer's default value.
        auto field = [&](const char* key, QString* into) {
            const QJsonValue value = a.value(QLatin1String(key));
            if (value.isUndefined() || value.isNull())
                return true;
            if (!value.isString())
                return false;
            *into = value.toString();
            return true;
        };
        if (!field("heading", &answer.heading) || !field("question", &answer.question) ||
            !field("correct", &answer.correct) || !field("given", &answer.given))
            return std::nullopt;
        // At most four options are accepted. Slots past the list keep their defaults, and a null
        // item becomes an empty string.
        const QJsonValue options = a.value(QLatin1String("options"));
        if (!options.isUndefined() && !options.isArray())
            return std::nullopt;
        const QJsonArray list = options.toArray();
        if (list.size() > 4)
            return std::nullopt;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (!list[i].isString() && !list[i].isNull())
                return std::nullopt;
            answer.options[size_t(i)] = list[i].toString();
        }
        // A score must be exactly 0 or 1 when present; a missing score reads as 0.
        const QJsonValue score = a.value(QLatin1String("score"));
        if (!score.isUndefined() &&
            !(score.isDouble() && (score.toDouble() == 0 || score.toDouble() == 1)))
            return std::nullopt;
        answer.score = score.toInt();
        attempt.answers.push_back(std::move(answer));
    }
    return attempt;
}

// The journal sits in the same folder as the database, under kFileName.
QString fileBeside(const QString& databaseFile) {
    return QFileInfo(databaseFile).absoluteDir().filePath(kFileName);
}

// ---- The file ----

namespace {

// ---- What this process knows of a journal file's pages ----
//
// Reading every page (PRAGMA quick_check) costs as much as the file is long: it is done once per
// process and file (by the sender's first reading), not at every result press. The file is known
// by its device, inode and time of birth, so a file put in its place is a new one (also when it
// gets the inode of a file deleted before).

enum class Health { Unknown, Sound, Damaged };

// Guards healthOf, since the sender and the result press may open journals from different threads.
std::mutex healthLock;
std::map<FileIdentity, Health> healthOf;

// A file whose identity cannot be read counts as Unknown.
Health KnownHealth(const QString& file) {
    const auto id = IdentityOf(file);
    const std::lock_guard<std::mutex> guard(healthLock);
    const auto found = id ? healthOf.find(*id) : healthOf.end();
    return found == healthOf.end() ? Health::Unknown : found->second;
}

// Nothing is noted when the identity cannot be read.
void NoteHealth(const QString& file, Health health) {
    if (const auto id = IdentityOf(file)) {
        const std::lock_guard<std::mutex> guard(healthLock);
        healthOf[*id] = health;
    }
}

enum class Check {
    Input,  // read-only, every page (the teacher's tool)
    Once,   // every page at the first opening in this process (the sender)
    Never,  // the schema only (the result press)
    Copy,   // every page, read-write: a private copy, where an interrupted write is rolled back
};

// The index that finds the unsent attempts without reading the others; journals made before it
// get it from the sender (an index only: older programs read and write such a file as before).
void AddUnsentIndex(Connection& connection) {
    // The existence check comes first, so a file that already has the index only needs to be read.
    // The index's WHERE matches unsent()'s exactly, which lets that query use this partial index.
    Statement present(connection.Handle(),
                      QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND "
                                     "name = 'attempts_unsent'"));
    if (!present.Step())
        connection.Execute(
            QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_unsent ON attempts (started_ms) "
                           "WHERE sent_revision IS NOT revision"));
}

// Opens an existing journal through the program's defensive opening and checks that it is one.
std::unique_ptr<Connection> OpenExisting(const QString& file, Check how) {
    // These cases are sorted out before any opening. A missing file counts as out of reach, while
    // a folder or an empty file is never a journal.
    const QFileInfo info(file);
    if (!info.exists())
        Fail(Kind::Unavailable, file, QStringLiteral("файл не найден"));
    if (info.isDir())
        Fail(Kind::NotAJournal, file, QStringLiteral("это папка, а не файл журнала"));
    if (info.size() == 0)
        Fail(Kind::NotAJournal, file, QStringLiteral("файл пуст: это не журнал"));

    // A result press refuses a file this process already found damaged, without opening it again.
    const Health known = KnownHealth(file);
    if (how == Check::Never && known == Health::Damaged)
        Fail(Kind::NotAJournal, file, QStringLiteral("файл повреждён"));
    auto connection = std::make_unique<Connection>();
    connection->FileName = file;
    connection->ReadOnlyFile = how == Check::Input;
    // Input and Copy always check every page, and Never never does. Once checks unless the file is
    // known Sound, so a file known Damaged is checked again.
    connection->CheckWholeFile =
        how != Check::Never && !(how == Check::Once && known == Health::Sound);
    try {
        connection->Open();
    } catch (const EEngineError& error) {
        if (LooksDamaged(file)) {
            NoteHealth(file, Health::Damaged);
            Fail(Kind::NotAJournal, file,
                 QStringLiteral("файл повреждён или это не журнал (%1)").arg(error.Message()));
        }
        Fail(Kind::Unavailable, file, error.Message());
    }
    // Only a full check that passed marks the file Sound.
    if (connection->CheckWholeFile)
        NoteHealth(file, Health::Sound);
    try {
        Statement version(connection->Handle(), QStringLiteral("PRAGMA user_version"));
        // With no row the version counts as 0. A version of 0 means some other SQLite file, not a
        // journal.
        const qint64 found = version.Step() ? version.Column(0).toLongLong() : 0;
        if (found > kSchemaVersion)
            Fail(Kind::TooNew, file,
                 QStringLiteral("журнал записан более новой версией программы (версия %1)")
                     .arg(found));
        if (found < 1)
            Fail(Kind::NotAJournal, file, QStringLiteral("это не журнал попыток"));
        // Both tables with every column this version reads.
        Statement(connection->Handle(),
                  QStringLiteral("SELECT %1, started_ms, sent_revision FROM attempts LIMIT 0")
                      .arg(kAttemptColumns));
        Statement(connection->Handle(),
                  QStringLiteral("SELECT %1 FROM answers LIMIT 0").arg(kAnswerColumns));
    } catch (const JournalError&) {
        // The kinds raised above, TooNew or NotAJournal, pass through unchanged instead of being
        // rewrapped.
        throw;
    } catch (const EEngineError& error) {
        Fail(Kind::NotAJournal, file,
             QStringLiteral("это не журнал попыток (%1)").arg(error.Message()));
    }
    // Only the sender's opening adds the index.
    if (how == Check::Once) {
        try {
            AddUnsentIndex(*connection);
        } catch (const EEngineError&) {
            // A file held by another writer or on a read-only disk: read without it this time.
        }
    }
    return connection;
}

// An interrupted write's journal lies beside the file.
bool HasHotJournal(const QString& file) {
    // A missing file has size 0, so only a non-empty rollback journal counts.
    return QFileInfo(file + QStringLiteral("-journal")).size() > 0;
}

// The file and its journal copied into a private folder (in memory where there is one), where
// opening them rolls the interrupted write back without touching the originals.
std::unique_ptr<QTemporaryDir> CopyWithJournal(const QString& file) {
    // The copy is named kFileName, so its journal beside it has the name SQLite looks for. The
    // folder and both copies go away with the QTemporaryDir.
    auto folder = std::make_unique<QTemporaryDir>(ScratchFolder() + QStringLiteral("/orlivant-XXXXXX"));
    const QString copy = folder->filePath(kFileName);
    if (!folder->isValid() || !QFile::copy(file, copy) ||
        !QFile::copy(file + QStringLiteral("-journal"), copy + QStringLiteral("-journal")))
        Fail(Kind::Unavailable, file,
             QStringLiteral("в файле прерванная запись, и его копию не удалось сделать"));
    return folder;
}

// How long a result press waits for another program that is moving a damaged journal aside.
constexpr int kAsideLockWaitMs = 5000;

}  // namespace

// ReadOnly tries the file in place first. When it is out of reach and an interrupted write's
// journal lies beside it, it reads a private copy instead.
Journal::Journal(const QString& fileName, Mode mode) : m_fileName(fileName) {
    if (mode == Mode::ReadOnly) {
        try {
            m_connection = OpenExisting(fileName, Check::Input);
            return;
        } catch (const JournalError& error) {
            if (error.kind() != Kind::Unavailable || !HasHotJournal(fileName))
                throw;
        }
        // Errors on the copy are reported under the original file's name, not the temporary one.
        m_copy = CopyWithJournal(fileName);
        try {
            m_connection = OpenExisting(m_copy->filePath(kFileName), Check::Copy);
        } catch (const JournalError& error) {
            Fail(error.kind(), fileName,
                 QStringLiteral("в файле прерванная запись, и без неё он не читается (%1)")
                     .arg(error.Message()));
        }
        return;
    }
    if (mode == Mode::Existing) {
        m_connection = OpenExisting(fileName, Check::Once);
        return;
    }
    // The remaining mode is the result press. It makes the file when it is missing and replaces it
    // when it is damaged.
    if (!QFileInfo::exists(fileName))
        CreateFresh(fileName);
    QString why;  // what found the file damaged
    // Returns false for a damaged file, keeping the reason in why. Any other error is thrown on.
    const auto openSound = [&] {
        try {
            m_connection = OpenExisting(fileName, Check::Never);
            return true;
        } catch (const JournalError& error) {
            if (error.kind() != Kind::NotAJournal)
                throw;
            why = error.Message();
            return false;
        }
    };
    // Taken before opening, so a later change of identity shows that another program replaced the
    // file.
    const std::optional<FileIdentity> found = IdentityOf(fileName);
    try {
        // An Unavailable error with the same identity is a real failure and is thrown on.
        if (openSound())
            return;
    } catch (const JournalError& error) {
        // Another program was moving the file aside at that very moment (the name had no file,
        // or another one, when the opening looked again): once more, under the lock.
        if (error.kind() != Kind::Unavailable || IdentityOf(fileName) == found)
            throw;
        why = error.Message();
    }
    // Only one program at a time moves a damaged journal aside and begins a new one.
    QLockFile lock(fileName + QStringLiteral(".lock"));
    if (!lock.tryLock(kAsideLockWaitMs))
        Fail(Kind::Unavailable, fileName,
             QStringLiteral("файл повреждён, а другая программа не закончила его замену (%1)")
                 .arg(why));
    // Another program may have done it meanwhile: then a new journal is under the name.
    if (IdentityOf(fileName) != found) {
        if (!QFileInfo::exists(fileName))
            CreateFresh(fileName);
        if (openSound())
            return;
    }
    // Never overwritten: the damaged file is kept under another name for a closer look.
    const QString aside = AsideName(fileName);
    if (!QFile::rename(fileName, aside))
        Fail(Kind::Unavailable, fileName,
             QStringLiteral("файл повреждён, и его не удалось переименовать (%1)").arg(why));
    SyncFolderOf(fileName);
    // Recorded so the caller can tell the user where the damaged journal went.
    m_renamedAside = aside;
    CreateFresh(fileName);
    // The fresh file was just made, so an error here is thrown on as it stands.
    m_connection = OpenExisting(fileName, Check::Never);
}

Journal::~Journal() = default;

qint64 Journal::record(const Attempt& attempt) {
    // An attempt without an id or a start could not be found again by id or placed in reading
    // order.
    if (attempt.id.isNull() || !attempt.started.isValid())
        Fail(Kind::Unavailable, m_fileName,
             QStringLiteral("попытка без номера или времени начала"));
    sqlite3* db = m_connection->Handle();
    const QString id = IdText(attempt.id);
    try {
        // The upsert, the deletion of old answers and the new answers commit together or not at
        // all.
        Transaction transaction(db);
        // A new id gets revision 1 and a NULL sent_revision. A known id gets revision + 1 and
        // keeps its sent_revision, so it becomes unsent again: if it was sent at 2, it now has
        // revision 3 and 3 IS NOT 2. RETURNING gives the revision now stored.
        Statement upsert(
            db, QStringLiteral(
                    "INSERT INTO attempts (%1, started_ms, sent_revision) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11, NULL) "
                    "ON CONFLICT (id) DO UPDATE SET started = excluded.started, "
                    "finished = excluded.finished, computer = excluded.computer, "
                    "login = excluded.login, full_name = excluded.full_name, "
                    "group_name = excluded.group_name, score_text = excluded.score_text, "
                    "question_count = excluded.question_count, "
                    "correct_count = excluded.correct_count, started_ms = excluded.started_ms, "
                    "revision = attempts.revision + 1 "
                    "RETURNING revision")
                    .arg(kAttemptColumns));
        // Eleven values for ?1..?11; ?11 is started_ms, the ordering key.
        const QVariant values[] = {id,
                                   TimeText(attempt.started),
                                   Text(TimeText(attempt.finished)),
                                   Text(attempt.computer),
                                   Text(attempt.login),
                                   Text(attempt.fullName),
                                   Text(attempt.group),
                                   Text(attempt.scoreText),
                                   qint64(attempt.questionCount),
                                   qint64(attempt.correctCount),
                                   qint64(attempt.started.toMSecsSinceEpoch())};
        for (int i = 0; i < int(std::size(values)); ++i)
            upsert.Bind(i + 1, values[i]);
        qint64 revision = 0;
        if (upsert.Step())
            revision = upsert.Column(0).toLongLong();
        // Steps on until the statement is done, so it has finished before the next statement runs.
        while (upsert.Step()) {
        }

        // The answer list is replaced whole, so a shorter list leaves no old answers behind.
        Statement clear(db, QStringLiteral("DELETE FROM answers WHERE attempt_id = ?1"));
        clear.Bind(1, id);
        clear.Step();
        // Every answer in one statement: the list goes in as one JSON array of rows.
        QJsonArray list;
        for (const Answer& answer : attempt.answers)
            list.append(QJsonArray{answer.heading, answer.question, answer.options[0],
                                   answer.options[1], answer.options[2], answer.options[3],
                                   answer.correct, answer.given, answer.score});
        // json_each counts from 0, so the first answer gets position 1. ->> takes each item out as
        // an SQL value.
        Statement insert(db, QStringLiteral("INSERT INTO answers (%1) SELECT ?1, key + 1, "
                                            "value ->> 0, value ->> 1, value ->> 2, value ->> 3, "
                                            "value ->> 4, value ->> 5, value ->> 6, value ->> 7, "
                                            "value ->> 8 FROM json_each(?2)")
                                 .arg(kAnswerColumns));
        insert.Bind(1, id);
        insert.Bind(2, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        insert.Step();
        transaction.Commit();
        return revision;
    } catch (const EEngineError& error) {
        if (LooksDamaged(m_fileName)) {
            NoteHealth(m_fileName, Health::Damaged);
            Fail(Kind::NotAJournal, m_fileName,
                 QStringLiteral("файл повреждён (%1)").arg(error.Message()));
        }
        Fail(Kind::Unavailable, m_fileName, error.Message());
    }
}

// Every attempt, in order of start and then of row.
std::vector<Attempt> Journal::attempts() const {
    return read(QString());
}

// The id is a primary key, so the result holds at most one attempt.
std::optional<Attempt> Journal::attempt(const QUuid& id) const {
    std::vector<Attempt> found = read(QStringLiteral("WHERE id = ?1"), IdText(id));
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::vector<Attempt> Journal::unsent() const {
    // The same condition as the attempts_unsent index. IS NOT also counts a NULL sent_revision as
    // unsent.
    return read(QStringLiteral("WHERE sent_revision IS NOT revision"));
}

// ?1 is used twice, so the mark is set only when the stored revision is still the one that was
// sent. If the attempt was recorded again meanwhile, it stays unsent.
void Journal::markSent(const QUuid& id, qint64 revision) {
    try {
        m_connection->Execute(
            QStringLiteral(
                "UPDATE attempts SET sent_revision = ?1 WHERE id = ?2 AND revision = ?1"),
            {QVariant(revision), QVariant(IdText(id))});
    } catch (const EEngineError& error) {
        Fail(Kind::Unavailable, m_fileName, error.Message());
    }
}

// ---- Why an attempt is still unsent ----

void Journal::noteUnsent(const QUuid& id, qint64 revision, const QString& reason) {
    // The table is made on first use and holds one note per attempt, which the newest note
    // replaces.
    try {
        m_connection->Execute(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS send_notes (attempt_id TEXT PRIMARY KEY NOT NULL, "
            "revision INTEGER NOT NULL, reason TEXT NOT NULL, noted TEXT NOT NULL)"));
        m_connection->Execute(
            QStringLiteral("INSERT OR REPLACE INTO send_notes VALUES (?1, ?2, ?3, ?4)"),
            {QVariant(IdText(id)), QVariant(revision), QVariant(reason),
             QVariant(TimeText(QDateTime::currentDateTime()))});
    } catch (const EEngineError& error) {
        Fail(Kind::Unavailable, m_fileName, error.Message());
    }
}

QHash<QUuid, QString> Journal::unsentReasons() const {
    QHash<QUuid, QString> reasons;
    try {
        sqlite3* db = m_connection->Handle();
        Statement exists(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                            "AND name = 'send_notes'"));
        // A journal with no notes yet has no table, and gives no reasons.
        if (!exists.Step())
            return reasons;
        // A note counts only for the revision it was made for and only while that revision is
        // unsent. Recording the attempt again drops its old note.
        Statement rows(
            db, QStringLiteral("SELECT n.attempt_id, n.reason FROM send_notes AS n "
                               "JOIN attempts AS a ON a.id = n.attempt_id AND a.revision = "
                               "n.revision WHERE a.sent_revision IS NULL OR a.sent_revision <> "
                               "a.revision"));
        while (rows.Step())
            reasons.insert(QUuid::fromString(rows.Column(0).toString()), rows.Column(1).toString());
    } catch (const EEngineError& error) {
        Fail(Kind::Unavailable, m_fileName, error.Message());
    }
    return reasons;
}

// where is put into the SQL as text, and bindId, when not empty, is bound to its ?1.
std::vector<Attempt> Journal::read(const QString& where, const QString& bindId) const {
    sqlite3* db = m_connection->Handle();
    std::vector<Attempt> result;
    try {
        // One reading of both tables, so that a record made meanwhile is seen whole or not at all.
        Statement begin(db, QStringLiteral("BEGIN"));
        begin.Step();
        struct End {
            sqlite3* db;
            ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
        } end{db};

        // Maps each id's text to the attempt's place in result.
        QHash<QString, size_t> index;
        Statement rows(db, QStringLiteral("SELECT %1 FROM attempts %2 ORDER BY started_ms, rowid")
                               .arg(kAttemptColumns, where));
        if (!bindId.isEmpty())
            rows.Bind(1, bindId);
        while (rows.Step()) {
            Attempt attempt;
            attempt.id = QUuid::fromString(rows.Column(0).toString());
            attempt.started = ParseTime(rows.Column(1).toString());
            // A row a hostile or foreign hand made without an id or a start is not an attempt.
            if (attempt.id.isNull() || !attempt.started.isValid())
                continue;
            attempt.finished = ParseTime(rows.Column(2).toString());
            attempt.computer = rows.Column(3).toString();
            attempt.login = rows.Column(4).toString();
            attempt.fullName = rows.Column(5).toString();
            attempt.group = rows.Column(6).toString();
            attempt.scoreText = rows.Column(7).toString();
            attempt.questionCount = Count(rows.Column(8));
            attempt.correctCount = Count(rows.Column(9));
            attempt.revision = rows.Column(10).toLongLong();
            const QString key = IdText(attempt.id);
            // With duplicate ids only the first row in reading order is kept.
            if (index.contains(key))
                continue;
            index.insert(key, result.size());
            result.push_back(std::move(attempt));
        }
        // With no attempts there are no answers to read.
        if (result.empty())
            return result;

        Statement answers(
            db, QStringLiteral("SELECT %1 FROM answers %2 ORDER BY attempt_id, "
                               "position")
                    .arg(kAnswerColumns,
                         !bindId.isEmpty() ? QStringLiteral("WHERE attempt_id = ?1")
                         : where.isEmpty()
                             ? QString()
                             // Only the answers of the attempts read, through the answers' key.
                             : QStringLiteral("WHERE attempt_id IN (SELECT id FROM attempts %1)")
                                   .arg(where)));
        if (!bindId.isEmpty())
            answers.Bind(1, bindId);
        // The ordering brings each attempt's answers in position order. Answers of attempts that
        // were skipped or not read are passed over.
        while (answers.Step()) {
            const QUuid owner = QUuid::fromString(answers.Column(0).toString());
            const auto found = index.constFind(IdText(owner));
            if (owner.isNull() || found == index.constEnd())
                continue;
            Answer answer;
            answer.heading = answers.Column(2).toString();
            answer.question = answers.Column(3).toString();
            for (int i = 0; i < 4; ++i)
                answer.options[size_t(i)] = answers.Column(4 + i).toString();
            answer.correct = answers.Column(8).toString();
            answer.given = answers.Column(9).toString();
            // Any stored score other than 1 reads as 0.
            answer.score = answers.Column(10).toLongLong() == 1 ? 1 : 0;
            result[*found].answers.push_back(std::move(answer));
        }
    } catch (const EEngineError& error) {
        Fail(Kind::Unavailable, m_fileName, error.Message());
    }
    return result;
}

}  // namespace journal
