#include "DBLookupComboBox.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include "Accessibility.h"
#include "DataSource.h"
#include "Exceptions.h"
#include "Table.h"

DBLookupComboBox::DBLookupComboBox(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    InstallControlAccessibility();
    m_elapsed.start();
    m_clock = [this] { return m_elapsed.elapsed(); };

    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setObjectName(QStringLiteral("popup"));
    auto* layout = new QVBoxLayout(m_popup);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(m_popup);
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    m_popup->installEventFilter(this);
    connect(m_list, &QListWidget::currentRowChanged, this,
            [this](int row) { ListRowChanged(row); });
}

DBLookupComboBox::~DBLookupComboBox() = default;

void DBLookupComboBox::SetListSource(DataSource* source) {
    m_source = source;
    update();
}

Table* DBLookupComboBox::ListTable() const {
    Table* table = m_source ? m_source->DataSet() : nullptr;
    return table && table->Active() ? table : nullptr;
}

QStringList DBLookupComboBox::Values() const {
    QStringList values;
    Table* table = ListTable();
    if (!table)
        return values;
    bool found = false;
    const Field field = table->FindField(m_listField, &found);
    if (!found)
        return values;
    for (int row = 0; row < table->RowCount(); ++row) {
        const QVariant value = table->ValueAt(row, field.Index());
        values << (value.isValid() ? value.toString() : QString());
    }
    return values;
}

int DBLookupComboBox::ChosenRow(const QStringList& values) const {
    if (m_text.isEmpty())
        return -1;
    return int(values.indexOf(m_text));
}

void DBLookupComboBox::Settle() {
    // An edit pending in the table (from the group window, say) ends first, as a move ends it:
    // an unchanged new record goes away and a changed one is stored, so the rows read after
    // this are the rows of the file and a row number means the same record to list and cursor.
    if (Table* table = ListTable())
        table->CheckBrowseMode();
}

void DBLookupComboBox::Choose(int row, const QStringList& values) {
    if (row < 0 || row >= values.size())
        return;
    if (Table* table = ListTable())
        table->MoveTo(row);
    if (m_text != values.at(row)) {
        m_text = values.at(row);
        update();
        NotifyValueChanged(this, m_text);
        NotifyNameChanged(this);
        emit TextChanged(m_text);
    }
}

bool DBLookupComboBox::DroppedDown() const {
    return m_popup->isVisible();
}

void DBLookupComboBox::DropDown() {
    if (DroppedDown())
        return;
    Settle();
    const QStringList values = Values();
    // Opening shows the chosen row as the current record, else the first one.
    if (Table* table = ListTable()) {
        const int chosen = ChosenRow(values);
        if (chosen >= 0)
            table->MoveTo(chosen);
        else
            table->First();
    }
    m_popup->setFont(font());  // a window of its own: it does not inherit the font
    m_filling = true;
    m_list->clear();
    m_list->addItems(values);
    const int current = ListTable() ? ListTable()->CurrentRow() : -1;
    m_list->setCurrentRow(current);
    m_filling = false;

    // As many rows high as there are values, at most seven (seven empty rows for none).
    const int rows = values.isEmpty() ? kMaxListRows : qMin(int(values.size()), kMaxListRows);
    const int frame = 2 * m_list->frameWidth();
    m_popup->resize(width(), rows * (m_list->fontMetrics().height() + 2) + frame);
    m_list->doItemsLayout();
    if (!values.isEmpty()) {
        const int rowHeight = m_list->visualItemRect(m_list->item(0)).height();
        if (rowHeight > 0)
            m_popup->resize(width(), rows * rowHeight + frame);
    }
    // Below the control, or above it where it would not fit on the screen.
    QPoint at = mapToGlobal(QPoint(0, height()));
    const QScreen* screen = this->screen();
    if (screen && at.y() + m_popup->height() > screen->geometry().bottom())
        at = mapToGlobal(QPoint(0, -m_popup->height()));
    m_popup->move(at);
    m_popup->show();
    m_list->setFocus();
    if (current >= 0)
        m_list->scrollToItem(m_list->item(current));
    NotifyExpanded(this);
    NotifyFocusedRow(m_list, current);
}

void DBLookupComboBox::CloseUp(bool accept) {
    if (!DroppedDown())
        return;
    const int row = m_list->currentRow();
    QStringList shown;
    for (int i = 0; i < m_list->count(); ++i)
        shown << m_list->item(i)->text();
    m_popup->hide();
    NotifyExpanded(this);
    // The row chosen is the row the user saw and picked.
    if (accept && row >= 0)
        Choose(row, shown);
    setFocus();
}

void DBLookupComboBox::ListRowChanged(int row) {
    // Scrolling the open list moves the cursor with it.
    if (m_filling || row < 0 || !DroppedDown())
        return;
    Guarded([&] {
        if (Table* table = ListTable())
            table->MoveTo(row);
    });
}

void DBLookupComboBox::Search(const QString& typed) {
    const qint64 now = m_clock();
    if (now - m_lastKey > kSearchPauseMs)
        m_search.clear();
    m_lastKey = now;
    if (m_search.size() + typed.size() > kMaxSearchLength)
        return;
    const QString wanted = m_search + typed;
    Settle();
    const QStringList values = Values();
    for (int row = 0; row < values.size(); ++row) {
        if (values.at(row).startsWith(wanted, Qt::CaseInsensitive)) {
            m_search = wanted;
            Choose(row, values);
            return;
        }
    }
}

void DBLookupComboBox::keyPressEvent(QKeyEvent* event) {
    // A key that reaches the control while its list is open was meant before the list opened and
    // is delivered late (see eventFilter): it is the open list's.
    if (DroppedDown()) {
        QKeyEvent late(event->type(), event->key(), event->modifiers(), event->text(),
                       event->isAutoRepeat(), event->count());
        QCoreApplication::sendEvent(m_list, &late);
        return;
    }
    Guarded([&] {
        const bool alt = event->modifiers() & Qt::AltModifier;
        switch (event->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down: {
                if (alt) {
                    DropDown();
                    return;
                }
                Settle();
                const QStringList values = Values();
                if (values.isEmpty())
                    return;
                const int chosen = ChosenRow(values);
                int row = chosen < 0 ? 0 : chosen + (event->key() == Qt::Key_Down ? 1 : -1);
                Choose(qBound(0, row, int(values.size()) - 1), values);
                return;
            }
            case Qt::Key_F4:
                DropDown();
                return;
            case Qt::Key_Backspace:
            case Qt::Key_Escape:
                m_search.clear();
                return;
            default:
                break;
        }
        const QString typed = event->text();
        if (!typed.isEmpty() && typed.at(0).isPrint() &&
            !(event->modifiers() & Qt::ControlModifier)) {
            Search(typed);
            return;
        }
        QWidget::keyPressEvent(event);
    });
}

void DBLookupComboBox::inputMethodEvent(QInputMethodEvent* event) {
    // Text composed by an input method (the desktop's, or a compose sequence) comes as committed
    // text, not as key presses: each character searches as a typed key does.
    Guarded([&] {
        for (const QChar ch : event->commitString())
            if (ch.isPrint())
                Search(QString(ch));
    });
    event->accept();
}

void DBLookupComboBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    setFocus();
    Guarded([&] { DroppedDown() ? CloseUp(false) : DropDown(); });
}

bool DBLookupComboBox::eventFilter(QObject* watched, QEvent* event) {
    // Keys can reach the list after it has closed: while a screen reader listens, Qt's
    // accessibility bridge holds every key until the reader has seen it, then delivers it to the
    // widget that had the focus when the key came, the open list. Escape and the letters typed
    // right after it then all went to the closed list, which moved its row (and the reader said
    // the group) but chose nothing. Those keys are the closed control's.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        (watched == m_list || watched == m_popup) && !DroppedDown()) {
        if (event->type() == QEvent::KeyPress)
            keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool alt = key->modifiers() & Qt::AltModifier;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
            ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && alt) ||
            key->key() == Qt::Key_F4) {
            const bool accept = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            Guarded([&] { CloseUp(accept || alt); });
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Guarded([&] { CloseUp(false); });
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease && watched == m_list->viewport()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (QListWidgetItem* item = m_list->itemAt(mouse->position().toPoint())) {
            m_list->setCurrentItem(item);
            Guarded([&] { CloseUp(true); });
            return true;
        }
    } else if (event->type() == QEvent::Hide && watched == m_popup) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

QSize DBLookupComboBox::sizeHint() const {
    return QSize(122, 31);
}

void DBLookupComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = false;
    option.frame = true;
    option.currentText = m_text;
    if (DroppedDown())
        option.state |= QStyle::State_On;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
