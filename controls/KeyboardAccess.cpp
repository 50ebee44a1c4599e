#include "KeyboardAccess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace {

class EnterPresses : public QObject {
public:
    explicit EnterPresses(QAbstractButton* button) : QObject(button), m_button(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_button && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                modifiers == Qt::NoModifier) {
                if (m_button->isEnabled())
                    m_button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton* m_button;
};

class MenuBarFocusReturn : public QObject {
public:
    explicit MenuBarFocusReturn(QMainWindow* window) : QObject(window), m_window(window) {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now && now->window() == m_window && !qobject_cast<QMenuBar*>(now))
                m_last = now;
        });
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::WindowActivate)
            QTimer::singleShot(0, this, [this] { GiveBack(); });
        return QObject::eventFilter(watched, event);
    }

private:
    void GiveBack() {
        QMenuBar* bar = m_window->menuBar();
        if (QApplication::focusWidget() != bar || bar->activeAction())
            return;  // the menu is in use, or the focus is elsewhere
        if (m_last && m_last->isEnabled() && m_last->isVisible())
            m_last->setFocus(Qt::OtherFocusReason);
        else
            bar->clearFocus();  // Tab then starts from the window
    }

    QMainWindow* m_window;
    QPointer<QWidget> m_last;
};

// The bridge takes a key event where Qt first sends it, to the window, and later sends its copy
// there: a key press that comes to the window and is not spontaneous is such a copy. Its shortcut
// override, sent before the press goes on to the focused control, is not passed on.
class AltCopies : public QObject {
public:
    explicit AltCopies(QMainWindow* window) : QObject(window), m_window(window) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Alt && key != Qt::Key_Meta)
            return false;
        if (event->type() == QEvent::ShortcutOverride)
            return m_deliveringCopy;
        // A press at the window starts a delivery; at a control it is past its override.
        m_deliveringCopy =
            watched == static_cast<QObject*>(m_window->windowHandle()) && !event->spontaneous();
        return false;
    }

private:
    QMainWindow* m_window;
    bool m_deliveringCopy = false;
};

class UnselectedOnFocus : public QObject {
public:
    explicit UnselectedOnFocus(QLineEdit* edit) : QObject(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason &&
            reason != Qt::ShortcutFocusReason)
            return false;
        // The same focus, for a reason the line edit selects nothing for.
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(watched, &plain);
        return true;
    }
};

}  // namespace

void KeepFocusOffMenuBar(QMainWindow* window) {
    new MenuBarFocusReturn(window);
}

void OneMenuBarAltPerPress(QMainWindow* window) {
    new AltCopies(window);
}

void KeepTextUnselectedOnFocus(QLineEdit* edit) {
    edit->installEventFilter(new UnselectedOnFocus(edit));
}

void PressOnEnter(QAbstractButton* button) {
    button->installEventFilter(new EnterPresses(button));
}
