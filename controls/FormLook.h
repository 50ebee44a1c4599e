#pragma once

#include <QFont>
#include <QMargins>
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
// 96 pixels per inch, frame included. The frame is the window manager's: before the window is
// first shown the manager is asked for it (_NET_REQUEST_FRAME_EXTENTS), so the window appears
// at its size and place at once; should the frame turn out different once the window is on the
// screen, the window is placed once more. Afterwards it stays where the user leaves it. The
// client area (menu bar included) is the outer size less the frame.
class FirstShowingPlacement : public QObject {
public:
    FirstShowingPlacement(QWidget* window, QSize designOuter);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place(const QMargins& frame);
    QWidget* m_window;
    QSize m_outer;
    QMargins m_frame;
    bool m_placed = false;
    bool m_frameChecked = false;
};

// The client rectangle of a window whose outer rectangle, frame included, is centred on a
// screen of that size.
QRect CentredClientRect(QSize screen, QSize outer, const QMargins& frame);

// The frame a window manager puts around a window: asked for before the window is first shown
// and waited for a moment; when there is no such manager, its answer stays out or the platform
// is not X11, the frame the platform knows (none before the first showing).
QMargins WindowManagerFrame(QWidget* window);

// Where a window of that outer size goes on a screen of that size: centred, each division
// dropping any remainder, never above or left of the screen's corner.
QPoint CentredPosition(QSize screen, QSize outer);
