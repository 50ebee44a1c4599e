#pragma once

// Reads an .xlsx file back for a test: the zip is opened with unzip, the parts are parsed with
// QXmlStreamReader. Enough of the format to check what a report wrote.

#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <vector>

struct XlsxFont {
    bool bold = false;
    QString rgb;  // "AARRGGBB", empty when the default colour
    double size = 0;
};

struct XlsxCell {
    QString type;   // the cell's t attribute: "s" shared text, "inlineStr", "str", "b", "" number
    QString value;  // the text (shared texts resolved) or the number as written
    int style = 0;
    bool formula = false;
};

struct XlsxBook {
    QStringList sheetNames;
    // Of the sheet read (the first unless asked otherwise):
    std::map<std::pair<int, int>, XlsxCell> cells;  // (row, column), both from 1
    std::map<int, double> columnWidths;
    std::map<int, int> rowStyles;      // rows that carry a format: row -> style
    std::vector<XlsxFont> styleFonts;  // style -> its font
    QString sheetXml;

    const XlsxCell* Cell(int row, int column) const;
    XlsxFont RowFont(int row) const;
    XlsxFont CellFont(int row, int column) const;
};

// Fails the current test (QVERIFY) when the file cannot be read; returns what was read.
XlsxBook ReadXlsx(const QString& path, int sheet = 1);
// The text of one part of the zip; empty when absent.
QByteArray ZipPart(const QString& path, const QString& part, bool* ok = nullptr);
