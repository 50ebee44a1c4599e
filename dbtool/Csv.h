#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Tables as spreadsheet programs write and read them in a text file: UTF-8 with or without a
// byte-order mark, UTF-16 with a mark, or Windows-1251; fields separated by a comma, a semicolon
// or a tab; a field in double quotes may hold separators, doubled quotes and line breaks.

struct CsvRecord {
    int line = 0;  // the line of the file where the record begins, from 1
    QStringList fields;
    bool IsBlank() const;  // every field empty
};

struct CsvTable {
    QList<CsvRecord> records;  // the header included
    QChar delimiter;           // a null QChar when the file has a single column
    QString encoding;          // "UTF-8", "UTF-16" or "Windows-1251"
};

// A file that is not a well-formed table: the line and what is wrong there.
struct CsvError {
    int line = 0;
    QString message;
};

// Decodes the bytes (see above) and splits them into records. Bytes that are mostly UTF-8 but not
// wholly are an error, as is a control character other than a tab or a line break. The delimiter is
// the one of the three that occurs most often in the first record outside quotes; a first line
// "sep=X" names it. Every field is unshielded (see ShieldFormula below) unless CsvFields::Cells
// asks for the cells as they stand in the file. Throws CsvError. The bytes are let go once they
// are decoded (when the caller hands over the only copy).
enum class CsvFields { Texts, Cells };
CsvTable ParseCsv(QByteArray bytes, CsvFields fields = CsvFields::Texts);

// The same, handing each record to `take` as soon as it is read rather than keeping it, so that a
// long file is never held as a table of texts; the table returned has no records. `take` may move
// the fields out of the record.
CsvTable ReadCsv(QByteArray bytes, const std::function<void(CsvRecord&)>& take,
                 CsvFields fields = CsvFields::Texts);

// No cell the tool writes may be taken for a formula by a spreadsheet program. A text that begins
// with "=", "+", "-" or "@" (after any blanks), with a tab or a line break, or with an apostrophe
// is written with an apostrophe in front; reading takes one leading apostrophe off again, so an
// export read back gives exactly the texts that were exported.
QString ShieldFormula(const QString& text);
QString UnshieldFormula(const QString& cell);

enum class CsvEncoding { Utf8Bom, Cp1251 };

// A table as text for spreadsheet programs: every field shielded (above); a field is quoted when
// it holds the delimiter, a quote, a tab, a line break or blanks at either end; records end with CR
// LF. Throws CsvError (with the record's number from 1 as its line) when a character cannot be
// written in Windows-1251.
QByteArray WriteCsv(const QList<QStringList>& records, QChar delimiter, CsvEncoding encoding);

// The same, a record at a time, so that a long table need not be held as texts first.
class CsvWriter {
public:
    CsvWriter(QChar delimiter, CsvEncoding encoding);
    void Add(const QStringList& record);  // throws CsvError
    int Records() const { return m_number; }
    QByteArray Take() { return std::move(m_out); }

private:
    QChar m_delimiter;
    CsvEncoding m_encoding;
    int m_number = 0;
    QByteArray m_out;
};
