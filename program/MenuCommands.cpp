/*
 * Two commands open PDF documents found beside the program file, one shows the group window
 * modally, and one ends the program. ConnectMenuCommands ties each command to its action's
 * triggered signal.
 */
#include "MenuCommands.h"

#include "Application.h"
#include "Exceptions.h"
#include "Opener.h"
#include "TfrmMain.h"
#include "TfrmSprav.h"

QString ExtractFilePath(const QString& path) {
    // Without a separator, lastIndexOf gives -1 and left(0) gives an empty string;
    // "/opt/app/orlivant" gives "/opt/app/".
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString DocumentPath(const QString& fileName) {
    return ExtractFilePath(Application->ExeName()) + fileName;
}

void N4Click() {
    frmSprav->ShowModal();
}

// The viewer runs on its own; whether the document was found is not checked.
void N1Click() {
    OpenWithDesktop(DocumentPath(kUserGuideFile));
}

void N2Click() {
    OpenWithDesktop(DocumentPath(kAboutFile));
}

void N3Click() {
    Application->Terminate();
}

void ConnectMenuCommands(TfrmMain* window) {
    const std::pair<QAction*, void (*)()> commands[] = {{window->N4, &N4Click},
                                                        {window->N1, &N1Click},
                                                        {window->N2, &N2Click},
                                                        {window->N3, &N3Click}};
    // Each command runs through Guarded; the window is the context object, so the connections end
    // when it is destroyed.
    for (const auto& [action, command] : commands)
        QObject::connect(action, &QAction::triggered, window,
                         [command = command] { Guarded(command); });
}
