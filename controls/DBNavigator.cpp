/*
 * Shows a bar of tool buttons, one per Button value, that move a table's cursor and start, store,
 * cancel or refresh its edits. The constructor gives each button a painted icon, a hint, an
 * accessible name and a click handler; Click passes the button's action to the table, and
 * UpdateButtons enables each button from the table's state. SetDataSource connects UpdateButtons
 * to the table's signals, so the enabled set follows every change of the table, not only the bar's
 * own clicks. Neither the bar nor its buttons take focus, and the buttons are laid out again on
 * each resize.
 */
#include "DBNavigator.h"

#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ConfirmDelete.h"
#include "Exceptions.h"
#include "FormLook.h"

namespace {

// Side of the square picture in pixels; the constructor also makes it each button's icon size, so
// the picture is shown at its drawn size.
constexpr int kPicture = 16;

// The picture of a button, drawn in one colour on a 16 x 16 square.
QPixmap DrawPicture(DBNavigator::Button button, const QColor& colour) {
    QPixmap picture(kPicture, kPicture);
    // A transparent ground leaves only the strokes, so the button's own face shows around them.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.0));
    // Pen and brush share the colour, so rectangles and triangles come out filled, with a thin
    // antialiased outline.
    painter.setBrush(colour);
    auto triangle = [&](QPointF a, QPointF b, QPointF c) {
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closeSubpath();
        painter.drawPath(path);
    };
    // Wider pen with round ends, used for the tick of Post and the cross of Cancel.
    QPen thick(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (button) {
        case DBNavigator::First:
            // First is a bar at the left with a triangle pointing left; Last mirrors it with the
            // bar at the right.
            painter.drawRect(QRectF(3, 3.5, 2, 9));
            triangle({12, 3.5}, {12, 12.5}, {6, 8});
            break;
        case DBNavigator::Prior:
            triangle({10.5, 3.5}, {10.5, 12.5}, {4.5, 8});
            break;
        case DBNavigator::Next:
            triangle({5.5, 3.5}, {5.5, 12.5}, {11.5, 8});
            break;
        case DBNavigator::Last:
            triangle({4, 3.5}, {4, 12.5}, {10, 8});
            painter.drawRect(QRectF(11, 3.5, 2, 9));
            break;
        case DBNavigator::Insert:
            painter.drawRect(QRectF(7, 3, 2, 10));
            painter.drawRect(QRectF(3, 7, 10, 2));
            break;
        case DBNavigator::Delete:
            painter.drawRect(QRectF(3, 7, 10, 2));
            break;
        case DBNavigator::Edit:
            triangle({3.5, 11}, {12.5, 11}, {8, 5});
            break;
        case DBNavigator::Post:
            painter.setPen(thick);
            // No brush, so the open tick is not filled in as a closed shape.
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(QPolygonF({{3.5, 8.5}, {6.5, 11.5}, {12.5, 4.5}}));
            break;
        case DBNavigator::Cancel:
            painter.setPen(thick);
            painter.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
            painter.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
            break;
        case DBNavigator::Refresh: {
            painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::FlatCap));
            painter.setBrush(Qt::NoBrush);
            // Angles are in sixteenths of a degree: the arc starts at the top and sweeps three
            // quarters counter-clockwise to the right side. This leaves the top-right quarter open
            // for the arrowhead drawn next.
            painter.drawArc(QRectF(3.5, 3.5, 9, 9), 90 * 16, 270 * 16);
            // The arrowhead is filled only, without the arc's flat-ended pen around it.
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            triangle({8, 1}, {8, 6.5}, {12, 3.75});
            break;
        }
    }
    return picture;
}

QIcon ButtonPicture(DBNavigator::Button button) {
    QIcon icon;
    icon.addPixmap(DrawPicture(button, Qt::black), QIcon::Normal);
    // A grey picture of its own for the disabled state, so disabled buttons show this grey rather
    // than whatever the style derives.
    icon.addPixmap(DrawPicture(button, QColor(0x80, 0x80, 0x80)), QIcon::Disabled);
    return icon;
}

// Both an edit of a record and an insert count as an open edit; it decides between Edit and the
// Post/Cancel pair.
bool IsEditing(const Table* table) {
    return table->State() == DataSetState::Edit || table->State() == DataSetState::Insert;
}

}  // namespace

QString DBNavigator::ButtonName(Button button) {
    static const char* const names[kButtonCount] = {"First",  "Prior", "Next", "Last",   "Insert",
                                                    "Delete", "Edit",  "Post", "Cancel", "Refresh"};
    // Indexed by the enum value, so button must lie in 0 to kButtonCount - 1.
    return QString::fromLatin1(names[button]);
}

QString DBNavigator::HintText(Button button) {
    static const char* const hints[kButtonCount] = {
        "First record",  "Prior record", "Next record", "Last record", "Insert record",
        "Delete record", "Edit record",  "Post edit",   "Cancel edit", "Refresh data"};
    return QString::fromLatin1(hints[button]);
}

// A screen reader reads these names, not the hints, which the event filter keeps from ever
// showing.
QString DBNavigator::AccessibleName(Button button) {
    switch (button) {
        case First:
            return QStringLiteral("Первая запись");
        case Prior:
            return QStringLiteral("Предыдущая запись");
        case Next:
            return QStringLiteral("Следующая запись");
        case Last:
            return QStringLiteral("Последняя запись");
        case Insert:
            return QStringLiteral("Вставить запись");
        case Delete:
            return QStringLiteral("Удалить запись");
        case Edit:
            return QStringLiteral("Изменить запись");
        case Post:
            return QStringLiteral("Сохранить изменения");
        case Cancel:
            return QStringLiteral("Отменить изменения");
        case Refresh:
            return QStringLiteral("Обновить данные");
    }
    // Reached only for a value outside the enum's cases.
    return QString();
}

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent) {
    // With no focus on the bar or its buttons, a click leaves the keyboard focus in the data
    // control that had it.
    setFocusPolicy(Qt::NoFocus);
    for (int i = 0; i < kButtonCount; ++i) {
        const auto button = Button(i);
        auto* control = new QToolButton(this);
        control->setObjectName(ButtonName(button));
        control->setToolTip(HintText(button));
        control->setAccessibleName(AccessibleName(button));
        control->setIcon(ButtonPicture(button));
        control->setIconSize(QSize(kPicture, kPicture));
        control->setToolButtonStyle(Qt::ToolButtonIconOnly);
        control->setFocusPolicy(Qt::NoFocus);
        control->installEventFilter(this);
        // Holding Prior or Next steps through records repeatedly after kRepeatDelay, then every
        // kRepeatInterval.
        if (button == Prior || button == Next) {
            control->setAutoRepeat(true);
            control->setAutoRepeatDelay(kRepeatDelay);
            control->setAutoRepeatInterval(kRepeatInterval);
        }
        connect(control, &QToolButton::clicked, this, [this, button] { Click(button); });
        m_buttons[size_t(i)] = control;
    }
    LayOutButtons();
    UpdateButtons();
}

void DBNavigator::SetDataSource(DataSource* source) {
    // Drops every connection from the previous table to this bar, so a table no longer shown
    // cannot keep setting the buttons.
    if (m_table)
        disconnect(m_table, nullptr, this, nullptr);
    m_source = source;
    m_table = source ? source->DataSet() : nullptr;
    if (Table* table = m_table) {
        for (auto signal : {&Table::ActiveChanged, &Table::Scrolled, &Table::StateChanged,
                            &Table::DataChanged, &Table::Reset})
            connect(table, signal, this, &DBNavigator::UpdateButtons);
        for (auto signal : {&Table::RecordChanged, &Table::RowInserted, &Table::RowRemoved})
            connect(table, signal, this, &DBNavigator::UpdateButtons);
        connect(table, &QObject::destroyed, this, &DBNavigator::UpdateButtons);
    }
    UpdateButtons();
}

// With no table or an inactive one, atBeginning and atEnd are true and canModify is false, so
// every button is disabled.
void DBNavigator::UpdateButtons() {
    Table* table = m_table;
    const bool active = table && table->Active();
    const bool canModify = active && table->CanModify();
    const bool editing = active && IsEditing(table);
    const bool atBeginning = !active || table->Bof();
    const bool atEnd = !active || table->Eof();
    const bool hasRecords = active && table->RowCount() > 0;

    ButtonAt(First)->setEnabled(!atBeginning);
    ButtonAt(Prior)->setEnabled(!atBeginning);
    ButtonAt(Next)->setEnabled(!atEnd);
    ButtonAt(Last)->setEnabled(!atEnd);
    ButtonAt(Insert)->setEnabled(canModify);
    ButtonAt(Delete)->setEnabled(canModify && hasRecords);
    // Edit and the Post/Cancel pair are never enabled together: editing selects one side.
    ButtonAt(Edit)->setEnabled(canModify && !editing);
    ButtonAt(Post)->setEnabled(canModify && editing);
    ButtonAt(Cancel)->setEnabled(canModify && editing);
    ButtonAt(Refresh)->setEnabled(canModify);
}

void DBNavigator::Click(Button button) {
    // The switch runs inside Guarded. UpdateButtons follows it, so the buttons are set again after
    // the action even where the table emits none of the connected signals.
    Guarded([&] {
        Table* table = m_table;
        if (!table)
            return;
        switch (button) {
            case First:
                table->First();
                break;
            case Prior:
                table->Prior();
                break;
            case Next:
                table->Next();
                break;
            case Last:
                table->Last();
                break;
            case Insert:
                table->Insert();
                break;
            case Delete:
                // The record is deleted only when the confirmation returns true; otherwise nothing
                // changes.
                if (ConfirmDelete())
                    table->Delete();
                break;
            case Edit:
                table->Edit();
                break;
            case Post:
                table->Post();  // an open grid cell hands its text over first
                break;
            case Cancel:
                table->Cancel();
                break;
            case Refresh:
                table->Refresh();
                break;
        }
    });
    UpdateButtons();
}

void DBNavigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOutButtons();
}

// The buttons share the bar's width from left to right, each as high as the bar.
void DBNavigator::LayOutButtons() {
    const int width = this->width();
    int left = 0;
    for (int i = 0; i < kButtonCount; ++i) {
        // Each right edge is computed from the total width, so integer rounding never piles up and
        // the last edge is exactly the bar's width. With width 105 and ten buttons the edges are
        // 10, 21, 31, 42 and so on up to 105, giving widths of 10 and 11 pixels.
        const int right = width * (i + 1) / kButtonCount;
        m_buttons[size_t(i)]->setGeometry(left, 0, right - left, height());
        left = right;
    }
}

// Hints are not switched on: a button's hint text is never shown.
bool DBNavigator::eventFilter(QObject* watched, QEvent* event) {
    // The filter is installed on every button, so the tooltip and What's This requests are
    // swallowed before the button can act on them. Every other event passes on.
    if (event->type() == QEvent::ToolTip || event->type() == QEvent::WhatsThis)
        return true;
    return QWidget::eventFilter(watched, event);
}
