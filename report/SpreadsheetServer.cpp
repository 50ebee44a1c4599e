/*
 * Serves, in process, a small spreadsheet automation model: application, workbook collection,
 * workbooks, sheet collection, sheets, whole-line ranges and fonts. Each object resolves member
 * names without regard to case and routes a call to Dispatch by position. A call either records
 * into in-memory models (cell values, sheet names, widths, fonts) or returns a new object. Every
 * object shares one Session, which owns those models and counts live objects. When the last object
 * goes and Visible was set true, each workbook is written to an .xlsx file in this run's folder
 * and handed to the desktop.
 */
#include "SpreadsheetServer.h"

#include <QDir>
#include <QTemporaryFile>

#include <cmath>
#include <memory>
#include <span>

#include "Application.h"
#include "Dialogs.h"
#include "Opener.h"
#include "ReportFolder.h"
#include "SpreadsheetModel.h"

namespace {

// The code of the server's own exceptions; it has no system text.
constexpr StatusCode kServerError = StatusCode(0x800A03ECu);
// The only template Workbooks.Add accepts, compared after ReadInt's rounding; any other value or a
// text fails the call.
constexpr std::int16_t kSingleSheetTemplate = -4167;

// ---- The session: what one application object builds -----------------------------------

struct Session {
    // Set through Application.Visible; an invisible session drops its workbooks at the end without
    // writing them.
    bool visible = false;
    // Makes Finish act at most once.
    bool finished = false;
    // Objects of this session not yet released; each ServerObject adds one when built and takes it
    // back in LastReleased.
    int liveObjects = 0;
    // Names run Book1, Book2 and so on in order of adding, never reused.
    int nextBookNumber = 1;
    // Owned through unique_ptr, so each BookModel and SheetModel keeps one address for the
    // session's life and objects may hold raw pointers to it.
    std::vector<std::unique_ptr<BookModel>> books;

    // A new workbook always has exactly one sheet, Sheet1, and is appended, so its number for
    // Workbooks(n) is the new count of books.
    BookModel* AddBook() {
        auto book = std::make_unique<BookModel>();
        book->name = QStringLiteral("Book%1").arg(nextBookNumber++);
        auto sheet = std::make_unique<SheetModel>();
        sheet->name = QStringLiteral("Sheet1");
        book->sheets.push_back(std::move(sheet));
        books.push_back(std::move(book));
        return books.back().get();
    }

    // Every reference is gone: a visible application leaves its workbooks to the desktop.
    void Finish() {
        if (finished || !visible)
            return;
        finished = true;
        std::exception_ptr first;
        // Every workbook is tried even after one fails; only the first failure is rethrown.
        for (const auto& book : books) {
            try {
                Publish(*book);
            } catch (...) {
                if (!first)
                    first = std::current_exception();
            }
        }
        if (first)
            std::rethrow_exception(first);
    }

    // Reserves a unique file name in the run folder, writes the workbook into it, then asks the
    // desktop to open it. A failed write removes the file and throws; a failed start of an opener
    // throws with the kept file named.
    static void Publish(const BookModel& book) {
        const QString folder = ReportRunFolder();
        QString path;
        {
            // Auto-removal is off so the empty file stays and keeps its name taken until WriteXlsx
            // fills it.
            QTemporaryFile reserved(QDir(folder).filePath(QString::fromLatin1(kReportFilePattern)));
            reserved.setAutoRemove(false);
            if (!reserved.open())
                throw EReportFileError(
                    QStringLiteral("Не удалось записать отчет в папку \"%1\": %2")
                        .arg(QDir::toNativeSeparators(folder), reserved.errorString()));
            path = reserved.fileName();
            // A temporary file keeps its handle open until the object goes, close() or not;
            // Windows lets nobody else create a file held open, so the writer would fail.
        }
        try {
            WriteXlsx(book, path);
        } catch (...) {
            // The file may be half written; it is removed so no broken report is left behind.
            QFile::remove(path);
            throw;
        }
        // The opener tells later whether the desktop could open the file; the report has been
        // handed over by then, so the user is told in a box of its own.
        const auto couldNotOpen = [path](const QString& reason) {
            const QString message =
                QStringLiteral("Отчет сохранен в файле \"%1\", но открыть его не удалось: %2")
                    .arg(QDir::toNativeSeparators(path), reason);
            // Without an Application object the message goes to a plain error box.
            if (Application)
                Application->ShowException(message);
            else
                ShowBox({QString(), ErrorBoxText(message), BoxIcon::Error, BoxButtons::Ok});
        };
        if (!OpenWithDesktop(path, couldNotOpen))
            throw EReportFileError(
                QStringLiteral("Отчет сохранен в файле \"%1\", но не удалось запустить "
                               "программу, которая открыла бы его")
                    .arg(QDir::toNativeSeparators(path)));
    }
};

// ---- One call, as a server object sees it -------------------------------------------------

struct Call {
    // CallFlags bits telling a property read, a method call or a property put.
    unsigned flags;
    const CallArgs& args;
    // May be null when the caller wants no result.
    ObjectRef* result;
    ExceptionInfo* exception;

    // A put needs the flag, the put value marked as last argument, and at least that one argument.
    bool IsPut() const {
        return (flags & CallFlags::PropertyPut) && args.lastIsPutValue && args.Count() >= 1;
    }
    // A read or method call must not carry a put value; objects that only read accept either flag.
    bool IsRead() const {
        return (flags & (CallFlags::PropertyGet | CallFlags::Method)) && !args.lastIsPutValue;
    }
    bool IsMethod() const { return (flags & CallFlags::Method) && !args.lastIsPutValue; }
    const AutoValue& Value() const { return args[args.Count() - 1]; }
    // For a put, the last argument is the value and the rest are indexes: Cells(4, 1) = x arrives
    // as three arguments with IndexCount() 2.
    int IndexCount() const { return IsPut() ? args.Count() - 1 : args.Count(); }

    // Fills the exception record and returns the status that tells the caller to read it; the
    // description may be empty.
    StatusCode Raise(const QString& description, StatusCode code = kServerError) const {
        exception->code = code;
        exception->source = QStringLiteral("Spreadsheet");
        exception->description = description;
        return Status::Exception;
    }
    template <class T, class... A>
    StatusCode Return(A&&... a) const {
        // With no result slot no object is built, so the session's live count is unchanged.
        if (result)
            *result = ObjectRef(new T(std::forward<A>(a)...));
        return Status::Ok;
    }
};

// Refuses booleans outright, then rounds half away from zero: 2.5 gives 3, -2.5 gives -3.
// Non-finite values and those beyond 2147483647 in size overflow.
StatusCode ReadInt(const AutoValue& value, int* out) {
    double number = 0;
    if (value.GetType() == AutoValue::Type::Bool || !value.ToDouble(&number))
        return Status::TypeMismatch;
    if (!std::isfinite(number) || std::abs(number) > 2147483647.0)
        return Status::Overflow;
    *out = int(std::lround(number));
    return Status::Ok;
}

StatusCode ReadNumber(const AutoValue& value, double* out) {
    if (!value.ToDouble(out))
        return Status::TypeMismatch;
    return Status::Ok;
}

// Any nonzero number is true: 1, -1 and 0.5 all give true.
StatusCode ReadBool(const AutoValue& value, bool* out) {
    double number = 0;
    if (!value.ToDouble(&number))
        return Status::TypeMismatch;
    *out = number != 0;
    return Status::Ok;
}

// The do/while(false) makes the macro one statement, usable after an if without braces.
#define RETURN_IF_FAILED(expression)             \
    do {                                         \
        const StatusCode status_ = (expression); \
        if (Failed(status_))                     \
            return status_;                      \
    } while (false)

// ---- The objects ---------------------------------------------------------------------------

class ServerObject : public AutoObject {
public:
    // Building an object adds one to the session's live count; LastReleased takes it back.
    explicit ServerObject(std::shared_ptr<Session> session) : m_session(std::move(session)) {
        ++m_session->liveObjects;
    }

    // Ids are positions in Members() plus one, so 0 stays invalid; case is ignored, so "workbooks"
    // finds Workbooks.
    StatusCode GetMemberId(const QString& name, MemberId* id) override {
        const std::span<const char* const> names = Members();
        for (size_t i = 0; i < names.size(); ++i) {
            if (name.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
                *id = MemberId(i + 1);
                return Status::Ok;
            }
        }
        return Status::UnknownName;
    }

    StatusCode Invoke(MemberId id, unsigned flags, const CallArgs& args, ObjectRef* result,
                      ExceptionInfo* exception) override {
        // Ids outside 1 to Members().size() are refused before Dispatch receives a position
        // counted from 0.
        if (id < 1 || size_t(id) > Members().size())
            return Status::MemberNotFound;
        return Dispatch(int(id - 1), Call{flags, args, result, exception});
    }

protected:
    // When the count reaches zero the session publishes; an exception from Finish leaves through
    // here.
    void LastReleased() override {
        if (--m_session->liveObjects == 0)
            m_session->Finish();
    }
    virtual std::span<const char* const> Members() const = 0;
    virtual StatusCode Dispatch(int member, const Call& call) = 0;

    // Shared, so the session and the models its objects point into live until the last object is
    // released.
    std::shared_ptr<Session> m_session;
};

// Write-only font properties setting the FontSettings of one row or column; any read fails as an
// unknown member.
class FontObject : public ServerObject {
public:
    FontObject(std::shared_ptr<Session> session, FontSettings* target)
        : ServerObject(std::move(session)), m_target(target) {}

private:
    enum { Bold, Color, Size };
    std::span<const char* const> Members() const override {
        static constexpr const char* kNames[] = {"Bold", "Color", "Size"};
        return kNames;
    }
    StatusCode Dispatch(int member, const Call& call) override {
        if (!call.IsPut())
            return Status::MemberNotFound;
        if (call.IndexCount() != 0)
            return Status::BadParameterCount;
        switch (member) {
            case Bold: {
                bool bold = false;
                RETURN_IF_FAILED(ReadBool(call.Value(), &bold));
                m_target->bold = bold;
                return Status::Ok;
            }
            case Color: {
                double color = 0;
                RETURN_IF_FAILED(ReadNumber(call.Value(), &color));
                // Written as a negated range test so NaN fails too; 0xFFFFFF is the largest red +
                // 256 * green + 65536 * blue.
                if (!(color >= 0 && color <= 0xFFFFFF))
                    return call.Raise(
                        QStringLiteral("Unable to set the Color property of the Font class"));
                // Rounded before storing: 255.4 becomes 255.
                m_target->color = std::int32_t(std::lround(color));
                return Status::Ok;
            }
            case Size: {
                double size = 0;
                RETURN_IF_FAILED(ReadNumber(call.Value(), &size));
                // Negated test again, so NaN fails; allowed sizes run from 1 to 409 points.
                if (!(size >= 1 && size <= 409))
                    return call.Raise(
                        QStringLiteral("Unable to set the Size property of the Font class"));
                m_target->size = size;
                return Status::Ok;
            }
        }
        return Status::MemberNotFound;
    }

    // Points into a std::map node of the sheet, whose address does not move when other lines are
    // added.
    FontSettings* m_target;
};

// Whole columns or rows of a sheet: all of them, or one.
class RangeObject : public ServerObject {
public:
    // m_index is the 1-based line for Column and Row; whole ranges keep it at 0.
    enum class Kind { AllColumns, AllRows, Column, Row };
    RangeObject(std::shared_ptr<Session> session, SheetModel* sheet, Kind kind, int index = 0)
        : ServerObject(std::move(session)), m_sheet(sheet), m_kind(kind), m_index(index) {}

private:
    enum { Columns, Rows, Item, ColumnWidth, Font };
    std::span<const char* const> Members() const override {
        static constexpr const char* kNames[] = {"Columns", "Rows", "Item", "ColumnWidth", "Font"};
        return kNames;
    }
    bool IsWhole() const { return m_kind == Kind::AllColumns || m_kind == Kind::AllRows; }

    // No index: a whole range gives the whole range of the asked kind, a single line of that kind
    // gives itself, other cases fail. Index n: absolute on a whole range, relative on a single
    // line, so column 5's Columns(2) is column 6; then it is bounded by the sheet limit.
    StatusCode Lines(const Call& call, Kind whole, Kind one) {
        if (!call.IsRead())
            return Status::MemberNotFound;
        if (call.IndexCount() > 1)
            return Status::BadParameterCount;
        if (call.IndexCount() == 0) {
            if (IsWhole())
                return call.Return<RangeObject>(m_session, m_sheet, whole);
            if (m_kind == one)
                return call.Return<RangeObject>(m_session, m_sheet, one, m_index);
            return call.Raise(
                QStringLiteral("Здесь можно обращаться только к целым столбцам или строкам"));
        }
        int n = 0;
        RETURN_IF_FAILED(ReadInt(call.args[0], &n));
        int index = n;
        if (!IsWhole()) {
            if (m_kind != one)
                return call.Raise(
                    QStringLiteral("Здесь можно обращаться только к целым столбцам или строкам"));
            index = m_index + n - 1;
        }
        const int limit = one == Kind::Column ? kMaxColumns : kMaxRows;
        // Example: row 1048576's Rows(2) gives 1048577 and is refused.
        if (index < 1 || index > limit)
            return Status::BadIndex;
        return call.Return<RangeObject>(m_session, m_sheet, one, index);
    }

    StatusCode Dispatch(int member, const Call& call) override {
        switch (member) {
            case Columns:
                return Lines(call, Kind::AllColumns, Kind::Column);
            case Rows:
                return Lines(call, Kind::AllRows, Kind::Row);
            // Item needs one index and keeps this range's kind, so Columns.Item(3) equals
            // Columns(3) and row 4's Item(2) is row 5.
            case Item:
                if (call.IndexCount() != 1)
                    return Status::BadParameterCount;
                if (m_kind == Kind::AllColumns || m_kind == Kind::Column)
                    return Lines(call, Kind::AllColumns, Kind::Column);
                return Lines(call, Kind::AllRows, Kind::Row);
            case ColumnWidth: {
                if (!call.IsPut())
                    return Status::MemberNotFound;
                if (call.IndexCount() != 0)
                    return Status::BadParameterCount;
                double width = 0;
                RETURN_IF_FAILED(ReadNumber(call.Value(), &width));
                // Only a single column takes a width, from 0 to 255; NaN fails the test as well.
                if (m_kind != Kind::Column || !(width >= 0 && width <= 255))
                    return call.Raise(QStringLiteral(
                        "Unable to set the ColumnWidth property of the Range class"));
                m_sheet->columnWidths[m_index] = width;
                return Status::Ok;
            }
            case Font: {
                if (!call.IsRead())
                    return Status::MemberNotFound;
                if (call.IndexCount() != 0)
                    return Status::BadParameterCount;
                // operator[] makes a default FontSettings on first access, so reading Font alone
                // leaves an entry that stays default until a property is set.
                if (m_kind == Kind::Column)
                    return call.Return<FontObject>(m_session, &m_sheet->columnFonts[m_index]);
                if (m_kind == Kind::Row)
                    return call.Return<FontObject>(m_session, &m_sheet->rowFonts[m_index]);
                return call.Raise(QStringLiteral("Шрифт задается только столбцу или строке"));
            }
        }
        return Status::MemberNotFound;
    }

    SheetModel* m_sheet;
    Kind m_kind;
    int m_index;
};

class SheetObject : public ServerObject {
public:
    SheetObject(std::shared_ptr<Session> session, BookModel* book, SheetModel* sheet)
        : ServerObject(std::move(session)), m_book(book), m_sheet(sheet) {}

private:
    enum { Name, Cells, Columns, Rows };
    std::span<const char* const> Members() const override {
        static constexpr const char* kNames[] = {"Name", "Cells", "Columns", "Rows"};
        return kNames;
    }

    // Name is write-only; a number becomes its text, so 2 names the sheet "2".
    StatusCode PutName(const Call& call) {
        if (!call.IsPut())
            return Status::MemberNotFound;
        if (call.IndexCount() != 0)
            return Status::BadParameterCount;
        const AutoValue& value = call.Value();
        double number = 0;
        QString name;
        if (value.GetType() == AutoValue::Type::String)
            name = value.String();
        else if (value.ToDouble(&number))
            name = QString::number(number);
        else
            return Status::TypeMismatch;
        static const QString kForbidden = QStringLiteral("[]:*?/\\");
        // Valid: 1 to 31 characters, no apostrophe at either end, and none of the characters in
        // kForbidden.
        bool valid = !name.isEmpty() && name.size() <= 31 && !name.startsWith(QLatin1Char('\'')) &&
                     !name.endsWith(QLatin1Char('\''));
        for (const QChar c : name)
            if (kForbidden.contains(c))
                valid = false;
        if (!valid)
            return call.Raise(QStringLiteral("You typed an invalid name for a sheet or chart"));
        // Other sheets are compared without regard to case, this one skipped, so renaming a sheet
        // to its own name in other letters is allowed.
        for (const auto& other : m_book->sheets)
            if (other.get() != m_sheet && other->name.compare(name, Qt::CaseInsensitive) == 0)
                return call.Raise(
                    QStringLiteral("That name is already taken. Try a different one"));
        m_sheet->name = name;
        return Status::Ok;
    }

    // Cells(row, column) = value; the property cannot be read.
    StatusCode PutCell(const Call& call) {
        if (!call.IsPut())
            return Status::MemberNotFound;
        if (call.IndexCount() != 2)
            return Status::BadParameterCount;
        int row = 0, column = 0;
        RETURN_IF_FAILED(ReadInt(call.args[0], &row));
        RETURN_IF_FAILED(ReadInt(call.args[1], &column));
        if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
            return call.Raise(QString());
        const AutoValue& value = call.Value();
        CellValue cell;
        switch (value.GetType()) {
            case AutoValue::Type::Empty:
                break;
            case AutoValue::Type::String: {
                // Always a text, whatever it starts with; an empty text leaves the cell empty.
                const QString text = value.String();
                if (text.size() > kMaxCellText)
                    return call.Raise(QStringLiteral("В ячейке помещается не более %1 символов")
                                          .arg(kMaxCellText));
                if (!text.isEmpty())
                    cell = text;
                break;
            }
            case AutoValue::Type::Bool:
                cell = value.BoolValue();
                break;
            // Other types go through their numeric value; infinities and NaN are refused.
            default: {
                double number = 0;
                value.ToDouble(&number);
                if (!std::isfinite(number))
                    return call.Raise(QStringLiteral("В ячейке могут быть только конечные числа"));
                cell = number;
            }
        }
        // operator[] may create an empty row map; the branch below erases it again, so cells only
        // holds rows with content.
        auto& rowCells = m_sheet->cells[row];
        if (std::holds_alternative<std::monostate>(cell)) {
            rowCells.erase(column);
            if (rowCells.empty())
                m_sheet->cells.erase(row);
        } else {
            rowCells[column] = std::move(cell);
        }
        return Status::Ok;
    }

    // Sheet-level Columns and Rows: no index gives the whole range, index n gives line n within 1
    // to limit.
    StatusCode Lines(const Call& call, RangeObject::Kind whole, RangeObject::Kind one, int limit) {
        if (!call.IsRead())
            return Status::MemberNotFound;
        if (call.IndexCount() > 1)
            return Status::BadParameterCount;
        if (call.IndexCount() == 0)
            return call.Return<RangeObject>(m_session, m_sheet, whole);
        int index = 0;
        RETURN_IF_FAILED(ReadInt(call.args[0], &index));
        if (index < 1 || index > limit)
            return Status::BadIndex;
        return call.Return<RangeObject>(m_session, m_sheet, one, index);
    }

    StatusCode Dispatch(int member, const Call& call) override {
        switch (member) {
            case Name:
                return PutName(call);
            case Cells:
                return PutCell(call);
            case Columns:
                return Lines(call, RangeObject::Kind::AllColumns, RangeObject::Kind::Column,
                             kMaxColumns);
            case Rows:
                return Lines(call, RangeObject::Kind::AllRows, RangeObject::Kind::Row, kMaxRows);
        }
        return Status::MemberNotFound;
    }

    BookModel* m_book;
    SheetModel* m_sheet;
};

// A sheet of a workbook by number (from 1) or by name (without regard to letter case).
StatusCode FindSheet(BookModel* book, const AutoValue& key, SheetModel** sheet) {
    // A text key is always a name: "1" looks for a sheet named 1, not the first sheet.
    if (key.GetType() == AutoValue::Type::String) {
        for (const auto& candidate : book->sheets) {
            if (candidate->name.compare(key.String(), Qt::CaseInsensitive) == 0) {
                *sheet = candidate.get();
                return Status::Ok;
            }
        }
        return Status::BadIndex;
    }
    int index = 0;
    RETURN_IF_FAILED(ReadInt(key, &index));
    if (index < 1 || size_t(index) > book->sheets.size())
        return Status::BadIndex;
    *sheet = book->sheets[size_t(index - 1)].get();
    return Status::Ok;
}

class SheetsObject : public ServerObject {
public:
    SheetsObject(std::shared_ptr<Session> session, BookModel* book)
        : ServerObject(std::move(session)), m_book(book) {}

private:
    std::span<const char* const> Members() const override {
        static constexpr const char* kNames[] = {"Item"};
        return kNames;
    }
    // The only member is Item, so every valid id reaches this lookup; Worksheets(1) and
    // Worksheets.Item(1) give the same sheet.
    StatusCode Dispatch(int, const Call& call) override {
        if (!call.IsRead())
            return Status::MemberNotFound;
        if (call.IndexCount() != 1)
            return Status::BadParameterCount;
        SheetModel* sheet = nullptr;
        RETURN_IF_FAILED(FindSheet(m_book, call.args[0], &sheet));
        return call.Return<SheetObject>(m_session, m_book, sheet);
    }

    BookModel* m_book;
};

class BookObject : public ServerObject {
public:
    BookObject(std::shared_ptr<Session> session, BookModel* book)
        : ServerObject(std::move(session)), m_book(book) {}

private:
    std::span<const char* const> Members() const override {
        static constexpr const char* kNames[] = {"Worksheets", "Sheets"};
        return kNames;
    }
    // Worksheets and Sheets behave alike: no index gives the sheet collection, one index gives the
    // sheet.
    StatusCode Dispatch(int, const Call& call) override {
        if (!call.IsRead())
            return Status::MemberNotFound;
        if (call.IndexCount() > 1)
            return Status::BadParameterCount;
        if (call.IndexCount() == 0)
            return call.Return<SheetsObject>(m_session, m_book);
        SheetModel* sheet = nullptr;
        RETURN_IF_FAILED(FindSheet(m_book, call.args[0], &sheet));
        return call.Return<SheetObject>(m_session, m_book, sheet);
    }

    BookModel* m_book;
};

// A workbook of the application by number (from 1) or by name.
StatusCode FindBook(Session& session, const AutoValue& key, BookModel** book) {
    // As with sheets, a text key is matched against names such as Book1 and never read as a
    // number.
    if (key.GetType() == AutoValue::Type::String) {
        for (const auto& candidate : session.books) {
            if (candidate->name.compare(key.String(), Qt::CaseInsensitive) == 0) {
                *book = candidate.get();
                return Status::Ok;
            }
        }
        return Status::BadIndex;
    }
    int index = 0;
    RETURN_IF_FAILED(ReadInt(key, &index));
    if (index < 1 || size_t(index) > session.books.size())
        return Status::BadIndex;
    *book = session.books[size_t(index - 1)].get();
    return Status::Ok;
}

class BooksObject : public ServerObject {
public:
    using ServerObject::ServerObject;

private:
    enum { Add, Item };
    std::span<const char* const> Members() const override {
        static constexpr const char* kNames[] = {"Add", "Item"};
        return kNames;
    }
    StatusCode Dispatch(int member, const Call& call) override {
        if (member == Add) {
            // Add must be a method call; an optional template must be the number
            // kSingleSheetTemplate, and a text is refused even if it reads as that number.
            if (!call.IsMethod())
                return Status::MemberNotFound;
            if (call.IndexCount() > 1)
                return Status::BadParameterCount;
            if (call.IndexCount() == 1) {
                const AutoValue& pattern = call.args[0];
                int value = 0;
                if (pattern.GetType() == AutoValue::Type::String ||
                    Failed(ReadInt(pattern, &value)) || value != kSingleSheetTemplate)
                    return call.Raise(QStringLiteral("Add method of Workbooks class failed"));
            }
            BookModel* book = m_session->AddBook();
            return call.Return<BookObject>(m_session, book);
        }
        // Item needs a read and exactly one index.
        if (!call.IsRead())
            return Status::MemberNotFound;
        if (call.IndexCount() != 1)
            return Status::BadParameterCount;
        BookModel* book = nullptr;
        RETURN_IF_FAILED(FindBook(*m_session, call.args[0], &book));
        return call.Return<BookObject>(m_session, book);
    }
};

class ApplicationObject : public ServerObject {
public:
    using ServerObject::ServerObject;

private:
    enum { Visible, Workbooks };
    std::span<const char* const> Members() const override {
        static constexpr const char* kNames[] = {"Visible", "Workbooks"};
        return kNames;
    }
    StatusCode Dispatch(int member, const Call& call) override {
        // Visible can be set but not read.
        if (member == Visible) {
            if (!call.IsPut())
                return Status::MemberNotFound;
            if (call.IndexCount() != 0)
                return Status::BadParameterCount;
            bool visible = false;
            RETURN_IF_FAILED(ReadBool(call.Value(), &visible));
            m_session->visible = visible;
            return Status::Ok;
        }
        if (!call.IsRead())
            return Status::MemberNotFound;
        if (call.IndexCount() > 1)
            return Status::BadParameterCount;
        // Workbooks without an index is the collection; with one index it returns the workbook
        // directly, as Workbooks(1) does.
        if (call.IndexCount() == 0)
            return call.Return<BooksObject>(m_session);
        BookModel* book = nullptr;
        RETURN_IF_FAILED(FindBook(*m_session, call.args[0], &book));
        return call.Return<BookObject>(m_session, book);
    }
};

}  // namespace

// Each application object gets its own session, so its workbooks, book numbers and publishing are
// independent of other instances.
StatusCode CreateSpreadsheetApplication(ObjectRef* object) {
    *object = ObjectRef(new ApplicationObject(std::make_shared<Session>()));
    return Status::Ok;
}
