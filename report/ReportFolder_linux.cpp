/*
 * Keeps each run's reports in a private folder of their own under the user's runtime folder, and
 * clears the folders of runs that have ended. ReportBaseFolder checks or makes the base folder.
 * ReportRunFolder makes a fresh run-XXXXXX folder once and keeps it, with an exclusive flock on
 * its lock file, in g_run. RemoveEarlierReports probes each run folder's lock through a descriptor
 * of its own and deletes the folders whose lock it can take. The run's descriptor has no
 * close-on-exec, so started child processes share its lock until they exit.
 */
#include "ReportFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "SpreadsheetModel.h"

namespace {

const char kLockName[] = "lock";
const QString kRunPrefix = QStringLiteral("run-");

struct RunFolder {
    QString path;
    int lock = -1;  // inherited by the openers on purpose: no close-on-exec
};
RunFolder g_run;

[[noreturn]] void Fail(const QString& folder, const QString& reason) {
    throw EReportFileError(QStringLiteral("Не удалось записать отчет в папку \"%1\": %2")
                               .arg(QDir::toNativeSeparators(folder), reason));
}

QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A folder of this user's own that nobody else may enter: not a link, owned by this user,
// mode 0700. Made if missing.
void MakePrivate(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        Fail(folder, SystemError());
    struct stat info {};
    // lstat, not stat, so a symbolic link placed at this path is seen as a link and rejected
    // instead of followed.
    if (::lstat(name.constData(), &info) != 0)
        Fail(folder, SystemError());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        Fail(folder, QStringLiteral("папка не принадлежит этому пользователю"));
    // Only the permission bits are compared; an owned folder with wider rights is narrowed to
    // 0700.
    if ((info.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        Fail(folder, SystemError());
}

// Takes the lock of a run folder if nobody holds it; -1 if somebody does or it cannot be
// opened. A folder without a lock file never started: its lock is free.
int TakeLock(const QString& folder, bool* noLockFile) {
    const QByteArray name = QFile::encodeName(QDir(folder).filePath(QLatin1String(kLockName)));
    // Close-on-exec here, unlike the run's own lock, so a probe never hands a lock to a child
    // process.
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    *noLockFile = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

QString ReportBaseFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        Fail(QStringLiteral("$XDG_RUNTIME_DIR"),
             QStringLiteral("у пользователя нет своей папки для временных файлов"));
    const QString base = QDir(runtime).filePath(QStringLiteral("orlivant"));
    MakePrivate(base);
    return base;
}

QString ReportRunFolder() {
    if (g_run.lock >= 0 && QFileInfo(g_run.path).isDir())
        return g_run.path;
    ReleaseReportRunFolder();
    const QString base = ReportBaseFolder();
    QByteArray pattern =
        QFile::encodeName(QDir(base).filePath(kRunPrefix + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(pattern.data()))
        Fail(base, SystemError());
    const QString folder = QFile::decodeName(pattern);
    const QByteArray lockName = QFile::encodeName(QDir(folder).filePath(QLatin1String(kLockName)));
    // O_EXCL and O_NOFOLLOW: the lock file must be new, neither an existing file nor a link. errno
    // is read first because close and removal may change it.
    const int fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const QString reason = SystemError();
        if (fd >= 0)
            ::close(fd);
        QDir(folder).removeRecursively();
        Fail(folder, reason);
    }
    g_run = {folder, fd};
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
        bool noLockFile = false;
        // This run's own folder needs no special case: flock conflicts between separate open()
        // calls even within one process, so its lock is never free here.
        const int fd = TakeLock(folder, &noLockFile);
        if (fd < 0 && !noLockFile)
            continue;  // a run, or an opener it started, is alive
        // Removed while the probe still holds the lock, so a start running at the same moment
        // finds it busy and leaves it.
        QDir(folder).removeRecursively();
        if (fd >= 0)
            ::close(fd);
    }
}

void ReleaseReportRunFolder() {
    // The lock lasts while any copy of the descriptor is open, so an opener that inherited it
    // keeps the folder after this close.
    if (g_run.lock >= 0)
        ::close(g_run.lock);
    g_run = {};
}
