/*
 * Runs the program's windows through a whole test run on a fresh database in a temporary folder
 * and collects pictures and texts of its screens. TakeScreens builds the database, makes that
 * folder current, then starts the application as at start-up while message boxes and the opener
 * are intercepted. It then clicks, types and marks answers as a user would. The helpers send
 * synthetic mouse and key events, let pending events run, and draw a title bar over each grabbed
 * window. Any step that does not behave as expected throws std::runtime_error through Fail.
 */
#include "Screens.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <stdexcept>

#include "Application.h"
#include "DBGrid.h"
#include "DBLookupComboBox.h"
#include "Dialogs.h"
#include "MenuCommands.h"
#include "Opener.h"
#include "Schema.h"
#include "TDM.h"
#include "TfrmMain.h"
#include "TfrmSprav.h"

namespace {

// Every failed check ends here. The message goes into the exception's what(), so the caller sees
// which step failed.
[[noreturn]] void Fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

// Five rounds of event processing, not a timed wait, so that layout and paint events queued by the
// last action are handled before a window is grabbed.
void Settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Without a window manager no frame is drawn: a plain title bar goes above the client area.
QImage WithTitleBar(const QImage& client, const QString& title) {
    // The result is the client area plus a 1 px border at the sides and bottom, and the bar on
    // top. For example, an 800x600 client gives an 802x631 image.
    const int bar = 30;
    QImage image(client.width() + 2, client.height() + bar + 1, QImage::Format_RGB32);
    image.fill(QColor(0x3c, 0x5a, 0x82));
    QPainter painter(&image);
    painter.drawImage(1, bar, client);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The title leaves 120 px free at the right for the three window boxes.
    painter.drawText(QRect(10, 0, image.width() - 120, bar), Qt::AlignVCenter | Qt::AlignLeft,
                     title);
    // Minimise, maximise and close boxes.
    painter.setPen(QPen(Qt::white, 2));
    const int top = bar / 2;
    // The boxes are centred on the bar's middle line (top = 15) and drawn leftwards from 14 px
    // inside the right edge. With width 802, right is 788, so minimise spans 716–726, maximise
    // starts at 744 and close spans 778–788.
    const int right = image.width() - 14;
    painter.drawLine(right - 72, top + 5, right - 62, top + 5);
    painter.drawRect(right - 44, top - 5, 10, 10);
    painter.drawLine(right - 10, top - 5, right, top + 5);
    painter.drawLine(right - 10, top + 5, right, top - 5);
    return image;
}

QImage Picture(QWidget* window) {
    Settle();
    return WithTitleBar(window->grab().toImage(), window->windowTitle());
}

// Marks the option of the current question whose caption is the correct answer, or, with
// correct false, another one.
void Mark(TfrmMain* w, bool correct) {
    // The options are matched by comparing their captions with this text, not by position.
    const QString right = DM->tblMain->FieldByName(QStringLiteral("Правильный_ответ")).Text();
    for (int i = 0; i < 4; ++i) {
        QRadioButton* option = w->OptionButton(i);
        // With correct true, the first option equal to the right answer is chosen; with false, the
        // first option that differs from it. A click that does not leave the option checked is a
        // failure.
        if ((w->OptionCaption(i) == right) == correct) {
            option->click();
            if (!option->isChecked())
                Fail(QStringLiteral("The option \"%1\" could not be marked")
                         .arg(w->OptionCaption(i)));
            return;
        }
    }
    // Reached when no caption fits, for example when correct is false and all four captions equal
    // the right answer.
    Fail(QStringLiteral("No option to mark in question \"%1\"")
             .arg(DM->tblMain->FieldByName(QStringLiteral("Заголовок")).Text()));
}

// A click on a row of the question grid.
void ClickRow(DBGrid* grid, int row) {
    // This is the centre of the row's first cell in viewport coordinates. Press and release go
    // straight to the viewport, so no real cursor is involved.
    const QPoint at = grid->visualRect(grid->model()->index(row, 0)).center();
    const QPointF global = grid->viewport()->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &release);
}

void Press(QWidget* control, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(control, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(control, &release);
}

}  // namespace

Screens TakeScreens() {
    // The folder and the database in it are removed when this object goes out of scope at return.
    QTemporaryDir folder;
    if (!folder.isValid())
        Fail(QStringLiteral("No temporary folder: %1").arg(folder.errorString()));
    CreateDatabase(folder.filePath(QString::fromLatin1(kDatabaseFileName)), true);
    // The old current directory is restored just before the screens are returned.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());

    Screens screens;
    {
        // Every box the program would show is recorded instead; nothing may wait for a user.
        BoxInterceptor boxes;
        OpenerInterceptor opener;
        // The application is held by a pointer so it can be destroyed at the end of the block,
        // while the interceptors still exist.
        auto app = std::make_unique<TApplication>();
        // The screen size is fixed, so the layout and pictures do not depend on the machine.
        app->SetScreenSize(QSize(1920, 1080));
        // As the program starts up.
        app->Initialize();
        app->CreateForm(frmMain);
        ConnectMenuCommands(frmMain);
        app->CreateForm(DM);
        app->CreateForm(frmSprav);
        if (!boxes.shown.empty())
            Fail(QStringLiteral("Start-up showed: %1").arg(boxes.Texts().join(u" / ")));

        TfrmMain* w = frmMain;
        w->show();
        w->activateWindow();
        // The loop runs at most 200 rounds of up to 10 ms of event processing plus a 5 ms sleep.
        for (int i = 0; i < 200 && !w->Activated(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        if (!w->Activated())
            Fail(QStringLiteral("The main window was never activated"));

        for (QWidget* control : std::initializer_list<QWidget*>{w->btn1, w->btn2, w->btn3, w->btn4,
                                                                w->btn5, w->btn6, w->btn7})
            screens.texts[control->objectName()] = static_cast<QPushButton*>(control)->text();
        for (QLabel* label : {w->lbl1, w->lbl2, w->lbl3})
            screens.texts[label->objectName()] = label->text();
        for (QAction* item : {w->N1, w->N2, w->N3, w->N4})
            screens.texts[item->objectName()] = item->text();
        screens.texts[QStringLiteral("frmMain")] = w->windowTitle();
        screens.texts[QStringLiteral("tabOrder")] = w->TabOrderNames().join(QStringLiteral(", "));
        screens.texts[QStringLiteral("frmSprav")] = frmSprav->windowTitle();

        // The two messages of a start without a name, then without a group.
        w->btn2->click();
        w->edt2->setText(QStringLiteral("Петрова Анна Сергеевна"));
        w->btn2->click();
        if (boxes.shown.size() != 2)
            Fail(QStringLiteral("Expected two messages, got: %1").arg(boxes.Texts().join(u" / ")));
        screens.texts[QStringLiteral("msgName")] = boxes.shown[0].text;
        screens.texts[QStringLiteral("msgGroup")] = boxes.shown[1].text;
        boxes.shown.clear();

        // The group: the third of the list, chosen with the Down key.
        w->dblkcbb1->setFocus();
        // Three Down presses from the focused, empty combo box choose the third group.
        for (int i = 0; i < 3; ++i)
            Press(w->dblkcbb1, Qt::Key_Down);
        if (w->dblkcbb1->Text().isEmpty())
            Fail(QStringLiteral("No group could be chosen"));

        w->btn2->click();
        // A started run shows as the start button disabled and the accept button enabled.
        if (w->btn2->isEnabled() || !w->btn1->isEnabled())
            Fail(QStringLiteral("The test run did not start"));

        // Three answers accepted (the third one wrong), the fourth question with an option
        // marked and not yet accepted.
        const bool answers[] = {true, true, false, true, true, true, false, true, true, true};
        int question = 0;
        // For each question the option is marked, accepted with btn1 and followed by btn7 to go to
        // the next one.
        for (; question < 3; ++question) {
            Mark(w, answers[question]);
            w->btn1->click();
            w->btn7->click();
        }
        Mark(w, answers[question]);
        screens.answering = Picture(w);

        // The loop resumes at question 3, which is already marked, so Mark is skipped only for
        // that question.
        for (; question < 10; ++question) {
            if (question > 3)
                Mark(w, answers[question]);
            w->btn1->click();
            w->btn7->click();
        }
        w->btn3->click();
        screens.texts[QStringLiteral("edt1")] = w->edt1->text();
        // Eight of the ten entries in answers are true, and the result field must read "80".
        if (w->edt1->text() != QStringLiteral("80"))
            Fail(QStringLiteral("Unexpected result \"%1\"").arg(w->edt1->text()));
        screens.result = Picture(w);

        frmSprav->show();
        frmSprav->activateWindow();
        screens.groups = Picture(frmSprav);
        frmSprav->hide();

        // The guide: a click on a row of the question grid shows that question, options too.
        ClickRow(w->dbgrd2, 1);
        // The current record's heading must equal the text of the grid's second row.
        const QString heading = DM->tblMain->FieldByName(QStringLiteral("Заголовок")).Text();
        if (heading != w->dbgrd2->model()->index(1, 0).data().toString())
            Fail(QStringLiteral("A click on the grid's second row did not choose its question"));
        // Fields 3 to 6 of the current record must match the four option captions in order.
        for (int i = 0; i < 4; ++i)
            if (w->OptionCaption(i) != DM->tblMain->Fields(3 + i).Text())
                Fail(QStringLiteral("The options did not follow the question chosen in the grid"));

        if (!boxes.shown.empty())
            Fail(QStringLiteral("The program showed: %1").arg(boxes.Texts().join(u" / ")));
        w->hide();
        Settle();
        app.reset();
    }
    QDir::setCurrent(previous);
    return screens;
}
