#pragma once

#include <QByteArray>

// Wine's Tahoma Bold (fonts-wine) draws stems hardly wider than its regular face, so bold text
// looks thin. This returns the face's TrueType data made to be drawn emboldened by the font
// engine whenever bold is asked for, on the face's own advances, so the layout holds:
// - registered as semi-bold (OS/2 usWeightClass 600) without the bold bits of OS/2 fsSelection
//   and head macStyle, so the engine emboldens it;
// - glyphs whose contours are wound both ways (Й, Ы, й...) get one winding, outer contours
//   clockwise and holes counter-clockwise; emboldening would thin the contours wound the
//   other way. Such glyphs lose their hinting instructions.
// Empty when the data is not a TrueType font with the tables named.
QByteArray BoldFaceForEmboldening(QByteArray data);
