#pragma once

class QAbstractButton;

// Enter and Return on the focused button press it, as Space does (a disabled button ignores
// them).
void PressOnEnter(QAbstractButton* button);
