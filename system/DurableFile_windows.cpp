#include "DurableFile.h"

#include <QDir>

#include <windows.h>
#include <io.h>

namespace {

std::wstring Wide(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

}  // namespace

void SyncFolderOf(const QString&) {}

bool MoveIntoPlace(const QString& from, const QString& to, QString* error) {
    // Write-through: the call returns once the move is on the disk. A file that another program
    // holds open without sharing deletion (a spreadsheet program, a virus scanner) is refused
    // with "access denied" or "sharing violation", and both files stay as they were.
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (error)
            *error = qt_error_string(int(GetLastError()));
        return false;
    }
    return true;
}

bool FlushToDisk(int descriptor) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}
