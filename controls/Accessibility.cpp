#include "Accessibility.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QListWidget>
#include <QLabel>

#include "DBLookupComboBox.h"
#include "DBText.h"
#include "DataSource.h"

namespace {

// A data-aware text: static text whose name is the text shown now (empty while no column is
// bound); its description says what the text is.
class AccessibleDBText : public QAccessibleWidget {
public:
    explicit AccessibleDBText(DBText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<DBText*>(widget())->DisplayText();
        return QAccessibleWidget::text(t);
    }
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

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name || t == QAccessible::Value)
            return box()->Text();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->ListView()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == box()->ListView() ? 0 : -1;
    }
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

QAccessibleInterface* ControlFactory(const QString& className, QObject* object) {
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
    if (!focus || message.isEmpty())
        return;
    QWidget* window = focus->window();
    QList<QLabel*> labels =
        window->findChildren<QLabel*>(QStringLiteral("announcement"), Qt::FindDirectChildrenOnly);
    while (labels.size() < 2) {
        auto* label = new QLabel(window);
        label->setObjectName(QStringLiteral("announcement"));
        label->setTextFormat(Qt::PlainText);
        label->hide();
        labels << label;
    }
    const int turn = window->property("announcementTurn").toInt();
    window->setProperty("announcementTurn", 1 - turn);
    QLabel* label = labels[turn];
    // A label's accessible name reads "&&" as "&" (a single "&" would be dropped as a mnemonic).
    label->setText(QString(message).replace(QLatin1Char('&'), QStringLiteral("&&")));
    QAccessibleEvent event(label, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void InstallControlAccessibility() {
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
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(control, changed);
    QAccessible::updateAccessibility(&event);
}

void NotifyFocusedRow(QWidget* list, int row) {
    if (row < 0)
        return;
    QAccessibleEvent event(list, QAccessible::Focus);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}
