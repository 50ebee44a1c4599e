#pragma once

#include <QIcon>

// The program's icon in every size it was rendered to (from packaging/icon/orlivant.svg), for the
// windows and the task bar.
QIcon ProgramIcon();
