#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <vector>

#include "Exceptions.h"
#include "PackedRecord.h"

class Connection;
class Statement;
class Table;

enum class DataSetState { Inactive, Browse, Edit, Insert };

enum class FieldKind {
    Text,     // a text column with a declared length
    Memo,     // a long-text column: its Text is a placeholder, not its content
    Integer,  // a whole-number column
    Float,    // a floating-point or decimal column
};

struct FieldDef {
    QString name;
    QString declaredType;
    FieldKind kind = FieldKind::Text;
    int size = 0;           // characters, for Text; 0 means no limit
    bool readOnly = false;  // the key the database assigns
    bool notNull = false;
};

// A field of the current record of a table: reads and writes go to that record, or to the
// record being edited or inserted.
class Field {
public:
    Field(Table* table, int index) : m_table(table), m_index(index) {}

    const FieldDef& Def() const;
    QString FieldName() const { return Def().name; }
    int Index() const { return m_index; }

    bool IsNull() const;
    QVariant Value() const;
    QString Text() const;      // the display text: "" for null, a placeholder for long text
    QString AsString() const;  // the value as text, also the content of long text
    qint64 AsInteger() const;  // whole number, halves to the even one; 0 for null
    double AsFloat() const;    // 0 for null

    void SetText(const QString& text);  // "" stores a zero-length text, or null in a number
    void SetAsInteger(qint64 value);
    void Clear();  // stores null

private:
    Table* m_table;
    int m_index;
};

// The record cursor over one table of the database: the whole table is read when it opens
// (a static cursor); records are written back one at a time by Post, each identified by its row
// id, under a name that no column shadows.
// Every move first ends an edit in progress: a changed record is posted, an unchanged edit is
// dropped.
class Table : public QObject {
    Q_OBJECT
public:
    explicit Table(QObject* owner = nullptr);
    ~Table() override;

    void SetConnection(Connection* connection);
    Connection* GetConnection() const { return m_connection; }
    QString TableName;

    // Opening and closing.
    void Open();  // reads the whole table and makes the first record current
    void Close();
    bool Active() const { return m_state != DataSetState::Inactive; }
    DataSetState State() const { return m_state; }
    bool CanModify() const;

    // Moves.
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);  // returns the distance moved
    void MoveTo(int row);      // makes the record at that row current (a click in a grid)
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }

    // Editing.
    void Edit();
    void Insert();  // a new empty record in front of the current one
    void Append();  // a new empty record after the last one
    void Post();
    void Cancel();
    void Delete();
    void Refresh();
    bool Modified() const { return m_modified; }
    // Ends an edit in progress: posts a changed record, drops an unchanged edit.
    void CheckBrowseMode();

    // Records and fields.
    int RecordCount() const;  // the records in the table, without a new one not yet posted
    bool IsEmpty() const { return RecordCount() == 0; }
    int FieldCount() const { return int(m_defs.size()); }
    Field FieldByName(const QString& name);
    Field FindField(const QString& name, bool* found);
    Field Fields(int index);
    const FieldDef& Def(int index) const { return m_defs.at(size_t(index)); }

    // What a grid shows: every row, the one being inserted included.
    int RowCount() const { return int(m_rows.size()); }
    int CurrentRow() const { return m_current; }
    QVariant ValueAt(int row, int column) const;

signals:
    void ActiveChanged();         // opened or closed: fields and rows are new
    void Scrolled();              // another record became current
    void StateChanged();          // browse, edit, insert
    void RecordChanged(int row);  // a value of that row changed
    void DataChanged();           // values of every row re-read
    void AboutToInsertRow(int row);
    void RowInserted(int row);
    void AboutToRemoveRow(int row);
    void RowRemoved(int row);
    void AboutToReset();  // the set of rows is replaced
    void Reset();
    // Asks editing controls to hand their pending input to the fields before a post.
    void UpdateRecord();

private:
    friend class Field;
    struct Row {
        qint64 key = 0;
        bool stored = true;
        PackedRecord values;  // what the file holds; an edit's values are in m_buffer
    };

    void CheckActive() const;
    void CheckEditing() const;
    [[noreturn]] void Fail(const QString& message) const;
    QVariant CurrentValue(int column) const;
    void SetValue(int column, const QVariant& value);
    std::vector<Row> ReadRows();
    Row ReadRow(const Statement& stmt) const;  // the key, then every column
    QString SelectList() const;                // the key, then every column, as SQL
    void ReplaceRows(std::vector<Row> fresh);  // keeps the same record current where it can
    // After a rolled-back transaction: shows what the file holds, keeping an edit in progress.
    void Reread() noexcept;
    void ReadFieldDefs();
    void BeginNewRecord(int row);
    void SetState(DataSetState state);
    void RemoveCurrentRow();

    Connection* m_connection = nullptr;
    std::vector<FieldDef> m_defs;
    QString m_key;  // how SQL names a record's key; empty when no name reaches it
    std::vector<Row> m_rows;
    int m_current = -1;
    bool m_bof = true;
    bool m_eof = true;
    DataSetState m_state = DataSetState::Inactive;
    bool m_modified = false;
    std::vector<QVariant> m_buffer;  // the record being edited or inserted
    std::vector<bool> m_written;     // which of its fields were written since the state began
};

// The display text of a stored value of that field, as Field::Text reads it.
QString DisplayText(const FieldDef& def, const QVariant& value);

// The display text of a number, as a user reads it: general format, up to 15 digits, the
// user's decimal separator.
QString FloatToStr(double value);
