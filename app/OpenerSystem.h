#pragma once

// The system's part of the desktop opener (Opener.h), one body per system: Opener_linux.cpp
// starts xdg-open and watches it on the main loop; Opener_windows.cpp hands the file to the shell
// (ShellExecuteW, the verb "open").

#include <QString>

#include <functional>

#include "Opener.h"

bool StartDesktopOpener(const QString& path, std::function<void(const QString& reason)> failed);
