#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// File names as the user gave them and files written so that nothing is ever half-written.
//
// A name from the command line is kept byte for byte: bytes that are not UTF-8 are carried in
// the text as U+DC80..U+DCFF (one per byte) and turned back into the same bytes when the file is
// opened.

// The name given on the command line, bytes that are not UTF-8 kept.
QString NameFromArgument(QByteArrayView bytes);
// The bytes of the name, as the system knows the file.
QByteArray NativeName(const QString& name);
// The name in a message: the bytes that are not UTF-8 shown as U+FFFD.
QString ShownName(const QString& name);

// What a scan of bytes as UTF-8 finds.
struct Utf8Scan {
    qsizetype firstInvalid = -1;  // the first byte that is no part of a well-formed character
    qsizetype invalid = 0;        // how many such bytes
    qsizetype multibyte = 0;      // well-formed characters of two bytes or more
};
Utf8Scan ScanUtf8(QByteArrayView bytes);

// What follows is the system's (FileSystem_linux.cpp, FileSystem_windows.cpp).

// The program's arguments (without its own name) as names: on Linux the bytes of argv, kept as
// above; on Windows the wide command line, which is Unicode already.
QStringList ArgumentNames(int argc, char** argv);

// Makes `link` a symbolic link to `target` (bytes as the system knows them). False where it
// cannot; Windows names are Unicode and never need one.
bool LinkFile(const QByteArray& target, const QString& link);

// There is a file (or a link, even a dangling one) of that name.
bool FileExists(const QString& name);

// Reads a whole file. Throws ToolError (status 2).
QByteArray ReadWholeFile(const QString& name);

// Both names exist and are one file (through any path or link).
bool SameFile(const QString& first, const QString& second);
// The first `count` bytes of a regular file (fewer if it is shorter); empty when the name is not a
// regular file or cannot be read.
QByteArray RegularFileHeader(const QString& name, int count);

// The one rule for every file a command writes: refuses (ToolError, status 2) an output that is
// one of the command's inputs (through any path or link), any other existing SQLite database, or
// the rollback journal or write-ahead log of one (its last writes would be lost). `what` names the
// inputs in the message ("файл базы", "журнал").
void CheckOutput(const QString& output, const QStringList& inputs,
                 const QString& what = QStringLiteral("файл базы"));
// Refuses (ToolError, status 2) two outputs of one command that are one file.
void CheckOutputsDiffer(const QString& first, const QString& second);

enum class Replace { Allowed, Never };

// Writes a whole file: into a temporary file in the same folder that is synced and then renamed
// into place, so that an interruption leaves the old file whole (and, with Replace::Never, an
// existing file is never replaced, atomically). A device or pipe is written directly. Every
// write, the flush and the close are checked. Throws ToolError (status 2).
void WriteWholeFile(const QString& name, const QByteArray& bytes,
                    Replace replace = Replace::Allowed);
