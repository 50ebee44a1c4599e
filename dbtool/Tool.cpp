/*
 * Runs the teacher's commands on a test database. RunTool sends help, server and journal commands
 * elsewhere and parses every other command into Options, which each Command function checks with
 * Expect. Imports parse CSV records into rows through RowMapper, check text lengths against the
 * declared columns, write the rows to an in-memory WorkingCopy, and run the check there. Only when
 * nothing blocks do they repeat the same write on the file itself, inside one transaction. Exports
 * and results read the tables with the cursor and write CSV through CsvOutput. A failure that ends
 * a command travels as a ToolError carrying the exit status 0, 1 or 2.
 */
#include "Tool.h"

#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "Check.h"
#include "Csv.h"
#include "Files.h"
#include "JournalCommand.h"
#include "Schema.h"
#include "ServerCommands.h"
#include "TestFile.h"
#include "TextMatch.h"

namespace {

// The columns of the files a teacher edits in a spreadsheet program.
const QStringList kQuestionColumns = {kHeading,
                                      kQuestion,
                                      QStringLiteral("Вариант_1"),
                                      QStringLiteral("Вариант_2"),
                                      QStringLiteral("Вариант_3"),
                                      QStringLiteral("Вариант_4"),
                                      kCorrect};
const QStringList kGroupColumns = {kGroupName};
// The order here matches the records CommandResults builds, and its terminal output reads them by
// index 0 to 6.
const QStringList kResultColumns = {
    QStringLiteral("Номер"),     kHeading, kQuestion, kAnswer, kCorrect,
    QStringLiteral("Совпадает"), kScore};

const QString kUnchanged = QStringLiteral("Файл базы не изменён.");

// The command word, the non-flag arguments in the order given, and one switch for each known flag.
struct Options {
    QString command;
    QStringList files;
    bool sample = false;
    bool append = false;
    bool comma = false;
    bool cp1251 = false;
};

// arguments[0] is the command and everything after it is either a flag or a file, in any order. A
// bare "--" is not longer than two characters, so it counts as a file name. Any other unknown "--"
// word ends the command with status 2.
Options ParseArguments(const QStringList& arguments) {
    Options options;
    options.command = arguments.value(0);
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--sample"))
            options.sample = true;
        else if (argument == QLatin1String("--append"))
            options.append = true;
        else if (argument == QLatin1String("--comma"))
            options.comma = true;
        else if (argument == QLatin1String("--cp1251"))
            options.cp1251 = true;
        else if (argument.startsWith(QLatin1String("--")) && argument.size() > 2)
            throw ToolError{2, QStringLiteral("неизвестный параметр «%1»").arg(argument)};
        else
            options.files << argument;
    }
    return options;
}

// Checks the files and the parameters a command takes.
void Expect(const Options& options, int least, int most, const QStringList& allowed) {
    // A count outside least..most ends the command with status 2. The message shows a single
    // number when least equals most, e.g. 2 gives "файлов: 2", and a range otherwise.
    if (options.files.size() < least || options.files.size() > most)
        throw ToolError{
            2,
            QStringLiteral("команда «%1» ожидает %2 (см. orlivant-db --help)")
                .arg(options.command,
                     least == most ? QStringLiteral("файлов: %1").arg(least)
                                   : QStringLiteral("файлов: от %1 до %2").arg(least).arg(most))};
    // Each flag that was given must appear in allowed, so a stray flag, e.g. --append on export,
    // is refused instead of ignored.
    const std::pair<bool, QString> given[] = {{options.sample, QStringLiteral("--sample")},
                                              {options.append, QStringLiteral("--append")},
                                              {options.comma, QStringLiteral("--comma")},
                                              {options.cp1251, QStringLiteral("--cp1251")}};
    for (const auto& [set, name] : given)
        if (set && !allowed.contains(name))
            throw ToolError{
                2,
                QStringLiteral("команда «%1» не знает параметра «%2»").arg(options.command, name)};
}

// A file to write, a record at a time; a character the chosen encoding lacks ends the command.
class CsvOutput {
public:
    // Defaults to ';' and UTF-8 with BOM; --comma and --cp1251 switch to ',' and Windows-1251.
    explicit CsvOutput(const Options& options)
        : m_writer(options.comma ? QLatin1Char(',') : QLatin1Char(';'),
                   options.cp1251 ? CsvEncoding::Cp1251 : CsvEncoding::Utf8Bom) {}
    // A CsvError, e.g. a character Windows-1251 lacks, becomes a ToolError with status 2 that
    // names the record's line.
    void Add(const QStringList& record) {
        try {
            m_writer.Add(record);
        } catch (const CsvError& error) {
            throw ToolError{
                2,
                QStringLiteral("строка %1 не записывается: %2").arg(error.line).arg(error.message)};
        }
    }
    // Counts every record added, the header included, which is why the exports subtract 1.
    int Records() const { return m_writer.Records(); }
    QByteArray Take() { return m_writer.Take(); }

private:
    CsvWriter m_writer;
};

QByteArray CsvBytes(const QList<QStringList>& records, const Options& options) {
    CsvOutput csv(options);
    for (const QStringList& record : records)
        csv.Add(record);
    return csv.Take();
}

// Describes the chosen encoding and separator for the closing message, matching the choices
// CsvOutput makes.
QString CsvFormatName(const Options& options) {
    return QStringLiteral("%1, разделитель «%2»")
        .arg(options.cp1251 ? QStringLiteral("Windows-1251") : QStringLiteral("UTF-8 с BOM"),
             options.comma ? QStringLiteral(",") : QStringLiteral(";"));
}

// Quotes a name as an SQL identifier by doubling each inner double quote, e.g. a"b becomes "a""b".
QString QuoteName(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A row of a CSV file with the values in the order of the expected columns.
struct CsvRow {
    // The CSV line the record started on, used in every error about the row.
    int line = 0;
    QStringList values;
};

// Drops byte-order marks, trims the ends, turns inner blanks into underscores and folds case. For
// example " Правильный ответ" and "ПРАВИЛЬНЫЙ_ОТВЕТ" get the same key.
QString HeaderKey(QString name) {
    name.remove(QChar(0xFEFF));
    return name.trimmed().replace(QLatin1Char(' '), QLatin1Char('_')).toCaseFolded();
}

// Matches the header of a CSV file to the expected columns (in any order; a blank may stand for
// the underscore) and turns each record after it into a row of those columns, one record at a
// time. Problems go to `errors`, each with its line; after a fault in the header no row is made.
class RowMapper {
public:
    // Keeps references, so columns and errors must outlive the mapper.
    RowMapper(const QStringList& columns, QStringList& errors)
        : m_columns(columns), m_errors(errors) {}

    // The row of this record, or none (the header, a blank record, a faulty one).
    std::optional<CsvRow> Map(CsvRecord& record) {
        // The first record is always taken as the header, even a blank one; it never yields a row.
        if (!m_header) {
            m_header = true;
            ReadHeader(record);
            return std::nullopt;
        }
        // After a faulty header every later record is skipped silently, so the header's errors are
        // the only ones reported.
        if (m_headerFaulty || record.IsBlank())
            return std::nullopt;
        // m_width is one past the rightmost header field in use, so a record may be shorter than
        // the header as long as it still reaches every expected column.
        if (record.fields.size() < m_width) {
            m_errors
                << QStringLiteral(
                       "строка %1: полей %2, а столбцов в заголовке %3 (строка короче заголовка)")
                       .arg(record.line)
                       .arg(record.fields.size())
                       .arg(m_headerFields);
            return std::nullopt;
        }
        // Fields beyond the header's count are tolerated only when empty, e.g. trailing separators
        // after the last value.
        bool extra = false;
        for (qsizetype f = m_headerFields; f < record.fields.size(); ++f)
            extra = extra || !record.fields[f].isEmpty();
        if (extra) {
            m_errors << QStringLiteral(
                            "строка %1: полей %2, а столбцов в заголовке %3 (лишние поля)")
                            .arg(record.line)
                            .arg(record.fields.size())
                            .arg(m_headerFields);
            return std::nullopt;
        }
        // The texts move from the record into the row.
        CsvRow row{record.line, {}};
        row.values.reserve(qsizetype(m_index.size()));
        for (const int at : m_index)
            row.values << std::move(record.fields[at]);
        return row;
    }

    // After the last record: a file without even a header is an error.
    void Finish() {
        if (!m_header)
            m_errors << QStringLiteral("файл CSV пуст: нужна строка заголовков (%1)")
                            .arg(m_columns.join(QLatin1String(", ")));
    }

private:
    // Maps each header field to an expected column by HeaderKey. An unknown column, a repeated one
    // or a missing one is reported with the header's line.
    void ReadHeader(const CsvRecord& header) {
        // Errors already present are not the header's, so only the growth of the list counts
        // toward m_headerFaulty.
        const qsizetype before = m_errors.size();
        m_headerFields = header.fields.size();
        m_index.assign(size_t(m_columns.size()), -1);
        for (int f = 0; f < header.fields.size(); ++f) {
            const QString key = HeaderKey(header.fields[f]);
            // A blank header cell, e.g. from a trailing separator, is ignored rather than reported
            // as an extra column.
            if (key.isEmpty())
                continue;
            const auto found = std::find_if(m_columns.begin(), m_columns.end(),
                                            [&](const QString& c) { return HeaderKey(c) == key; });
            if (found == m_columns.end()) {
                m_errors << QStringLiteral("строка %1: лишний столбец %2; нужны столбцы: %3")
                                .arg(header.line)
                                .arg(Quoted(header.fields[f]), m_columns.join(QLatin1String(", ")));
                continue;
            }
            // The first occurrence of a column is kept; each later one only adds an error.
            int& at = m_index[size_t(found - m_columns.begin())];
            if (at >= 0)
                m_errors << QStringLiteral("строка %1: столбец «%2» повторяется")
                                .arg(header.line)
                                .arg(*found);
            else
                at = f;
        }
        for (size_t c = 0; c < m_index.size(); ++c) {
            if (m_index[c] < 0)
                m_errors << QStringLiteral("строка %1: нет столбца «%2»")
                                .arg(header.line)
                                .arg(m_columns[qsizetype(c)]);
            // A missing column leaves -1 here and adds 0 to the width.
            m_width = std::max(m_width, qsizetype(m_index[c]) + 1);
        }
        m_headerFaulty = m_errors.size() > before;
    }

    const QStringList& m_columns;
    QStringList& m_errors;
    bool m_header = false;
    bool m_headerFaulty = false;
    qsizetype m_headerFields = 0;
    qsizetype m_width = 0;
    std::vector<int> m_index;  // the field of each expected column
};

// Reads a CSV file a record at a time and hands on its rows; a malformed file gives its error
// with the line, and only that error. Returns whether there were no errors.
bool ParseRows(QByteArray bytes, const QStringList& columns,
               const std::function<void(CsvRow&&)>& take, QStringList& errors) {
    // Errors are gathered apart from the caller's list, so that a malformed file can replace them
    // all with its single parse error.
    QStringList found;
    RowMapper mapper(columns, found);
    try {
        // Each record goes through the mapper as soon as it is read, and each row is handed to
        // take at once.
        ReadCsv(std::move(bytes), [&](CsvRecord& record) {
            if (std::optional<CsvRow> row = mapper.Map(record))
                take(std::move(*row));
        });
        // Skipped when ReadCsv throws, so a broken file gets no further error about a missing
        // header.
        mapper.Finish();
    } catch (const CsvError& error) {
        found = {QStringLiteral("строка %1: %2").arg(error.line).arg(error.message)};
    }
    errors << found;
    // True only when the caller's whole list is empty, including anything it held before the call.
    return errors.isEmpty();
}

// Reports why an import was refused; the file is left as it was. Returns the exit status.
int RefuseImport(QTextStream& out, const QStringList& errors) {
    // Exit status 1: the check found errors and nothing was written.
    for (const QString& error : errors)
        out << QStringLiteral("ОШИБКА: ") << error << '\n';
    out << kUnchanged << '\n';
    return 1;
}

// One statement prepared once and run for many rows, each with its texts.
class Repeated {
public:
    // Prepares the statement once on the connection's raw handle; a failure is thrown through
    // ThrowEngineError.
    Repeated(Connection& db, const QString& sql) : m_db(db.Handle()) {
        const QByteArray utf8 = sql.toUtf8();
        const int rc =
            sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &m_stmt, nullptr);
        if (rc != SQLITE_OK)
            ThrowEngineError(m_db, rc);
    }
    ~Repeated() { sqlite3_finalize(m_stmt); }
    Repeated(const Repeated&) = delete;
    Repeated& operator=(const Repeated&) = delete;

    // Binds texts[i] to parameter i + 1, so the list must follow the order of the statement's ?1,
    // ?2 and so on. The statement is reset before binding in case an earlier run left it mid-step.
    void Run(const QStringList& texts) {
        sqlite3_reset(m_stmt);
        for (int i = 0; i < texts.size(); ++i) {
            // An empty cell is a zero-length text, never null.
            const QByteArray utf8 = texts[i].toUtf8();
            const int rc =
                sqlite3_bind_text64(m_stmt, i + 1, utf8.isNull() ? "" : utf8.constData(),
                                    sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            if (rc != SQLITE_OK)
                ThrowEngineError(m_db, rc);
        }
        const int rc = sqlite3_step(m_stmt);
        // A returned row also counts as success; only an error code is thrown, after a reset so
        // the statement can be run again.
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            sqlite3_reset(m_stmt);
            ThrowEngineError(m_db, rc);
        }
        sqlite3_reset(m_stmt);
    }

    // The same with the texts packed in one array, separated by NUL.
    void Run(const QByteArray& packed) {
        sqlite3_reset(m_stmt);
        qsizetype start = 0;
        for (int i = 1; start <= packed.size(); ++i) {
            qsizetype end = packed.indexOf('\0', start);
            if (end < 0)
                end = packed.size();
            // SQLITE_STATIC binds without a copy, so packed must stay alive and unchanged until
            // the step below has run.
            const int rc =
                sqlite3_bind_text64(m_stmt, i, packed.constData() + start,
                                    sqlite3_uint64(end - start), SQLITE_STATIC, SQLITE_UTF8);
            if (rc != SQLITE_OK)
                ThrowEngineError(m_db, rc);
            start = end + 1;
        }
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            ThrowEngineError(m_db, rc);
    }

private:
    // Not owned; the Connection it came from must outlive this object.
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// A row the database refused while the rows were written.
struct RowFailure {
    int line = 0;
    QString message;
};

// Another program held the file when the rows were to be written.
struct FileBusy {};

// Writes rows into one table in one transaction: all of them or none.
void WriteRows(Connection& db, const std::function<void()>& body) {
    // BEGIN IMMEDIATE takes the write lock before any row is written, so a file another program
    // holds fails at the start, not halfway through. Any exception from body leaves the
    // transaction rolled back.
    try {
        db.Execute(QStringLiteral("BEGIN IMMEDIATE"));
        body();
        db.Execute(QStringLiteral("COMMIT"));
    } catch (...) {
        // Masking with 0xff reduces an extended result code to its primary code, so every variant
        // of busy or locked is caught here.
        const int code = sqlite3_errcode(db.Handle()) & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
            // A failed rollback is ignored so that the original failure is the one that
            // propagates.
            try {
                db.Execute(QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
            throw FileBusy{};
        }
        try {
            db.Execute(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        // Rethrows the original exception, e.g. a RowFailure, unchanged.
        throw;
    }
}

// Writes the imported rows into the working copy; what the database refuses there becomes an
// error of the import, named by its CSV line where it is one row's.
void TryOnCopy(const std::function<void(Connection&)>& apply, Connection& copy, QStringList& errors,
               const QString& oneRow, const QString& allRows) {
    // A failure is recorded in errors instead of thrown, so the import can report it with the rest
    // and leave the file alone. Exception types other than these two propagate.
    try {
        apply(copy);
    } catch (const RowFailure& failure) {
        // A statement stopped by the budget also surfaces as an ordinary failure, so the budget is
        // asked first and its message replaces the row's.
        if (StatementBudget::RanOut(copy)) {
            errors << StatementBudget::Message();
            return;
        }
        errors << QStringLiteral("строка %1: база не принимает %2: %3")
                      .arg(failure.line)
                      .arg(oneRow, failure.message);
    } catch (const Exception& error) {
        errors << (StatementBudget::RanOut(copy)
                       ? StatementBudget::Message()
                       : QStringLiteral("база не принимает %1: %2").arg(allRows, error.Message()));
    }
}

// The same write on the file itself, once the copy has taken it and passed the check.
void ApplyToFile(const std::function<void(Connection&)>& apply, Connection& db, const QString& path,
                 const QString& allRows) {
    // Every failure on the file ends with status 2 and adds the note that the file is unchanged; a
    // budget overrun replaces the message itself.
    auto fail = [&](const QString& message) {
        return ToolError{2, (StatementBudget::RanOut(db) ? StatementBudget::Message() : message) +
                                QStringLiteral(". ") + kUnchanged};
    };
    try {
        apply(db);
    } catch (const FileBusy&) {
        throw ToolError{2, BusyMessage(path) + QStringLiteral(". ") + kUnchanged};
    } catch (const RowFailure& failure) {
        throw fail(QStringLiteral("не удалось записать строку %1: %2")
                       .arg(failure.line)
                       .arg(failure.message));
    } catch (const Exception& error) {
        throw fail(QStringLiteral("не удалось записать %1: %2").arg(allRows, error.Message()));
    }
}

// The columns the program reads the imported values from, in the order of kQuestionColumns.
std::vector<int> QuestionPositions(const MainLayout& layout) {
    // Heading, question and correct answer are found by name, while the four options sit at fixed
    // positions 3 to 6. The result lines up with kQuestionColumns entry by entry.
    return {layout.heading,   layout.question,  kFirstOption,  kFirstOption + 1,
            kFirstOption + 2, kFirstOption + 3, layout.correct};
}

// The name by which a statement reaches SQLite's own row id in a table with these columns (a
// column of the same name would hide it); empty when every such name is taken.
QString RowIdName(const std::vector<FieldDef>& defs) {
    // Names are tried in this order and compared without case, as SQL does. For example, a table
    // with a column called rowid gets _rowid_.
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        const bool taken = std::any_of(defs.begin(), defs.end(), [&](const FieldDef& def) {
            return def.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        });
        if (!taken)
            return QLatin1String(name);
    }
    return {};
}

// The cursor reads the questions in the order of their keys, and a new row takes the key after
// the highest. When there is no room after it for `adding` rows (the highest key near the largest
// 64-bit integer, where SQLite would pick keys at random), the questions are numbered again from 1
// in their order. No key is ever taken twice on the way: the rows that move up move first, from
// the last of them, then the rows that move down, from the first.
void MakeRoomAfterLastQuestion(Connection& db, const std::vector<FieldDef>& defs, qint64 adding) {
    // With no usable name the keys cannot be reached and nothing is renumbered.
    const QString rowid = RowIdName(defs);
    if (rowid.isEmpty())
        return;
    // The keys are sorted ascending, as the cursor reads the questions.
    std::vector<qint64> keys;
    {
        Statement read(db.Handle(),
                       QStringLiteral("SELECT %1 FROM \"Main\" ORDER BY %1").arg(rowid));
        while (read.Step())
            keys.push_back(read.Column(0).toLongLong());
    }
    // Written as a subtraction so that the test itself cannot overflow. For example, keys {5, 9}
    // with 3 rows to add leave room, and nothing moves.
    if (keys.empty() || keys.back() <= std::numeric_limits<qint64>::max() - adding)
        return;
    // ?1 is the new key and ?2 the current one.
    const QString move = QStringLiteral("UPDATE \"Main\" SET %1 = ?1 WHERE %1 = ?2").arg(rowid);
    const auto renumber = [&](size_t i) {
        // Row i in key order gets key i + 1; a row already there is left as it is.
        const qint64 target = qint64(i) + 1;
        if (keys[i] != target)
            db.Execute(move, {QVariant(target), QVariant(keys[i])});
    };
    // Example: keys {-3, 7, max} have the targets 1, 2 and 3. The first pass moves -3 up to 1. The
    // second pass then moves 7 down to 2, and after it max down to 3.
    for (size_t i = keys.size(); i-- > 0;)
        if (keys[i] < qint64(i) + 1)
            renumber(i);
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] > qint64(i) + 1)
            renumber(i);
}

// Rows held compactly as they are read: a row's texts as UTF-8, separated by NUL (which no
// imported cell holds), so that a big file is never held as many small texts.
struct PackedRows {
    // lines[r] is the CSV line of row r and texts[r] its packed texts; both vectors grow together.
    std::vector<int> lines;
    std::vector<QByteArray> texts;
    size_t size() const { return lines.size(); }
    bool empty() const { return lines.empty(); }

    // Joins the row's texts with NUL, so seven texts give six separators, and squeeze() drops the
    // spare capacity that growing left behind.
    void Add(const CsvRow& row) {
        QByteArray packed;
        for (qsizetype i = 0; i < row.values.size(); ++i) {
            if (i > 0)
                packed += '\0';
            packed += row.values[i].toUtf8();
        }
        packed.squeeze();
        lines.push_back(row.line);
        texts.push_back(std::move(packed));
    }
    // The texts of row r, as they will be stored.
    QStringList Values(size_t r) const {
        QStringList values;
        for (const QByteArray& text : texts[r].split('\0'))
            values << QString::fromUtf8(text);
        return values;
    }
};

// Builds the insert from the file's own column names, so the statement matches the file whatever
// the letter case or spelling of its columns.
void ApplyQuestions(Connection& db, const MainLayout& layout, const PackedRows& rows, bool append) {
    QStringList names, marks;
    for (const int position : QuestionPositions(layout)) {
        names << QuoteName(layout.defs[size_t(position)].name);
        // Parameters are numbered ?1 to ?7 in the order of QuestionPositions, the same order in
        // which the rows were packed.
        marks << QStringLiteral("?%1").arg(marks.size() + 1);
    }
    const QString insert =
        QStringLiteral("INSERT INTO \"Main\" (%1) VALUES (%2)")
            .arg(names.join(QLatin1String(", ")), marks.join(QLatin1String(", ")));
    // Clears answers and scores on every row, old and new, because the test changes with the
    // import.
    const QString clear = QStringLiteral("UPDATE \"Main\" SET %1 = NULL, %2 = NULL")
                              .arg(QuoteName(layout.defs[size_t(layout.answer)].name),
                                   QuoteName(layout.defs[size_t(layout.score)].name));
    WriteRows(db, [&] {
        // Replacing deletes all old questions first. Appending instead makes sure the new rows can
        // take keys after the highest one, so the cursor reads them last.
        if (!append)
            db.Execute(QStringLiteral("DELETE FROM \"Main\""));
        else
            MakeRoomAfterLastQuestion(db, layout.defs, qint64(rows.size()));
        // Prepared inside the transaction, after the delete or renumbering.
        Repeated statement(db, insert);
        for (size_t r = 0; r < rows.size(); ++r) {
            try {
                statement.Run(rows.texts[r]);
            } catch (const Exception& error) {
                // A refused row keeps its CSV line, so TryOnCopy and ApplyToFile can name it;
                // WriteRows rolls back all rows.
                throw RowFailure{rows.lines[r], error.Message()};
            }
        }
        db.Execute(clear);
    });
}

// The check's report of a file whose question table the program cannot use.
int ReportUnusable(Connection& db, QTextStream& out) {
    // Runs the question check on a private copy so the file is never touched; the result is always
    // 1.
    WorkingCopy copy(db);
    CheckReport report = CheckQuestions(copy.Db());
    out << FormatReport(report);
    out << QStringLiteral(
        "Таблица вопросов не годится для программы; подробности даст команда check.\n");
    return 1;
}

// Errors are printed to out rather than thrown, and only *ok tells the caller whether the table
// opened. The returned name is the one passed in.
QString TableName(Connection& db, Table& table, const QString& name, QTextStream& out, bool* ok) {
    *ok = true;
    try {
        OpenTable(table, db, name);
    } catch (const Exception& error) {
        out << QStringLiteral("ОШИБКА: таблица %1 не открывается: %2\n").arg(name, error.Message());
        *ok = false;
    }
    return name;
}

// ---- the commands ----

// A new test database, built in memory: the file appears whole, or not at all.
QByteArray NewDatabaseBytes(bool withSample) {
    // The handle is closed on every path, including when opening fails, since SQLite may hand back
    // a handle even then.
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        throw Exception(QString::fromUtf8(sqlite3_errstr(rc)));
    WriteSchema(db.get(), withSample);
    sqlite3_int64 size = 0;
    // With flags 0 SQLite returns its own copy of the database bytes; they are copied into the
    // QByteArray and then freed with sqlite3_free.
    unsigned char* data = sqlite3_serialize(db.get(), "main", &size, 0);
    if (!data)
        throw Exception(QStringLiteral("out of memory"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    sqlite3_free(data);
    return bytes;
}

// Refuses a path that already exists, builds the whole database in memory first, and only then
// writes it to disk.
int CommandNew(const Options& options, QTextStream& out) {
    Expect(options, 1, 1, {QStringLiteral("--sample")});
    const QString& path = options.files[0];
    if (FileExists(path))
        throw ToolError{2, QStringLiteral("файл «%1» уже существует: он не будет перезаписан")
                               .arg(ShownName(path))};
    QByteArray bytes;
    try {
        bytes = NewDatabaseBytes(options.sample);
    } catch (const Exception& error) {
        throw ToolError{2, QStringLiteral("не удаётся создать файл «%1»: %2")
                               .arg(ShownName(path), error.Message())};
    }
    WriteWholeFile(path, bytes, Replace::Never);
    out << (options.sample
                ? QStringLiteral("Создан файл «%1» с примером вопросов и групп.\n")
                : QStringLiteral("Создан пустой файл «%1»: загрузите в него вопросы (import) и "
                                 "группы (import-groups).\n"))
               .arg(ShownName(path));
    return 0;
}

// Works on a copy, so even the check cannot change the file. Only errors give status 1; warnings
// alone still end with 0.
int CommandCheck(const Options& options, QTextStream& out) {
    Expect(options, 1, 1, {});
    const auto db = OpenTestFile(options.files[0]);
    WorkingCopy copy(*db);
    const CheckReport report = CheckDatabase(copy.Db());
    out << QStringLiteral("Проверка файла «%1»: вопросов %2, групп %3.\n")
               .arg(ShownName(options.files[0]))
               .arg(report.questions)
               .arg(report.groups);
    out << FormatReport(report);
    const int errors = report.Count(Severity::Error);
    const int warnings = report.Count(Severity::Warning);
    if (errors == 0 && warnings == 0)
        out << QStringLiteral("Ошибок и предупреждений нет.\n");
    else
        out << QStringLiteral("Итог: ошибок %1, предупреждений %2.\n").arg(errors).arg(warnings);
    return errors > 0 ? 1 : 0;
}

// The order of steps keeps the file untouched until the very end. The CSV is parsed and checked,
// the rows are written to a working copy, and the copy is checked as the program would read it.
// Only then is the same write done on the file. Any problem before that last step returns 1 with
// the file unchanged.
int CommandImport(const Options& options, QTextStream& out) {
    Expect(options, 2, 2, {QStringLiteral("--append")});
    const QString& path = options.files[0];
    // The CSV is read before the database is opened, so an unreadable CSV ends the command before
    // the database is touched.
    QByteArray bytes = ReadWholeFile(options.files[1]);
    const auto db = OpenTestFile(path);

    PackedRows packed;
    QStringList errors;
    const bool parsed = ParseRows(
        std::move(bytes), kQuestionColumns, [&](CsvRow&& row) { packed.Add(row); }, errors);
    if (parsed && packed.empty())
        errors << QStringLiteral("в файле CSV нет ни одного вопроса");
    if (!errors.isEmpty())
        return RefuseImport(out, errors);

    // Everything is first done on a copy, and checked there as the program would use it.
    WorkingCopy copy(*db);
    MainLayout layout;
    int existing = 0;
    {
        Table main;
        bool ok = false;
        TableName(copy.Db(), main, kMainTable, out, &ok);
        if (!ok) {
            out << kUnchanged << '\n';
            return 1;
        }
        layout = MainLayout::Of(main);
        // Only appending keeps old questions. When replacing, every question in the copy is an
        // imported one, so existing is 0.
        existing = options.append ? main.RecordCount() : 0;
    }
    if (!layout.Complete()) {
        // The file itself is passed, since ReportUnusable makes its own copy.
        ReportUnusable(*db, out);
        out << kUnchanged << '\n';
        return 1;
    }
    const std::vector<int> positions = QuestionPositions(layout);
    for (size_t r = 0; r < packed.size(); ++r) {
        const QStringList values = packed.Values(r);
        for (size_t c = 0; c < positions.size(); ++c) {
            const FieldDef& def = layout.defs[size_t(positions[c])];
            const int length = CharCount(values[qsizetype(c)]);
            // Only text columns with a positive declared length are checked. Every row is checked,
            // so all too-long values are reported together.
            if (def.kind == FieldKind::Text && def.size > 0 && length > def.size)
                errors << QStringLiteral(
                              "строка %1: «%2» длиной %3 знаков не помещается в столбец «%4» "
                              "(не больше %5 знаков)")
                              .arg(packed.lines[r])
                              .arg(kQuestionColumns[qsizetype(c)])
                              .arg(length)
                              .arg(def.name)
                              .arg(def.size);
        }
    }
    // The same lambda later writes the file, so the file receives exactly what was tried and
    // checked on the copy.
    auto apply = [&](Connection& target) {
        ApplyQuestions(target, layout, packed, options.append);
    };
    if (errors.isEmpty())
        TryOnCopy(apply, copy.Db(), errors, QStringLiteral("вопрос"), QStringLiteral("вопросы"));
    if (!errors.isEmpty())
        return RefuseImport(out, errors);

    // Questions are numbered from 1 in cursor order, and imported ones follow the existing ones.
    // For example, with existing 10, question 12 is the second CSV row, packed.lines[1].
    const CheckReport report = CheckQuestions(copy.Db());
    auto imported = [&](const Issue& issue) {
        return issue.area == Area::Question && issue.question > existing;
    };
    bool blocked = false;
    // An error in the table as a whole or in an imported question blocks the import. Errors in
    // questions that were already there are reported but do not block.
    for (const Issue& issue : report.issues)
        if (issue.severity == Severity::Error && (issue.area == Area::Questions || imported(issue)))
            blocked = true;
    // Each issue is labelled by where the teacher can fix it: a CSV line for an imported question,
    // or its number for an old one.
    out << FormatReport(report, [&](const Issue& issue) {
        if (!imported(issue))
            return QStringLiteral("Вопрос %1 (уже был в файле)").arg(issue.question);
        return QStringLiteral("Строка %1 файла CSV (вопрос %2)")
            .arg(packed.lines[size_t(issue.question - existing - 1)])
            .arg(issue.question);
    });
    if (blocked) {
        out << kUnchanged << '\n';
        return 1;
    }
    ApplyToFile(apply, *db, path, QStringLiteral("вопросы"));
    out << QStringLiteral(
               "Загружено вопросов: %1 (%2). Ответы и баллы очищены. Вопросов в тесте: %3.\n")
               .arg(packed.size())
               .arg(options.append ? QStringLiteral("добавлены после %1 имеющихся").arg(existing)
                                   : QStringLiteral("прежние вопросы заменены"))
               .arg(report.questions);
    return 0;
}

// Opens the question table for reading and finds its columns as the program does; a non-zero
// result is the exit status to end with (what is wrong has been reported).
int OpenQuestionTable(Connection& db, Table& main, MainLayout& layout, QTextStream& out) {
    bool ok = false;
    TableName(db, main, kMainTable, out, &ok);
    if (!ok)
        return 1;
    layout = MainLayout::Of(main);
    if (!layout.Complete())
        return ReportUnusable(db, out);
    return 0;
}

// Reads the questions straight from the file, which is opened only for reading; nothing is written
// to it.
int CommandExport(const Options& options, QTextStream& out) {
    Expect(options, 2, 2, {QStringLiteral("--comma"), QStringLiteral("--cp1251")});
    CheckOutput(options.files[1], {options.files[0]});
    const auto db = OpenTestFile(options.files[0]);
    Table main;
    MainLayout layout;
    if (const int status = OpenQuestionTable(*db, main, layout, out))
        return status;
    CsvOutput csv(options);
    // The header uses the same column names that import expects, so an exported file can be
    // imported again.
    csv.Add(kQuestionColumns);
    main.First();
    // The cursor is moved with Next once per record, for RecordCount records.
    for (int i = 0; i < main.RecordCount(); ++i, main.Next()) {
        QStringList record;
        for (const int position : QuestionPositions(layout))
            record << main.Fields(position).AsString();
        csv.Add(record);
    }
    // The header record is not counted among the exported questions.
    const int exported = csv.Records() - 1;
    WriteWholeFile(options.files[1], csv.Take());
    out << QStringLiteral("Выгружено вопросов: %1 в «%2» (%3).\n")
               .arg(exported)
               .arg(ShownName(options.files[1]), CsvFormatName(options));
    return 0;
}

// Follows the same path as the question import: parse, validate, write to a copy, check the copy,
// then write the file.
int CommandImportGroups(const Options& options, QTextStream& out) {
    Expect(options, 2, 2, {QStringLiteral("--append")});
    QByteArray bytes = ReadWholeFile(options.files[1]);
    const auto db = OpenTestFile(options.files[0]);
    std::vector<CsvRow> rows;
    QStringList errors;
    const auto take = [&](CsvRow&& row) { rows.push_back(std::move(row)); };
    if (ParseRows(std::move(bytes), kGroupColumns, take, errors) && rows.empty())
        errors << QStringLiteral("в файле CSV нет ни одной группы");
    if (!errors.isEmpty())
        return RefuseImport(out, errors);
    WorkingCopy copy(*db);
    FieldDef def;
    // Names are compared exactly, with case and blanks as written.
    QHash<QString, int> known;  // name -> the CSV line where it already is; 0: in the database
    {
        Table groups;
        bool ok = false;
        TableName(copy.Db(), groups, kGroupTable, out, &ok);
        if (!ok) {
            out << kUnchanged << '\n';
            return 1;
        }
        bool found = false;
        Field name = groups.FindField(kGroupName, &found);
        if (!found) {
            out << QStringLiteral("ОШИБКА: в таблице Gruppa нет столбца «%1»\n").arg(kGroupName)
                << kUnchanged << '\n';
            return 1;
        }
        def = name.Def();
        // Existing names count as duplicates only when appending; replacing deletes them first.
        if (options.append) {
            groups.First();
            for (int i = 0; i < groups.RecordCount(); ++i, groups.Next())
                known.insert(name.AsString(), 0);
        }
    }
    for (const CsvRow& row : rows) {
        const QString& name = row.values[0];
        // A blank name gets no further checks.
        if (name.trimmed().isEmpty()) {
            errors << QStringLiteral("строка %1: пустое название группы").arg(row.line);
            continue;
        }
        // A too-long name is still recorded in known, so a later repeat of it is also reported.
        if (def.kind == FieldKind::Text && def.size > 0 && CharCount(name) > def.size)
            errors << QStringLiteral(
                          "строка %1: название %2 длиной %3 знаков не помещается в столбец "
                          "(не больше %4 знаков)")
                          .arg(row.line)
                          .arg(Quoted(name))
                          .arg(CharCount(name))
                          .arg(def.size);
        const auto at = known.constFind(name);
        if (at == known.cend()) {
            known.insert(name, row.line);
            continue;
        }
        // The message names where the name first appeared: the database file (0) or an earlier CSV
        // line.
        errors << QStringLiteral("строка %1: группа %2 уже есть %3")
                      .arg(row.line)
                      .arg(Quoted(name), *at == 0 ? QStringLiteral("в файле базы")
                                                  : QStringLiteral("в строке %1").arg(*at));
    }
    const QString insert =
        QStringLiteral("INSERT INTO \"Gruppa\" (%1) VALUES (?1)").arg(QuoteName(def.name));
    auto apply = [&](Connection& target) {
        WriteRows(target, [&] {
            if (!options.append)
                target.Execute(QStringLiteral("DELETE FROM \"Gruppa\""));
            Repeated statement(target, insert);
            for (const CsvRow& row : rows) {
                try {
                    // The row holds one text, the name, bound to ?1.
                    statement.Run(row.values);
                } catch (const Exception& error) {
                    throw RowFailure{row.line, error.Message()};
                }
            }
        });
    };
    if (errors.isEmpty())
        TryOnCopy(apply, copy.Db(), errors, QStringLiteral("группу"), QStringLiteral("группы"));
    if (!errors.isEmpty())
        return RefuseImport(out, errors);
    // Any error in the groups check blocks the write; warnings do not.
    const CheckReport report = CheckGroups(copy.Db());
    out << FormatReport(report);
    if (report.Count(Severity::Error) > 0) {
        out << kUnchanged << '\n';
        return 1;
    }
    ApplyToFile(apply, *db, options.files[0], QStringLiteral("группы"));
    out << QStringLiteral("Загружено групп: %1 (%2). Групп в списке: %3.\n")
               .arg(rows.size())
               .arg(options.append ? QStringLiteral("добавлены к имеющимся")
                                   : QStringLiteral("прежний список заменён"))
               .arg(report.groups);
    return 0;
}

// Reads the group names from the file with the cursor; the file is only read.
int CommandExportGroups(const Options& options, QTextStream& out) {
    Expect(options, 2, 2, {QStringLiteral("--comma"), QStringLiteral("--cp1251")});
    CheckOutput(options.files[1], {options.files[0]});
    const auto db = OpenTestFile(options.files[0]);
    Table groups;
    bool ok = false;
    TableName(*db, groups, kGroupTable, out, &ok);
    if (!ok)
        return 1;
    bool found = false;
    Field name = groups.FindField(kGroupName, &found);
    if (!found) {
        out << QStringLiteral("ОШИБКА: в таблице Gruppa нет столбца «%1»\n").arg(kGroupName);
        return 1;
    }
    CsvOutput csv(options);
    csv.Add(kGroupColumns);
    groups.First();
    for (int i = 0; i < groups.RecordCount(); ++i, groups.Next())
        csv.Add(QStringList{name.AsString()});
    const int exported = csv.Records() - 1;
    WriteWholeFile(options.files[1], csv.Take());
    out << QStringLiteral("Выгружено групп: %1 в «%2» (%3).\n")
               .arg(exported)
               .arg(ShownName(options.files[1]), CsvFormatName(options));
    return 0;
}

// With one file the results are printed; a second file receives them as CSV instead.
int CommandResults(const Options& options, QTextStream& out) {
    Expect(options, 1, 2, {QStringLiteral("--comma"), QStringLiteral("--cp1251")});
    if (options.files.size() == 2)
        CheckOutput(options.files[1], {options.files[0]});
    const auto db = OpenTestFile(options.files[0]);
    Table main;
    MainLayout layout;
    if (const int status = OpenQuestionTable(*db, main, layout, out))
        return status;

    // The header is the first record, so records.size() - 1 is the number of questions.
    QList<QStringList> records = {kResultColumns};
    double sum = 0;
    int graded = 0;
    try {
        main.First();
        // i is the question number shown, counted from 1 in cursor order, as the program numbers
        // the questions.
        for (int i = 1; i <= main.RecordCount(); ++i, main.Next()) {
            const QString answer = main.Fields(layout.answer).Text();
            const QString correct = main.Fields(layout.correct).Text();
            Field score = main.Fields(layout.score);
            // Only non-null scores count as graded, so a test whose scores were never set is told
            // apart from one scored 0.
            if (!score.IsNull())
                ++graded;
            sum += double(score.AsInteger());
            // "Совпадает" is an exact comparison of the two texts; no loose matching is applied.
            records << QStringList{QString::number(i),
                                   main.Fields(layout.heading).AsString(),
                                   main.Fields(layout.question).AsString(),
                                   answer,
                                   correct,
                                   answer == correct ? QStringLiteral("да") : QStringLiteral("нет"),
                                   score.AsString()};
        }
    } catch (const Exception& error) {
        out << QStringLiteral("ОШИБКА: результаты не читаются: %1\n").arg(error.Message());
        return 1;
    }
    // The sum is shown twice: as it is, and scaled as sum / 10 * 100, e.g. a sum of 7 gives 70.
    const QString total =
        QStringLiteral("Сумма баллов: %1. Результат, как его показывает программа: %2.\n")
            .arg(FloatToStr(sum), FloatToStr(sum / 10 * 100));
    // Shown only when there are questions but not one score has been set.
    const QString note =
        graded == 0 && records.size() > 1
            ? QStringLiteral("Баллы ещё не выставлены: в программе не нажимали «РЕЗУЛЬТАТ».\n")
            : QString();
    if (options.files.size() == 2) {
        WriteWholeFile(options.files[1], CsvBytes(records, options));
        out << QStringLiteral("Записаны ответы по %1 вопросам в «%2» (%3).\n")
                   .arg(records.size() - 1)
                   .arg(ShownName(options.files[1]), CsvFormatName(options))
            << total << note;
        return 0;
    }
    // Prints each record after the header; an empty score is shown as not set.
    for (qsizetype r = 1; r < records.size(); ++r) {
        const QStringList& record = records[r];
        out << QStringLiteral(
                   "%1. %2\n   ответ ученика: %3\n   правильный ответ: %4\n   совпадает: %5; балл: "
                   "%6\n")
                   .arg(record[0], Quoted(record[1]), Quoted(record[3]), Quoted(record[4]),
                        record[5],
                        record[6].isEmpty() ? QStringLiteral("не выставлен") : record[6]);
    }
    out << total << note;
    return 0;
}

}  // namespace

// The help text of the commands handled in this file; the lines of the journal and server commands
// are spliced in before the help entry.
QString HelpText() {
    QString text = QStringLiteral(
        "orlivant-db — инструмент учителя для файла теста Base.mdb: создать, проверить, загрузить "
        "и\n"
        "выгрузить вопросы и группы.\n"
        "\n"
        "Использование: orlivant-db КОМАНДА ФАЙЛ [ЕЩЁ ФАЙЛ] [ПАРАМЕТРЫ]\n"
        "\n"
        "Команды:\n"
        "  new ФАЙЛ [--sample]\n"
        "      Создать новый файл теста с таблицами программы; с --sample — с примером (10 "
        "вопросов\n"
        "      и 5 групп). Существующий файл не перезаписывается.\n"
        "      Пример: orlivant-db new Base.mdb --sample\n"
        "  check ФАЙЛ\n"
        "      Проверить файл так, как его будет читать программа: по каждому вопросу (номер и\n"
        "      заголовок) ошибки (вопрос нельзя ответить верно, программа остановится) и\n"
        "      предупреждения (тест работает, но что-то похоже на опечатку). Файл не меняется.\n"
        "      Пример: orlivant-db check Base.mdb\n"
        "  import ФАЙЛ ВОПРОСЫ.csv [--append]\n"
        "      Загрузить вопросы из CSV со столбцами «Заголовок», «Вопрос», «Вариант_1» … "
        "«Вариант_4»,\n"
        "      «Правильный_ответ». Сначала проверяются все строки; при любой ошибке файл базы не\n"
        "      меняется. Без --append прежние вопросы заменяются, с --append новые добавляются в\n"
        "      конец. Ответы и баллы очищаются.\n"
        "      Пример: orlivant-db import Base.mdb вопросы.csv\n"
        "  export ФАЙЛ ВОПРОСЫ.csv [--comma] [--cp1251]\n"
        "      Выгрузить вопросы в CSV с теми же столбцами.\n"
        "      Пример: orlivant-db export Base.mdb вопросы.csv\n"
        "  import-groups ФАЙЛ ГРУППЫ.csv [--append]\n"
        "      Загрузить список групп из CSV со столбцом «Группа» (заменить или, с --append, "
        "дополнить).\n"
        "      Пример: orlivant-db import-groups Base.mdb группы.csv\n"
        "  export-groups ФАЙЛ ГРУППЫ.csv [--comma] [--cp1251]\n"
        "      Выгрузить список групп в CSV.\n"
        "      Пример: orlivant-db export-groups Base.mdb группы.csv\n"
        "  results ФАЙЛ [ИТОГИ.csv] [--comma] [--cp1251]\n"
        "      Показать (или записать в CSV) ответы ученика и баллы по каждому вопросу рядом с\n"
        "      правильным ответом.\n"
        "      Пример: orlivant-db results Base.mdb итоги.csv\n"
        "  help, --help, -h\n"
        "      Показать эту справку.\n"
        "      Пример: orlivant-db --help\n"
        "\n"
        "CSV: читаются файлы в UTF-8 (с BOM или без), UTF-16 с BOM и Windows-1251, с разделителем\n"
        "«;», «,» или табуляцией; поля в кавычках могут содержать переводы строк. Записывается\n"
        "UTF-8 с BOM и разделитель «;»; --comma — разделитель «,», --cp1251 — кодировка "
        "Windows-1251.\n"
        "\n"
        "Код завершения: 0 — готово; 1 — проверка нашла ошибки (при загрузке файл базы не "
        "изменён);\n"
        "2 — неверная команда или файл не читается и не записывается.\n");
    // The journal command keeps its lines beside its code.
    const QString help = QStringLiteral("  help, --help, -h\n");
    // The help entry line occurs once in the text, so the other commands' lines are inserted at
    // that single place.
    return text.replace(help, JournalHelpText() + ServerHelpText() + help);
}

// Returns the exit status. Running with no command prints the help to err and returns 2, while an
// explicit help request prints it to out and returns 0.
int RunTool(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    const QString command = arguments.value(0);
    if (command.isEmpty() || command == QLatin1String("help") ||
        command == QLatin1String("--help") || command == QLatin1String("-h")) {
        if (command.isEmpty()) {
            err << HelpText();
            return 2;
        }
        out << HelpText();
        return 0;
    }
    // Server and journal commands are handed on before ParseArguments, so their own arguments are
    // not checked against this file's flags.
    if (IsServerCommand(arguments))
        return RunServerCommand(arguments, out, err);
    if (command == QLatin1String("journal"))
        return RunJournalCommand(arguments.mid(1), out, err);
    using Command = int (*)(const Options&, QTextStream&);
    const std::map<QString, Command> commands = {
        {QStringLiteral("new"), CommandNew},
        {QStringLiteral("check"), CommandCheck},
        {QStringLiteral("import"), CommandImport},
        {QStringLiteral("export"), CommandExport},
        {QStringLiteral("import-groups"), CommandImportGroups},
        {QStringLiteral("export-groups"), CommandExportGroups},
        {QStringLiteral("results"), CommandResults},
    };
    try {
        const Options options = ParseArguments(arguments);
        // Reached only when parsing succeeded, so "-h" after a command shows the help instead of
        // running it.
        if (arguments.contains(QStringLiteral("--help")) ||
            arguments.contains(QStringLiteral("-h"))) {
            out << HelpText();
            return 0;
        }
        const auto found = commands.find(command);
        if (found == commands.end())
            throw ToolError{
                2, QStringLiteral("неизвестная команда «%1» (список команд: orlivant-db --help)")
                       .arg(command)};
        return found->second(options, out);
    } catch (const ToolError& error) {
        // Output printed so far is flushed first, so it appears before the error message.
        out.flush();
        err << QStringLiteral("orlivant-db: ") << error.message << '\n';
        return error.exitCode;
    } catch (const std::exception& error) {
        out.flush();
        err << QStringLiteral("orlivant-db: непредвиденная ошибка: ")
            << QString::fromUtf8(error.what()) << '\n';
        return 2;
    }
}
