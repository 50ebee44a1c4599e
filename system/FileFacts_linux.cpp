/*
 * Identity comes from statx as device, inode and birth time. ReadRegularFile opens the file
 * without blocking, checks with fstat that the open file is regular, and reads it in 8 KiB chunks
 * up to the limit.
 */
#include "FileFacts.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<FileIdentity> IdentityOf(const QString& file) {
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(file).constData(), 0, STATX_INO | STATX_BTIME, &info) !=
        0)
        return std::nullopt;
    // When the file system gives no birth time, both time fields stay 0 and identity rests on
    // device and inode alone.
    const bool born = info.stx_mask & STATX_BTIME;
    return FileIdentity{(quint64(info.stx_dev_major) << 32) | info.stx_dev_minor, info.stx_ino,
                        born ? qint64(info.stx_btime.tv_sec) : 0,
                        born ? quint32(info.stx_btime.tv_nsec) : 0};
}

RegularFileRead ReadRegularFile(const QString& file, qint64 limit) {
    RegularFileRead result;
    auto unreadable = [&result] {
        result.outcome = RegularFileRead::Outcome::Unreadable;
        result.systemReason = QString::fromLocal8Bit(strerror(errno));
        return result;
    };
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return unreadable();
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // fstat works on the open descriptor rather than the name, so the file checked is the one that
    // is read.
    if (::fstat(fd, &info) != 0)
        return unreadable();
    if (!S_ISREG(info.st_mode)) {
        result.outcome = RegularFileRead::Outcome::NotRegular;
        return result;
    }
    char buffer[8192];
    // The loop stops as soon as the content passes the limit, holding at most one chunk beyond it:
    // with a limit of 10, a 20-byte file is read in one call and reported as TooLarge.
    while (result.content.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return unreadable();
        if (got == 0)
            break;
        result.content.append(buffer, got);
    }
    if (result.content.size() > limit) {
        result.content.clear();
        result.outcome = RegularFileRead::Outcome::TooLarge;
        return result;
    }
    result.outcome = RegularFileRead::Outcome::Read;
    return result;
}
