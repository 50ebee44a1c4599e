/*
 * The login comes from the effective user's password entry, else from $USER; the host name is
 * taken from Qt.
 */
#include "Account.h"

#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

QString LoginName() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString ComputerName() {
    return QSysInfo::machineHostName();
}
