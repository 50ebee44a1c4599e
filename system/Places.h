#pragma once

#include <QString>

// The folders a program keeps its files in, as the system names them.

// The user's settings folder: $XDG_CONFIG_HOME (or ~/.config) on Linux, %APPDATA% on Windows.
QString UserSettingsFolder();

// The settings folder of the whole machine, which only an administrator may change: /etc on
// Linux, %ProgramData% on Windows.
QString MachineSettingsFolder();

// A folder for a copy that is thrown away at once, in memory where the system has one
// (/dev/shm on Linux), else the temporary folder.
QString ScratchFolder();
