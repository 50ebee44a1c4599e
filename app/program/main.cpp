/*
 * Creates GuardedApplication, then TApplication, and exits with what RunProgram returns.
 */
#include "Application.h"
#include "Program.h"

int main(int argc, char** argv) {
    GuardedApplication qt(argc, argv);
    TApplication application;
    return RunProgram(application);
}
