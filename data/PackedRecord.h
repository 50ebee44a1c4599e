#pragma once

#include <QByteArray>
#include <QVariant>

#include <vector>

struct sqlite3_stmt;

// The values of one stored record, held in one block of memory: a tag byte per value, then
// eight bytes of a number or the length and bytes of a text (UTF-8, as the file gives it) or a
// blob. A table of many records is held this way rather than as a QVariant and a QString per
// value, which costs four to five times the memory. Reading a value builds its QVariant.
class PackedRecord {
public:
    PackedRecord() = default;
    // A record of `count` nulls (a new record not yet stored).
    static PackedRecord Nulls(int count);
    // The columns first .. first + count - 1 of the statement's current row.
    static PackedRecord FromColumns(sqlite3_stmt* stmt, int first, int count);

    int Count() const { return m_count; }
    QVariant At(int index) const;  // typed as stored: qint64, double, QString, QByteArray or null
    std::vector<QVariant> Unpack() const;

private:
    const char* Find(int index) const;
    static QVariant Read(const char* at);  // the value whose tag is there

    QByteArray m_bytes;
    int m_count = 0;
};
