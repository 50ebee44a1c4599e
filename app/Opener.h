#pragma once

#include <QString>

#include <functional>
#include <vector>

// Hands a file to the desktop, which opens it with the program associated with its type,
// and returns without waiting. False when no opener could be started.
bool OpenWithDesktop(const QString& path);

// A test records the paths instead and decides whether the opener "started".
class OpenerInterceptor {
public:
    OpenerInterceptor();
    ~OpenerInterceptor();
    OpenerInterceptor(const OpenerInterceptor&) = delete;
    OpenerInterceptor& operator=(const OpenerInterceptor&) = delete;

    std::vector<QString> opened;
    bool available = true;
};
