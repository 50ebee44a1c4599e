#include "Application.h"
#include "Program.h"
#include "ProgramIcon.h"

int main(int argc, char** argv) {
    GuardedApplication qt(argc, argv);
    QApplication::setWindowIcon(ProgramIcon());
    TApplication application;
    return RunProgram(application);
}
