#include "PdfDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

#include <stdexcept>

void WritePdf(const PdfDocument& document, const QString& path) {
    QFile::remove(path);
    QTextDocument text;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10.5);
    // No ligatures ("fi" as one glyph): the text can be searched and copied as it is written.
    font.setStyleStrategy(QFont::PreferNoShaping);
    text.setDefaultFont(font);
    text.setDefaultStyleSheet(
        QStringLiteral("h1 { font-size: 17pt; margin-bottom: 4px; }"
                       "h2 { font-size: 13pt; margin-top: 14px; margin-bottom: 4px; }"
                       "p, li { line-height: 125%; }"
                       "p.caption { font-size: 9pt; font-style: italic; }"
                       "td, th { padding: 3px; }"
                       "th { background-color: #e8e8e8; }"));
    for (auto image = document.images.cbegin(); image != document.images.cend(); ++image)
        text.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("img:") + image.key()),
                         QVariant(image.value()));
    text.setHtml(document.html);

    {
        QPdfWriter writer(path);
        writer.setTitle(document.title);
        writer.setCreator(QStringLiteral("Орливант"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        // Lays the text out with 2 cm margins and puts the page number at the foot of each page.
        text.print(&writer);
    }
    if (QFileInfo(path).size() == 0)
        throw std::runtime_error(("Cannot write " + path).toStdString());
}
