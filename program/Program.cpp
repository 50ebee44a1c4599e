#include "Program.h"

#include "Application.h"
#include "LabMode.h"
#include "MenuCommands.h"
#include "ReportFolder.h"
#include "Results.h"
#include "TDM.h"
#include "TfrmMain.h"
#include "TfrmSprav.h"

int RunProgram(TApplication& application) {
    return application.Execute([&] {
        // The reports of earlier runs go; a report still being opened stays (ReportFolder.h).
        RemoveEarlierReports();
        application.Initialize();
        application.CreateForm(frmMain);
        ConnectMenuCommands(frmMain);
        ConnectResults(frmMain);
        application.CreateForm(DM);
        StartLabMode(frmMain);
        application.CreateForm(frmSprav);
    });
}
