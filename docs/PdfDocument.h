#pragma once

#include <QImage>
#include <QMap>
#include <QString>

// Writes an HTML text as an A4 PDF document. Pictures are named in the text as
// <img src="img:NAME" width="..."> and given here by NAME; the page number is added at the foot
// of each page.
struct PdfDocument {
    QString title;
    QString html;
    QMap<QString, QImage> images;
};

// Replaces the file; throws std::runtime_error when it cannot be written.
void WritePdf(const PdfDocument& document, const QString& path);
