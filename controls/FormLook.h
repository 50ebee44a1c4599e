#pragma once

#include <QFont>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QWidget>

// The look the program's windows share: Tahoma bold, 19 pixels high, window text colour, on
// the system's button-face colour; layouts in fixed pixels designed at 96 pixels per inch.

// Tahoma bold at the given pixel height (designed 19), scaled to the screen's resolution.
QFont FormFont(int designPixelHeight = 19);
// Font, colour and the scale of the fixed layout for a window.
void ApplyFormLook(QWidget* window);

// Scaling at another resolution: the font height by the ratio of the resolutions, positions
// and sizes by the ratio of the resulting text height to 23.
struct LayoutScale {
    int dpi = 96;
    int fontPixels(int designPixels) const;
    int textHeight() const;                  // the design text height 23, at this resolution
    int operator()(int designPixels) const;  // a position or size
    QRect operator()(const QRect& design) const;
};
LayoutScale CurrentLayoutScale();

// Places a window at its first showing: centred on the screen, with the outer size designed at
// 96 pixels per inch, frame included. A window manager adds its frame only once the window is on
// the screen; the first move or resize that shows a frame corrects the size once. Afterwards the
// window stays where the user leaves it.
class FirstShowingPlacement : public QObject {
public:
    FirstShowingPlacement(QWidget* window, QSize designOuter);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place();
    QWidget* m_window;
    QSize m_outer;
    bool m_placed = false;
    bool m_frameFixed = false;
};

// Where a window of that outer size goes on a screen of that size: centred, each division
// dropping any remainder, never above or left of the screen's corner.
QPoint CentredPosition(QSize screen, QSize outer);
