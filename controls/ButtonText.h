#pragma once

#include <QString>

// A button's text takes "&" for the mark of a mnemonic: "x&y" shows "xy" and answers Alt+Y, "&"
// shows nothing, "&&" shows one "&". A text from the data goes onto a button as it stands, every
// "&" doubled, and is read back from the button the same way.
inline QString LiteralButtonText(const QString& text) {
    return QString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}
inline QString TextOfLiteralButton(const QString& buttonText) {
    return QString(buttonText).replace(QLatin1String("&&"), QLatin1String("&"));
}
