#pragma once

class TApplication;

// The start-up sequence: the main window, the data module, the group window; then the message
// loop. Returns the exit code: 0 after a normal end, 1 after a failed start-up.
int RunProgram(TApplication& application);
