/*
 * Writes a BookModel to an .xlsx file through the spreadsheet writer library: each sheet's column
 * widths and fonts, its row fonts and its cell values. Row and column fonts are merged per cell
 * and turned into writer formats by Formats, one instance of which is shared by every sheet of the
 * book. Any writer failure is thrown as EReportFileError naming the path.
 */
#include <QFile>

#include <memory>
#include <tuple>

#include <xlsxwriter.h>

#include "SpreadsheetModel.h"
#include "XlsxWriterLibrary.h"

// The writer's functions the report calls, as xlsx::name (XlsxWriterLibrary.h: opened when first
// needed, or linked in).
#define ORLIVANT_XLSX_FUNCTIONS(X)                                                          \
    X(format_set_bold)                                                                      \
    X(format_set_font_color)                                                                \
    X(format_set_font_size) X(lxw_strerror) X(lxw_workbook_free) X(workbook_add_format)     \
        X(workbook_add_worksheet) X(workbook_close) X(workbook_new) X(worksheet_set_column) \
            X(worksheet_set_row) X(worksheet_write_boolean) X(worksheet_write_number)       \
                X(worksheet_write_string)

namespace xlsx {
// Expands the list above into one xlsx:: function per name; a writer call must be added to that
// list before it can be made here.
ORLIVANT_XLSX_LIBRARY(ORLIVANT_XLSX_FUNCTIONS)
}  // namespace xlsx

// Orders by bold, then colour, then size, with an unset field before any set one, so FontSettings
// can key the map in Formats.
bool FontSettings::operator<(const FontSettings& other) const {
    return std::tie(bold, color, size) < std::tie(other.bold, other.color, other.size);
}

// A field set on this font wins over the one in `under`, and an explicit bold false counts as set:
// a row with bold true over a column with a red colour gives bold red.
FontSettings FontSettings::Over(const FontSettings& under) const {
    FontSettings merged = under;
    if (bold)
        merged.bold = bold;
    if (color)
        merged.color = color;
    if (size)
        merged.size = size;
    return merged;
}

namespace {
struct WorkbookDeleter {
    void operator()(lxw_workbook* workbook) const { xlsx::lxw_workbook_free(workbook); }
};
using WorkbookHandle = std::unique_ptr<lxw_workbook, WorkbookDeleter>;

// Every file failure goes through here, so the message always carries the path.
[[noreturn]] void Fail(const QString& path, const QString& reason) {
    throw EReportFileError(
        QStringLiteral("Не удалось записать отчет \"%1\": %2").arg(path, reason));
}

void Check(lxw_error error, const QString& path) {
    if (error != LXW_NO_ERROR)
        Fail(path, QString::fromUtf8(xlsx::lxw_strerror(error)));
}

// An automation colour (red in the low byte) as the writer's 0xRRGGBB.
lxw_color_t WriterColor(std::int32_t color) {
    const auto value = std::uint32_t(color);
    const std::uint32_t red = value & 0xFF, green = (value >> 8) & 0xFF,
                        blue = (value >> 16) & 0xFF;
    // For example, 0x0000FF (red) gives red 0xFF, green 0 and blue 0, which becomes 0xFF0000; bits
    // above the blue byte are dropped.
    const std::uint32_t rgb = (red << 16) | (green << 8) | blue;
    // Black comes out as zero and is passed as the writer's own black constant rather than a bare
    // 0.
    return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : lxw_color_t(rgb);
}

// One format per distinct font, made on first use.
class Formats {
public:
    explicit Formats(lxw_workbook* workbook) : m_workbook(workbook) {}

    // nullptr stands for the writer's default format. A format is cached only once it has been
    // made, so if workbook_add_format fails the cell is written unformatted, and the next cell
    // with that font tries again.
    lxw_format* For(const FontSettings& font) {
        if (font.IsDefault())
            return nullptr;
        auto it = m_formats.find(font);
        if (it != m_formats.end())
            return it->second;
        lxw_format* format = xlsx::workbook_add_format(m_workbook);
        if (!format)
            return nullptr;
        // Bold is applied only when it is explicitly true; false and unset both leave the format
        // plain.
        if (font.bold.value_or(false))
            xlsx::format_set_bold(format);
        if (font.color)
            xlsx::format_set_font_color(format, WriterColor(*font.color));
        if (font.size)
            xlsx::format_set_font_size(format, *font.size);
        m_formats.emplace(font, format);
        return format;
    }

private:
    lxw_workbook* m_workbook;
    std::map<FontSettings, lxw_format*> m_formats;
};

FontSettings FontOf(const std::map<int, FontSettings>& fonts, int index) {
    auto it = fonts.find(index);
    return it == fonts.end() ? FontSettings{} : it->second;
}

void WriteSheet(lxw_workbook* workbook, Formats& formats, const SheetModel& sheet,
                const QString& path) {
    const QByteArray name = sheet.name.toUtf8();
    lxw_worksheet* worksheet = xlsx::workbook_add_worksheet(workbook, name.constData());
    if (!worksheet)
        Fail(path, QStringLiteral("не удалось добавить лист \"%1\"").arg(sheet.name));

    // Columns with a width or a font.
    std::map<int, bool> columns;
    // This map only gathers the distinct column numbers in ascending order; its values are not
    // read.
    for (const auto& [column, width] : sheet.columnWidths)
        columns[column] = true;
    for (const auto& [column, font] : sheet.columnFonts)
        if (!font.IsDefault())
            columns[column] = true;
    for (const auto& [column, unused] : columns) {
        auto width = sheet.columnWidths.find(column);
        const double characters =
            width == sheet.columnWidths.end() ? LXW_DEF_COL_WIDTH : width->second;
        Check(
            xlsx::worksheet_set_column(worksheet, lxw_col_t(column - 1), lxw_col_t(column - 1),
                                       characters, formats.For(FontOf(sheet.columnFonts, column))),
            path);
    }
    for (const auto& [row, font] : sheet.rowFonts)
        if (!font.IsDefault())
            Check(xlsx::worksheet_set_row(worksheet, lxw_row_t(row - 1), LXW_DEF_ROW_HEIGHT,
                                          formats.For(font)),
                  path);

    for (const auto& [row, cells] : sheet.cells) {
        const FontSettings rowFont = FontOf(sheet.rowFonts, row);
        for (const auto& [column, value] : cells) {
            // The row's font is laid over the column's, so where both set a field, the cell takes
            // the row's value.
            lxw_format* format = formats.For(rowFont.Over(FontOf(sheet.columnFonts, column)));
            const auto r = lxw_row_t(row - 1);
            const auto c = lxw_col_t(column - 1);
            if (const auto* text = std::get_if<QString>(&value)) {
                const QByteArray utf8 = text->toUtf8();
                Check(xlsx::worksheet_write_string(worksheet, r, c, utf8.constData(), format),
                      path);
            } else if (const auto* number = std::get_if<double>(&value)) {
                Check(xlsx::worksheet_write_number(worksheet, r, c, *number, format), path);
            } else if (const auto* flag = std::get_if<bool>(&value)) {
                Check(xlsx::worksheet_write_boolean(worksheet, r, c, *flag ? 1 : 0, format), path);
            }
        }
    }
}
}  // namespace

// The library is checked first so that a missing writer is reported, like any other failure, as an
// EReportFileError naming the path.
void WriteXlsx(const BookModel& book, const QString& path) {
    const QByteArray fileName = path.toUtf8();  // the writer takes UTF-8 names on every system
    QString why;
    if (!xlsx::Available(&why))
        Fail(path, QStringLiteral("не удалось загрузить библиотеку записи таблиц: ") + why);
    // The handle frees the workbook if a sheet write throws. It is released just before
    // workbook_close, which frees the workbook itself.
    WorkbookHandle workbook(xlsx::workbook_new(fileName.constData()));
    if (!workbook)
        Fail(path, QStringLiteral("не удалось создать книгу"));
    Formats formats(workbook.get());
    for (const auto& sheet : book.sheets)
        WriteSheet(workbook.get(), formats, *sheet, path);
    // Closing writes the file and frees the workbook, whatever its outcome.
    Check(xlsx::workbook_close(workbook.release()), path);
}
