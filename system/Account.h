#pragma once

#include <QString>

// Who runs the program, and where, as an attempt records it.

// The login of the account the program runs under.
QString LoginName();

// The computer's own name on its network.
QString ComputerName();
