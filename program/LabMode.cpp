#include "LabMode.h"

#include <QPointer>

#include "Journal.h"
#include "JournalOutbox.h"
#include "TDM.h"
#include "TfrmMain.h"

namespace {

QPointer<LabSender> sender;
QString lastLogged;  // the program's log says each new reason once, not at every round

// The note in the title, on or off; the caption itself is kept as it was.
void ShowUnsentNote(QWidget* window, bool show) {
    QString title = window->windowTitle();
    if (title.endsWith(kUnsentNote))
        title.chop(kUnsentNote.size());
    window->setWindowTitle(show ? title + kUnsentNote : title);
}

}  // namespace

void StartLabMode(TfrmMain* window, const LabSettingsLookup& lookup, const SenderOptions& options) {
    if (!lookup.error.isEmpty()) {
        // Lab mode was meant but its file cannot be used: the teacher sees the note, the
        // program's log says why.
        qWarning("lab mode: %s", qUtf8Printable(lookup.error));
        ShowUnsentNote(window, true);
        return;
    }
    if (!lookup.settings)
        return;
    const QString journalFile = journal::fileBeside(DM->con1->FileName);
    sender = new LabSender(lookup.settings->conninfo, JournalOutbox(journalFile), options, window);
    QObject::connect(sender, &LabSender::RoundFinished, window,
                     [window](int, int, const QString& error) {
                         if (!error.isEmpty() && error != lastLogged)
                             qWarning("lab mode: %s", qUtf8Printable(error));
                         lastLogged = error;
                         ShowUnsentNote(window, !error.isEmpty());
                     });
    sender->Wake();
}

void WakeLabSender() {
    if (sender)
        sender->Wake();
}
