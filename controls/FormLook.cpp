#include "FormLook.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include "Application.h"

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

FirstShowingPlacement::FirstShowingPlacement(QWidget* window, QSize designOuter)
    : QObject(window), m_window(window) {
    const LayoutScale scale = CurrentLayoutScale();
    m_outer = QSize(scale(designOuter.width()), scale(designOuter.height()));
    window->installEventFilter(this);
}

void FirstShowingPlacement::Place() {
    const QSize frame = m_window->frameGeometry().size() - m_window->geometry().size();
    m_window->resize(m_outer - frame);
    QSize screen = Application ? Application->ScreenSize() : QSize();
    if (!screen.isValid())
        if (QScreen* primary = QGuiApplication::primaryScreen())
            screen = primary->size();
    m_window->move(CentredPosition(screen, m_outer));
}

bool FirstShowingPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window)
        return false;
    switch (event->type()) {
        case QEvent::Show:
            if (!m_placed) {
                m_placed = true;
                Place();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (m_placed && !m_frameFixed &&
                m_window->frameGeometry().size() != m_window->geometry().size()) {
                m_frameFixed = true;
                Place();
            }
            break;
        default:
            break;
    }
    return false;
}
