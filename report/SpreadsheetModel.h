#pragma once

// The workbooks a spreadsheet server builds in memory, and how one is written to an .xlsx file.

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "Exceptions.h"

// A report file could not be written or handed to the desktop. The message names the file.
class EReportFileError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EReportFileError"; }
};

// Font settings of a row or a column; a setting not made is left at the workbook's default.
struct FontSettings {
    std::optional<bool> bold;
    std::optional<std::int32_t> color;  // red + 256 * green + 65536 * blue
    std::optional<double> size;         // points

    bool operator<(const FontSettings& other) const;
    bool IsDefault() const { return !bold && !color && !size; }
    // This font with the other's settings laid over it.
    FontSettings Over(const FontSettings& under) const;
};

// A cell's content: nothing, a text, a number or a boolean.
using CellValue = std::variant<std::monostate, QString, double, bool>;

struct SheetModel {
    QString name;
    std::map<int, std::map<int, CellValue>> cells;  // row -> column -> value, both from 1
    std::map<int, double> columnWidths;             // characters of the standard font
    std::map<int, FontSettings> rowFonts;
    std::map<int, FontSettings> columnFonts;
};

struct BookModel {
    QString name;
    std::vector<std::unique_ptr<SheetModel>> sheets;
};

// The limits of a sheet.
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;
inline constexpr int kMaxCellText = 32767;

// Writes the workbook to an .xlsx file. Texts are written as texts, never as formulas.
// Throws EReportFileError naming the file.
void WriteXlsx(const BookModel& book, const QString& path);
