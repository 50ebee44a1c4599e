#include "FormLook.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

namespace {
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    return int((product + (product >= 0 ? denominator / 2 : -denominator / 2)) / denominator);
}
}  // namespace

int LayoutScale::fontPixels(int designPixels) const {
    return MulDiv(designPixels, dpi, 96);
}
int LayoutScale::textHeight() const {
    return MulDiv(23, dpi, 96);
}
int LayoutScale::operator()(int designPixels) const {
    return dpi == 96 ? designPixels : MulDiv(designPixels, textHeight(), 23);
}
QRect LayoutScale::operator()(const QRect& design) const {
    return QRect((*this)(design.x()), (*this)(design.y()), (*this)(design.width()),
                 (*this)(design.height()));
}

LayoutScale CurrentLayoutScale() {
    LayoutScale scale;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        scale.dpi = qRound(screen->logicalDotsPerInch());
    if (scale.dpi <= 0)
        scale.dpi = 96;
    return scale;
}

QFont FormFont(int designPixelHeight) {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(CurrentLayoutScale().fontPixels(designPixelHeight));
    return font;
}

void ApplyFormLook(QWidget* window) {
    window->setFont(FormFont());
    QPalette palette = window->palette();
    const QColor face = QGuiApplication::palette().color(QPalette::Button);
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::WindowText, QGuiApplication::palette().color(QPalette::WindowText));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

QPoint CentredPosition(QSize screen, QSize outer) {
    return QPoint(qMax(0, (screen.width() - outer.width()) / 2),
                  qMax(0, (screen.height() - outer.height()) / 2));
}
