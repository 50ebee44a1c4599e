#pragma once

class QAbstractButton;
class QLineEdit;
class QMainWindow;

// Enter and Return on the focused button press it, as Space does (a disabled button ignores
// them).
void PressOnEnter(QAbstractButton* button);

// A window opened from the menu bar by keyboard leaves the menu bar holding the main window's
// focus when it closes, though the menu is no longer in use; the focus goes back to the control
// that had it before.
void KeepFocusOffMenuBar(QMainWindow* window);

// A screen reader's bridge (Qt's, on Linux) holds every key event back until the screen reader has
// seen it and then delivers a copy, which Qt checks for shortcuts a second time: the menu bar took
// the copy of an Alt press for a second press, and an Alt let go before the screen reader answered
// opened the menu bar and closed it again at once. The copy of an Alt press no longer counts as a
// press for the window's menu bar.
void OneMenuBarAltPerPress(QMainWindow* window);

// A line edit reached by Tab, Shift+Tab or a shortcut selects its whole text, and a screen reader
// says the selection ("10 selected") before it says which field it is and what it holds (of an
// empty field, whose cursor it follows there first, it says nothing at all). This edit keeps its
// cursor where it was instead, and nothing is selected; the mouse and the keys select as before.
void KeepTextUnselectedOnFocus(QLineEdit* edit);
