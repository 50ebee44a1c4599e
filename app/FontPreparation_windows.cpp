#include "FontPreparation.h"

// Tahoma and Tahoma Bold are Windows' own faces, found by the system's font database: there is
// no configuration to read ahead and no face to repair. The preparation does nothing and
// RegisterExtraFonts registers nothing (Wine's files are not there).

QString WineRegularFace() {
    return QString();
}

QString WineBoldFace() {
    return QString();
}

QByteArray PreparedBoldFace() {
    return QByteArray();
}

void PrepareFontConfiguration() {}

FontPreparation::FontPreparation() = default;

FontPreparation::~FontPreparation() = default;

bool FontPreparation::Take(Faces*) {
    return false;
}
