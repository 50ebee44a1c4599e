/*
 * Identity comes from a handle opened only for attributes: the volume serial, the file index and
 * the creation time. ReadRegularFile screens the name by its attributes, opens it for reading with
 * full sharing, confirms it is a disk file, and reads it in 8 KiB chunks up to the limit.
 */
#include "FileFacts.h"

#include <QDir>

#include <windows.h>

#include "OwnedHandle_windows.h"

namespace {

std::wstring Wide(const QString& name) {
    return QDir::toNativeSeparators(name).toStdWString();
}

// Opened for its attributes only: no sharing mode of another program's is in the way, and a
// folder opens too (backup semantics).
HANDLE OpenToAsk(const QString& file) {
    return CreateFileW(Wide(file).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const QString& file) {
    OwnedHandle handle(OpenToAsk(file));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.Valid() || !GetFileInformationByHandle(handle.h, &info))
        return std::nullopt;
    // The time of creation, in 100-nanosecond steps.
    const quint64 born =
        (quint64(info.ftCreationTime.dwHighDateTime) << 32) | info.ftCreationTime.dwLowDateTime;
    // The 100-nanosecond count splits into seconds and nanoseconds: 15,000,000 steps give 1 s and
    // 500,000,000 ns, with the seconds counted from FILETIME's epoch.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                        qint64(born / 10000000), quint32(born % 10000000) * 100};
}

RegularFileRead ReadRegularFile(const QString& file, qint64 limit) {
    RegularFileRead result;
    auto unreadable = [&result] {
        result.outcome = RegularFileRead::Outcome::Unreadable;
        // Each call comes straight after the failing system call, before anything else can
        // overwrite GetLastError.
        result.systemReason = qt_error_string(int(GetLastError()));
        return result;
    };
    // A device name (NUL, CON, \\.\…) or a pipe is told apart before it is opened for reading.
    const DWORD attributes = GetFileAttributesW(Wide(file).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return unreadable();
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        result.outcome = RegularFileRead::Outcome::NotRegular;
        return result;
    }
    // Full sharing lets the file be read even while another program holds it open for writing or
    // deletion.
    OwnedHandle handle(CreateFileW(Wide(file).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid())
        return unreadable();
    // A name that passed the attribute test can still open as a pipe or a character device; only
    // FILE_TYPE_DISK is read.
    if (GetFileType(handle.h) != FILE_TYPE_DISK) {
        result.outcome = RegularFileRead::Outcome::NotRegular;
        return result;
    }
    char buffer[8192];
    // Stops once the content passes the limit; a successful ReadFile that returns 0 bytes marks
    // the end of the file.
    while (result.content.size() <= limit) {
        DWORD got = 0;
        if (!ReadFile(handle.h, buffer, sizeof buffer, &got, nullptr))
            return unreadable();
        if (got == 0)
            break;
        result.content.append(buffer, qsizetype(got));
    }
    if (result.content.size() > limit) {
        result.content.clear();
        result.outcome = RegularFileRead::Outcome::TooLarge;
        return result;
    }
    result.outcome = RegularFileRead::Outcome::Read;
    return result;
}
