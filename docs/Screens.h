#pragma once

#include <QImage>
#include <QMap>
#include <QString>

// What the documents show of the program, taken from the program itself: pictures of its
// windows in a plausible state, and the texts of its controls and messages.
struct Screens {
    QImage answering;  // the main window during a test run, with answers accepted
    QImage result;     // the main window after the result
    QImage groups;     // the group window
    // Texts by name: the controls' captions ("btn2", "lbl1", "N4", ...), the window titles
    // ("frmMain", "frmSprav"), the messages ("msgName", "msgGroup") and the result ("edt1").
    QMap<QString, QString> texts;
};

// Builds the program's windows and data module as the program does, over a temporary copy of
// the sample database, and takes one test run through the real handlers. Throws
// std::runtime_error when the program does not behave as the documents describe it.
Screens TakeScreens();
