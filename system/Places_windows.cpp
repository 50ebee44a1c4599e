/*
 * Settings and scratch folders come from the shell's known folders, with forward slashes, and fall
 * back to fixed paths when the shell gives none.
 */
#include "Places.h"

#include <QDir>

#include <windows.h>
#include <shlobj.h>

namespace {

// A known folder of the shell, with forward slashes; empty when the shell has none.
QString KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path)
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    // The shell may allocate the buffer even when the call fails, so it is freed on every path;
    // freeing a null pointer does nothing.
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

QString UserSettingsFolder() {
    const QString folder = KnownFolder(FOLDERID_RoamingAppData);
    return folder.isEmpty() ? QDir::homePath() + QStringLiteral("/AppData/Roaming") : folder;
}

QString MachineSettingsFolder() {
    const QString folder = KnownFolder(FOLDERID_ProgramData);
    return folder.isEmpty() ? QStringLiteral("C:/ProgramData") : folder;
}

QString ScratchFolder() {
    return QDir::tempPath();
}
