/*
 * Asks Windows for the login and the computer name, falling back to USERNAME and COMPUTERNAME when
 * a call fails.
 */
#include "Account.h"

#include <windows.h>

#include <iterator>

QString LoginName() {
    wchar_t name[256 + 1] = {};  // UNLEN + 1
    DWORD size = DWORD(std::size(name));
    if (GetUserNameW(name, &size) && size > 0)
        return QString::fromWCharArray(name, int(size) - 1);  // the count holds the final null
    return qEnvironmentVariable("USERNAME");
}

QString ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = DWORD(std::size(name));
    // On success this count leaves out the final null, unlike GetUserNameW's.
    if (GetComputerNameW(name, &size))
        return QString::fromWCharArray(name, int(size));
    return qEnvironmentVariable("COMPUTERNAME");
}
