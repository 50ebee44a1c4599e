#include "Files.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "TestFile.h"

namespace {

// The length of the well-formed UTF-8 character at `i`, or 0 when there is none.
int Utf8Length(QByteArrayView bytes, qsizetype i) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return 1;
    int length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, least = 0x10000;
    else
        return 0;
    if (i + length > bytes.size())
        return 0;
    char32_t code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const unsigned char next = at(i + k);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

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
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray Folder(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray TemporaryName(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray base = path.mid(slash + 1);
    return Folder(path) + "/." + base + ".tmp" +
           QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

// Writes the bytes into a new file of the folder that has no name yet (O_TMPFILE), or, where the
// file system has no such files, under a temporary name; returns its descriptor, synced.
int WriteTemporary(const QString& name, const QByteArray& native, const QByteArray& bytes,
                   QByteArray* temporaryName) {
    int fd = ::open(Folder(native).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            WriteFailed(name, errno);
        if (errno == ENOENT)
            WriteFailed(name, errno);
        *temporaryName = TemporaryName(native);
        fd = ::open(temporaryName->constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            WriteFailed(name, errno);
    }
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        if (!temporaryName->isEmpty())
            ::unlink(temporaryName->constData());
        WriteFailed(name, error);
    }
    return fd;
}

}  // namespace

Utf8Scan ScanUtf8(QByteArrayView bytes) {
    Utf8Scan scan;
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = Utf8Length(bytes, i);
        if (length == 0) {
            if (scan.firstInvalid < 0)
                scan.firstInvalid = i;
            ++scan.invalid;
            ++i;
            continue;
        }
        if (length > 1)
            ++scan.multibyte;
        i += length;
    }
    return scan;
}

QString NameFromArgument(QByteArrayView bytes) {
    QString name;
    qsizetype run = 0;  // where the current run of well-formed UTF-8 began
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = Utf8Length(bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        name += QString::fromUtf8(bytes.sliced(run, i - run));
        name += QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[i])));
        run = ++i;
    }
    return name + QString::fromUtf8(bytes.sliced(run));
}

QByteArray NativeName(const QString& name) {
    QByteArray bytes;
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t ch = name[i].unicode();
        const bool paired = i > 0 && name[i - 1].isHighSurrogate();
        if (ch >= 0xDC80 && ch <= 0xDCFF && !paired) {
            bytes += QStringView(name).sliced(run, i - run).toUtf8();
            bytes += char(ch - 0xDC00);
            run = i + 1;
        }
    }
    return bytes + QStringView(name).sliced(run).toUtf8();
}

QString ShownName(const QString& name) {
    return QString::fromUtf8(NativeName(name));
}

bool FileExists(const QString& name) {
    struct stat info {};
    return ::lstat(NativeName(name).constData(), &info) == 0;
}

QByteArray ReadWholeFile(const QString& name) {
    const QByteArray native = NativeName(name);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    auto fail = [&](int error) -> QByteArray {
        throw ToolError{2, QStringLiteral("не удаётся прочитать файл «%1»: %2")
                               .arg(ShownName(name), ErrnoText(error))};
    };
    if (fd < 0)
        return fail(errno);
    QByteArray bytes;
    struct stat info {};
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

void CheckOutput(const QString& output, const QStringList& inputs, const QString& what) {
    const QByteArray target = NativeName(output);
    struct stat out {};
    if (::stat(target.constData(), &out) != 0)
        return;  // a new file
    for (const QString& input : inputs) {
        struct stat in {};
        if (::stat(NativeName(input).constData(), &in) == 0 && out.st_dev == in.st_dev &&
            out.st_ino == in.st_ino)
            throw ToolError{2, QStringLiteral("файл «%1» — это %2, который команда читает: запись "
                                              "его бы уничтожила. Укажите другое имя файла. "
                                              "Файл не изменён.")
                                   .arg(ShownName(output), what)};
    }
    if (!S_ISREG(out.st_mode))
        return;
    const int fd = ::open(target.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;  // the write will say why
    unsigned char header[16] = {};
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    if (n == ssize_t(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0)
        throw ToolError{2, QStringLiteral("файл «%1» — это база данных SQLite (возможно, другой "
                                          "файл теста или журнал): он не будет перезаписан. "
                                          "Укажите другое имя файла.")
                               .arg(ShownName(output))};
    // A rollback journal (its magic) or a write-ahead log (its two magics) beside a database.
    static const unsigned char kJournal[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const bool journal = n >= 8 && std::memcmp(header, kJournal, 8) == 0;
    const bool log = n >= 4 && header[0] == 0x37 && header[1] == 0x7f && header[2] == 0x06 &&
                     (header[3] == 0x82 || header[3] == 0x83);
    if (journal || log)
        throw ToolError{2, QStringLiteral("файл «%1» — это незавершённая запись базы данных "
                                          "SQLite: он не будет перезаписан. Укажите другое имя "
                                          "файла.")
                               .arg(ShownName(output))};
}

void CheckOutputsDiffer(const QString& first, const QString& second) {
    struct stat a {}, b {};
    const auto absolute = [](const QString& name) {
        return QDir::cleanPath(QFileInfo(name).absoluteFilePath());
    };
    const bool same =
        absolute(first) == absolute(second) ||
        (::stat(NativeName(first).constData(), &a) == 0 &&
         ::stat(NativeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino);
    if (same)
        throw ToolError{2, QStringLiteral("книга и CSV названы одним файлом «%1»: второй записал "
                                          "бы поверх первого. Укажите разные имена.")
                               .arg(ShownName(second))};
}

void WriteWholeFile(const QString& name, const QByteArray& bytes, Replace replace) {
    const QByteArray native = NativeName(name);
    struct stat existing {};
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
    if (!temporaryName.isEmpty() && (error != 0 || replace == Replace::Never))
        ::unlink(temporaryName.constData());
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        WriteFailed(name, error);
    // The new name is on the disk once its folder is.
    const int folder = ::open(Folder(native).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
