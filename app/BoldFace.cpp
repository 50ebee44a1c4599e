/*
 * Rewrites TrueType font data held in memory. The table directory is read into records, and the
 * OS/2 and head tables are edited in place. When maxp, loca and glyf are present, each simple
 * glyph of two or more contours is decoded and checked for mixed winding, and if it is mended it
 * is re-encoded without instructions. A new glyf and a long-offset loca are built alongside the
 * old ones. Only when some glyph changed is the whole font written again, with each table's offset
 * recomputed.
 */
#include "BoldFace.h"

#include <QtEndian>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

quint16 U16(const QByteArray& data, qsizetype at) {
    return qFromBigEndian<quint16>(data.constData() + at);
}
quint32 U32(const QByteArray& data, qsizetype at) {
    return qFromBigEndian<quint32>(data.constData() + at);
}
void Put16(QByteArray& data, qsizetype at, quint16 value) {
    qToBigEndian<quint16>(value, data.data() + at);
}
void Append16(QByteArray& data, quint16 value) {
    char bytes[2];
    qToBigEndian<quint16>(value, bytes);
    data.append(bytes, 2);
}
void Append32(QByteArray& data, quint32 value) {
    char bytes[4];
    qToBigEndian<quint32>(value, bytes);
    data.append(bytes, 4);
}

struct Point {
    int x, y;
    bool onCurve;
};
using Contour = std::vector<Point>;

// The contours of a simple glyph; nothing for a composite, empty or malformed one.
std::optional<std::vector<Contour>> Decode(const QByteArray& glyph) {
    // Ten bytes hold the contour count and the bounding box; a negative count marks a composite
    // glyph.
    if (glyph.size() < 10)
        return std::nullopt;
    const int contours = qint16(U16(glyph, 0));
    if (contours <= 0)
        return std::nullopt;
    qsizetype at = 10;
    // The end-point array and the two-byte instruction length must fit. Each end must exceed the
    // one before it, so the last end plus one is the point count.
    if (at + 2 * contours + 2 > glyph.size())
        return std::nullopt;
    std::vector<int> ends;
    for (int i = 0; i < contours; ++i, at += 2) {
        ends.push_back(U16(glyph, at));
        if (i > 0 && ends[i] <= ends[i - 1])
            return std::nullopt;
    }
    at += 2 + U16(glyph, at);  // the instructions
    const int points = ends.back() + 1;
    std::vector<quint8> flags;
    while (int(flags.size()) < points) {
        if (at >= glyph.size())
            return std::nullopt;
        // A flag with bit 8 set is followed by a count of extra copies, so a flag with count 3
        // stands for four points, cut short at the point count.
        const quint8 flag = quint8(glyph[at++]);
        int repeat = 0;
        if (flag & 8) {
            if (at >= glyph.size())
                return std::nullopt;
            repeat = quint8(glyph[at++]);
        }
        for (int r = 0; r <= repeat && int(flags.size()) < points; ++r)
            flags.push_back(flag);
    }
    std::vector<int> xs, ys;
    // Each coordinate is a delta from the previous one. With the short bit it is one unsigned byte
    // whose sign comes from the same bit. Without either bit it is a signed two-byte value. With
    // only the same bit the value repeats. For x deltas 100, +20 and a repeat, the points get 100,
    // 120 and 120.
    const auto coordinates = [&](std::vector<int>& out, quint8 shortBit, quint8 sameBit) {
        int value = 0;
        for (const quint8 flag : flags) {
            if (flag & shortBit) {
                if (at >= glyph.size())
                    return false;
                const int delta = quint8(glyph[at++]);
                value += (flag & sameBit) ? delta : -delta;
            } else if (!(flag & sameBit)) {
                if (at + 2 > glyph.size())
                    return false;
                value += qint16(U16(glyph, at));
                at += 2;
            }
            out.push_back(value);
        }
        return true;
    };
    // All x values precede all y values in the data, so x must be read first.
    if (!coordinates(xs, 2, 16) || !coordinates(ys, 4, 32))
        return std::nullopt;
    std::vector<Contour> result;
    int first = 0;
    for (const int end : ends) {
        Contour contour;
        for (int i = first; i <= end; ++i)
            contour.push_back({xs[size_t(i)], ys[size_t(i)], bool(flags[size_t(i)] & 1)});
        result.push_back(std::move(contour));
        first = end + 1;
    }
    return result;
}

// A simple glyph with the bounding box of the original and no instructions (their point
// numbers no longer hold).
QByteArray Encode(const QByteArray& original, const std::vector<Contour>& contours) {
    // The first ten bytes keep the original contour count and bounding box, which still hold
    // because mending only reverses contours.
    QByteArray glyph = original.left(10);
    int end = -1;
    for (const Contour& contour : contours) {
        end += int(contour.size());
        // Ends are running indices: contours of 4 and 3 points give 3 and 6.
        Append16(glyph, quint16(end));
    }
    // There are no instructions, and each flag carries only the on-curve bit, so every coordinate
    // is written as a full two-byte delta.
    Append16(glyph, 0);
    for (const Contour& contour : contours)
        for (const Point& point : contour)
            glyph.append(char(point.onCurve ? 1 : 0));
    for (const bool horizontal : {true, false}) {
        int previous = 0;
        for (const Contour& contour : contours)
            for (const Point& point : contour) {
                const int value = horizontal ? point.x : point.y;
                // Points at x 100, 150 and 120 are stored as 100, 50 and -30.
                Append16(glyph, quint16(qint16(value - previous)));
                previous = value;
            }
    }
    while (glyph.size() % 4)
        glyph.append('\0');
    return glyph;
}

// This is the shoelace sum. The square (0,0),(0,1),(1,1),(1,0) gives -2, so a negative result
// means clockwise with y pointing up.
long long TwiceArea(const Contour& c) {
    long long sum = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        const Point& a = c[i];
        const Point& b = c[(i + 1) % c.size()];
        sum += (long long)a.x * b.y - (long long)b.x * a.y;
    }
    return sum;
}

// Counts the crossings of a ray from p towards larger x with the edges joining the control points;
// an odd count means inside. An edge with both ends on one side of p's y is skipped, so the
// division never has a zero divisor.
bool Inside(const Point& p, const Contour& c) {
    bool in = false;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        if ((c[i].y > p.y) != (c[j].y > p.y) &&
            p.x < c[i].x + double(p.y - c[i].y) * (c[j].x - c[i].x) / (c[j].y - c[i].y))
            in = !in;
    }
    return in;
}

// Makes the contours of a glyph turn one way: an outer contour clockwise, a hole within it
// counter-clockwise. False when they did already (or when only some of them are wound the other
// way round as a whole glyph, which the font engine sees through).
bool MendWinding(std::vector<Contour>& contours) {
    std::vector<bool> wrong;
    for (size_t i = 0; i < contours.size(); ++i) {
        if (contours[i].size() < 3) {
            wrong.push_back(false);
            continue;
        }
        // The depth is how many other contours hold this contour's first point. An even depth
        // means an outer contour, which should be clockwise; an odd depth means a hole.
        int depth = 0;
        for (size_t j = 0; j < contours.size(); ++j)
            if (j != i && contours[j].size() >= 3 && Inside(contours[i].front(), contours[j]))
                ++depth;
        const bool clockwise = TwiceArea(contours[i]) < 0;
        wrong.push_back(clockwise != (depth % 2 == 0));
    }
    const auto count = std::count(wrong.begin(), wrong.end(), true);
    // When every contour is wrong, as for an O with a counter-clockwise outline and a clockwise
    // hole, the glyph is consistent as a whole and is left alone.
    if (count == 0 || count == qsizetype(contours.size()))
        return false;
    for (size_t i = 0; i < contours.size(); ++i)
        if (wrong[i])
            std::reverse(contours[i].begin() + 1, contours[i].end());
    return true;
}

struct TableRecord {
    QByteArray tag;
    quint32 checksum, offset, length;
};

}  // namespace

QByteArray BoldFaceForEmboldening(QByteArray data) {
    if (data.size() < 12)
        return {};
    // The directory is a twelve-byte header with the table count at offset 4, followed by sixteen
    // bytes per table: tag, checksum, offset and length.
    const int count = U16(data, 4);
    if (12 + qsizetype(count) * 16 > data.size())
        return {};
    std::vector<TableRecord> tables;
    const TableRecord* os2 = nullptr;
    const TableRecord *head = nullptr, *maxp = nullptr, *loca = nullptr, *glyf = nullptr;
    for (int i = 0; i < count; ++i) {
        const qsizetype record = 12 + qsizetype(i) * 16;
        TableRecord table{data.mid(record, 4), U32(data, record + 4), U32(data, record + 8),
                          U32(data, record + 12)};
        if (qsizetype(table.offset) + qsizetype(table.length) > data.size())
            return {};
        tables.push_back(table);
    }
    // The pointers are taken only after the vector is complete, so no later push can move them.
    // The minimum lengths keep the fields read below inside their tables, and a repeated tag
    // leaves the last one found.
    for (const TableRecord& table : tables) {
        if (table.tag == "OS/2" && table.length >= 64)
            os2 = &table;
        else if (table.tag == "head" && table.length >= 54)
            head = &table;
        else if (table.tag == "maxp" && table.length >= 6)
            maxp = &table;
        else if (table.tag == "loca")
            loca = &table;
        else if (table.tag == "glyf")
            glyf = &table;
    }
    if (!os2 || !head)
        return {};

    // Semi-bold, without the bold bits.
    Put16(data, os2->offset + 4, 600);
    quint16 selection = U16(data, os2->offset + 62) & ~quint16(0x20);
    if (!(selection & 0x01))
        selection |= 0x40;  // regular
    Put16(data, os2->offset + 62, selection);
    Put16(data, head->offset + 44, U16(data, head->offset + 44) & ~quint16(0x01));
    // Without these tables, only the weight and style fields change.
    if (!maxp || !loca || !glyf)
        return data;

    // Contours wound both ways in one glyph: the engine would thin some of them.
    const int glyphs = U16(data, maxp->offset + 4);
    // A value of 1 marks four-byte loca entries. Otherwise each entry is half the real offset, so
    // an entry of 100 means byte 200.
    const bool longOffsets = qint16(U16(data, head->offset + 50)) == 1;
    // With 3 glyphs, loca needs 4 entries: 16 bytes in the long format or 8 in the short one.
    if (loca->length < quint32(glyphs + 1) * (longOffsets ? 4u : 2u))
        return data;
    const auto offset = [&](int g) -> quint32 {
        return longOffsets ? U32(data, loca->offset + 4 * g) : 2u * U16(data, loca->offset + 2 * g);
    };
    QByteArray newGlyf, newLoca;
    newGlyf.reserve(qsizetype(glyf->length) + qsizetype(glyf->length) / 8 + 4 * glyphs);
    newLoca.reserve(4 * qsizetype(glyphs + 1));
    bool changed = false;
    for (int g = 0; g < glyphs; ++g) {
        // Each glyph is padded to four bytes below, so every new offset is a multiple of 4.
        Append32(newLoca, quint32(newGlyf.size()));
        const quint32 from = offset(g), to = offset(g + 1);
        // An entry out of order or beyond glyf abandons the glyph work and returns the data with
        // only the OS/2 and head edits.
        if (to < from || to > glyf->length)
            return data;
        const QByteArrayView original(data.constData() + glyf->offset + from, to - from);
        // One contour is never wound against another: only glyphs of two or more are read.
        if (original.size() >= 10 && qint16(U16(data, glyf->offset + from)) >= 2) {
            const QByteArray glyph = original.toByteArray();
            if (auto contours = Decode(glyph); contours && MendWinding(*contours)) {
                newGlyf.append(Encode(glyph, *contours));
                changed = true;
            } else {
                newGlyf.append(glyph);
            }
        } else {
            newGlyf.append(original);
        }
        while (newGlyf.size() % 4)
            newGlyf.append('\0');
    }
    Append32(newLoca, quint32(newGlyf.size()));
    // If no glyph was mended, glyf and loca stay in their original offset format, since that flag
    // is only set after this point.
    if (!changed)
        return data;
    Put16(data, head->offset + 50, 1);  // long offsets in loca

    // The font again, with the new glyf and loca, every table on a four-byte boundary, written
    // into one buffer of its final size.
    const auto body = [&](const TableRecord& table) {
        return &table == glyf   ? QByteArrayView(newGlyf)
               : &table == loca ? QByteArrayView(newLoca)
                                : QByteArrayView(data.constData() + table.offset, table.length);
    };
    const auto padded = [](qsizetype size) { return (size + 3) & ~qsizetype(3); };
    // With 2 tables the bodies start at 44. Bodies of 10 and 8 bytes get offsets 44 and 56, and
    // the font is 64 bytes.
    const qsizetype bodiesAt = 12 + qsizetype(tables.size()) * 16;
    qsizetype total = bodiesAt;
    for (const TableRecord& table : tables)
        total += padded(body(table).size());
    QByteArray font;
    font.reserve(total);
    // The twelve-byte header, including the table count, is kept, because the set of tables does
    // not change.
    font.append(data.constData(), 12);
    qsizetype at = bodiesAt;
    for (const TableRecord& table : tables) {
        font.append(table.tag);
        Append32(font, table.checksum);
        Append32(font, quint32(at));
        Append32(font, quint32(body(table).size()));
        at += padded(body(table).size());
    }
    for (const TableRecord& table : tables) {
        font.append(body(table));
        while (font.size() % 4)
            font.append('\0');
    }
    return font;
}
