#pragma once

class QAbstractButton;
class QMainWindow;

// Enter and Return on the focused button press it, as Space does (a disabled button ignores
// them).
void PressOnEnter(QAbstractButton* button);

// A window opened from the menu bar by keyboard leaves the menu bar holding the main window's
// focus when it closes, though the menu is no longer in use; the focus goes back to the control
// that had it before.
void KeepFocusOffMenuBar(QMainWindow* window);
