/*
 * rename replaces the file in one step, and the folder is then fsynced so the new entry survives a
 * crash.
 */
#include "DurableFile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

void SyncFolderOf(const QString& file) {
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened, or an fsync that fails, is passed over without a report.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool MoveIntoPlace(const QString& from, const QString& to, QString* error) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        if (error)
            *error = qt_error_string(errno);
        return false;
    }
    SyncFolderOf(to);
    return true;
}

bool FlushToDisk(int descriptor) {
    return ::fsync(descriptor) == 0;
}
