#include "Csv.h"

#include <QStringDecoder>

#include "Cp1251.h"

bool CsvRecord::IsBlank() const {
    for (const QString& field : fields)
        if (!field.isEmpty())
            return false;
    return true;
}

namespace {

QString Decode(const QByteArray& bytes, QString* encoding) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        *encoding = QStringLiteral("UTF-8");
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        *encoding = QStringLiteral("UTF-16");
        QStringDecoder decoder(QStringDecoder::Utf16, QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder.decode(bytes);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    // Text that is valid UTF-8 is UTF-8; anything else comes from a Windows-1251 program.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        *encoding = QStringLiteral("UTF-8");
        return text;
    }
    *encoding = QStringLiteral("Windows-1251");
    return DecodeCp1251(bytes);
}

// The delimiter that occurs most often outside quotes in the first record.
QChar DetectDelimiter(const QString& text, qsizetype from) {
    int semicolons = 0, commas = 0, tabs = 0;
    bool quoted = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar ch = text[i];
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
    if (semicolons == 0 && commas == 0 && tabs == 0)
        return QChar();
    if (semicolons >= commas && semicolons >= tabs)
        return QLatin1Char(';');
    return commas >= tabs ? QLatin1Char(',') : QLatin1Char('\t');
}

bool IsBreak(QChar ch) {
    return ch == QLatin1Char('\n') || ch == QLatin1Char('\r');
}

}  // namespace

CsvTable ParseCsv(const QByteArray& bytes) {
    CsvTable table;
    const QString text = Decode(bytes, &table.encoding);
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
    auto isDelimiter = [&](QChar ch) { return !delimiter.isNull() && ch == delimiter; };

    while (i < text.size()) {
        CsvRecord record;
        record.line = line;
        bool endOfRecord = false;
        while (!endOfRecord) {
            QString field;
            if (i < text.size() && text[i] == QLatin1Char('"')) {
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= text.size())
                        throw CsvError{opened,
                                       QStringLiteral("кавычка, открытая в строке %1, не закрыта")
                                           .arg(opened)};
                    const QChar ch = text[i];
                    if (ch == QLatin1Char('"')) {
                        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                            field.append(ch);
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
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
            } else {
                while (i < text.size() && !isDelimiter(text[i]) && !IsBreak(text[i]))
                    field.append(text[i++]);
            }
            record.fields.append(field);
            if (i >= text.size()) {
                endOfRecord = true;
            } else if (isDelimiter(text[i])) {
                ++i;
            } else {
                skipBreak();
                endOfRecord = true;
            }
        }
        table.records.append(record);
    }
    return table;
}

namespace {

bool NeedsQuotes(const QString& field, QChar delimiter) {
    if (field.isEmpty())
        return false;
    if (field.front().isSpace() || field.back().isSpace())
        return true;
    for (const QChar ch : field)
        if (ch == delimiter || ch == QLatin1Char('"') || IsBreak(ch))
            return true;
    return false;
}

}  // namespace

QByteArray WriteCsv(const QList<QStringList>& records, QChar delimiter, CsvEncoding encoding) {
    QByteArray out;
    if (encoding == CsvEncoding::Utf8Bom)
        out.append("\xEF\xBB\xBF");
    int number = 0;
    for (const QStringList& record : records) {
        ++number;
        QString line;
        for (qsizetype f = 0; f < record.size(); ++f) {
            if (f > 0)
                line.append(delimiter);
            QString field = record[f];
            if (NeedsQuotes(field, delimiter)) {
                field.replace(QLatin1String("\""), QLatin1String("\"\""));
                field = QLatin1Char('"') + field + QLatin1Char('"');
            }
            line.append(field);
        }
        line.append(QLatin1String("\r\n"));
        if (encoding == CsvEncoding::Utf8Bom) {
            out.append(line.toUtf8());
        } else {
            bool ok = false;
            qsizetype bad = 0;
            const QByteArray bytes = EncodeCp1251(line, &ok, &bad);
            if (!ok)
                throw CsvError{number,
                               QStringLiteral("символ «%1» (U+%2) нельзя записать в кодировке "
                                              "Windows-1251")
                                   .arg(line.at(bad))
                                   .arg(line.at(bad).unicode(), 4, 16, QLatin1Char('0'))};
            out.append(bytes);
        }
    }
    return out;
}
