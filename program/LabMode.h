#pragma once

#include <QString>

#include "LabSettings.h"
#include "Sender.h"

class TfrmMain;

// Lab mode: on a PC with the lab settings file, every attempt the journal holds goes to the lab's
// server in the background. The window never waits for it; while sending fails, the window's
// title carries a short note (the layout stays as it is, and no box stands in a student's way).

// The note added to the main window's title while attempts wait to be sent.
inline const QString kUnsentNote = QStringLiteral(" — результаты не отправлены на сервер");

// Starts sending the journal beside the open test database, when the settings name a server;
// the first round (attempts left by earlier runs) starts at once. The sender belongs to the
// window and ends with it. Nothing happens without settings.
void StartLabMode(TfrmMain* window, const LabSettingsLookup& lookup = FindLabSettings(),
                  const SenderOptions& options = {});

// After an attempt was recorded: asks the sender for a round. Returns at once; nothing without
// lab mode.
void WakeLabSender();
