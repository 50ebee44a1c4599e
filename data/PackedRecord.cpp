/*
 * Packs the values of one SQLite result row into a single byte block and reads them back as
 * QVariants. FromColumns makes two passes over the statement's current row. The first pass records
 * each column's type and adds up the bytes needed. The second appends a tag byte per value,
 * followed by that value's bytes. Values are not indexed, so At walks from the start and skips
 * each earlier value by its tag's length, while Unpack reads all of them in one walk. Nulls builds
 * a record that holds only tag bytes.
 */
#include "PackedRecord.h"

#include <QVarLengthArray>

#include <sqlite3.h>

#include <cstring>

namespace {

// The tag is the first byte of every packed value. Null is zero and has no bytes after it, so a
// block of zero bytes is a valid record of nulls.
enum Tag : char { Null = 0, Integer = 1, Float = 2, Text = 3, Blob = 4 };

// Appends the value's raw in-memory bytes, in the machine's byte order and with no padding.
template <typename T>
void Put(QByteArray& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copies with memcpy because a value inside the block can start at any offset, not aligned for T.
template <typename T>
T Get(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The bytes a value takes after its tag.
size_t Length(const char* tag) {
    switch (*tag) {
        case Integer:
        case Float:
            return 8;
        case Text:
        case Blob:
            // A text or blob is a four-byte length and then that many bytes; e.g. the text "abc"
            // takes 4 + 3 = 7 bytes after its tag, 8 bytes in all.
            return sizeof(quint32) + Get<quint32>(tag + 1);
        default:
            // Null, and any unknown tag, has no bytes after it.
            return 0;
    }
}

}  // namespace

PackedRecord PackedRecord::Nulls(int count) {
    PackedRecord record;
    record.m_bytes = QByteArray(count, char(Null));
    record.m_count = count;
    return record;
}

PackedRecord PackedRecord::FromColumns(sqlite3_stmt* stmt, int first, int count) {
    // Sized first, so that the block is allocated once and has no spare room. The types are
    // taken before any value is read, as a read may convert it.
    QVarLengthArray<int, 16> types;
    for (int i = first; i < first + count; ++i)
        types.append(sqlite3_column_type(stmt, i));
    // The size starts at one tag byte per column; e.g. an integer, a null and the 5-byte text
    // "hello" need 3 + 8 + 0 + (4 + 5) = 20 bytes.
    qsizetype size = count;
    for (int i = first; i < first + count; ++i) {
        switch (types[i - first]) {
            case SQLITE_INTEGER:
            case SQLITE_FLOAT:
                size += 8;
                break;
            case SQLITE_TEXT:
                // This makes the same calls in the same order as the second pass, so the reserved
                // size matches what is appended.
                sqlite3_column_text(stmt, i);  // the bytes counted are then those of UTF-8
                size += qsizetype(sizeof(quint32)) + sqlite3_column_bytes(stmt, i);
                break;
            case SQLITE_BLOB:
                sqlite3_column_blob(stmt, i);
                size += qsizetype(sizeof(quint32)) + sqlite3_column_bytes(stmt, i);
                break;
            default:
                break;
        }
    }
    PackedRecord record;
    record.m_count = count;
    record.m_bytes.reserve(size);
    QByteArray& bytes = record.m_bytes;
    for (int i = first; i < first + count; ++i) {
        switch (types[i - first]) {
            case SQLITE_INTEGER:
                bytes.append(char(Integer));
                Put<qint64>(bytes, sqlite3_column_int64(stmt, i));
                break;
            case SQLITE_FLOAT:
                bytes.append(char(Float));
                Put<double>(bytes, sqlite3_column_double(stmt, i));
                break;
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                const int length = sqlite3_column_bytes(stmt, i);
                bytes.append(char(Text));
                // The length comes from sqlite3_column_bytes and is stored as four bytes ahead of
                // the text.
                Put<quint32>(bytes, quint32(length));
                bytes.append(text, length);
                break;
            }
            case SQLITE_BLOB: {
                const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                const int length = sqlite3_column_bytes(stmt, i);
                bytes.append(char(Blob));
                Put<quint32>(bytes, quint32(length));
                // An empty blob can give a null data pointer, so nothing is appended; the zero
                // length alone stands for it.
                if (length > 0)
                    bytes.append(data, length);
                break;
            }
            default:
                // A NULL column, and any other type, gets its tag byte only.
                bytes.append(char(Null));
        }
    }
    return record;
}

// Steps over the tag and value bytes of each earlier value, so the cost grows with index; the
// callers keep index within 0..m_count.
const char* PackedRecord::Find(int index) const {
    const char* at = m_bytes.constData();
    for (int i = 0; i < index; ++i)
        at += 1 + Length(at);
    return at;
}

QVariant PackedRecord::At(int index) const {
    // An out-of-range index reads the same as a stored null.
    if (index < 0 || index >= m_count)
        return QVariant();
    return Read(Find(index));
}

// at must point at a tag byte inside the block.
QVariant PackedRecord::Read(const char* at) {
    switch (*at) {
        case Integer:
            return QVariant(Get<qint64>(at + 1));
        case Float:
            return QVariant(Get<double>(at + 1));
        case Text:
            return QVariant(
                QString::fromUtf8(at + 1 + sizeof(quint32), qsizetype(Get<quint32>(at + 1))));
        case Blob:
            return QVariant(QByteArray(at + 1 + sizeof(quint32), qsizetype(Get<quint32>(at + 1))));
        default:
            return QVariant();
    }
}

// Walks the block once, whereas calling At for each index would restart the walk every time.
std::vector<QVariant> PackedRecord::Unpack() const {
    std::vector<QVariant> values;
    values.reserve(size_t(m_count));
    const char* at = m_bytes.constData();
    for (int i = 0; i < m_count; ++i, at += 1 + Length(at))
        values.push_back(Read(at));
    return values;
}
