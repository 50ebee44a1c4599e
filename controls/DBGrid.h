#pragma once

#include <QFont>
#include <QLineEdit>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>

#include "DataSetModel.h"

class QKeyEvent;

// A data-aware grid: one row per record of a table, in the order of its record cursor, with a
// title row and a record indicator at the left. The grid's current row is always the cursor's
// current record: a click or a cursor key moves the cursor (which settles a pending edit), and
// every move of the cursor, by whoever, moves the grid.
//
// Editable (the default): typing or F2 opens a cell and starts an edit of the record; Enter
// writes the cell's text into the record without storing it; Escape first restores the cell's
// text, then cancels the edit; Insert inserts a record; Down on the last row appends one;
// Ctrl+Delete deletes after a confirmation. Read-only: none of these change anything.
class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);

    // nullptr shows nothing; the table may still be closed.
    void SetDataSource(DataSource* source);
    DataSource* GetDataSource() const;
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const;
    // Empty: one column per field of the table, titled with the field's name.
    void SetColumns(const QList<GridColumn>& columns);
    void SetTitleFont(const QFont& font);

    DataSetModel* Model() const { return m_model; }
    // Hands text typed into an open cell to its field (editing controls do so before a post).
    void UpdateData();
    // Whether a cell is open with text typed into it that its field does not hold yet.
    bool EditorModified() const;
    bool EditorOpen() const { return m_editor != nullptr; }
    // Closes an open cell; with keepText its typed text goes into the field first.
    void CloseCell(bool keepText);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyboardSearch(const QString& search) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class GridCellDelegate;

    Table* Cursor() const;
    bool CanAppend() const;
    bool NewRecordUnchanged() const;
    int PageRows() const;

    // Keys that move the cursor or change records; true when the key was the grid's.
    bool HandleRecordKey(QKeyEvent* event);
    void MoveUp();
    void MoveDown();
    void MoveColumn(bool forward);
    // Makes the record at that row current, as a click on it does.
    void MoveToRow(int row);
    void DeleteRecord();
    void EscapePressed();
    void EnterPressed();
    void OpenCell(EditTrigger trigger, QEvent* event);

    void EditorCreated(QLineEdit* editor, const QModelIndex& index);
    void FollowCursor();
    void SizeColumns();

    DataSetModel* m_model;
    QPointer<QLineEdit> m_editor;
    QPersistentModelIndex m_editorIndex;
    bool m_userMove = false;   // the view's own current-cell change comes from the user
    bool m_moving = false;     // the cursor is being moved for the user
    bool m_following = false;  // the view is being set to the cursor
    bool m_sizing = false;     // the columns are being sized by the grid, not the user
    bool m_userSized = false;  // the user has dragged a column separator
    bool m_scrolledSincePaint = false;
};
