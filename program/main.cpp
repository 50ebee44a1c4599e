#include "Application.h"
#include "FontPreparation.h"
#include "Program.h"
#include "ProgramIcon.h"

int main(int argc, char** argv) {
    const FontPreparation fonts;  // runs while the application object is made
    GuardedApplication qt(argc, argv);
    TApplication application;
    application.SetIcon(ProgramIcon());
    return RunProgram(application);
}
