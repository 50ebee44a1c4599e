/*
 * Sizes fonts and layouts for the screen's DPI and centres a window when it is first shown.
 * LayoutScale scales design pixels meant for 96 DPI, and FormFont and ApplyFormLook give a window
 * a bold Tahoma font and a button-face background. FirstShowingPlacement filters the window's
 * events. At Show it asks for the window manager's frame (through EWMH on X11, waiting up to half
 * a second, else Qt's frame margins) and centres the outer size. At the first Move or Resize with
 * a known frame, it places the window again if that frame differs.
 */
#include "FormLook.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#ifdef ORLIVANT_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "Application.h"

namespace {
// Multiplies in 64 bits, then divides with halves rounded away from zero: MulDiv(13, 120, 96) is
// 1560 plus 48, and 1608 / 96 gives 16. The denominator must be positive.
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    return int((product + (product >= 0 ? denominator / 2 : -denominator / 2)) / denominator);
}
}  // namespace

int LayoutScale::fontPixels(int designPixels) const {
    return MulDiv(designPixels, dpi, 96);
}
int LayoutScale::textHeight() const {
    // The height of a text line, 23 pixels at 96 DPI; at 120 DPI, 2760 rounded over 96 gives 29.
    return MulDiv(23, dpi, 96);
}
int LayoutScale::operator()(int designPixels) const {
    // Layout follows the rounded text height rather than the DPI ratio: at 120 DPI, 100 design
    // pixels become 100 × 29 / 23 = 126, not 125.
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
    // Auto fill makes the widget paint its background in the palette's Window colour.
    window->setAutoFillBackground(true);
}

QPoint CentredPosition(QSize screen, QSize outer) {
    // Clamped at 0, so a window larger than the screen starts at its top-left corner. An 800 by
    // 600 window on a 1024 by 768 screen starts at 112, 84.
    return QPoint(qMax(0, (screen.width() - outer.width()) / 2),
                  qMax(0, (screen.height() - outer.height()) / 2));
}

QRect CentredClientRect(QSize screen, QSize outer, const QMargins& frame) {
    // The client area lies inside the frame. With frame left 4, top 24, right 4 and bottom 4, the
    // window above gets client 116, 108, 792 by 572; sizes stay at least 1.
    const QPoint at = CentredPosition(screen, outer);
    return QRect(at.x() + frame.left(), at.y() + frame.top(),
                 qMax(1, outer.width() - frame.left() - frame.right()),
                 qMax(1, outer.height() - frame.top() - frame.bottom()));
}

#ifdef ORLIVANT_HAVE_XCB
namespace {

// xcb hands out replies allocated with malloc, which the caller must free.
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // Interns the atom, creating it when absent; a failed request gives XCB_ATOM_NONE.
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<QMargins> FrameExtents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t extents) {
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    // Accepts only four 32-bit CARDINALs, 16 bytes; anything else counts as extents not yet set.
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // left, right, top, bottom
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

bool Supported(xcb_connection_t* c, xcb_window_t root, xcb_atom_t wanted) {
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096),
            nullptr),
        &std::free);
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

// Asks an EWMH window manager what frame it will put around the window, before it is mapped,
// and waits up to half a second for the answer.
std::optional<QMargins> AskWindowManager(QWidget* widget) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const auto window = xcb_window_t(widget->winId());
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Without support for the request, the caller falls back to Qt's frame margins.
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE || !Supported(c, root, request))
        return std::nullopt;
    // Extents already set on the window are used without asking.
    if (auto known = FrameExtents(c, window, extents))
        return known;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    // EWMH client messages go to the root window with both substructure masks so that the window
    // manager receives them.
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    QElapsedTimer waited;
    waited.start();
    // Polls every 5 ms for up to 500 ms, blocking the calling thread; no answer gives nullopt.
    while (waited.elapsed() < 500) {
        if (auto answer = FrameExtents(c, window, extents))
            return answer;
        QThread::msleep(5);
    }
    return std::nullopt;
}

}  // namespace
#endif

QMargins WindowManagerFrame(QWidget* window) {
#ifdef ORLIVANT_HAVE_XCB
    if (auto frame = AskWindowManager(window))
        return *frame;
#endif
    if (QWindow* handle = window->windowHandle())
        return handle->frameMargins();
    return QMargins();
}

FirstShowingPlacement::FirstShowingPlacement(QWidget* window, QSize designOuter)
    : QObject(window), m_window(window) {
    const LayoutScale scale = CurrentLayoutScale();
    m_outer = QSize(scale(designOuter.width()), scale(designOuter.height()));
    window->installEventFilter(this);
}

void FirstShowingPlacement::Place(const QMargins& frame) {
    m_frame = frame;
    // The application's screen size comes first; when it is invalid, the primary screen's size is
    // used.
    QSize screen = Application ? Application->ScreenSize() : QSize();
    if (!screen.isValid())
        if (QScreen* primary = QGuiApplication::primaryScreen())
            screen = primary->size();
    m_window->setGeometry(CentredClientRect(screen, m_outer, frame));
}

bool FirstShowingPlacement::eventFilter(QObject* watched, QEvent* event) {
    // Returns false in every case so the window still gets each event.
    if (watched != m_window)
        return false;
    switch (event->type()) {
        case QEvent::Show:
            // Before the window is mapped: the frame is asked for now.
            if (!m_placed) {
                m_placed = true;
                Place(WindowManagerFrame(m_window));
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Once on the screen the frame is known for certain; a frame other than the one
            // asked for places the window once more.
            if (m_placed && !m_frameChecked && m_window->windowHandle()) {
                const QMargins frame = m_window->windowHandle()->frameMargins();
                // An empty frame leaves m_frameChecked unset, so later moves or resizes check
                // again.
                if (!frame.isNull()) {
                    m_frameChecked = true;
                    if (frame != m_frame)
                        Place(frame);
                }
            }
            break;
        default:
            break;
    }
    return false;
}
