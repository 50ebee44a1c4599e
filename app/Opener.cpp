/*
 * Sends OpenWithDesktop either to the system opener or, while an OpenerInterceptor exists, to the
 * most recently constructed one, which records each path and decides the outcome.
 */
#include "Opener.h"

#include "OpenerSystem.h"

namespace {
OpenerInterceptor*& interceptor() {
    static OpenerInterceptor* current = nullptr;
    return current;
}
}  // namespace

OpenerInterceptor::OpenerInterceptor() {
    interceptor() = this;
}
OpenerInterceptor::~OpenerInterceptor() {
    // A newer interceptor may have replaced this one, so only this one's own registration is
    // cleared.
    if (interceptor() == this)
        interceptor() = nullptr;
}

bool OpenWithDesktop(const QString& path, std::function<void(const QString& reason)> failed) {
    if (OpenerInterceptor* opener = interceptor()) {
        opener->opened.push_back(path);
        if (!opener->available)
            return false;
        if (!opener->failure.isEmpty() && failed)
            failed(opener->failure);
        return true;
    }
    return StartDesktopOpener(path, std::move(failed));
}
