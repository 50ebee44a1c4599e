/*
 * Keeps one SQLite table in memory and edits it. Open reads the column definitions and every row
 * into Row entries whose values are PackedRecords. A cursor (m_current with the bof/eof flags)
 * moves over these rows. Edit, Insert and Append put the current values into m_buffer, and Field
 * setters write there and mark m_written. Post sends only the written columns in an INSERT or
 * UPDATE with RETURNING, then replaces the row with what the database stored. Rows are found by
 * the key that ReadFieldDefs chooses. Signals report state, row and scrolling changes to views,
 * and a rollback on the connection rereads every row.
 */
#include "Table.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Connection.h"

namespace {

// Doubles each embedded double quote, so the name a"b becomes "a""b".
QString QuoteIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The first `count` characters of a text, never splitting a character in two.
QString LeftChars(const QString& text, int count) {
    // Counts UTF-16 units: a high surrogate with a unit after it takes two, so "a😀b" with count 2
    // gives 3 units, "a😀".
    int units = 0;
    for (int chars = 0; chars < count && units < text.size(); ++chars)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return text.left(units);
}

FieldDef MakeFieldDef(const QString& name, const QString& type, bool notNull) {
    FieldDef def;
    def.name = name;
    def.declaredType = type;
    def.notNull = notNull;
    // Matches substrings of the upper-cased type in this order, and the first match wins. "BIGINT"
    // gives Integer, "LONG TEXT" gives Memo, "VARCHAR(20)" gives Text of size 20, "TEXT" and ""
    // give Memo, and "DATE(8)" falls through to Text of size 8.
    const QString upper = type.toUpper();
    int size = 0;
    const int open = upper.indexOf(QLatin1Char('('));
    if (open >= 0) {
        const int close = upper.indexOf(QLatin1Char(')'), open);
        // The size is the first number in the parentheses: "DECIMAL(10,2)" gives 10, "CHAR(5)"
        // gives 5, and no parenthesis leaves 0.
        size =
            upper.mid(open + 1, close - open - 1).section(QLatin1Char(','), 0, 0).trimmed().toInt();
    }
    if (upper.contains(QLatin1String("INT"))) {
        def.kind = FieldKind::Integer;
    } else if (upper.contains(QLatin1String("MEMO")) || upper.contains(QLatin1String("LONG")) ||
               upper.contains(QLatin1String("NOTE")) || upper.contains(QLatin1String("BLOB")) ||
               upper.isEmpty()) {
        def.kind = FieldKind::Memo;
    } else if (upper.contains(QLatin1String("CHAR")) || upper.contains(QLatin1String("TEXT")) ||
               upper.contains(QLatin1String("CLOB")) || upper.contains(QLatin1String("STRING"))) {
        // Only a positive size makes a bounded Text; without one the column is handled as Memo.
        def.kind = size > 0 ? FieldKind::Text : FieldKind::Memo;
        def.size = size;
    } else if (upper.contains(QLatin1String("REAL")) || upper.contains(QLatin1String("FLOA")) ||
               upper.contains(QLatin1String("DOUB")) || upper.contains(QLatin1String("NUM")) ||
               upper.contains(QLatin1String("DEC")) || upper.contains(QLatin1String("CURRENCY")) ||
               upper.contains(QLatin1String("MONEY"))) {
        def.kind = FieldKind::Float;
    } else {
        def.kind = size > 0 ? FieldKind::Text : FieldKind::Memo;
        def.size = size;
    }
    return def;
}

QString ValueAsString(const QVariant& value) {
    if (!value.isValid())
        return QString();
    // The value types that PackedRecord stores are handled here; anything else goes through
    // QVariant::toString.
    switch (value.typeId()) {
        case QMetaType::LongLong:
            return QString::number(value.toLongLong());
        case QMetaType::Double:
            // Goes through FloatToStr so the decimal point follows the current locale.
            return FloatToStr(value.toDouble());
        case QMetaType::QByteArray:
            return QString::fromUtf8(value.toByteArray());
        default:
            return value.toString();
    }
}

// Halves to the even one. A value beyond the 64-bit range (from a crafted file: 1e300, infinity)
// gives the nearest end of the range; not a number gives 0.
qint64 RoundToInteger(double value) {
    if (std::isnan(value))
        return 0;
    const double rounded = std::nearbyint(value);
    // 2^63 itself does not fit in qint64, so the upper test uses >=, while -2^63 does fit, so the
    // lower test uses <.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (rounded >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (rounded < -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(rounded);
}

double ParseFloat(const QString& text, bool* ok) {
    const QString trimmed = text.trimmed();
    // When the current locale cannot read the text, it is tried again with the C locale's '.'
    // decimal point.
    double value = QLocale().toDouble(trimmed, ok);
    if (!*ok)
        value = QLocale::c().toDouble(trimmed, ok);
    return value;
}

}  // namespace

QString DisplayText(const FieldDef& def, const QVariant& value) {
    if (def.kind == FieldKind::Memo)
        return value.isValid() ? QStringLiteral("(MEMO)") : QStringLiteral("(memo)");
    return ValueAsString(value);
}

QString FloatToStr(double value) {
    // Uses 15 significant digits, with the exponent in upper case and the locale's decimal point;
    // 1e20 becomes "1E+20", and 0.5 becomes "0,5" under a comma locale.
    QString text = QString::number(value, 'g', 15);
    text.replace(QLatin1Char('e'), QLatin1Char('E'));
    text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return text;
}

// ---- Field ----

const FieldDef& Field::Def() const {
    // A Field holds only its table and column index, so every read goes through the table and sees
    // the edit buffer while editing.
    return m_table->Def(m_index);
}

QVariant Field::Value() const {
    return m_table->CurrentValue(m_index);
}

bool Field::IsNull() const {
    return !Value().isValid();
}

QString Field::AsString() const {
    return ValueAsString(Value());
}

QString Field::Text() const {
    return DisplayText(Def(), Value());
}

// A null gives 0 and a stored integer is returned as is. A float is rounded, and text is parsed or
// else raises EConvertError.
qint64 Field::AsInteger() const {
    const QVariant value = Value();
    if (!value.isValid())
        return 0;
    switch (value.typeId()) {
        case QMetaType::LongLong:
            return value.toLongLong();
        case QMetaType::Double:
            return RoundToInteger(value.toDouble());
        default: {
            bool ok = false;
            // " 42 " gives 42, while "4.2" throws.
            const qint64 number = ValueAsString(value).trimmed().toLongLong(&ok);
            if (!ok)
                throw EConvertError(
                    QStringLiteral("'%1' is not a valid integer value").arg(ValueAsString(value)));
            return number;
        }
    }
}

double Field::AsFloat() const {
    const QVariant value = Value();
    if (!value.isValid())
        return 0;
    // A stored integer widens to double; only text goes through the locale-aware parse.
    switch (value.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Double:
            return value.toDouble();
        default: {
            bool ok = false;
            const double number = ParseFloat(ValueAsString(value), &ok);
            if (!ok)
                throw EConvertError(QStringLiteral("'%1' is not a valid floating point value")
                                        .arg(ValueAsString(value)));
            return number;
        }
    }
}

// Converts the text according to the column's defined kind, not the type of the value currently
// stored.
void Field::SetText(const QString& text) {
    const FieldDef& def = Def();
    switch (def.kind) {
        case FieldKind::Text: {
            // A zero-length text, not null; a longer text than the column holds is cut.
            QString stored = def.size > 0 ? LeftChars(text, def.size) : text;
            if (stored.isNull())
                stored = QLatin1String("");
            m_table->SetValue(m_index, QVariant(stored));
            return;
        }
        case FieldKind::Memo:
            m_table->SetValue(m_index, QVariant(text.isNull() ? QString(QLatin1String("")) : text));
            return;
        case FieldKind::Integer: {
            // Empty text clears a numeric field to null instead of failing to parse.
            if (text.isEmpty())
                return m_table->SetValue(m_index, QVariant());
            bool ok = false;
            const qint64 number = text.trimmed().toLongLong(&ok);
            if (!ok)
                throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
            return m_table->SetValue(m_index, QVariant(number));
        }
        case FieldKind::Float: {
            if (text.isEmpty())
                return m_table->SetValue(m_index, QVariant());
            bool ok = false;
            const double number = ParseFloat(text, &ok);
            if (!ok)
                throw EConvertError(
                    QStringLiteral("'%1' is not a valid floating point value").arg(text));
            return m_table->SetValue(m_index, QVariant(number));
        }
    }
}

void Field::SetAsInteger(qint64 value) {
    switch (Def().kind) {
        case FieldKind::Integer:
            return m_table->SetValue(m_index, QVariant(value));
        case FieldKind::Float:
            // A Float column gets the integer as a double. Other kinds go through SetText, so a
            // Text column cuts the digits to its size.
            return m_table->SetValue(m_index, QVariant(double(value)));
        default:
            return SetText(QString::number(value));
    }
}

void Field::Clear() {
    // Stores null whatever the kind, unlike SetText(""), which stores '' in text and memo columns.
    m_table->SetValue(m_index, QVariant());
}

// ---- Table ----

Table::Table(QObject* owner) : QObject(owner) {}

void Table::SetConnection(Connection* connection) {
    // Drops the old connection's RolledBack link, so only a rollback on the current connection
    // rereads this table.
    if (m_connection)
        disconnect(m_connection, nullptr, this, nullptr);
    m_connection = connection;
    if (m_connection)
        connect(m_connection, &Connection::RolledBack, this, &Table::Reread);
}

Table::~Table() = default;

void Table::Fail(const QString& message) const {
    throw DatabaseError(message, objectName());
}

void Table::CheckActive() const {
    if (m_state == DataSetState::Inactive)
        Fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void Table::CheckEditing() const {
    CheckActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        Fail(QStringLiteral("Dataset not in edit or insert mode"));
}

bool Table::CanModify() const {
    // Writing needs a key to find rows by and an open, writable connection.
    return Active() && !m_key.isEmpty() && m_connection && m_connection->Connected() &&
           !m_connection->ReadOnly();
}

void Table::SetState(DataSetState state) {
    // StateChanged is emitted only on an actual change.
    if (m_state == state)
        return;
    m_state = state;
    emit StateChanged();
}

void Table::ReadFieldDefs() {
    Statement stmt(m_connection->Handle(),
                   QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)"));
    stmt.Bind(1, TableName);
    std::vector<FieldDef> defs;
    int keyColumns = 0;
    int keyIndex = -1;
    while (stmt.Step()) {
        defs.push_back(MakeFieldDef(stmt.Column(0).toString(), stmt.Column(1).toString(),
                                    stmt.Column(2).toLongLong() != 0));
        if (stmt.Column(3).toLongLong() > 0) {
            ++keyColumns;
            keyIndex = int(defs.size()) - 1;
        }
    }
    if (defs.empty())
        throw EEngineError(QStringLiteral("В базе данных нет таблицы '%1'").arg(TableName));
    // A record is found by its row id. An INTEGER PRIMARY KEY is that row id under a name of its
    // own, which the database assigns; otherwise one of the row id's three names that no column
    // takes for itself. With all three taken the records cannot be told apart: read only.
    m_key.clear();
    // Only a single key column declared exactly INTEGER (any case) is taken as the row id. Since
    // the database assigns that column, it is marked read-only. A compound key, or a type such as
    // "INT", goes to the row id names.
    if (keyColumns == 1 && defs[size_t(keyIndex)].declaredType.compare(QLatin1String("INTEGER"),
                                                                       Qt::CaseInsensitive) == 0) {
        defs[size_t(keyIndex)].readOnly = true;
        m_key = QuoteIdentifier(defs[size_t(keyIndex)].name);
    } else {
        // E.g. a table with its own column named rowid uses _rowid_.
        for (const char* name : {"rowid", "_rowid_", "oid"}) {
            const QString candidate = QString::fromLatin1(name);
            const bool taken = std::any_of(defs.begin(), defs.end(), [&](const FieldDef& def) {
                return def.name.compare(candidate, Qt::CaseInsensitive) == 0;
            });
            if (!taken) {
                m_key = candidate;
                break;
            }
        }
    }
    m_defs = std::move(defs);
}

QString Table::SelectList() const {
    // The key comes first and the columns follow in m_defs order. Without a key, a NULL
    // placeholder keeps that layout, so ReadRow can always read the values from column 1.
    QString list = m_key.isEmpty() ? QStringLiteral("NULL") : m_key;
    for (const FieldDef& def : m_defs)
        list += QStringLiteral(", ") + QuoteIdentifier(def.name);
    return list;
}

Table::Row Table::ReadRow(const Statement& stmt) const {
    Row row;
    // A NULL key reads as 0 here.
    row.key = stmt.Column(0).toLongLong();
    row.values = PackedRecord::FromColumns(stmt.Handle(), 1, int(m_defs.size()));
    return row;
}

std::vector<Table::Row> Table::ReadRows() {
    Statement stmt(m_connection->Handle(), QStringLiteral("SELECT ") + SelectList() +
                                               QStringLiteral(" FROM ") +
                                               QuoteIdentifier(TableName));
    std::vector<Row> rows;
    while (stmt.Step()) {
        rows.push_back(ReadRow(stmt));
        if (m_key.isEmpty())
            rows.back().key = qint64(rows.size());
    }
    return rows;
}

void Table::Open() {
    if (Active())
        return;
    if (!m_connection)
        Fail(QStringLiteral("Missing Connection or ConnectionString"));
    if (!m_connection->Connected())
        m_connection->Open();
    ReadFieldDefs();
    // Rows are read before AboutToReset, so a failed read emits no reset signals and the table
    // stays Inactive.
    std::vector<Row> rows = ReadRows();
    emit AboutToReset();
    m_rows = std::move(rows);
    m_current = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    m_modified = false;
    SetState(DataSetState::Browse);
    emit Reset();
    emit ActiveChanged();
    emit Scrolled();
}

void Table::Close() {
    if (!Active())
        return;
    // AboutToReset comes before the rows are dropped and Reset after, so views never see the rows
    // in between.
    emit AboutToReset();
    m_rows.clear();
    m_defs.clear();
    m_buffer.clear();
    m_written.clear();
    m_current = -1;
    m_bof = m_eof = true;
    m_modified = false;
    SetState(DataSetState::Inactive);
    emit Reset();
    emit ActiveChanged();
    emit Scrolled();
}

void Table::CheckBrowseMode() {
    // Every move and refresh goes through here. A modified edit is posted and an unmodified one is
    // cancelled. If Post throws, the move is not made.
    CheckActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    emit UpdateRecord();
    if (m_modified)
        Post();
    else
        Cancel();
}

void Table::First() {
    CheckBrowseMode();
    // First sets bof; eof is set only for an empty table.
    m_current = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    emit Scrolled();
}

void Table::Last() {
    CheckBrowseMode();
    m_current = int(m_rows.size()) - 1;
    m_eof = true;
    m_bof = m_rows.empty();
    emit Scrolled();
}

int Table::MoveBy(int distance) {
    CheckBrowseMode();
    // E.g. with 5 rows and row 3 current, MoveBy(10) clamps to row 4, sets eof and returns 1; a
    // further MoveBy(1) then returns 0 at once.
    if (distance == 0 || (distance > 0 && m_eof) || (distance < 0 && m_bof))
        return 0;
    const int old = m_current;
    m_bof = m_eof = false;
    if (m_rows.empty()) {
        // An empty table keeps both flags set and has no current row.
        m_bof = m_eof = true;
        m_current = -1;
        emit Scrolled();
        return 0;
    }
    long target = long(m_current) + distance;
    if (target >= long(m_rows.size())) {
        target = long(m_rows.size()) - 1;
        m_eof = true;
    }
    if (target < 0) {
        target = 0;
        m_bof = true;
    }
    m_current = int(target);
    emit Scrolled();
    return m_current - old;
}

void Table::MoveTo(int row) {
    // The edit ends first, also when the target is already current or the move cannot be made.
    const int before = RowCount();
    const int old = m_current;
    CheckBrowseMode();
    if (row == old || row < 0 || row >= before)
        return;
    // An unchanged new record in front of the target has disappeared.
    if (RowCount() < before && row > old)
        --row;
    if (row >= RowCount())
        row = RowCount() - 1;
    m_current = row;
    m_bof = m_eof = false;
    emit Scrolled();
}

void Table::Edit() {
    CheckActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    // On an empty table, Edit begins a new record instead.
    if (m_rows.empty()) {
        Insert();
        return;
    }
    if (!CanModify())
        Fail(QStringLiteral("Cannot modify a read-only dataset"));
    // The buffer is a full unpacked copy, and with m_written all false Post sends only the fields
    // that are then set.
    m_buffer = m_rows[size_t(m_current)].values.Unpack();
    m_written.assign(m_defs.size(), false);
    m_modified = false;
    SetState(DataSetState::Edit);
}

// row may be anything from 0 to RowCount(). The new row holds nulls and is flagged not stored
// until Post.
void Table::BeginNewRecord(int row) {
    if (!CanModify())
        Fail(QStringLiteral("Cannot modify a read-only dataset"));
    Row fresh;
    fresh.stored = false;
    fresh.values = PackedRecord::Nulls(int(m_defs.size()));
    // AboutToInsertRow and RowInserted bracket the vector change for views.
    emit AboutToInsertRow(row);
    m_rows.insert(m_rows.begin() + row, std::move(fresh));
    emit RowInserted(row);
    m_current = row;
    m_buffer.assign(m_defs.size(), QVariant());
    m_written.assign(m_defs.size(), false);
    m_modified = false;
    m_bof = m_eof = false;
    SetState(DataSetState::Insert);
    emit Scrolled();
}

void Table::Insert() {
    CheckBrowseMode();
    // The new record goes in front of the current one, or at 0 when there is none.
    BeginNewRecord(m_current < 0 ? 0 : m_current);
}

void Table::Append() {
    CheckBrowseMode();
    BeginNewRecord(RowCount());
}

void Table::Post() {
    CheckEditing();
    // UpdateRecord is emitted again so listeners can write pending values even when Post is called
    // directly.
    emit UpdateRecord();
    Row& row = m_rows[size_t(m_current)];
    std::vector<QVariant> params;
    QStringList columns;
    for (size_t i = 0; i < m_defs.size(); ++i) {
        // Unwritten columns take the database defaults on insert and stay unchanged on update.
        if (!m_written[i])
            continue;
        columns << QuoteIdentifier(m_defs[i].name);
        params.push_back(m_buffer[i]);
    }
    // The statement hands back what the file now holds for the record (defaults, the assigned
    // key) as part of the write itself, so a stored record is never reported as not stored.
    const QString table = QuoteIdentifier(TableName);
    QString sql;
    if (m_state == DataSetState::Insert) {
        if (columns.isEmpty()) {
            // An insert with nothing written uses the defaults. An edit with nothing written sends
            // no statement and just returns to Browse.
            sql = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" DEFAULT VALUES");
        } else {
            QStringList marks;
            // Placeholders ?1..?n are numbered in column order, matching params.
            for (size_t i = 1; i <= params.size(); ++i)
                marks << QStringLiteral("?") + QString::number(i);
            sql = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") +
                  columns.join(QLatin1String(", ")) + QStringLiteral(") VALUES (") +
                  marks.join(QLatin1String(", ")) + QLatin1Char(')');
        }
    } else if (!columns.isEmpty()) {
        QStringList sets;
        for (int i = 0; i < columns.size(); ++i)
            sets << columns[i] + QStringLiteral(" = ?") + QString::number(i + 1);
        // The key is bound last; e.g. with two set columns the clause is WHERE key = ?3.
        params.push_back(QVariant(row.key));
        sql = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") +
              sets.join(QLatin1String(", ")) + QStringLiteral(" WHERE ") + m_key +
              QStringLiteral(" = ?") + QString::number(params.size());
    }
    if (!sql.isEmpty()) {
        const StatementLease stmt =
            m_connection->Prepared(sql + QStringLiteral(" RETURNING ") + SelectList());
        for (size_t i = 0; i < params.size(); ++i)
            stmt->Bind(int(i) + 1, params[i]);
        std::vector<Row> stored;
        while (stmt->Step())  // to the end: the statement's own commit is part of it
            stored.push_back(ReadRow(*stmt));
        // No returned row means the UPDATE matched no row, because the record's key is no longer
        // in the table.
        if (stored.empty())
            throw EEngineError(
                QStringLiteral("Row cannot be located for updating. Some values may have been "
                               "changed since it was "
                               "last read"));
        // The row takes the stored key and values, so defaults, the assigned key and the stored
        // types appear at once.
        row.key = stored.front().key;
        row.values = std::move(stored.front().values);
    }
    row.stored = true;
    m_buffer.clear();
    m_written.clear();
    m_modified = false;
    m_bof = m_eof = false;
    SetState(DataSetState::Browse);
    emit RecordChanged(m_current);
}

void Table::RemoveCurrentRow() {
    const int row = m_current;
    emit AboutToRemoveRow(row);
    m_rows.erase(m_rows.begin() + row);
    emit RowRemoved(row);
    // The next row takes the removed row's place as current; if the last row went, the previous
    // one does; an empty table gives -1.
    m_current = row < RowCount() ? row : RowCount() - 1;
}

void Table::Cancel() {
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    const bool inserting = m_state == DataSetState::Insert;
    m_buffer.clear();
    m_written.clear();
    m_modified = false;
    // Cancelling an insert removes its unstored row; cancelling an edit only drops the buffer,
    // since the stored values were never changed.
    if (inserting)
        RemoveCurrentRow();
    m_bof = m_eof = m_rows.empty();
    SetState(DataSetState::Browse);
    if (inserting)
        emit Scrolled();
    else
        emit RecordChanged(m_current);
}

void Table::Delete() {
    CheckActive();
    // Deleting an unposted new row just cancels it, and nothing is sent to the file.
    if (m_state == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (RecordCount() == 0)
        Fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (!CanModify())
        Fail(QStringLiteral("Cannot modify a read-only dataset"));
    const qint64 key = m_rows[size_t(m_current)].key;
    // The row is removed locally only after the DELETE succeeds, so a thrown error leaves it in
    // place.
    m_connection->Execute(QStringLiteral("DELETE FROM ") + QuoteIdentifier(TableName) +
                              QStringLiteral(" WHERE ") + m_key + QStringLiteral(" = ?1"),
                          {QVariant(key)});
    m_buffer.clear();
    m_written.clear();
    m_modified = false;
    SetState(DataSetState::Browse);
    RemoveCurrentRow();
    m_bof = m_eof = m_rows.empty();
    emit Scrolled();
}

void Table::Refresh() {
    CheckBrowseMode();
    ReplaceRows(ReadRows());
}

void Table::Reread() noexcept {
    // Runs on the connection's RolledBack signal. Every failure is caught here and ends in Close.
    if (!Active())
        return;
    try {
        std::vector<Row> fresh = ReadRows();
        const bool editing = m_state == DataSetState::Edit;
        const bool inserting = m_state == DataSetState::Insert;
        size_t at = 0;
        if (inserting) {
            // A new record not yet posted stays where it is, with its pending values.
            at = std::min(size_t(m_current), fresh.size());
            fresh.insert(fresh.begin() + long(at), m_rows[size_t(m_current)]);
        } else if (editing) {
            // An edit in progress stays in progress while its record is in the file.
            const qint64 key = m_rows[size_t(m_current)].key;
            // If the edited record's key is gone from the file, the edit is dropped and the table
            // returns to Browse.
            if (std::none_of(fresh.begin(), fresh.end(),
                             [&](const Row& r) { return r.key == key; })) {
                m_buffer.clear();
                m_written.clear();
                m_modified = false;
                SetState(DataSetState::Browse);
            }
        }
        ReplaceRows(std::move(fresh));
        if (inserting) {
            // The unposted row stays current at its old position, whatever ReplaceRows chose.
            m_current = int(at);
            emit Scrolled();
        }
    } catch (...) {
        // What the file holds cannot be read: show nothing rather than records it may not hold.
        Close();
    }
}

void Table::ReplaceRows(std::vector<Row> fresh) {
    // The same record stays current; if it is gone, the following one, else the preceding one.
    auto indexOf = [&](qint64 key) {
        for (size_t i = 0; i < fresh.size(); ++i)
            if (fresh[i].key == key)
                return int(i);
        return -1;
    };
    int current = -1;
    if (m_current >= 0) {
        // Searches forward from the current row for the first key still present, then backward.
        // E.g. current key 5 in [3, 5, 7] with fresh [3, 7] finds key 7, so row 1 becomes current.
        for (int i = m_current; i < RowCount() && current < 0; ++i)
            current = indexOf(m_rows[size_t(i)].key);
        for (int i = m_current - 1; i >= 0 && current < 0; --i)
            current = indexOf(m_rows[size_t(i)].key);
    }
    if (current < 0 && !fresh.empty())
        current = 0;
    // With the same row count, views are told the data changed in place; with a different count,
    // they get a full reset.
    const bool sameRows = fresh.size() == m_rows.size();
    if (!sameRows)
        emit AboutToReset();
    m_rows = std::move(fresh);
    m_current = current;
    m_bof = m_eof = m_rows.empty();
    if (sameRows)
        emit DataChanged();
    else
        emit Reset();
    emit Scrolled();
}

int Table::RecordCount() const {
    CheckActive();
    // An unposted new row is not counted.
    return RowCount() - (m_state == DataSetState::Insert ? 1 : 0);
}

Field Table::FindField(const QString& name, bool* found) {
    // Names are compared without letter case. When no name matches, the Field has index -1 and
    // *found is false, so found must not be null.
    for (size_t i = 0; i < m_defs.size(); ++i) {
        if (m_defs[i].name.compare(name, Qt::CaseInsensitive) == 0) {
            *found = true;
            return Field(this, int(i));
        }
    }
    *found = false;
    return Field(this, -1);
}

Field Table::FieldByName(const QString& name) {
    bool found = false;
    Field field = FindField(name, &found);
    if (!found)
        Fail(QStringLiteral("Field '%1' not found").arg(name));
    return field;
}

Field Table::Fields(int index) {
    // An out-of-range index raises EListError, not DatabaseError.
    if (index < 0 || index >= FieldCount())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return Field(this, index);
}

QVariant Table::CurrentValue(int column) const {
    if (m_current < 0)
        return QVariant();
    // While editing, the buffer holds the current row's values; the buffer exists only for that
    // row.
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return m_buffer[size_t(column)];
    return m_rows[size_t(m_current)].values.At(column);
}

QVariant Table::ValueAt(int row, int column) const {
    if (row < 0 || row >= RowCount() || column < 0 || column >= FieldCount())
        return QVariant();
    // Every other row reads its stored values.
    if (row == m_current && (m_state == DataSetState::Edit || m_state == DataSetState::Insert))
        return m_buffer[size_t(column)];
    return m_rows[size_t(row)].values.At(column);
}

void Table::SetValue(int column, const QVariant& value) {
    CheckEditing();
    // column must be a valid index; it is not checked here.
    const FieldDef& def = m_defs[size_t(column)];
    // The row id key column is read-only, because the database assigns it.
    if (def.readOnly)
        Fail(QStringLiteral("Field '%1' cannot be modified").arg(def.name));
    m_buffer[size_t(column)] = value;
    m_written[size_t(column)] = true;
    m_modified = true;
    // Each set value marks the record modified and emits RecordChanged, so views update field by
    // field.
    emit RecordChanged(m_current);
}
