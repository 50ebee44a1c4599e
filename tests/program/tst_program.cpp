// The whole program as it starts and ends: the order of creation and destruction, the boxes of
// a failed opening, the menu commands and the exit codes.
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTest>

#include "Application.h"
#include "DBGrid.h"
#include "DBLookupComboBox.h"
#include "Dialogs.h"
#include "MenuCommands.h"
#include "Modules.h"
#include "Opener.h"
#include "Program.h"
#include "TDM.h"
#include "TestSupport.h"
#include "TfrmMain.h"
#include "TfrmSprav.h"

namespace {
// Runs the program; `script` runs once the main window has been activated and its activation
// handler has finished (a posted call, so it follows the activation in the event queue).
struct ProgramRun {
    BoxInterceptor boxes;
    OpenerInterceptor opener;
    int exitCode = -1;
    bool activatedBeforeScript = false;
    int modulesAtScript = 0;
    QStringList destroyed;

    void Run(const std::function<void()>& script,
             const QString& exeName = QStringLiteral("/opt/orlivant/orlivant")) {
        Modules::Reset();
        TApplication app;
        app.SetExeName(exeName);
        app.SetScreenSize(QSize(1280, 1024));
        struct Watcher : QObject {
            std::function<void()> onActive;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::WindowActivate && o == frmMain && onActive) {
                    auto run = std::move(onActive);
                    onActive = nullptr;
                    QMetaObject::invokeMethod(qApp, run, Qt::QueuedConnection);
                }
                return false;
            }
        } watcher;
        watcher.onActive = [&] {
            activatedBeforeScript = frmMain->Activated();
            modulesAtScript = int(Modules::All().size());
            script();
        };
        qApp->installEventFilter(&watcher);
        exitCode = RunProgram(app);
        qApp->removeEventFilter(&watcher);
        destroyed = app.DestroyedModules();
    }
};
}  // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void startsAndEndsByClosingTheMainWindow();
    void exitCommandEndsAtOnce();
    void missingDatabaseShowsThreeBoxesThenTheWindow();
    void documentsAreLookedForBesideTheProgram();
    void groupWindowDoesNotClearAnswers();
    void pendingGroupIsStoredAtTheEnd();
    void groupsEditedInTheGroupWindowReachTheGroupList();
    void startsWithoutTheServerAndSpreadsheetLibraries();
};

void TestProgram::startsAndEndsByClosingTheMainWindow() {
    TempDatabase db;
    ProgramRun run;
    QRect frame;
    QString focus;
    run.Run([&] {
        frame = frmMain->frameGeometry();
        focus = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        frmMain->close();
    });
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.activatedBeforeScript);
    QCOMPARE(run.modulesAtScript, 3);
    QVERIFY(run.boxes.shown.empty());
    QCOMPARE(frame,
             QRect((1280 - 1474) / 2 < 0 ? 0 : (1280 - 1474) / 2, (1024 - 723) / 2, 1474, 723));
    QCOMPARE(focus, QStringLiteral("btn2"));
    QCOMPARE(run.destroyed, QStringList({"frmSprav", "DM", "frmMain"}));
    QVERIFY(!frmMain && !DM && !frmSprav);
    // The clearing ran: every answer is a zero-length text.
    QCOMPARE(db.Scalar(QStringLiteral("SELECT count(*) FROM Main WHERE \"Ответ_учащегося\" = ''"))
                 .toInt(),
             10);
}

void TestProgram::exitCommandEndsAtOnce() {
    TempDatabase db;
    ProgramRun run;
    run.Run([&] {
        TypeText(frmMain->edt2, QStringLiteral("Иванов"));
        TypeText(frmMain->dblkcbb1, QStringLiteral("И"));
        QTest::mouseClick(frmMain->btn2, Qt::LeftButton);
        frmMain->N3->trigger();
    });
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.boxes.shown.empty());
}

void TestProgram::missingDatabaseShowsThreeBoxesThenTheWindow() {
    TempDatabase db;
    QFile::remove(db.Path());
    ProgramRun run;
    bool shown = false;
    run.Run([&] {
        shown = frmMain->isVisible();
        frmMain->close();
    });
    QVERIFY(shown);
    QCOMPARE(run.exitCode, 0);
    const QStringList texts = run.boxes.Texts();
    QCOMPARE(texts.size(), 4);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(texts[i].startsWith(QStringLiteral("Не найден файл")), qPrintable(texts[i]));
    QCOMPARE(texts[3],
             QStringLiteral("tblMain: Cannot perform this operation on a closed dataset."));
    for (const BoxSpec& box : run.boxes.shown) {
        QCOMPARE(box.title, QStringLiteral("orlivant"));
        QCOMPARE(box.icon, BoxIcon::Error);
    }
}

void TestProgram::documentsAreLookedForBesideTheProgram() {
    TempDatabase db;  // the working folder is elsewhere
    ProgramRun run;
    run.Run(
        [&] {
            frmMain->N1->trigger();
            frmMain->N2->trigger();
            frmMain->close();
        },
        QStringLiteral("/opt/Орливант/bin/orlivant"));
    QCOMPARE(
        run.opener.opened,
        std::vector<QString>({QStringLiteral("/opt/Орливант/bin/РУКОВОДСТВО ТАРВЕЛЬ.pdf"),
                              QStringLiteral("/opt/Орливант/bin/О РАЗРАБОТЧИКЕ Тарвель.pdf")}));
    // A missing document or a viewer that does not start is not reported.
    QVERIFY(run.boxes.shown.empty());
}

void TestProgram::groupWindowDoesNotClearAnswers() {
    TempDatabase db;
    ProgramRun run;
    bool wasModal = false;
    run.Run([&] {
        TypeText(frmMain->edt2, QStringLiteral("Иванов"));
        TypeText(frmMain->dblkcbb1, QStringLiteral("БУ"));
        QTest::mouseClick(frmMain->btn2, Qt::LeftButton);
        frmMain->rb2->setChecked(true);
        QTest::mouseClick(frmMain->btn1, Qt::LeftButton);
        // The group window's modal loop runs the posted close.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                wasModal = frmSprav->isVisible() && frmSprav->isModal();
                frmSprav->close();
            },
            Qt::QueuedConnection);
        frmMain->N4->trigger();
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        frmMain->close();
    });
    QVERIFY(wasModal);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(db.Scalar(QStringLiteral("SELECT \"Ответ_учащегося\" FROM Main WHERE \"Код\" = 1"))
                 .toString(),
             QStringLiteral("8"));
}

void TestProgram::pendingGroupIsStoredAtTheEnd() {
    TempDatabase db;
    ProgramRun run;
    run.Run([&] {
        DM->tblGruppa->Append();
        DM->tblGruppa->FieldByName(QStringLiteral("Группа")).SetText(QStringLiteral("ЭК-51"));
        frmMain->N3->trigger();
    });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(
        db.Scalar(QStringLiteral("SELECT count(*) FROM Gruppa WHERE \"Группа\" = 'ЭК-51'")).toInt(),
        1);
}

void TestProgram::groupsEditedInTheGroupWindowReachTheGroupList() {
    TempDatabase db;
    ProgramRun run;
    QString shownAfterRename;
    QStringList offered;
    run.Run([&] {
        TypeText(frmMain->dblkcbb1, QStringLiteral("БУ"));  // chooses БУ-31, the current group now
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                DBGrid* grid = frmSprav->dbgrd1;
                QWidget* post = frmSprav->dbnvgr1->findChild<QWidget*>(QStringLiteral("Post"));
                // Keys go to the open cell once the first one has opened it.
                auto typeInGrid = [grid](const QString& text) {
                    for (const QChar ch : text) {
                        QWidget* target = grid;
                        for (QLineEdit* editor : grid->viewport()->findChildren<QLineEdit*>())
                            if (editor->isVisible())
                                target = editor;
                        TypeText(target, QString(ch));
                    }
                };
                // Rename the current group and store it; then insert a new one and store it.
                QTest::keyClick(grid, Qt::Key_Tab);   // to the name column
                typeInGrid(QStringLiteral("БУ-32"));  // typing opens the cell and replaces its text
                QTest::mouseClick(post, Qt::LeftButton);
                QTest::keyClick(grid, Qt::Key_Insert);
                typeInGrid(QStringLiteral("ЭК-51"));
                QTest::mouseClick(post, Qt::LeftButton);
                frmSprav->close();
            },
            Qt::QueuedConnection);
        frmMain->N4->trigger();
        shownAfterRename = frmMain->dblkcbb1->Text();
        frmMain->dblkcbb1->DropDown();
        QListWidget* list = frmMain->dblkcbb1->ListView();
        for (int i = 0; i < list->count(); ++i)
            offered << list->item(i)->text();
        frmMain->dblkcbb1->CloseUp(false);
        frmMain->close();
    });
    QVERIFY(run.boxes.shown.empty());
    QCOMPARE(db.Scalar(QStringLiteral(
                           "SELECT count(*) FROM Gruppa WHERE \"Группа\" IN ('БУ-32', 'ЭК-51')"))
                 .toInt(),
             2);
    // The list offers what the group window stored; the chosen text stays as it was chosen.
    QVERIFY2(offered.contains(QStringLiteral("ЭК-51")) && offered.contains(QStringLiteral("БУ-32")),
             qPrintable(offered.join(QLatin1Char(','))));
    QVERIFY(!offered.contains(QStringLiteral("БУ-31")));
    QCOMPARE(shownAfterRename, QStringLiteral("БУ-31"));
}

// libpq (with TLS, Kerberos and LDAP behind it) and the spreadsheet writer (with OpenSSL) are
// opened when the lab mode or the first report needs them; linked, they cost every start-up about
// 20 ms. The program file must not name them among the libraries it needs.
void TestProgram::startsWithoutTheServerAndSpreadsheetLibraries() {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("--dynamic"), QStringLiteral(ORLIVANT_PROGRAM_FILE)});
    QVERIFY(readelf.waitForFinished(30000));
    QCOMPARE(readelf.exitCode(), 0);
    const QString dynamic = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    QVERIFY(dynamic.contains(QStringLiteral("libQt6Widgets")));  // the listing is the right one
    for (const char* library : {"libpq", "libxlsxwriter", "libcrypto", "libssl"})
        QVERIFY2(!dynamic.contains(QLatin1String(library)), library);
}

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
