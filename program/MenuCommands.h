#pragma once

#include <QString>

class TfrmMain;

// The commands of the main window's menu bar.
void N4Click();  // "СПРАВОЧНИК": the group window, modally
void N1Click();  // "РУКОВОДСТВО ПОЛЬЗОВАТЕЛЯ": the user guide
void N2Click();  // "О РАЗРАБОТЧИКЕ": the page about the developer
void N3Click();  // "ВЫХОД": ends the program

void ConnectMenuCommands(TfrmMain* window);

inline const QString kUserGuideFile = QStringLiteral("РУКОВОДСТВО ТАРВЕЛЬ.pdf");
inline const QString kAboutFile = QStringLiteral("О РАЗРАБОТЧИКЕ Тарвель.pdf");

// The part of a path up to and including its last separator; empty if it has none.
QString ExtractFilePath(const QString& path);
// A document beside the program file, whatever the working folder is.
QString DocumentPath(const QString& fileName);
