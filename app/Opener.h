#pragma once

#include <QString>

#include <functional>
#include <vector>

// Hands a file to the desktop's opener (xdg-open on Linux, the shell on Windows), which opens it
// with the program associated with its type, and returns without waiting. False when no opener could be started.
//
// When `failed` is given, it is called later, on the main thread, if the opener ends with an
// error: no program for the file's type, or the program it started failed. Its argument says
// why, in a few words. An opener that ends normally calls nothing. The opener is not stopped
// when the program ends.
bool OpenWithDesktop(const QString& path,
                     std::function<void(const QString& reason)> failed = nullptr);

// Openers started by OpenWithDesktop that have not ended yet (a test waits for them).
int OpenersRunning();

// A test records the paths instead and decides whether the opener "started" and, if it did,
// whether it then fails (a non-empty failure is handed to `failed` at once).
class OpenerInterceptor {
public:
    OpenerInterceptor();
    ~OpenerInterceptor();
    OpenerInterceptor(const OpenerInterceptor&) = delete;
    OpenerInterceptor& operator=(const OpenerInterceptor&) = delete;

    std::vector<QString> opened;
    bool available = true;
    QString failure;
};
