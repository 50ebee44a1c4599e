/*
 * Handles file names as text and checks outputs before anything is written; the calls that touch
 * files are the system's. A command-line name is decoded as UTF-8 where it is well-formed, and
 * each other byte becomes one character in U+DC80..U+DCFF. NativeName reverses this exactly, and
 * ShownName makes the result fit for messages. CheckOutput and CheckOutputsDiffer refuse outputs
 * that would overwrite an input, a database or another output.
 */
#include "Files.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

#include "TestFile.h"

// The names as text; what touches the files is the system's (FileSystem_<system>.cpp).

namespace {

// The length of the well-formed UTF-8 character at `i`, or 0 when there is none.
int Utf8Length(QByteArrayView bytes, qsizetype i) {
    // Leads C0, C1 and F5..FF are rejected outright, and the mask 0x7F >> length keeps the lead's
    // payload bits. For E2 82 AC the code goes 0x02, 0x82, 0x20AC; that is at least 0x800, so the
    // length is 3. Overlong forms (E0 80 80), values past 0x10FFFF, surrogates (ED A0 80) and a
    // sequence cut off by the end all give 0.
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

}  // namespace

Utf8Scan ScanUtf8(QByteArrayView bytes) {
    Utf8Scan scan;
    // A bad byte advances by one only, so C0 80 counts as two invalid bytes, since 0x80 is no lead
    // either.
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
    // Well-formed runs are decoded whole. A bad byte is always 0x80 or above, so 0xDC00 plus it
    // lands in U+DC80..U+DCFF: "a", FF, "b" becomes a, U+DCFF, b.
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
        // A low surrogate right after a high one is half of a real character and passes through
        // toUtf8: U+10080 is D800 DC80 and stays four UTF-8 bytes.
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
    // The bytes that NativeName restores are not UTF-8, so fromUtf8 shows each one as a
    // replacement character.
    return QString::fromUtf8(NativeName(name));
}

void CheckOutput(const QString& output, const QStringList& inputs, const QString& what) {
    // Only an existing output is checked: first against each input through SameFile, then by its
    // first 16 bytes; a file shorter than four bytes passes every header check.
    if (!FileExists(output))
        return;  // a new file
    for (const QString& input : inputs)
        if (SameFile(output, input))
            throw ToolError{2, QStringLiteral("файл «%1» — это %2, который команда читает: запись "
                                              "его бы уничтожила. Укажите другое имя файла. "
                                              "Файл не изменён.")
                                   .arg(ShownName(output), what)};
    const QByteArray header = RegularFileHeader(output, 16);
    // The 16 bytes compared are the literal's 15 characters and its terminating NUL.
    if (header.size() == 16 && std::memcmp(header.constData(), "SQLite format 3", 16) == 0)
        throw ToolError{2, QStringLiteral("файл «%1» — это база данных SQLite (возможно, другой "
                                          "файл теста или журнал): он не будет перезаписан. "
                                          "Укажите другое имя файла.")
                               .arg(ShownName(output))};
    // A rollback journal (its magic) or a write-ahead log (its two magics) beside a database.
    static const unsigned char kJournal[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
    const bool journal = header.size() >= 8 && std::memcmp(bytes, kJournal, 8) == 0;
    const bool log = header.size() >= 4 && bytes[0] == 0x37 && bytes[1] == 0x7f &&
                     bytes[2] == 0x06 && (bytes[3] == 0x82 || bytes[3] == 0x83);
    if (journal || log)
        throw ToolError{2, QStringLiteral("файл «%1» — это незавершённая запись базы данных "
                                          "SQLite: он не будет перезаписан. Укажите другое имя "
                                          "файла.")
                               .arg(ShownName(output))};
}

void CheckOutputsDiffer(const QString& first, const QString& second) {
    const auto absolute = [](const QString& name) {
        return QDir::cleanPath(QFileInfo(name).absoluteFilePath());
    };
    // Comparing cleaned absolute paths catches two names for a file not yet made, which SameFile
    // cannot open; "out/../a.csv" and "a.csv" are caught this way. SameFile catches links and
    // other paths to one existing file.
    if (absolute(first) == absolute(second) || SameFile(first, second))
        throw ToolError{2, QStringLiteral("книга и CSV названы одним файлом «%1»: второй записал "
                                          "бы поверх первого. Укажите разные имена.")
                               .arg(ShownName(second))};
}
