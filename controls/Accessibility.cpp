/*
 * Gives screen readers custom Qt accessibility interfaces for three control classes, and sends
 * accessibility events on behalf of the controls. InstallControlAccessibility registers
 * ControlFactory once. Qt then asks the factory about each object by class name. The factory
 * returns an interface for a line edit, a DBText or a DBLookupComboBox, or null so that Qt builds
 * its own. The Notify functions and Announce build an event for the object they are given and post
 * it through QAccessible::updateAccessibility. Announce keeps its state on the focused window: two
 * hidden labels and a property that holds whose turn it is.
 */
#include "Accessibility.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QValidator>

#include "DBLookupComboBox.h"
#include "DBText.h"
#include "DataSource.h"

namespace {

// A data-aware text: static text whose name is the text shown now (empty while no column is
// bound); its description says what the text is.
class AccessibleDBText : public QAccessibleWidget {
public:
    explicit AccessibleDBText(DBText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}

    // Only Name is replaced, by what the text shows at the moment. Every other text comes from the
    // widget's defaults.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<DBText*>(widget())->DisplayText();
        return QAccessibleWidget::text(t);
    }
    // Always read-only, and multi-line exactly when the text wraps its words.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = static_cast<DBText*>(widget())->WordWrap();
        return s;
    }
};

// The group list: a combo box named, and valued, by the chosen group (its label is its buddy
// label, a relation of its own); its one child is the open list, whose items are the groups.
class AccessibleLookupComboBox : public QAccessibleWidget {
public:
    explicit AccessibleLookupComboBox(DBLookupComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}

    DBLookupComboBox* box() const { return static_cast<DBLookupComboBox*>(widget()); }

    // Name and Value are both the box's current text, so a screen reader gets the chosen group
    // whichever one it asks for.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name || t == QAccessible::Value)
            return box()->Text();
        return QAccessibleWidget::text(t);
    }
    // The list view is the only child. child() answers null for any index but 0, and indexOfChild
    // answers -1 for any object but the list view.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->ListView()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == box()->ListView() ? 0 : -1;
    }
    // expanded and collapsed both follow DroppedDown, so exactly one of them is set.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->DroppedDown();
        s.collapsed = !box()->DroppedDown();
        s.hasPopup = true;
        return s;
    }
    // Opening and closing the list, as Alt+Down does.
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    // Both action names toggle the list: an open list is closed with CloseUp(false), and a closed
    // one is dropped down. Any other name does nothing.
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction())
            return;
        if (box()->DroppedDown())
            box()->CloseUp(false);
        else
            box()->DropDown();
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == showMenuAction() || name == pressAction())
            return {QStringLiteral("Alt+Down")};
        return {};
    }
};

// A line edit as Qt reads it, with one difference: its text is one run of attributes. Qt gives
// each character an empty run of its own (start = end), and Orca, which reads a line run by run
// for its language, then left out the last character ("10" was read "1", a name "Ivanov Iva").
class AccessibleLineEdit : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit AccessibleLineEdit(QLineEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        // Registers textChanged and returnPressed as controlling signals, so the objects connected
        // to them appear among this interface's relations.
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }

    // Returns this object for the text and editable-text interfaces. Without it, Qt would not find
    // the Text overrides below.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // Value is the shown text, with stars for a password, except in NoEcho mode. An empty result
    // falls back to the widget's text. An empty description then falls back to the placeholder: an
    // empty field with placeholder "Name" and no description has the description "Name".
    QString text(QAccessible::Text t) const override {
        QString text;
        if (t == QAccessible::Value && edit()->echoMode() != QLineEdit::NoEcho)
            text = Shown();
        if (text.isEmpty())
            text = QAccessibleWidget::text(t);
        if (text.isEmpty() && t == QAccessible::Description)
            text = edit()->placeholderText();
        return text;
    }
    // Texts other than Value go to the base class. A value is set only when the validator calls it
    // Acceptable, and an Intermediate value is dropped. validate may adjust checked, and the
    // adjusted text is what gets set. Position 0 is passed because no cursor goes with the value.
    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value)
            return QAccessibleWidget::setText(t, text);
        QString checked = text;
        int position = 0;
        if (edit()->validator() &&
            edit()->validator()->validate(checked, position) != QValidator::Acceptable)
            return;
        edit()->setText(checked);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.readOnly = edit()->isReadOnly();
        // Set for every echo mode but Normal, NoEcho included.
        s.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        s.selectableText = true;
        return s;
    }

    // Text.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = offset < characterCount() ? characterCount() : offset;
        // Every offset inside the text gets the one run from 0 to the character count, with no
        // attributes. For "10", offset 1 gives 0..2. An offset at or past the end gives the run
        // 0..offset.
        return QString();
    }
    int characterCount() const override { return int(edit()->text().size()); }
    // Empty for a reversed range or for any echo mode but Normal, so a password's characters are
    // never handed out.
    QString text(int startOffset, int endOffset) const override {
        if (startOffset > endOffset || edit()->echoMode() != QLineEdit::Normal)
            return QString();
        return edit()->text().mid(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override {
        // For an echo mode other than Normal, Readable sets both offsets to -1 and the result is
        // empty. Otherwise the base implementation finds the boundaries, after AtCursor has
        // resolved -2 to the cursor.
        return Readable(startOffset, endOffset)
                   ? QAccessibleTextInterface::textBeforeOffset(AtCursor(offset), type, startOffset,
                                                                endOffset)
                   : QString();
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override {
        return Readable(startOffset, endOffset)
                   ? QAccessibleTextInterface::textAfterOffset(AtCursor(offset), type, startOffset,
                                                               endOffset)
                   : QString();
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override {
        return Readable(startOffset, endOffset)
                   ? QAccessibleTextInterface::textAtOffset(AtCursor(offset), type, startOffset,
                                                            endOffset)
                   : QString();
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    // At most one selection, the line edit's own. For index 0 with nothing selected, selection()
    // leaves both offsets at 0.
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void selection(int index, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (index != 0 || !edit()->hasSelectedText())
            return;
        *startOffset = edit()->selectionStart();
        *endOffset = edit()->selectionEnd();
    }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int index) override {
        if (index == 0)
            edit()->deselect();
    }
    void setSelection(int index, int startOffset, int endOffset) override {
        // The line edit takes a length, so a selection from 2 to 5 covers three characters.
        if (index == 0)
            edit()->setSelection(startOffset, endOffset - startOffset);
    }
    // The place of a character, measured from the cursor's (the line edit tells no other).
    QRect characterRect(int offset) const override {
        const QString shown = Shown();
        if (offset < 0 || offset >= shown.size())
            return QRect();
        const QFontMetrics metrics(edit()->font());
        const QRect cursor = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int from = edit()->cursorPosition();
        // The line edit gives no character positions, so x is found from the cursor rectangle. The
        // width of the shown characters between the cursor and the offset is added or subtracted.
        // With the cursor at 3, offset 5 lands at cursor.x plus the advance of characters 3 and 4.
        // Offsets outside the text give an empty rectangle.
        const int x =
            offset >= from
                ? cursor.x() + metrics.horizontalAdvance(shown.mid(from, offset - from))
                : cursor.x() - metrics.horizontalAdvance(shown.mid(offset, from - offset));
        const QRect rect(x, cursor.y(), metrics.horizontalAdvance(shown.mid(offset, 1)),
                         metrics.height());
        // The rectangle is measured in the edit's own coordinates and is returned in screen
        // coordinates.
        return rect.translated(edit()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        // The point arrives in screen coordinates.
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // Places the cursor at the end and then at the start, so the edit scrolls toward each in
        // turn and the cursor is left at startIndex.
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }

    // Editable text.
    void deleteText(int startOffset, int endOffset) override {
        // Each edit rebuilds the whole text and sets it with setText. Unlike setText for Value,
        // this path asks no validator.
        edit()->setText(edit()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString& text) override {
        edit()->setText(edit()->text().insert(offset, text));
    }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        edit()->setText(edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    // What the field shows: its text, or a star for each character of a password.
    QString Shown() const {
        if (edit()->echoMode() == QLineEdit::Normal)
            return edit()->text();
        // A password shows as one star per character, so lengths and offsets still match the real
        // text.
        return QString(edit()->text().size(), QLatin1Char('*'));
    }
    bool Readable(int* startOffset, int* endOffset) const {
        // Text is readable only in Normal echo mode. Otherwise both offsets are set to -1.
        if (edit()->echoMode() == QLineEdit::Normal)
            return true;
        *startOffset = *endOffset = -1;
        return false;
    }
    // An offset of -2 stands for the cursor position. Any other offset passes through unchanged.
    int AtCursor(int offset) const { return offset == -2 ? cursorPosition() : offset; }
};

QAccessibleInterface* ControlFactory(const QString& className, QObject* object) {
    // Each branch checks the class name first and then confirms it with qobject_cast. Any other
    // object gets null, and Qt falls back to its own interface.
    if (className == QLatin1String("QLineEdit"))
        if (auto* edit = qobject_cast<QLineEdit*>(object))
            if (edit->objectName() != QLatin1String("qt_spinbox_lineedit"))  // a spin box's part
                return new AccessibleLineEdit(edit);
    if (className == QLatin1String("DBText"))
        if (auto* text = qobject_cast<DBText*>(object))
            return new AccessibleDBText(text);
    if (className == QLatin1String("DBLookupComboBox"))
        if (auto* box = qobject_cast<DBLookupComboBox*>(object))
            return new AccessibleLookupComboBox(box);
    return nullptr;
}

}  // namespace

void Announce(const QString& message) {
    QWidget* focus = QApplication::focusWidget();
    // Nothing is said without a focused widget or for an empty message.
    if (!focus || message.isEmpty())
        return;
    QWidget* window = focus->window();
    QList<QLabel*> labels =
        window->findChildren<QLabel*>(QStringLiteral("announcement"), Qt::FindDirectChildrenOnly);
    // Creates the missing labels as direct children of the window, hidden and plain text, until
    // there are two.
    while (labels.size() < 2) {
        auto* label = new QLabel(window);
        label->setObjectName(QStringLiteral("announcement"));
        label->setTextFormat(Qt::PlainText);
        label->hide();
        labels << label;
    }
    // A window without the property reads 0. The first message therefore uses label 0, the next
    // label 1, then label 0 again. A repeated message always lands on the other label, whose text
    // has changed.
    const int turn = window->property("announcementTurn").toInt();
    window->setProperty("announcementTurn", 1 - turn);
    QLabel* label = labels[turn];
    // A label's accessible name reads "&&" as "&" (a single "&" would be dropped as a mnemonic).
    label->setText(QString(message).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The Focus event names the hidden label, so the screen reader reads its text while the real
    // focus stays where it was.
    QAccessibleEvent event(label, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void InstallControlAccessibility() {
    // A function-local static is initialised once, so repeated calls register the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(ControlFactory);
        return true;
    }();
    (void)installed;
}

void NotifyNameChanged(QObject* control) {
    QAccessibleEvent event(control, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void NotifyValueChanged(QObject* control, const QString& value) {
    QAccessibleValueChangeEvent event(control, value);
    QAccessible::updateAccessibility(&event);
}

void NotifyExpanded(QObject* control) {
    QAccessible::State changed;
    // Both flags are marked as changed. The receiver reads their new values from the interface's
    // state(), where they always differ.
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(control, changed);
    QAccessible::updateAccessibility(&event);
}

void NotifyFocusedRow(QWidget* list, int row) {
    // A negative row, such as -1 for no row, sends nothing. Otherwise a Focus event goes to the
    // list with that row as its child.
    if (row < 0)
        return;
    QAccessibleEvent event(list, QAccessible::Focus);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}
