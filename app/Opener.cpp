#include "Opener.h"

#include <QDesktopServices>
#include <QUrl>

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
    if (interceptor() == this)
        interceptor() = nullptr;
}

bool OpenWithDesktop(const QString& path) {
    if (OpenerInterceptor* opener = interceptor()) {
        opener->opened.push_back(path);
        return opener->available;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
