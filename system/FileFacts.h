#pragma once

#include <QByteArray>
#include <QString>

#include <compare>
#include <optional>

// What a file is, asked of the system without opening it for Qt: who it is, and whether it is a
// plain file that can be read without waiting.

// A file's identity: its volume, its number there and its time of birth. A file put in the place
// of another is a different one, also when it gets the number of a file deleted before.
struct FileIdentity {
    quint64 volume = 0;
    quint64 number = 0;
    qint64 bornSeconds = 0;
    quint32 bornNanoseconds = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// Nothing when the file is not there or cannot be asked.
std::optional<FileIdentity> IdentityOf(const QString& file);

// The whole of a regular file of at most `limit` bytes, read without ever blocking: a pipe, a
// device or a folder under that name is not opened for reading, so it cannot hold the caller up.
struct RegularFileRead {
    enum class Outcome { Read, Unreadable, NotRegular, TooLarge };
    Outcome outcome = Outcome::Unreadable;
    QByteArray content;    // when Read
    QString systemReason;  // when Unreadable: the system's words
};
RegularFileRead ReadRegularFile(const QString& file, qint64 limit);
