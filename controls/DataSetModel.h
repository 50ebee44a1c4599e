#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>

#include <vector>

#include "DataSource.h"
#include "Table.h"

// A column of a data-aware grid: the table column it shows and its title. A screen reader reads
// a cell as its text followed by the text of the field named by spokenWith, if any (a heading
// with the question it heads, say).
struct GridColumn {
    QString fieldName;
    QString title;
    QString spokenWith = QString();
};

// The rows of a table, one per record in the order of its record cursor (the record being
// inserted included), as an item model. It follows every notification of the table with the
// matching fine-grained model signal, so that views keep their column widths; the vertical
// header carries the record indicator (current, being edited, being inserted).
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Indicator { None, Current, Editing, Inserting };

    explicit DataSetModel(QObject* parent = nullptr);

    // nullptr shows nothing; the table may still be closed.
    void SetDataSource(DataSource* source);
    DataSource* GetDataSource() const { return m_source; }
    Table* DataSet() const;
    bool Active() const;

    // Empty: one column for every field of the table, titled with the field's name.
    void SetColumns(const QList<GridColumn>& columns);
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const { return m_readOnly; }

    // The field behind a grid column, -1 when the table has no such field.
    int FieldIndex(int column) const;
    Indicator IndicatorAt(int row) const;
    // The text a cell of the current record shows, as the field's display text.
    QString CellText(int row, int column) const;
    // Writes the text into the field of the current record, starting an edit when needed.
    void WriteText(int column, const QString& text);
    // Whether a cell can be opened for editing at all.
    bool CanEditColumn(int column) const;
    // What a screen reader reads of a cell: its text, and the text of its spokenWith field.
    QString SpokenText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The current record, the table's state or its whole content changed.
    void CursorChanged();
    // The set of columns is new (the table opened or closed, or another column list).
    void ColumnsChanged();
    // The table asks editing controls for their pending input.
    void UpdateRecordRequested();

private:
    struct ResolvedColumn {
        QString fieldName;
        QString title;
        int field = -1;
        int spokenField = -1;
    };

    std::vector<ResolvedColumn> ResolveColumns() const;
    void ApplyColumns(std::vector<ResolvedColumn> columns);
    void Connect(Table* table);

    void OnAboutToReset();
    void OnReset();
    void OnTableDestroyed();
    void OnRecordChanged(int row);
    void OnDataChanged();
    void OnCursorChanged();

    QPointer<DataSource> m_source;
    QPointer<Table> m_table;
    QList<GridColumn> m_columnList;
    std::vector<ResolvedColumn> m_columns;
    bool m_readOnly = false;
    bool m_rowsHidden = false;  // between AboutToReset and Reset: the old rows are gone
};
