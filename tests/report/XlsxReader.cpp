/*
 * Reads an .xlsx workbook for tests without a zip library. ZipPart walks the archive's central
 * directory to find one member and inflates it with zlib, and ReadXlsx pulls the workbook, shared
 * strings, styles and one worksheet through it. Cells are keyed by (row, column) parsed from their
 * references, and string cells take their text from the shared table. Each cell's style index
 * leads to the font of its cellXfs entry. A workbook that cannot be unzipped, or a sheet that
 * fails to parse, is reported with QTest::qFail, and the partly filled book is still returned.
 */
#include "XlsxReader.h"

#include <QFile>
#include <QTest>
#include <QXmlStreamReader>

#include <zlib.h>

#include <optional>

namespace {

// Assembles size bytes as a little-endian value: bytes 0x34 0x12 at size 2 give 0x1234. The caller
// keeps at + size within bytes.
quint32 Le(const QByteArray& bytes, qsizetype at, int size) {
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// A stored or deflated member, unpacked with zlib.
std::optional<QByteArray> Unpack(const QByteArray& packed, quint32 method, quint32 size) {
    // In the zip format, method 0 is stored and 8 is deflate; any other method yields nullopt.
    if (method == 0)
        return packed;
    if (method != 8)
        return std::nullopt;
    QByteArray out(qsizetype(size), '\0');
    z_stream stream{};
    // A negative window size makes zlib read a raw deflate stream with no zlib header, which is
    // how zip members hold their data.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    // The output buffer holds exactly the recorded size, so one Z_FINISH call must end the stream
    // and fill it; anything else counts as failure.
    if (rc != Z_STREAM_END || stream.total_out != size)
        return std::nullopt;
    return out;
}

}  // namespace

// The workbook is read as the zip archive it is: the central directory at its end names each
// member and where its local header lies.
QByteArray ZipPart(const QString& path, const QString& part, bool* ok) {
    // ok stays false on every early return; only a found member sets it, to whether that member
    // unpacked.
    if (ok)
        *ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray zip = file.readAll();
    // The end-of-directory record sits last, so it is searched from the end. Its 22-byte fixed
    // part holds the entry count at offset 10 and the directory's offset at 16.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return QByteArray();
    const quint32 entries = Le(zip, end + 10, 2);
    qsizetype at = Le(zip, end + 16, 4);
    const QByteArray wanted = part.toUtf8();
    // The loop stops after the counted entries, or when a fixed 46-byte entry would run past the
    // data; an unnamed member gives an empty result either way.
    for (quint32 i = 0; i < entries && at + 46 <= zip.size(); ++i) {
        if (Le(zip, at, 4) != 0x02014b50)
            return QByteArray();
        const quint32 method = Le(zip, at + 10, 2);
        const quint32 packedSize = Le(zip, at + 20, 4);
        const quint32 size = Le(zip, at + 24, 4);
        const quint32 nameLength = Le(zip, at + 28, 2);
        const quint32 extraLength = Le(zip, at + 30, 2);
        const quint32 commentLength = Le(zip, at + 32, 2);
        const qsizetype local = Le(zip, at + 42, 4);
        // Names are compared as exact UTF-8 bytes, so case and separators must match the stored
        // path.
        if (zip.mid(at + 46, nameLength) == wanted) {
            if (local + 30 > zip.size() || Le(zip, local, 4) != 0x04034b50)
                return QByteArray();
            // Data begins after the 30-byte local header plus its own name and extra lengths.
            // These can differ from the central entry's, so they are read from the local header.
            const qsizetype data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
            const std::optional<QByteArray> unpacked =
                Unpack(zip.mid(data, packedSize), method, size);
            if (ok)
                *ok = bool(unpacked);
            return unpacked.value_or(QByteArray());
        }
        // Steps to the next entry: the fixed part, then the variable name, extra field and
        // comment.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return QByteArray();
}

namespace {
// "AB12" -> (12, 28)
std::pair<int, int> ParseRef(QStringView ref) {
    // Letters build a base-26 number with A as 1: for "AB12", A gives 1 and B gives 1*26+2 = 28,
    // and the digits after the letters give row 12.
    int column = 0, i = 0;
    while (i < ref.size() && ref[i].isLetter())
        column = column * 26 + (ref[i++].unicode() - 'A' + 1);
    return {ref.mid(i).toInt(), column};
}

QStringList SharedStrings(const QByteArray& xml) {
    QStringList strings;
    QXmlStreamReader reader(xml);
    QString current;
    while (!reader.atEnd()) {
        reader.readNext();
        // Each si item's text joins all of its t runs, so rich text split into runs comes back as
        // one string.
        if (reader.isStartElement() && reader.name() == u"si")
            current.clear();
        if (reader.isStartElement() && reader.name() == u"t")
            current += reader.readElementText();
        if (reader.isEndElement() && reader.name() == u"si")
            strings << current;
    }
    return strings;
}

// Returns one font per cellXfs entry, in order, so a cell's s index addresses the vector directly.
// Each xf looks up the fonts collected so far.
std::vector<XlsxFont> StyleFonts(const QByteArray& xml) {
    std::vector<XlsxFont> fonts, styles;
    QXmlStreamReader reader(xml);
    bool inFonts = false, inCellXfs = false;
    while (!reader.atEnd()) {
        reader.readNext();
        const auto name = reader.name();
        if (reader.isStartElement()) {
            if (name == u"fonts")
                inFonts = true;
            if (name == u"cellXfs")
                inCellXfs = true;
            if (inFonts && name == u"font")
                fonts.emplace_back();
            // b, sz and color inside fonts apply to the latest font. A b element without val
            // counts as bold, since its missing value is not "0".
            if (inFonts && !fonts.empty()) {
                const auto attrs = reader.attributes();
                if (name == u"b")
                    fonts.back().bold = attrs.value(QLatin1String("val")) != u"0";
                if (name == u"sz")
                    fonts.back().size = attrs.value(QLatin1String("val")).toDouble();
                if (name == u"color")
                    fonts.back().rgb = attrs.value(QLatin1String("rgb")).toString();
            }
            if (inCellXfs && name == u"xf") {
                const int font = reader.attributes().value(QLatin1String("fontId")).toInt();
                // A fontId out of range gives a default font rather than a failure.
                styles.push_back(size_t(font) < fonts.size() ? fonts[size_t(font)] : XlsxFont{});
            }
        } else if (reader.isEndElement()) {
            if (name == u"fonts")
                inFonts = false;
            if (name == u"cellXfs")
                inCellXfs = false;
        }
    }
    return styles;
}
}  // namespace

const XlsxCell* XlsxBook::Cell(int row, int column) const {
    auto it = cells.find({row, column});
    return it == cells.end() ? nullptr : &it->second;
}

XlsxFont XlsxBook::RowFont(int row) const {
    auto it = rowStyles.find(row);
    // Only rows marked customFormat have an entry; other rows, or a style index past the list,
    // give a default font.
    if (it == rowStyles.end() || size_t(it->second) >= styleFonts.size())
        return {};
    return styleFonts[size_t(it->second)];
}

XlsxFont XlsxBook::CellFont(int row, int column) const {
    const XlsxCell* cell = Cell(row, column);
    if (!cell || size_t(cell->style) >= styleFonts.size())
        return {};
    return styleFonts[size_t(cell->style)];
}

XlsxBook ReadXlsx(const QString& path, int sheet) {
    XlsxBook book;
    bool ok = false;
    const QByteArray workbook = ZipPart(path, QStringLiteral("xl/workbook.xml"), &ok);
    if (!ok) {
        QTest::qFail(qPrintable(QStringLiteral("cannot unzip %1").arg(path)), __FILE__, __LINE__);
        return book;
    }
    QXmlStreamReader names(workbook);
    // Sheet names are collected in document order.
    while (!names.atEnd())
        if (names.readNext() == QXmlStreamReader::StartElement && names.name() == u"sheet")
            book.sheetNames << names.attributes().value(QLatin1String("name")).toString();

    // Missing sharedStrings or styles parts come back empty and leave empty tables, since ok is
    // not checked for them.
    const QStringList shared = SharedStrings(ZipPart(path, QStringLiteral("xl/sharedStrings.xml")));
    book.styleFonts = StyleFonts(ZipPart(path, QStringLiteral("xl/styles.xml")));
    book.sheetXml = QString::fromUtf8(ZipPart(path, QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet)));

    QXmlStreamReader reader(book.sheetXml);
    XlsxCell* cell = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            break;
        const auto name = reader.name();
        const auto attrs = reader.attributes();
        if (reader.isStartElement()) {
            if (name == u"col") {
                // A col element covers columns min through max inclusive, and each gets the same
                // width.
                for (int c = attrs.value(QLatin1String("min")).toInt();
                     c <= attrs.value(QLatin1String("max")).toInt(); ++c)
                    book.columnWidths[c] = attrs.value(QLatin1String("width")).toDouble();
            } else if (name == u"row") {
                if (attrs.value(QLatin1String("customFormat")) == u"1")
                    book.rowStyles[attrs.value(QLatin1String("r")).toInt()] =
                        attrs.value(QLatin1String("s")).toInt();
            } else if (name == u"c") {
                // The cell is created on first sight, and cell keeps pointing at it until its end
                // element, so f, v and t inside it fill this cell.
                cell = &book.cells[ParseRef(attrs.value(QLatin1String("r")))];
                cell->type = attrs.value(QLatin1String("t")).toString();
                cell->style = attrs.value(QLatin1String("s")).toInt();
            } else if (cell && name == u"f") {
                cell->formula = true;
            } else if (cell && name == u"v") {
                const QString v = reader.readElementText();
                // For type "s", the value is an index into the shared table; an index out of range
                // gives an empty string through QStringList::value.
                cell->value = cell->type == u"s" ? shared.value(v.toInt()) : v;
            } else if (cell && name == u"t") {  // an inline text
                // Inline text is appended, so several t runs join into one value.
                cell->value += reader.readElementText();
            }
        } else if (reader.isEndElement() && name == u"c") {
            cell = nullptr;
        }
    }
    if (reader.hasError())
        QTest::qFail(qPrintable(reader.errorString()), __FILE__, __LINE__);
    return book;
}
