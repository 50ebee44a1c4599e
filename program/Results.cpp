/*
 * Builds a journal attempt from the main window's fields and every row of the question table in
 * DM, then writes it to the journal file beside the test database. RecordAttempt collects first
 * and then opens the journal for writing. A first failure of kind NotAJournal is retried once; any
 * other failure is reported in the application error box and nothing is recorded. ConnectResults
 * makes RecordAttempt the window's OnResultShown handler.
 */
#include "Results.h"

#include <QDir>

#include "Account.h"
#include "Application.h"
#include "DBLookupComboBox.h"
#include "LabMode.h"
#include "TDM.h"
#include "TfrmMain.h"

namespace {

// Reports nothing when no application object exists.
void ShowJournalBox(const QString& text) {
    if (Application)
        Application->ShowException(text);
}

}  // namespace

journal::Attempt CollectAttempt(const TestRun& run) {
    journal::Attempt attempt;
    attempt.id = run.id;
    attempt.started = run.started;
    // The finish time is the moment of collecting, not of the run.
    attempt.finished = QDateTime::currentDateTime();
    attempt.computer = ComputerName();
    attempt.login = LoginName();
    attempt.fullName = frmMain->edt2->text();
    attempt.group = frmMain->dblkcbb1->Text();
    attempt.scoreText = frmMain->edt1->text();

    Table* questions = DM->tblMain;
    // -1 marks a column the table lacks; text() turns it into an empty string.
    auto column = [&](const char* name) {
        bool found = false;
        const Field field = questions->FindField(QString::fromUtf8(name), &found);
        return found ? field.Index() : -1;
    };
    const int heading = column("Заголовок");
    const int question = column("Вопрос");
    const int correct = column("Правильный_ответ");
    const int given = column("Ответ_учащегося");
    const int score = column("Балл");
    auto text = [&](int row, int index) {
        // Also covers the option positions 3 to 6 on a table with fewer fields.
        if (index < 0 || index >= questions->FieldCount())
            return QString();
        return DisplayText(questions->Def(index), questions->ValueAt(row, index));
    };
    for (int row = 0; row < questions->RowCount(); ++row) {
        journal::Answer answer;
        answer.heading = text(row, heading);
        answer.question = text(row, question);
        // The options are the fields at positions 3 to 6, as the window loads them.
        for (int i = 0; i < 4; ++i)
            answer.options[size_t(i)] = text(row, 3 + i);
        answer.correct = text(row, correct);
        answer.given = text(row, given);
        // Only a stored value of exactly 1 counts: 2, 0, an empty value or a missing column all
        // give 0, and correctCount sums these.
        answer.score = score >= 0 && questions->ValueAt(row, score).toLongLong() == 1 ? 1 : 0;
        attempt.correctCount += answer.score;
        attempt.answers.push_back(std::move(answer));
    }
    attempt.questionCount = int(attempt.answers.size());
    return attempt;
}

void RecordAttempt(const TestRun& run) {
    const journal::Attempt attempt = CollectAttempt(run);
    const QString file = journal::fileBeside(DM->con1->FileName);
    QString renamedAside;
    // A journal this write finds damaged is moved aside by the next opening, which records anew.
    for (int attempts = 1;; ++attempts) {
        try {
            journal::Journal journal(file, journal::Journal::Mode::Write);
            // The first aside name an opening reports is kept, so a retry cannot erase it.
            if (renamedAside.isEmpty())
                renamedAside = journal.renamedAside();
            journal.record(attempt);
            break;
        } catch (const journal::JournalError& error) {
            // Only the first attempt is retried; a second NotAJournal, or any other kind, ends
            // here.
            if (error.kind() == journal::JournalError::Kind::NotAJournal && attempts == 1)
                continue;
            ShowJournalBox(
                QStringLiteral("Результат не записан в журнал. %1").arg(error.Message()));
            return;
        }
    }
    // Reported only after the attempt is recorded, with the paths in the platform's separators.
    if (!renamedAside.isEmpty())
        ShowJournalBox(
            QStringLiteral("Файл журнала «%1» повреждён: он сохранён под именем «%2», "
                           "начат новый журнал. Результат записан")
                .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(renamedAside)));

    // The attempt is in the journal, on the disk: steps that follow a recorded attempt go here.
    WakeLabSender();
}

void ConnectResults(TfrmMain* window) {
    window->OnResultShown = RecordAttempt;
}
