#include "Program.h"

#include "Application.h"
#include "LabMode.h"
#include "MenuCommands.h"
#include "Results.h"
#include "TDM.h"
#include "TfrmMain.h"
#include "TfrmSprav.h"

int RunProgram(TApplication& application) {
    return application.Execute([&] {
        application.Initialize();
        application.CreateForm(frmMain);
        ConnectMenuCommands(frmMain);
        ConnectResults(frmMain);
        application.CreateForm(DM);
        StartLabMode(frmMain);
        application.CreateForm(frmSprav);
    });
}
