#pragma once

#include <QString>

class QObject;
class QWidget;

// What a screen reader reads of the data-aware controls, through Qt's accessibility interfaces:
// a data-aware text is static text named by the text it shows; the group list is a combo box
// whose name and value are the chosen group and whose child is its open list; a line edit is read
// as Qt reads it, its whole text one run of attributes. The controls call this before they are
// first queried.
void InstallControlAccessibility();

// Tells a screen reader that a control's name changed (what it shows is new).
void NotifyNameChanged(QObject* control);
// Tells a screen reader that a control's value changed.
void NotifyValueChanged(QObject* control, const QString& value);
// Tells a screen reader that a control was expanded (its list opened) or collapsed.
void NotifyExpanded(QObject* control);
// Tells a screen reader which row of a list has the focus.
void NotifyFocusedRow(QWidget* list, int row);

// Has a screen reader say a message while the keyboard focus stays where it is (Qt 6.4 has no
// announcement of its own, and Orca 43 cannot read the new name or description Qt sends for an
// object): the message is the text of a hidden label of the focused window, and the label is
// reported to have the focus, which Orca follows and reads. The real focus does not move, and the
// next key that moves it takes the screen reader along. Two labels take turns, so that the same
// message twice is said twice.
void Announce(const QString& message);
