#pragma once

#include <QApplication>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "Modules.h"

// The title of the program, derived from its file name: the name without its folder, cut at
// its first full stop, every character after the first in lower case, the first left as it is.
QString ApplicationTitleFor(const QString& programPath);
// The text of the application error box: the message, with "." appended when it is not empty
// and its last character comes after "." in code order.
QString ErrorBoxText(const QString& message);
// The text of the start-up error box.
QString StartupErrorText(const QString& className, const QString& moduleName, quintptr address,
                         const QString& message);

// The application object: it creates the program's modules in order and owns them, runs the
// message loop, shows every error that escapes an event handler, and takes the modules down in
// reverse order at the end.
class TApplication : public QObject {
    Q_OBJECT
public:
    TApplication();
    ~TApplication() override;

    // The full path of the running program; a test may set another.
    QString ExeName() const;
    void SetExeName(const QString& path) { m_exeName = path; }
    QString Title() const { return ApplicationTitleFor(ExeName()); }
    // The size of the screen the windows are placed on; a test may set another.
    QSize ScreenSize() const;
    void SetScreenSize(QSize size) { m_screenSize = size; }

    void Initialize();

    // The program's icon for its windows. It goes to the window system once the main window has
    // been painted for the first time (or before a start-up error box): under X a window sends
    // every size of its icon to the server as the icon is set, which took about 12 ms of the time
    // to the first paint.
    void SetIcon(const QIcon& icon);

    // Creates a module, makes the application its owner and stores it in the reference; then
    // resolves the references that wait for it and lets it finish loading (Loaded()).
    template <class T>
    void CreateForm(T*& reference) {
        reference = nullptr;
        T* instance = new T(nullptr);
        reference = instance;
        AddModule(instance);
        Modules::ResolvePending();
        if constexpr (requires { instance->Loaded(); })
            instance->Loaded();
    }
    QWidget* MainForm() const { return m_mainForm; }

    // Runs the start-up steps; an error that escapes them shows the start-up error box and
    // gives exit code 1. Otherwise runs the message loop and returns 0 when it ends.
    int Execute(const std::function<void()>& createForms);
    int Run();
    // Posts a quit request: the loop (and any modal loop) ends at its next turn.
    void Terminate();
    bool Terminated() const { return m_terminated; }

    void HandleException(std::exception_ptr error);
    void ShowException(const QString& message);

    // The names of the modules in the order they were destroyed (for the record).
    const QStringList& DestroyedModules() const { return m_destroyed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddModule(QObject* module);
    void DestroyModules();
    void ApplyIcon();

    std::vector<QPointer<QObject>> m_modules;
    QPointer<QWidget> m_mainForm;
    QString m_exeName;
    QSize m_screenSize;
    QStringList m_destroyed;
    bool m_terminated = false;
    std::optional<QIcon> m_icon;  // not yet given to the windows
};

extern TApplication* Application;

// The QApplication of the program: an error that escapes the delivery of an event is shown in
// the application error box and the loop goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Fonts that ship outside the folders the font system scans (Tahoma of fonts-wine).
void RegisterExtraFonts();
