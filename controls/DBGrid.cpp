#include "DBGrid.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyledItemDelegate>

#include <vector>

#include "ConfirmDelete.h"
#include "Exceptions.h"

namespace {

bool IsEditing(const Table* table) {
    return table->State() == DataSetState::Edit || table->State() == DataSetState::Insert;
}

// The initial width of a column, in characters of the cell font: the field's display width,
// kept within reason, or the title when that is wider.
int DisplayChars(const FieldDef& def) {
    switch (def.kind) {
        case FieldKind::Integer:
        case FieldKind::Float:
            return 5;  // keys and scores are short
        case FieldKind::Memo:
            return 10;
        case FieldKind::Text:
            // The group window shows a key and a name in 250 pixels.
            return qBound(4, def.size, 12);
    }
    return 10;
}

}  // namespace

// The cell editor: a line edit that writes into its field only what the user typed, and leaves
// Enter, Escape and the cursor keys to the grid.
class GridCellDelegate : public QStyledItemDelegate {
public:
    explicit GridCellDelegate(DBGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        const int field = m_grid->m_model->FieldIndex(index.column());
        if (field >= 0) {
            const FieldDef& def = m_grid->m_model->DataSet()->Def(field);
            if (def.kind == FieldKind::Text && def.size > 0)
                editor->setMaxLength(def.size);
        }
        m_grid->EditorCreated(editor, index);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* line = static_cast<QLineEdit*>(editor);
        if (line->isModified())
            return;  // typed text stays until it is written or restored
        line->setText(index.data(Qt::EditRole).toString());
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        auto* line = static_cast<QLineEdit*>(editor);
        if (!line->isModified())
            return;
        if (model->setData(index, line->text()))
            line->setModified(false);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool ctrl = key->modifiers() & Qt::ControlModifier;
            switch (key->key()) {
                case Qt::Key_Enter:
                case Qt::Key_Return:
                    m_grid->EnterPressed();
                    return true;
                case Qt::Key_Escape:
                    m_grid->EscapePressed();
                    return true;
                case Qt::Key_Up:
                case Qt::Key_Down:
                case Qt::Key_PageUp:
                case Qt::Key_PageDown:
                case Qt::Key_Tab:
                case Qt::Key_Backtab:
                    m_grid->HandleRecordKey(key);
                    return true;
                case Qt::Key_Home:
                case Qt::Key_End:
                case Qt::Key_Delete:
                    if (ctrl) {
                        m_grid->HandleRecordKey(key);
                        return true;
                    }
                    break;
                default:
                    break;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    DBGrid* m_grid;
};

DBGrid::DBGrid(QWidget* parent) : QTableView(parent), m_model(new DataSetModel(this)) {
    setModel(m_model);
    setItemDelegate(new GridCellDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::DoubleClicked);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionsClickable(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // A press on a row's indicator cell makes that record current.
    verticalHeader()->viewport()->installEventFilter(this);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        if (!m_sizing)
            m_userSized = true;
    });

    connect(m_model, &DataSetModel::CursorChanged, this, &DBGrid::FollowCursor);
    connect(m_model, &DataSetModel::ColumnsChanged, this, [this] {
        m_userSized = false;
        SizeColumns();
    });
    connect(m_model, &DataSetModel::UpdateRecordRequested, this, [this] {
        UpdateData();
        CloseCell(false);
    });
}

void DBGrid::SetDataSource(DataSource* source) {
    CloseCell(false);
    m_model->SetDataSource(source);
}

DataSource* DBGrid::GetDataSource() const {
    return m_model->GetDataSource();
}

void DBGrid::SetReadOnly(bool readOnly) {
    CloseCell(false);
    m_model->SetReadOnly(readOnly);
}

bool DBGrid::ReadOnly() const {
    return m_model->ReadOnly();
}

void DBGrid::SetColumns(const QList<GridColumn>& columns) {
    CloseCell(false);
    m_model->SetColumns(columns);
}

void DBGrid::SetTitleFont(const QFont& font) {
    horizontalHeader()->setFont(font);
    SizeColumns();
}

Table* DBGrid::Cursor() const {
    return m_model->Active() ? m_model->DataSet() : nullptr;
}

bool DBGrid::CanAppend() const {
    Table* table = Cursor();
    DataSource* source = m_model->GetDataSource();
    return table && !m_model->ReadOnly() && table->CanModify() && (!source || source->AutoEdit);
}

// A new record that nothing has been written into, in the record or in an open cell.
bool DBGrid::NewRecordUnchanged() const {
    Table* table = Cursor();
    return table && table->State() == DataSetState::Insert && !table->Modified() &&
           !EditorModified();
}

int DBGrid::PageRows() const {
    return qMax(1, viewport()->height() / qMax(1, verticalHeader()->defaultSectionSize()));
}

bool DBGrid::EditorModified() const {
    return m_editor && m_editor->isModified();
}

void DBGrid::UpdateData() {
    if (EditorModified())
        commitData(m_editor);
}

// ---- the cursor follows the user ----

bool DBGrid::HandleRecordKey(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    std::function<void()> action;
    switch (event->key()) {
        case Qt::Key_Up:
            action = [this] { MoveUp(); };
            break;
        case Qt::Key_Down:
            action = [this] { MoveDown(); };
            break;
        case Qt::Key_PageUp:
            action = [this] { Cursor()->MoveBy(-PageRows()); };
            break;
        case Qt::Key_PageDown:
            action = [this] { Cursor()->MoveBy(PageRows()); };
            break;
        case Qt::Key_Home:
            if (!ctrl)
                return false;  // the first column
            action = [this] { Cursor()->First(); };
            break;
        case Qt::Key_End:
            if (!ctrl)
                return false;  // the last column
            action = [this] { Cursor()->Last(); };
            break;
        case Qt::Key_Tab:
            action = [this, shift] { MoveColumn(!shift); };
            break;
        case Qt::Key_Backtab:
            action = [this] { MoveColumn(false); };
            break;
        case Qt::Key_Insert:
            if (ctrl || shift)
                return false;
            action = [this] {
                if (CanAppend())
                    Cursor()->Insert();
            };
            break;
        case Qt::Key_Delete:
            if (!ctrl)
                return false;
            action = [this] { DeleteRecord(); };
            break;
        default:
            return false;
    }
    event->accept();
    if (!Cursor())
        return true;  // a closed table: nothing moves
    Guarded(action);
    FollowCursor();
    return true;
}

void DBGrid::MoveUp() {
    Table* table = Cursor();
    // An unchanged new record at the end goes away and the row above it is current again.
    if (NewRecordUnchanged() && table->CurrentRow() == table->RowCount() - 1) {
        table->Cancel();
        return;
    }
    table->MoveBy(-1);
}

void DBGrid::MoveDown() {
    Table* table = Cursor();
    if (NewRecordUnchanged()) {
        // The one new empty record at the end stays; one in between is dropped.
        if (table->CurrentRow() != table->RowCount() - 1)
            table->Cancel();
        return;
    }
    table->MoveBy(1);
    // Past the last row (the move stored or dropped the edit first): a new empty record.
    if (table->Eof() && CanAppend())
        table->Append();
}

void DBGrid::MoveColumn(bool forward) {
    const int columns = m_model->columnCount();
    if (columns == 0)
        return;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    int next = column + (forward ? 1 : -1);
    if (next >= columns) {
        MoveDown();
        next = 0;
    } else if (next < 0) {
        MoveUp();
        next = columns - 1;
    }
    Table* table = Cursor();
    const QModelIndex index = m_model->index(table->CurrentRow(), next);
    if (!index.isValid())
        return;
    m_following = true;  // the row is the cursor's already
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_following = false;
}

void DBGrid::DeleteRecord() {
    Table* table = Cursor();
    if (m_model->ReadOnly() || !table->CanModify() || table->RowCount() == 0)
        return;
    if (ConfirmDelete())
        table->Delete();
}

void DBGrid::EscapePressed() {
    if (m_editor) {
        // Typed text not yet written: the cell shows the field again. Otherwise the edit goes.
        const bool typed = EditorModified();
        CloseCell(false);
        if (typed)
            return;
    }
    Table* table = Cursor();
    if (!table || m_model->ReadOnly())
        return;
    Guarded([&] { table->Cancel(); });
}

void DBGrid::EnterPressed() {
    if (m_editor) {
        CloseCell(true);  // the text goes into the record, which is not stored yet
        return;
    }
    OpenCell(EditKeyPressed, nullptr);
}

void DBGrid::OpenCell(EditTrigger trigger, QEvent* event) {
    Table* table = Cursor();
    if (!table || m_editor)
        return;
    if (table->RowCount() == 0) {
        if (!CanAppend())
            return;
        Guarded([&] { table->Edit(); });  // on an empty table: a new record
        FollowCursor();
    }
    QModelIndex index = currentIndex();
    if (!index.isValid())
        index = m_model->index(table->CurrentRow(), 0);
    if (index.isValid())
        edit(index, trigger, event);
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
    // Tab moves between the columns; Ctrl+Tab and Ctrl+Shift+Tab leave the grid.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        const bool back =
            event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        QAbstractScrollArea::focusNextPrevChild(!back);  // past the view's own use of Tab
        return;
    }
    if (HandleRecordKey(event))
        return;
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    switch (event->key()) {
        case Qt::Key_F2:
            OpenCell(EditKeyPressed, event);
            return;
        case Qt::Key_Enter:
        case Qt::Key_Return:
            EnterPressed();
            return;
        case Qt::Key_Escape:
            EscapePressed();
            return;
        default:
            break;
    }
    const QString text = event->text();
    if (!command && !text.isEmpty() && text.at(0).isPrint()) {
        // Typing opens the cell; on an empty table it starts a new record first.
        Table* table = Cursor();
        if (table && table->RowCount() == 0 && CanAppend()) {
            Guarded([&] { table->Edit(); });
            FollowCursor();
        }
    }
    m_userMove = true;
    QTableView::keyPressEvent(event);
    m_userMove = false;
}

void DBGrid::mousePressEvent(QMouseEvent* event) {
    m_userMove = true;
    QTableView::mousePressEvent(event);
    m_userMove = false;
}

void DBGrid::mouseMoveEvent(QMouseEvent* event) {
    m_userMove = true;
    QTableView::mouseMoveEvent(event);
    m_userMove = false;
}

void DBGrid::mouseReleaseEvent(QMouseEvent* event) {
    m_userMove = true;
    QTableView::mouseReleaseEvent(event);
    m_userMove = false;
}

bool DBGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == verticalHeader()->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const int row = verticalHeader()->logicalIndexAt(mouse->position().toPoint());
            if (focusPolicy() & Qt::ClickFocus)
                setFocus(Qt::MouseFocusReason);
            if (row >= 0)
                MoveToRow(row);
        }
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

void DBGrid::MoveToRow(int row) {
    Table* table = Cursor();
    if (!table || row == table->CurrentRow())
        return;
    m_moving = true;
    Guarded([&] { table->MoveTo(row); });
    m_moving = false;
    FollowCursor();
}

// The user made another row current (a click, a drag): the cursor moves there, which settles a
// pending edit; if it cannot move, the grid goes back to the cursor's record.
void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The table view tells a screen reader that its current cell has the focus even when the
    // focus is elsewhere (a button moved the cursor): only the focused grid says so.
    if (hasFocus())
        QTableView::currentChanged(current, previous);
    else
        QAbstractItemView::currentChanged(current, previous);
    if (!m_userMove || m_moving || m_following || !current.isValid())
        return;
    MoveToRow(current.row());
}

// Opening a cell starts an edit of the record (the cursor may refuse it).
bool DBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool opening = index.isValid() && !m_editor && state() != EditingState &&
                         (trigger == AllEditTriggers || (editTriggers() & trigger)) &&
                         (m_model->flags(index) & Qt::ItemIsEditable);
    if (opening) {
        Table* table = Cursor();
        if (!table || index.row() != table->CurrentRow())
            return false;
        bool started = false;
        Guarded([&] {
            table->Edit();
            started = true;
        });
        if (!started)
            return false;
    }
    return QTableView::edit(index, trigger, event);
}

void DBGrid::keyboardSearch(const QString&) {
    // Typing never moves the cursor.
}

// ---- the grid follows the cursor ----

void DBGrid::paintEvent(QPaintEvent* event) {
    m_scrolledSincePaint = false;
    QTableView::paintEvent(event);
}

// Following the cursor scrolls the view a row at a time. The first scroll after a paint moves the
// pixels already drawn, so that only the uncovered row is drawn again; a further scroll before the
// next paint (a pass over many records moves the cursor thousands of times between two paints)
// would move the whole picture again for nothing, so it only asks for the view to be drawn anew.
void DBGrid::scrollContentsBy(int dx, int dy) {
    QWidget* view = viewport();
    if (!m_scrolledSincePaint || !view->children().isEmpty() || !view->updatesEnabled()) {
        m_scrolledSincePaint = true;
        QTableView::scrollContentsBy(dx, dy);
        return;
    }
    view->setUpdatesEnabled(false);  // the view's offsets move, its pixels do not
    QTableView::scrollContentsBy(dx, dy);
    view->setUpdatesEnabled(true);  // and asks for the whole view to be drawn
}

void DBGrid::EditorCreated(QLineEdit* editor, const QModelIndex& index) {
    m_editor = editor;
    m_editorIndex = index;
    connect(editor, &QObject::destroyed, this, [this] {
        if (!m_editor)
            m_editorIndex = QPersistentModelIndex();
    });
}

void DBGrid::CloseCell(bool keepText) {
    if (!m_editor)
        return;
    if (keepText)
        UpdateData();
    QLineEdit* editor = m_editor;
    m_editor = nullptr;
    m_editorIndex = QPersistentModelIndex();
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void DBGrid::FollowCursor() {
    Table* table = Cursor();
    // A cell stays open only on the record being edited.
    if (m_editor && (!table || !IsEditing(table) || m_editorIndex.row() != table->CurrentRow()))
        CloseCell(false);
    const int row = table ? table->CurrentRow() : -1;
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    if (column >= m_model->columnCount())
        column = 0;
    const QModelIndex index = m_model->index(row, column);
    if (index != currentIndex()) {
        m_following = true;
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_following = false;
    }
    if (index.isValid())
        scrollTo(index);
    verticalHeader()->viewport()->update();
}

namespace {
// Shares out `room` pixels among the columns in proportion to their amounts.
void Spread(int room, const std::vector<int>& amounts, std::vector<int>& widths) {
    qint64 sum = 0;
    for (const int amount : amounts)
        sum += amount;
    if (room <= 0 || sum <= 0)
        return;
    int given = 0;
    int last = -1;
    for (size_t column = 0; column < amounts.size(); ++column) {
        if (amounts[column] <= 0)
            continue;
        const int extra = int(qint64(room) * amounts[column] / sum);
        widths[column] += extra;
        given += extra;
        last = int(column);
    }
    widths[size_t(last)] += room - given;
}
}  // namespace

// Each column starts at the width of its field's display width or its title, whichever is
// wider. Room left over in the grid goes first to the text columns whose values are wider than
// that, as far as they need (so that every heading can be read), then to the text columns in
// proportion to the lengths their fields may hold.
void DBGrid::SizeColumns() {
    const QFontMetrics cells(font());
    const QFontMetrics titles(horizontalHeader()->font());
    verticalHeader()->setDefaultSectionSize(cells.height() + 6);
    verticalHeader()->setFixedWidth(16);
    const int columns = m_model->columnCount();
    const int rows = qMin(m_model->rowCount(), 1000);
    std::vector<int> widths(size_t(columns), 0);
    std::vector<int> wants(size_t(columns), 0);
    std::vector<int> weights(size_t(columns), 0);
    int total = 0;
    for (int column = 0; column < columns; ++column) {
        const int field = m_model->FieldIndex(column);
        const int chars = field >= 0 ? DisplayChars(m_model->DataSet()->Def(field)) : 10;
        const QString title = m_model->headerData(column, Qt::Horizontal).toString();
        const int width =
            qMax(chars * cells.averageCharWidth(), titles.horizontalAdvance(title)) + 12;
        widths[size_t(column)] = width;
        total += width;
        if (field < 0)
            continue;
        const FieldDef& def = m_model->DataSet()->Def(field);
        if (def.kind != FieldKind::Text && def.kind != FieldKind::Memo)
            continue;
        weights[size_t(column)] = def.kind == FieldKind::Memo ? 255 : qMax(1, def.size);
        int widest = 0;
        for (int row = 0; row < rows; ++row)
            widest = qMax(widest, cells.horizontalAdvance(m_model->CellText(row, column)));
        wants[size_t(column)] = qMax(0, widest + 12 - width);
    }
    // The room beside the columns: the grid less its frame, the indicator column and a
    // vertical scroll bar, whether or not one is showing now.
    int room = width() - 2 * frameWidth() - verticalHeader()->width() -
               style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) - total;
    int wanted = 0;
    for (const int want : wants)
        wanted += want;
    if (wanted >= room) {
        Spread(room, wants, widths);
    } else {
        for (int column = 0; column < columns; ++column)
            widths[size_t(column)] += wants[size_t(column)];
        Spread(room - wanted, weights, widths);
    }
    m_sizing = true;
    for (int column = 0; column < columns; ++column)
        setColumnWidth(column, widths[size_t(column)]);
    m_sizing = false;
}

void DBGrid::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange && !m_userSized)
        SizeColumns();
}

void DBGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Until the user drags a separator, the columns follow the grid's width.
    if (!m_userSized)
        SizeColumns();
}
