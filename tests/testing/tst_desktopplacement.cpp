// Both windows under a real window manager (Xvfb with openbox, scripts/x11-session.sh): the
// outer rectangle, frame and title bar included, has the designed size and is centred on the
// screen; the controls keep their places in the client area. The frame is measured on the X
// server, as the window manager's own window around the program's.
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>
#include <cstdlib>
#include <memory>

#include "Application.h"
#include "Modules.h"
#include "TDM.h"
#include "TestSupport.h"
#include "TfrmMain.h"
#include "TfrmSprav.h"

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* X11Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The window manager's frame window around a window: its ancestor just below the root.
QRect Frame(QWidget* widget) {
    xcb_connection_t* c = X11Connection();
    auto window = xcb_window_t(widget->winId());
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
        if (!tree)
            return QRect();
        if (tree->parent == tree->root)
            break;
        window = tree->parent;
    }
    Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    if (!g)
        return QRect();
    return QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
}

// The program's own window on the screen: its client area, menu bar included.
QRect Client(QWidget* widget) {
    xcb_connection_t* c = X11Connection();
    const auto window = xcb_window_t(widget->winId());
    Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    if (!g)
        return QRect();
    Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, g->root, 0, 0),
                                        nullptr),
        &std::free);
    return at ? QRect(at->dst_x, at->dst_y, g->width, g->height) : QRect();
}

QRect Centred(QSize outer) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    return QRect(
        QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2),
        outer);
}

}  // namespace

class TestDesktopPlacement : public QObject {
    Q_OBJECT

    TempDatabase m_db;
    std::unique_ptr<TApplication> m_app;

private slots:
    void initTestCase() {
        QVERIFY2(X11Connection(), "needs an X11 display with a window manager (x11-session.sh)");
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1920, 1080));
        Modules::Reset();
        m_app = std::make_unique<TApplication>();
        m_app->SetExeName(QStringLiteral("/opt/orlivant/orlivant"));
        m_app->Initialize();
        m_app->CreateForm(frmMain);
        m_app->CreateForm(DM);
        m_app->CreateForm(frmSprav);
    }
    void cleanupTestCase() { m_app.reset(); }

    void mainWindow() {
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        // 1474 x 723 at (223, 178) on a 1920 x 1080 screen.
        QTRY_COMPARE_WITH_TIMEOUT(Frame(frmMain), Centred(QSize(1474, 723)), 5000);
        const QRect frame = Frame(frmMain);
        const QRect client = Client(frmMain);
        QVERIFY2(frame.contains(client) && client.size() != frame.size(),
                 "the window manager draws a frame around the window");

        // The controls keep their places in the client area, below the menu bar.
        const int menu = frmMain->menuBar()->height();
        QVERIFY(menu > 0);
        QCOMPARE(frmMain->centralWidget()->geometry().topLeft(), QPoint(0, menu));
        QCOMPARE(frmMain->btn2->mapToGlobal(QPoint()),
                 client.topLeft() + QPoint(0, menu) + QPoint(926, 22));
        QCOMPARE(frmMain->dbgrd2->mapToGlobal(QPoint()),
                 client.topLeft() + QPoint(0, menu) + QPoint(43, 105));
        QCOMPARE(frmMain->dbgrd2->size(), QSize(844, 336));

        // It stays where it is afterwards.
        QTest::qWait(300);
        QCOMPARE(Frame(frmMain), Centred(QSize(1474, 723)));
    }

    void groupWindow() {
        frmSprav->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmSprav));
        // 307 x 444 at (806, 318).
        QTRY_COMPARE_WITH_TIMEOUT(Frame(frmSprav), Centred(QSize(307, 444)), 5000);
        const QRect client = Client(frmSprav);
        QCOMPARE(frmSprav->dbgrd1->mapToGlobal(QPoint()), client.topLeft() + QPoint(19, 29));
        frmSprav->hide();
    }
};

QTEST_MAIN(TestDesktopPlacement)
#include "tst_desktopplacement.moc"
