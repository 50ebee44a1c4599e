#include "ReportFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <windows.h>

#include "SpreadsheetModel.h"

namespace {

const QString kLockName = QStringLiteral("lock");
const QString kRunPrefix = QStringLiteral("run-");

struct RunFolder {
    QString path;
    HANDLE lock = INVALID_HANDLE_VALUE;
};
RunFolder g_run;

[[noreturn]] void Fail(const QString& folder, const QString& reason) {
    throw EReportFileError(QStringLiteral("Не удалось записать отчет в папку \"%1\": %2")
                               .arg(QDir::toNativeSeparators(folder), reason));
}

QString SystemError() {
    return qt_error_string(int(GetLastError()));
}

std::wstring Wide(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// The lock file of a run folder, opened with no sharing at all: while one process holds it, any
// other opening fails with a sharing violation. `create` makes a new one and fails on an existing
// one.
HANDLE OpenLock(const QString& folder, bool create) {
    return CreateFileW(Wide(QDir(folder).filePath(kLockName)).c_str(), GENERIC_READ | GENERIC_WRITE,
                       0, nullptr, create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

}  // namespace

QString ReportBaseFolder() {
    // %LOCALAPPDATA%: the user's own, not roaming, which no other user may read.
    const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (local.isEmpty())
        Fail(QStringLiteral("%LOCALAPPDATA%"),
             QStringLiteral("у пользователя нет своей папки для данных программ"));
    const QString base = QDir(local).filePath(QStringLiteral("orlivant/reports"));
    if (!QDir().mkpath(base))
        Fail(base, QStringLiteral("папку не удалось создать"));
    return base;
}

QString ReportRunFolder() {
    if (g_run.lock != INVALID_HANDLE_VALUE && QFileInfo(g_run.path).isDir())
        return g_run.path;
    ReleaseReportRunFolder();
    const QString base = ReportBaseFolder();
    QString folder;
    for (int attempt = 0;; ++attempt) {
        folder = QDir(base).filePath(
            kRunPrefix + QString::number(QRandomGenerator::system()->generate(), 36));
        if (CreateDirectoryW(Wide(folder).c_str(), nullptr))
            break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100)
            Fail(base, SystemError());
    }
    const HANDLE lock = OpenLock(folder, true);
    if (lock == INVALID_HANDLE_VALUE) {
        const QString reason = SystemError();
        QDir(folder).removeRecursively();
        Fail(folder, reason);
    }
    g_run = {folder, lock};
    return folder;
}

void RemoveEarlierReports() {
    QString base;
    try {
        base = ReportBaseFolder();
    } catch (const std::exception&) {
        return;
    }
    const QStringList runs =
        QDir(base).entryList({kRunPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& run : runs) {
        const QString folder = QDir(base).filePath(run);
        if (folder == g_run.path)
            continue;
        const HANDLE lock = OpenLock(folder, false);
        if (lock == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
            continue;  // a run is alive (sharing violation), or the folder is out of reach
        if (lock != INVALID_HANDLE_VALUE)
            CloseHandle(lock);
        // A report still open in a spreadsheet program cannot be removed: it stays for later.
        QDir(folder).removeRecursively();
    }
}

void ReleaseReportRunFolder() {
    if (g_run.lock != INVALID_HANDLE_VALUE)
        CloseHandle(g_run.lock);
    g_run = {};
}
