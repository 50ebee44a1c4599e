/*
 * Reads and writes delimited text tables for spreadsheet programs. Decode picks the encoding from
 * a byte-order mark or from a UTF-8 scan, and RefuseControls rejects stray control characters in
 * the decoded text. ReadCsv then takes the delimiter from a "sep=" line or from the first record,
 * splits the text into records and hands each one to a callback; ParseCsv collects those records
 * into a table. On the writing side, CsvWriter shields, quotes and encodes one record at a time
 * into a growing byte buffer, and WriteCsv feeds it a whole list. Every fault is thrown as a
 * CsvError that carries a line or record number.
 */
#include "Csv.h"

#include <QStringDecoder>

#include "Cp1251.h"
#include "Files.h"

bool CsvRecord::IsBlank() const {
    for (const QString& field : fields)
        if (!field.isEmpty())
            return false;
    return true;
}

namespace {

// Bytes that are meant as UTF-8 and are not: where the first bad one is, as a teacher finds it.
[[noreturn]] void ThrowNotUtf8(const QByteArray& bytes, qsizetype at) {
    const int line = int(bytes.left(at).count('\n')) + 1;
    const qsizetype lineStart = bytes.lastIndexOf('\n', at - 1) + 1;
    throw CsvError{line,
                   QStringLiteral("файл не в кодировке UTF-8: байт %1 строки (байт %2 файла, 0x%3) "
                                  "не образует знака UTF-8; файл повреждён или обрезан — "
                                  "сохраните его заново как «CSV UTF-8»")
                       .arg(at - lineStart + 1)
                       .arg(at + 1)
                       .arg(static_cast<unsigned char>(bytes[at]), 2, 16, QLatin1Char('0'))};
}

QString Decode(const QByteArray& bytes, QString* encoding) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        *encoding = QStringLiteral("UTF-8");
        // The scan skips the three mark bytes, so its position is shifted back by 3 to index the
        // whole file.
        const Utf8Scan scan = ScanUtf8(QByteArrayView(bytes).sliced(3));
        if (scan.firstInvalid >= 0)
            ThrowNotUtf8(bytes, scan.firstInvalid + 3);
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    }
    // The byte-order mark says which byte of each pair comes first.
    const bool little = bytes.startsWith("\xFF\xFE");
    if (little || bytes.startsWith("\xFE\xFF")) {
        *encoding = QStringLiteral("UTF-16");
        QStringDecoder decoder(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(bytes).sliced(2));
        // An odd byte count means the last character was cut in half, even when the decoder
        // reports no error.
        if (decoder.hasError() || bytes.size() % 2 != 0)
            throw CsvError{1, QStringLiteral("файл UTF-16 повреждён: неполный или неверный знак")};
        return text;
    }
    // Text that is UTF-8 is UTF-8, and so is text that mostly is (a cut or damaged file, to be
    // named as such); anything else comes from a Windows-1251 program.
    const Utf8Scan scan = ScanUtf8(bytes);
    if (scan.firstInvalid < 0) {
        *encoding = QStringLiteral("UTF-8");
        return QString::fromUtf8(bytes);
    }
    // Mostly-UTF-8 text is judged by comparing multibyte sequences with invalid ones. When
    // multibyte sequences outnumber invalid ones, the text is taken as damaged UTF-8 rather than
    // as Windows-1251, which would silently decode it into wrong letters.
    if (scan.multibyte > scan.invalid)
        ThrowNotUtf8(bytes, scan.firstInvalid);
    *encoding = QStringLiteral("Windows-1251");
    return DecodeCp1251(bytes);
}

// Control characters have no place in a cell (tabs and line breaks aside): a NUL would make two
// different texts one to the database.
void RefuseControls(const QString& text) {
    int line = 1;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        // A CR directly followed by LF is not counted here; the LF counts it, so CR LF is a single
        // line break. The CR itself is let through by the check below.
        if (ch == u'\n' || (ch == u'\r' && !(i + 1 < text.size() && text[i + 1] == u'\n'))) {
            ++line;
            lineStart = i + 1;
            continue;
        }
        if (ch < 0x20 && ch != u'\t' && ch != u'\r')
            throw CsvError{
                line,
                QStringLiteral("управляющий знак U+%1 (знак %2 строки): таких "
                               "знаков в ячейках быть не должно")
                    .arg(QString::number(int(ch), 16).toUpper().rightJustified(4, QLatin1Char('0')))
                    .arg(i - lineStart + 1)};
    }
}

// The delimiter that occurs most often outside quotes in the first record.
QChar DetectDelimiter(const QString& text, qsizetype from) {
    int semicolons = 0, commas = 0, tabs = 0;
    bool quoted = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar ch = text[i];
        // Counting runs only outside quotes. A doubled quote inside a quoted field toggles the
        // flag twice, leaving it unchanged.
        if (ch == QLatin1Char('"'))
            quoted = !quoted;
        if (quoted)
            continue;
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r'))
            break;
        if (ch == QLatin1Char(';'))
            ++semicolons;
        if (ch == QLatin1Char(','))
            ++commas;
        if (ch == QLatin1Char('\t'))
            ++tabs;
    }
    // A null QChar means a single-column file: isDelimiter in ReadCsv then never matches, and each
    // line becomes one field.
    if (semicolons == 0 && commas == 0 && tabs == 0)
        return QChar();
    // Ties favour the semicolon, then the comma. For example, "a;b,c;d" has two semicolons and one
    // comma, so the result is ';'.
    if (semicolons >= commas && semicolons >= tabs)
        return QLatin1Char(';');
    return commas >= tabs ? QLatin1Char(',') : QLatin1Char('\t');
}

bool IsBreak(QChar ch) {
    return ch == QLatin1Char('\n') || ch == QLatin1Char('\r');
}

}  // namespace

CsvTable ParseCsv(QByteArray bytes, CsvFields fields) {
    QList<CsvRecord> records;
    CsvTable table = ReadCsv(
        std::move(bytes), [&](CsvRecord& record) { records.append(std::move(record)); }, fields);
    table.records = std::move(records);
    return table;
}

CsvTable ReadCsv(QByteArray bytes, const std::function<void(CsvRecord&)>& take, CsvFields fields) {
    CsvTable table;
    const QString text = Decode(bytes, &table.encoding);
    // The caller's copy was moved in, so dropping it here frees the raw bytes while the decoded
    // text is read.
    bytes = QByteArray();
    RefuseControls(text);
    qsizetype i = 0;
    int line = 1;
    // Skips one line break (CR LF, LF or CR) at i, counting it.
    auto skipBreak = [&] {
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        ++i;
        ++line;
    };

    // Excel's hint line "sep=;" names the delimiter.
    if (text.startsWith(QLatin1String("sep="), Qt::CaseInsensitive) && text.size() >= 5 &&
        (text.size() == 5 || IsBreak(text[5]))) {
        table.delimiter = text[4];
        i = 5;
        if (i < text.size())
            skipBreak();
    } else {
        table.delimiter = DetectDelimiter(text, 0);
    }
    const QChar delimiter = table.delimiter;
    // Guarding against the null delimiter prevents a null character in the text from ever
    // splitting fields.
    auto isDelimiter = [&](QChar ch) { return !delimiter.isNull() && ch == delimiter; };

    qsizetype width = 0;  // the fields of the previous record: most records have as many
    while (i < text.size()) {
        CsvRecord record;
        record.line = line;
        record.fields.reserve(width);
        bool endOfRecord = false;
        while (!endOfRecord) {
            QString field;
            // Only a quote at the very start of a field opens a quoted field; a quote further in
            // is kept as an ordinary character.
            if (i < text.size() && text[i] == QLatin1Char('"')) {
                // The error for an unclosed quote names the line where the quote was opened, not
                // the end of the file where the problem is noticed.
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= text.size())
                        throw CsvError{opened,
                                       QStringLiteral("кавычка, открытая в строке %1, не закрыта")
                                           .arg(opened)};
                    const QChar ch = text[i];
                    if (ch == QLatin1Char('"')) {
                        // A doubled quote stands for one quote character and does not close the
                        // field.
                        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                            field.append(ch);
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    // Line breaks inside quotes stay in the field but still advance the line
                    // count, so later records and errors report their true file lines.
                    if (ch == QLatin1Char('\n') ||
                        (ch == QLatin1Char('\r') &&
                         !(i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))))
                        ++line;
                    field.append(ch);
                    ++i;
                }
                // Blanks after the closing quote are ignored; anything else is a fault.
                while (i < text.size() &&
                       (text[i] == QLatin1Char(' ') ||
                        (text[i] == QLatin1Char('\t') && delimiter != QLatin1Char('\t'))))
                    ++i;
                if (i < text.size() && !isDelimiter(text[i]) && !IsBreak(text[i]))
                    throw CsvError{
                        line, QStringLiteral("после закрывающей кавычки в строке %1 стоит «%2», "
                                             "а ожидался разделитель или конец строки")
                                  .arg(line)
                                  .arg(text[i])};
                field.squeeze();  // a long file is held as many short fields
            } else {
                const qsizetype start = i;
                while (i < text.size() && !isDelimiter(text[i]) && !IsBreak(text[i]))
                    ++i;
                // Unquoted fields keep their surrounding blanks exactly as they stand.
                field = text.mid(start, i - start);
            }
            record.fields.append(fields == CsvFields::Texts ? UnshieldFormula(field) : field);
            // A trailing delimiter at the end of the text still produces an empty last field: "a;"
            // gives two fields, "a" and "". A final line break ends the loop instead, so no empty
            // record follows it.
            if (i >= text.size()) {
                endOfRecord = true;
            } else if (isDelimiter(text[i])) {
                ++i;
            } else {
                skipBreak();
                endOfRecord = true;
            }
        }
        // The field count is remembered so the next record reserves that many slots in advance.
        width = record.fields.size();
        take(record);
    }
    return table;
}

namespace {

bool LooksLikeFormula(const QString& field) {
    if (field.isEmpty())
        return false;
    const QChar first = field.front();
    // An apostrophe at the start counts as needing shielding, so a text that really begins with
    // one survives being unshielded once on reading.
    if (first == QLatin1Char('\'') || first == QLatin1Char('\t') || IsBreak(first))
        return true;
    // Leading blanks are skipped before the formula characters are tested: "  -5" is shielded as
    // "'  -5".
    for (const QChar ch : field) {
        if (ch.isSpace())
            continue;
        return ch == QLatin1Char('=') || ch == QLatin1Char('+') || ch == QLatin1Char('-') ||
               ch == QLatin1Char('@');
    }
    return false;
}

bool NeedsQuotes(const QString& field, QChar delimiter) {
    if (field.isEmpty())
        return false;
    // Blanks at either end are quoted so that a reader which trims unquoted cells keeps them.
    if (field.front().isSpace() || field.back().isSpace())
        return true;
    for (const QChar ch : field)
        if (ch == delimiter || ch == QLatin1Char('"') || ch == QLatin1Char('\t') || IsBreak(ch))
            return true;
    return false;
}

}  // namespace

CsvWriter::CsvWriter(QChar delimiter, CsvEncoding encoding)
    : m_delimiter(delimiter), m_encoding(encoding) {
    if (encoding == CsvEncoding::Utf8Bom)
        m_out.append("\xEF\xBB\xBF");
}

void CsvWriter::Add(const QStringList& record) {
    // The count is raised before encoding, so an error reports this record's number counted from
    // 1.
    ++m_number;
    QString line;
    for (qsizetype f = 0; f < record.size(); ++f) {
        if (f > 0)
            line.append(m_delimiter);
        // Shielding comes before the quoting test, because the added apostrophe is part of the
        // field that is written.
        QString field = ShieldFormula(record[f]);
        if (NeedsQuotes(field, m_delimiter)) {
            field.replace(QLatin1String("\""), QLatin1String("\"\""));
            field = QLatin1Char('"') + field + QLatin1Char('"');
        }
        line.append(field);
    }
    line.append(QLatin1String("\r\n"));
    if (m_encoding == CsvEncoding::Utf8Bom) {
        m_out.append(line.toUtf8());
        return;
    }
    bool ok = false;
    qsizetype bad = 0;
    const QByteArray bytes = EncodeCp1251(line, &ok, &bad);
    if (!ok) {
        // The character as a whole: both halves of a surrogate pair.
        const qsizetype length = line.at(bad).isHighSurrogate() && bad + 1 < line.size() &&
                                         line.at(bad + 1).isLowSurrogate()
                                     ? 2
                                     : 1;
        // A character outside the Basic Multilingual Plane is reported by its full code point
        // rather than by half of its surrogate pair. The number is padded to at least four hex
        // digits.
        const char32_t code = length == 2 ? QChar::surrogateToUcs4(line.at(bad), line.at(bad + 1))
                                          : char32_t(line.at(bad).unicode());
        throw CsvError{
            m_number,
            QStringLiteral("символ «%1» (U+%2) нельзя записать в кодировке "
                           "Windows-1251")
                .arg(line.mid(bad, length))
                .arg(
                    QString::number(uint(code), 16).toUpper().rightJustified(4, QLatin1Char('0')))};
    }
    m_out.append(bytes);
}

QByteArray WriteCsv(const QList<QStringList>& records, QChar delimiter, CsvEncoding encoding) {
    CsvWriter writer(delimiter, encoding);
    for (const QStringList& record : records)
        writer.Add(record);
    return writer.Take();
}

QString ShieldFormula(const QString& text) {
    return LooksLikeFormula(text) ? QLatin1Char('\'') + text : text;
}

QString UnshieldFormula(const QString& cell) {
    // Only one apostrophe is removed, which undoes exactly one ShieldFormula.
    return cell.startsWith(QLatin1Char('\'')) ? cell.mid(1) : cell;
}
