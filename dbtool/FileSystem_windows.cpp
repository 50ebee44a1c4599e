/*
 * Carries out the system side of the file operations on Windows. Each name becomes a wide native
 * path for the Win32 calls, and each failure becomes a ToolError with status 2 that quotes the
 * system's text. Reading opens files with read, write and delete sharing, so a file another
 * program has open can still be read. Two names count as one file when their volume serial and
 * file index agree. Writing goes to a randomly named file beside the target, is flushed, and is
 * then moved over the target in one step; device names are written in place instead.
 */
#include "Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <windows.h>

#include <cstring>

#include "DurableFile.h"
#include "OwnedHandle_windows.h"
#include "TestFile.h"

namespace {

std::wstring Wide(const QString& name) {
    return QDir::toNativeSeparators(name).toStdWString();
}

// The system's reason for the last failure; a file that another program holds (a spreadsheet
// program, a virus scanner) is named as such.
QString SystemText(DWORD error) {
    // The two codes raised when another process holds the file open or has locked part of it get a
    // hint to close that program, with the system's text in parentheses; any other code returns
    // the system's text unchanged.
    const QString text = qt_error_string(int(error));
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return QStringLiteral("файл занят другой программой: закройте её и повторите (%1)")
            .arg(text);
    return text;
}

// Never returns, so it can end any failure branch; WriteWholeFile also passes ERROR_FILE_EXISTS
// itself to get the system's wording for an existing file.
[[noreturn]] void WriteFailed(const QString& name, DWORD error) {
    throw ToolError{2, QStringLiteral("не удаётся записать файл «%1»: %2")
                           .arg(ShownName(name), SystemText(error))};
}

// The result may be INVALID_HANDLE_VALUE; each caller here wraps it in OwnedHandle and tests
// Valid() before use.
HANDLE OpenForReading(const QString& name) {
    return CreateFileW(Wide(name).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// WriteFile takes a DWORD count, so the bytes go out in pieces of at most 16 MiB: 40 MiB is
// written as 16, 16 and 8. A short write resumes at the first unwritten byte. Zero bytes written
// counts as failure, so the loop cannot spin. Empty input writes nothing and returns true.
bool WriteAll(HANDLE file, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 24));
        DWORD written = 0;
        if (!WriteFile(file, bytes.constData() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// A name that is a device, not a file: written in place.
bool IsDevice(const QString& name) {
    const QString base = QFileInfo(name).completeBaseName().toUpper();
    static const QStringList devices = {QStringLiteral("NUL"), QStringLiteral("CON"),
                                        QStringLiteral("PRN"), QStringLiteral("AUX")};
    return devices.contains(base) || name.startsWith(QLatin1String("\\\\.\\"));
}

}  // namespace

QStringList ArgumentNames(int, char**) {
    // argv holds the names in the ANSI code page, which loses Cyrillic on a Latin system: Qt
    // takes them from the wide command line.
    return QCoreApplication::arguments().mid(1);
}

// Always false here, so callers must cope with no link being made.
bool LinkFile(const QByteArray&, const QString&) {
    return false;
}

bool FileExists(const QString& name) {
    // Any failure of GetFileAttributesW counts as no file, not only a missing name.
    return GetFileAttributesW(Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

QByteArray ReadWholeFile(const QString& name) {
    OwnedHandle file(OpenForReading(name));
    // The lambda only throws; its QByteArray return type lets each failure branch be written as a
    // return.
    auto fail = [&](DWORD error) -> QByteArray {
        throw ToolError{2, QStringLiteral("не удаётся прочитать файл «%1»: %2")
                               .arg(ShownName(name), SystemText(error))};
    };
    if (!file.Valid())
        return fail(GetLastError());
    QByteArray bytes;
    LARGE_INTEGER size{};
    // The reported size serves only as a reservation, and only when it is positive and under 2^40
    // bytes; reading still runs until ReadFile returns zero bytes.
    if (GetFileSizeEx(file.h, &size) && size.QuadPart > 0 && size.QuadPart < (qint64(1) << 40))
        bytes.reserve(qsizetype(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &read, nullptr))
            return fail(GetLastError());
        if (read == 0)
            break;
        bytes.append(buffer, read);
    }
    return bytes;
}

bool SameFile(const QString& first, const QString& second) {
    OwnedHandle a(OpenForReading(first));
    OwnedHandle b(OpenForReading(second));
    BY_HANDLE_FILE_INFORMATION aInfo{};
    BY_HANDLE_FILE_INFORMATION bInfo{};
    // A name that cannot be opened or queried makes the result false, so a missing file is never
    // the same as anything; hard links and different spellings of one path share volume serial and
    // file index.
    return a.Valid() && b.Valid() && GetFileInformationByHandle(a.h, &aInfo) &&
           GetFileInformationByHandle(b.h, &bInfo) &&
           aInfo.dwVolumeSerialNumber == bInfo.dwVolumeSerialNumber &&
           aInfo.nFileIndexHigh == bInfo.nFileIndexHigh &&
           aInfo.nFileIndexLow == bInfo.nFileIndexLow;
}

QByteArray RegularFileHeader(const QString& name, int count) {
    // Devices are refused before any open, so a console name is never read from.
    if (IsDevice(name))
        return QByteArray();
    OwnedHandle file(OpenForReading(name));
    if (!file.Valid())
        return QByteArray();
    // A single ReadFile fills at most count bytes, and the array is cut to what it returned: a
    // 5-byte file yields 5 bytes, and an empty file an empty array.
    QByteArray header(count, '\0');
    DWORD read = 0;
    if (!ReadFile(file.h, header.data(), DWORD(count), &read, nullptr))
        return QByteArray();
    header.resize(qsizetype(read));
    return header;
}

void WriteWholeFile(const QString& name, const QByteArray& bytes, Replace replace) {
    const bool exists = FileExists(name);
    if (exists && replace == Replace::Never)
        WriteFailed(name, ERROR_FILE_EXISTS);
    if (IsDevice(name)) {
        // A device is opened as it already exists and written directly, with no temporary file and
        // no flush; the close is still checked.
        OwnedHandle device(CreateFileW(Wide(name).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!device.Valid() || !WriteAll(device.h, bytes))
            WriteFailed(name, GetLastError());
        if (!device.Close())
            WriteFailed(name, GetLastError());
        return;
    }
    // The new content under a name of its own in the same folder, flushed to the disk...
    const QFileInfo target(name);
    // The temporary is ".<name>.tmp<random base-36 number>" in the target's folder, so the final
    // move stays on one volume; CREATE_NEW with no sharing fails rather than reuse an existing
    // name.
    const QString temporary = target.dir().filePath(
        QStringLiteral(".%1.tmp%2")
            .arg(target.fileName(), QString::number(QRandomGenerator::system()->generate64(), 36)));
    {
        OwnedHandle file(CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid())
            WriteFailed(name, GetLastError());
        if (!WriteAll(file.h, bytes) || !FlushFileBuffers(file.h)) {
            // The code is saved first because Close and DeleteFileW can overwrite the thread's
            // last error.
            const DWORD error = GetLastError();
            file.Close();
            DeleteFileW(Wide(temporary).c_str());
            WriteFailed(name, error);
        }
        if (!file.Close()) {
            const DWORD error = GetLastError();
            DeleteFileW(Wide(temporary).c_str());
            WriteFailed(name, error);
        }
    }
    // ...then moved over the old name in one step, written through. Without REPLACE_EXISTING
    // the move fails on an existing file: Replace::Never holds even against a file made meanwhile.
    if (replace == Replace::Never) {
        if (!MoveFileExW(Wide(temporary).c_str(), Wide(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            DeleteFileW(Wide(temporary).c_str());
            WriteFailed(name, error);
        }
        return;
    }
    if (!MoveFileExW(Wide(temporary).c_str(), Wide(name).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(Wide(temporary).c_str());
        WriteFailed(name, error);
    }
}
