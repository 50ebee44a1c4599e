#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The Windows-1251 code page (Cyrillic), as spreadsheet programs on Russian Windows write
// text files. Decoding is total: every byte has a character. Encoding fails on a character the
// code page does not have.
QString DecodeCp1251(QByteArrayView bytes);
// On a character outside the code page: *ok false and *badIndex its position in `text`.
QByteArray EncodeCp1251(QStringView text, bool* ok, qsizetype* badIndex = nullptr);
