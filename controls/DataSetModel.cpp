/*
 * Turns a table's rows into an item model for grids. Connect maps each table notification onto a
 * Qt model signal: row inserts and removals pass through one row at a time, and a table reset
 * becomes removal of all rows followed by their reinsertion. Only a change of resolved columns, of
 * column list or of data source resets the model whole. ResolveColumns matches columns from
 * m_columnList (or all fields) to field indices. Cell text, spoken text, alignment and editability
 * all go through FieldIndex, and edits from a view land on the current record only.
 */
#include "DataSetModel.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "Exceptions.h"

namespace {

// True in both states in which the record is being changed; with AutoEdit off these are the only
// states that allow cell editing.
bool IsEditing(const Table* table) {
    return table->State() == DataSetState::Edit || table->State() == DataSetState::Insert;
}

// The record indicator's pictures: an arrow for the current record, an I-beam while it is
// being edited, an asterisk while it is being inserted.
QPixmap IndicatorPicture(DataSetModel::Indicator indicator) {
    // Drawn on a transparent 10 by 12 pixmap in its own pixel coordinates; None leaves it blank.
    QPixmap picture(10, 12);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.2));
    painter.setBrush(Qt::black);
    switch (indicator) {
        case DataSetModel::Indicator::Current: {
            QPainterPath arrow;
            arrow.moveTo(2, 1.5);
            arrow.lineTo(8, 6);
            arrow.lineTo(2, 10.5);
            arrow.closeSubpath();
            painter.drawPath(arrow);
            break;
        }
        case DataSetModel::Indicator::Editing:
            painter.drawLine(QPointF(5, 1.5), QPointF(5, 10.5));
            painter.drawLine(QPointF(3, 1.5), QPointF(7, 1.5));
            painter.drawLine(QPointF(3, 10.5), QPointF(7, 10.5));
            break;
        case DataSetModel::Indicator::Inserting:
            painter.drawLine(QPointF(5, 2), QPointF(5, 10));
            painter.drawLine(QPointF(1.5, 4), QPointF(8.5, 8));
            painter.drawLine(QPointF(1.5, 8), QPointF(8.5, 4));
            break;
        case DataSetModel::Indicator::None:
            break;
    }
    return picture;
}

}  // namespace

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

Table* DataSetModel::DataSet() const {
    return m_table;
}

bool DataSetModel::Active() const {
    return m_table && m_table->Active();
}

void DataSetModel::SetDataSource(DataSource* source) {
    // The whole model is reset here. The old table's connections are dropped and the new one's
    // made, and a half-finished reset of the old table no longer counts, so m_rowsHidden is
    // cleared.
    beginResetModel();
    if (m_table)
        disconnect(m_table, nullptr, this, nullptr);
    m_source = source;
    m_table = source ? source->DataSet() : nullptr;
    if (m_table)
        Connect(m_table);
    m_rowsHidden = false;
    m_columns = ResolveColumns();
    endResetModel();
    // Emitted after endResetModel so listeners read the new columns and cursor.
    emit ColumnsChanged();
    emit CursorChanged();
}

void DataSetModel::Connect(Table* table) {
    // Each AboutTo signal opens a model change that its matching signal closes; Qt needs every
    // begin call paired with its end before the next one begins.
    connect(table, &Table::AboutToInsertRow, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(table, &Table::RowInserted, this, [this](int) { endInsertRows(); });
    connect(table, &Table::AboutToRemoveRow, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(table, &Table::RowRemoved, this, [this](int) { endRemoveRows(); });
    connect(table, &Table::AboutToReset, this, &DataSetModel::OnAboutToReset);
    connect(table, &Table::Reset, this, &DataSetModel::OnReset);
    connect(table, &Table::RecordChanged, this, &DataSetModel::OnRecordChanged);
    connect(table, &Table::DataChanged, this, &DataSetModel::OnDataChanged);
    connect(table, &Table::Scrolled, this, &DataSetModel::OnCursorChanged);
    connect(table, &Table::StateChanged, this, &DataSetModel::OnCursorChanged);
    connect(table, &Table::ActiveChanged, this, &DataSetModel::OnCursorChanged);
    connect(table, &Table::UpdateRecord, this, &DataSetModel::UpdateRecordRequested);
    connect(table, &QObject::destroyed, this, &DataSetModel::OnTableDestroyed);
}

void DataSetModel::SetColumns(const QList<GridColumn>& columns) {
    // Stored first because ResolveColumns reads it.
    m_columnList = columns;
    beginResetModel();
    m_columns = ResolveColumns();
    endResetModel();
    emit ColumnsChanged();
    emit CursorChanged();
}

void DataSetModel::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    // Every cell is reported changed, since editability in flags depends on the read-only switch.
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// Without a column list, a closed table gives no columns and an open one gives one per field in
// field order. With a list, every listed column stays even when the table is closed or lacks the
// field, with index -1, so its cells are empty. Names match regardless of case and the first match
// wins: column "Name" picks field "NAME".
std::vector<DataSetModel::ResolvedColumn> DataSetModel::ResolveColumns() const {
    std::vector<ResolvedColumn> columns;
    const bool open = Active();
    if (m_columnList.isEmpty()) {
        if (!open)
            return columns;
        for (int i = 0; i < m_table->FieldCount(); ++i)
            columns.push_back({m_table->Def(i).name, m_table->Def(i).name, i});
        return columns;
    }
    for (const GridColumn& column : m_columnList) {
        ResolvedColumn resolved{column.fieldName, column.title, -1, -1};
        if (open) {
            for (int i = 0; i < m_table->FieldCount(); ++i) {
                if (resolved.field < 0 &&
                    m_table->Def(i).name.compare(column.fieldName, Qt::CaseInsensitive) == 0)
                    resolved.field = i;
                if (resolved.spokenField < 0 && !column.spokenWith.isEmpty() &&
                    m_table->Def(i).name.compare(column.spokenWith, Qt::CaseInsensitive) == 0)
                    resolved.spokenField = i;
            }
        }
        columns.push_back(resolved);
    }
    return columns;
}

// The table replaces its rows: the old ones go now, the new ones come at Reset. Only when the
// columns change too does the model reset as a whole (which loses the views' column widths).
void DataSetModel::OnAboutToReset() {
    // Read before m_rowsHidden is set, since rowCount reports 0 from then on. The flag changes
    // between begin and end so views see the rows gone; with no rows only the flag is set.
    const int rows = rowCount();
    if (rows > 0)
        beginRemoveRows(QModelIndex(), 0, rows - 1);
    m_rowsHidden = true;
    if (rows > 0)
        endRemoveRows();
}

void DataSetModel::OnReset() {
    std::vector<ResolvedColumn> columns = ResolveColumns();
    // Columns count as the same when they are equal in number and each pair has the same field
    // index and title; a table reopened with the same fields keeps the views' column widths.
    const bool sameColumns = columns.size() == m_columns.size() &&
                             std::equal(columns.begin(), columns.end(), m_columns.begin(),
                                        [](const ResolvedColumn& a, const ResolvedColumn& b) {
                                            return a.field == b.field && a.title == b.title;
                                        });
    if (!sameColumns) {
        beginResetModel();
        m_rowsHidden = false;
        m_columns = std::move(columns);
        endResetModel();
        emit ColumnsChanged();
        return;
    }
    // Read from the table itself, because rowCount still returns 0 here. With 5 rows, rows 0 to 4
    // are announced as inserted.
    const int rows = m_table ? m_table->RowCount() : 0;
    if (rows > 0)
        beginInsertRows(QModelIndex(), 0, rows - 1);
    m_rowsHidden = false;
    if (rows > 0)
        endInsertRows();
}

void DataSetModel::OnTableDestroyed() {
    // m_table is cleared inside the reset so ResolveColumns sees no open table: listed columns
    // stay unresolved, and a grid without a list loses its columns.
    beginResetModel();
    m_table = nullptr;
    m_rowsHidden = false;
    m_columns = ResolveColumns();
    endResetModel();
    emit ColumnsChanged();
    emit CursorChanged();
}

void DataSetModel::OnRecordChanged(int row) {
    // Rows outside the model's range, such as any row while m_rowsHidden is set, are ignored.
    if (row < 0 || row >= rowCount())
        return;
    if (columnCount() > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void DataSetModel::OnDataChanged() {
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    // Also redraws the header's record indicator, which follows CursorChanged.
    OnCursorChanged();
}

void DataSetModel::OnCursorChanged() {
    // The row markers follow CursorChanged: the grid repaints its header then. A notification of
    // header data would throw away the header's cached size, which the view then measures again
    // over hundreds of rows at every move of a pass over a large table.
    emit CursorChanged();
}

int DataSetModel::FieldIndex(int column) const {
    if (column < 0 || column >= int(m_columns.size()) || !Active())
        return -1;
    // A field index resolved earlier is checked again against the table's current field count.
    const int field = m_columns[size_t(column)].field;
    return field < m_table->FieldCount() ? field : -1;
}

DataSetModel::Indicator DataSetModel::IndicatorAt(int row) const {
    // Only the table's current row carries an indicator; a current row of -1 gives none for every
    // row. Any state other than Edit or Insert shows the arrow.
    if (!Active() || row != m_table->CurrentRow() || row < 0)
        return Indicator::None;
    switch (m_table->State()) {
        case DataSetState::Edit:
            return Indicator::Editing;
        case DataSetState::Insert:
            return Indicator::Inserting;
        default:
            return Indicator::Current;
    }
}

QString DataSetModel::CellText(int row, int column) const {
    const int field = FieldIndex(column);
    if (field < 0)
        return QString();  // a column whose field is missing stays empty
    return DisplayText(m_table->Def(field), m_table->ValueAt(row, field));
}

QString DataSetModel::SpokenText(int row, int column) const {
    QString text = CellText(row, column);
    // The column must be in range, since it is indexed without a check; data ensures this through
    // checkIndex.
    const int spoken = m_columns[size_t(column)].spokenField;
    if (spoken < 0)
        return text;
    const QString more = DisplayText(m_table->Def(spoken), m_table->ValueAt(row, spoken));
    if (more.isEmpty())
        return text;
    // Read as two sentences: a pause after the first.
    static const QString stops = QStringLiteral(".!?:;");
    // A cell "Question 3" with spoken field "How old?" reads "Question 3. How old?". A cell ending
    // in one of .!?:; gets no extra stop, and an empty cell reads the spoken text alone.
    if (!text.isEmpty() && !stops.contains(text.back()))
        text += QLatin1Char('.');
    return text.isEmpty() ? more : text + QLatin1Char(' ') + more;
}

bool DataSetModel::CanEditColumn(int column) const {
    const int field = FieldIndex(column);
    // Editable only when neither the model nor the field is read-only and the table allows
    // changes. On top of that there must be no data source, or the source must start edits itself
    // through AutoEdit, or the table must already be in Edit or Insert.
    return !m_readOnly && field >= 0 && !m_table->Def(field).readOnly && m_table->CanModify() &&
           (!m_source || m_source->AutoEdit || IsEditing(m_table));
}

void DataSetModel::WriteText(int column, const QString& text) {
    const int field = FieldIndex(column);
    if (field < 0)
        return;
    m_table->Edit();
    m_table->Fields(field).SetText(text);
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
    // A flat list: child parents, a pending table reset and a closed table all give no rows.
    if (parent.isValid() || m_rowsHidden || !Active())
        return 0;
    return m_table->RowCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return CellText(index.row(), index.column());
        case Qt::AccessibleTextRole:
            return SpokenText(index.row(), index.column());

        case Qt::TextAlignmentRole: {
            const int field = FieldIndex(index.column());
            // Integer and float fields align right, everything else left, all vertically centred.
            const bool number = field >= 0 && (m_table->Def(field).kind == FieldKind::Integer ||
                                               m_table->Def(field).kind == FieldKind::Float);
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (number ? Qt::AlignRight : Qt::AlignLeft));
        }
        default:
            return QVariant();
    }
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    // Only the current record accepts edits from a view; other rows reject them without moving the
    // cursor.
    if (!CanEditColumn(index.column()) || index.row() != m_table->CurrentRow())
        return false;
    bool written = false;
    Guarded([&] {
        WriteText(index.column(), value.toString());
        // Set only after WriteText returns, so a write that throws inside Guarded does not report
        // true.
        written = true;
    });
    return written;
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= int(m_columns.size()))
            return QVariant();
        if (role == Qt::DisplayRole)
            return m_columns[size_t(section)].title;
        return QVariant();
    }
    if (section < 0 || section >= rowCount())
        return QVariant();
    // An empty text keeps the vertical header from showing row numbers; the indicator comes as
    // decoration instead.
    if (role == Qt::DisplayRole)
        return QString();
    if (role == Qt::AccessibleTextRole) {
        // What a screen reader says for the indicator cell.
        switch (IndicatorAt(section)) {
            case Indicator::Current:
                return QStringLiteral("Текущая запись");
            case Indicator::Editing:
                return QStringLiteral("Запись изменяется");
            case Indicator::Inserting:
                return QStringLiteral("Новая запись");
            case Indicator::None:
                break;
        }
        return QString();
    }
    if (role == Qt::DecorationRole) {
        const Indicator indicator = IndicatorAt(section);
        if (indicator != Indicator::None)
            return IndicatorPicture(indicator);
    }
    return QVariant();
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Editability depends on the column alone, not the row, so setData still checks that the row
    // is the current one.
    if (CanEditColumn(index.column()))
        flags |= Qt::ItemIsEditable;
    return flags;
}
