/*
 * Owns the program's modules from creation to teardown. Execute runs the caller's creation steps,
 * where each created module is registered through AddModule and the first widget among them
 * becomes the main window that Run shows before entering the Qt loop. Errors that escape event
 * delivery reach HandleException, through the handler set in the constructor or through
 * GuardedApplication::notify, and are shown in an error box. An error during creation shows the
 * start-up box instead and returns 1. The icon is held back until an application-wide event filter
 * sees the main window's first paint.
 */
#include "Application.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include "Dialogs.h"
#include "Exceptions.h"
#include "FontPreparation.h"
#include "TDM.h"

// Set by the constructor and cleared only by the destructor of that same object; ShowMessage uses
// an empty title while it is null.
TApplication* Application = nullptr;

// For "/usr/bin/MYAPP.tar.gz" the name is cut at the first dot to "MYAPP" and then becomes
// "Myapp"; a one-character name is returned as it is.
QString ApplicationTitleFor(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ErrorBoxText(const QString& message) {
    // Compares code units, so "Done!" and "Failed)" stay as they are because '!' and ')' come
    // before '.', while "Failed" becomes "Failed.".
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString StartupErrorText(const QString& className, const QString& moduleName, quintptr address,
                         const QString& message) {
    const QString stop = (!message.isEmpty() && !message.endsWith(QLatin1Char('.')))
                             ? QStringLiteral(".")
                             : QString();
    // The address is padded to eight upper-case hex digits, so 0 gives "00000000" and 0xbeef gives
    // "0000BEEF".
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4%5\n")
        .arg(className, moduleName,
             QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper(), message, stop);
}

TApplication::TApplication() {
    Application = this;
    SetExceptionHandler([this](std::exception_ptr error) { HandleException(error); });
    // Closing windows does not end the loop by itself; Terminate posts the exit.
    if (qApp)
        qApp->setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
    DestroyModules();
    SetExceptionHandler({});
    if (Application == this)
        Application = nullptr;
}

QString TApplication::ExeName() const {
    return m_exeName.isEmpty() ? QCoreApplication::applicationFilePath() : m_exeName;
}

QSize TApplication::ScreenSize() const {
    if (m_screenSize.isValid())
        return m_screenSize;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->size();
    return QSize(1920, 1080);
}

void TApplication::Initialize() {
    RegisterExtraFonts();
}

void TApplication::AddModule(QObject* module) {
    m_modules.emplace_back(module);
    Modules::Add(module);
    // The first widget module becomes the main window; later widgets never replace it.
    if (!m_mainForm)
        if (auto* window = qobject_cast<QWidget*>(module))
            m_mainForm = window;
}

void TApplication::SetIcon(const QIcon& icon) {
    m_icon = icon;
}

void TApplication::ApplyIcon() {
    if (!m_icon)
        return;
    // Once the icon has been given out, the application-wide filter has nothing left to do.
    if (qApp)
        qApp->removeEventFilter(this);
    QApplication::setWindowIcon(*m_icon);
    m_icon.reset();
}

// While the icon waits for the main window's first paint: that paint, or any other window shown
// before it (a box), gives the icon to the windows.
bool TApplication::eventFilter(QObject* watched, QEvent* event) {
    if (m_icon && watched->isWidgetType()) {
        if (watched == m_mainForm && event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(this, &TApplication::ApplyIcon, Qt::QueuedConnection);
        else if (event->type() == QEvent::Show && watched != m_mainForm &&
                 static_cast<QWidget*>(watched)->isWindow())
            ApplyIcon();
    }
    return QObject::eventFilter(watched, event);
}

int TApplication::Execute(const std::function<void()>& createForms) {
    try {
        createForms();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Modules created before the error are torn down, and the held icon is given out so that
        // the start-up box carries it.
        DestroyModules();
        ApplyIcon();
        ShowBox({QStringLiteral("Application Error"),
                 StartupErrorText(ErrorClassName(error), QFileInfo(ExeName()).fileName(), 0,
                                  ErrorMessage(error)),
                 BoxIcon::Error, BoxButtons::Ok});
        return 1;
    }
    return Run();
}

int TApplication::Run() {
    // A Terminate during creation skips the loop, and DestroyModules still runs.
    if (m_mainForm && !m_terminated) {
        if (m_icon && qApp)
            qApp->installEventFilter(this);
        m_mainForm->show();
        m_mainForm->raise();
        m_mainForm->activateWindow();
        QApplication::exec();
    }
    DestroyModules();
    return 0;
}

void TApplication::Terminate() {
    // A posted request: the caller's remaining statements still run, and no window is asked
    // whether it may close. Ending the loops this way also ends a modal window's loop.
    m_terminated = true;
    QMetaObject::invokeMethod(
        this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::HandleException(std::exception_ptr error) {
    // A grab left by the widget that threw would keep the error box from getting the mouse.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return;
    } catch (...) {
    }
    ShowException(ErrorMessage(error));
}

void TApplication::ShowException(const QString& message) {
    ShowBox({Title(), ErrorBoxText(message), BoxIcon::Error, BoxButtons::Ok});
}

void TApplication::DestroyModules() {
    // The reverse order of creation; the data module stores a pending change first.
    while (!m_modules.empty()) {
        // A module already deleted elsewhere reads as null here and is skipped without being
        // recorded.
        QPointer<QObject> module = m_modules.back();
        m_modules.pop_back();
        if (!module)
            continue;
        if (auto* dataModule = qobject_cast<TDM*>(module))
            dataModule->Shutdown();
        m_destroyed << module->objectName();
        Modules::Remove(module);
        delete module.data();
    }
    m_mainForm = nullptr;
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // After a caught error, false reports the event as not handled, and the loop goes on.
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

void RegisterExtraFonts() {
    static bool done = false;
    if (done)
        return;
    done = true;
    FontPreparation::Faces prepared;
    // Without a preparation under way, the rewrite runs here on the calling thread.
    if (!FontPreparation::Take(&prepared))
        prepared.bold = PreparedBoldFace();
    if (QFileInfo::exists(WineRegularFace()))
        QFontDatabase::addApplicationFont(WineRegularFace());
    const QString bold = WineBoldFace();
    if (!QFileInfo::exists(bold))
        return;
    // The bold file itself is registered when the rewrite produced nothing or Qt rejected its
    // data.
    if (prepared.bold.isEmpty() || QFontDatabase::addApplicationFontFromData(prepared.bold) < 0)
        QFontDatabase::addApplicationFont(bold);
}
