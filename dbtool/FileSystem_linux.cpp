/*
 * Implements the tool's file helpers on Linux over POSIX calls. Reading loads a file whole in a
 * retrying read loop. Writing first puts the content into a synced file in the target's folder,
 * unnamed where O_TMPFILE works and under a random hidden name otherwise. That file is then linked
 * in without replacing anything, or renamed over the target, and finally the folder itself is
 * synced. A device or pipe is written in place instead. Every failure is thrown as a ToolError
 * with code 2 and the system's message.
 */
#include "Files.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "DurableFile.h"
#include "TestFile.h"

namespace {

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void WriteFailed(const QString& name, int error) {
    throw ToolError{
        2,
        QStringLiteral("не удаётся записать файл «%1»: %2").arg(ShownName(name), ErrnoText(error))};
}

// Writes every byte; false (errno set) when the device refuses one.
bool WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // Writes may be partial, so the loop continues from the first unwritten byte.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write sets no errno, so EIO is stored for the caller's message.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Examples: "a.csv" gives ".", "/x" gives "/", and "/home/u/a.csv" gives "/home/u".
QByteArray Folder(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray TemporaryName(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray base = path.mid(slash + 1);
    // The hidden name stays in the target's own folder, so the later rename is within a single
    // file system. For example, "/home/u/a.csv" becomes "/home/u/.a.csv.tmp" followed by a random
    // base-36 number.
    return Folder(path) + "/." + base + ".tmp" +
           QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

// Writes the bytes into a new file of the folder that has no name yet (O_TMPFILE), or, where the
// file system has no such files, under a temporary name; returns its descriptor, synced.
int WriteTemporary(const QString& name, const QByteArray& native, const QByteArray& bytes,
                   QByteArray* temporaryName) {
    // O_TMPFILE opens the folder itself and creates a file with no name, so nothing is left behind
    // if the tool stops before linking.
    int fd = ::open(Folder(native).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            WriteFailed(name, errno);
        if (errno == ENOENT)
            WriteFailed(name, errno);
        *temporaryName = TemporaryName(native);
        // O_EXCL refuses an existing name, so another file is never taken over as the temporary
        // one.
        fd = ::open(temporaryName->constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            WriteFailed(name, errno);
    }
    if (!WriteAll(fd, bytes) || !FlushToDisk(fd)) {
        const int error = errno;
        ::close(fd);
        // The caller passes an empty name, so a non-empty one here means the fallback named file,
        // which must be removed.
        if (!temporaryName->isEmpty())
            ::unlink(temporaryName->constData());
        WriteFailed(name, error);
    }
    return fd;
}

}  // namespace

QStringList ArgumentNames(int argc, char** argv) {
    // A file name keeps its bytes even where they are not UTF-8.
    QStringList names;
    for (int i = 1; i < argc; ++i)
        names << NameFromArgument(QByteArrayView(argv[i]));
    return names;
}

bool LinkFile(const QByteArray& target, const QString& link) {
    return ::symlink(target.constData(), QFile::encodeName(link).constData()) == 0;
}

bool FileExists(const QString& name) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link whose target is missing still counts as
    // existing.
    return ::lstat(NativeName(name).constData(), &info) == 0;
}

QByteArray ReadWholeFile(const QString& name) {
    const QByteArray native = NativeName(name);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    // fail always throws; its return type only lets the read path write "return fail(...)".
    auto fail = [&](int error) -> QByteArray {
        throw ToolError{2, QStringLiteral("не удаётся прочитать файл «%1»: %2")
                               .arg(ShownName(name), ErrnoText(error))};
    };
    if (fd < 0)
        return fail(errno);
    QByteArray bytes;
    struct stat info {};
    // Space is reserved only for a non-empty regular file under 2^40 bytes. Other files simply
    // grow as they are read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        info.st_size < (qint64(1) << 40))
        bytes.reserve(qsizetype(info.st_size));  // read into one block of the file's size
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

bool SameFile(const QString& first, const QString& second) {
    struct stat a {}, b {};
    // Both names must be statable, and the files count as the same only when device and inode both
    // match, so two hard links to one file are the same.
    return ::stat(NativeName(first).constData(), &a) == 0 &&
           ::stat(NativeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

QByteArray RegularFileHeader(const QString& name, int count) {
    const QByteArray native = NativeName(name);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return QByteArray();
    // O_NONBLOCK keeps the open from waiting. A single read may return fewer than count bytes, and
    // the header is shortened to what was read.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QByteArray();
    QByteArray header(count, '\0');
    const ssize_t n = ::read(fd, header.data(), size_t(count));
    ::close(fd);
    header.resize(n > 0 ? qsizetype(n) : 0);
    return header;
}

void WriteWholeFile(const QString& name, const QByteArray& bytes, Replace replace) {
    const QByteArray native = NativeName(name);
    struct stat existing {};
    // Existence is tested without following links, while the type test below follows them.
    const bool exists = ::lstat(native.constData(), &existing) == 0;
    if (exists && replace == Replace::Never)
        WriteFailed(name, EEXIST);
    struct stat target {};
    if (exists && ::stat(native.constData(), &target) == 0 && !S_ISREG(target.st_mode)) {
        // A device or a pipe: written in place.
        const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            WriteFailed(name, errno);
        if (!WriteAll(fd, bytes)) {
            const int error = errno;
            ::close(fd);
            WriteFailed(name, error);
        }
        if (::close(fd) != 0)
            WriteFailed(name, errno);
        return;
    }
    QByteArray temporaryName;
    const int fd = WriteTemporary(name, native, bytes, &temporaryName);
    // A file replaced keeps its permissions.
    if (exists && S_ISREG(target.st_mode))
        ::fchmod(fd, target.st_mode & 07777);
    // The unnamed file is reached through its descriptor's entry in /proc so that linkat can give
    // it a name.
    const QByteArray handle = "/proc/self/fd/" + QByteArray::number(fd);
    int error = 0;
    if (replace == Replace::Never) {
        // link() never replaces: an existing file stays as it is.
        const int done = temporaryName.isEmpty()
                             ? ::linkat(AT_FDCWD, handle.constData(), AT_FDCWD, native.constData(),
                                        AT_SYMLINK_FOLLOW)
                             : ::link(temporaryName.constData(), native.constData());
        if (done != 0)
            error = errno;
    } else {
        // rename cannot take an unnamed file, so it first gets a hidden name in the same folder.
        // rename then swaps it in for the target in one step, replacing the name itself, a
        // symbolic link included.
        if (temporaryName.isEmpty()) {
            temporaryName = TemporaryName(native);
            if (::linkat(AT_FDCWD, handle.constData(), AT_FDCWD, temporaryName.constData(),
                         AT_SYMLINK_FOLLOW) != 0) {
                error = errno;
                temporaryName.clear();
            }
        }
        if (error == 0 && ::rename(temporaryName.constData(), native.constData()) != 0)
            error = errno;
    }
    // Under Replace::Never a successful link leaves the content under both names, so the hidden
    // one is dropped. After a failure the hidden file is removed in either mode.
    if (!temporaryName.isEmpty() && (error != 0 || replace == Replace::Never))
        ::unlink(temporaryName.constData());
    // An error from close is reported unless an earlier error is already being reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        WriteFailed(name, error);
    // The new name is on the disk once its folder is.
    const int folder = ::open(Folder(native).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The folder sync is done only when the folder opens, and its result is not checked.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
