// The main window as a student uses it: keys and clicks on the real controls, over a real
// temporary Base.mdb; both the screen and the rows stored in the file are checked.
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QFontInfo>
#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <utility>
#include <vector>

#include "DBLookupComboBox.h"
#include "MainWindowFixture.h"
#include "TfrmSprav.h"

namespace {
const QString kAnswer = QStringLiteral("Ответ_учащегося");
const QString kScore = QStringLiteral("Балл");

// The rows of a test with `count` questions; the correct answer is always the second option.
QString Questions(int count) {
    QString sql = QStringLiteral("DELETE FROM Main;");
    for (int i = 1; i <= count; ++i)
        sql += QStringLiteral(
                   "INSERT INTO Main VALUES (%1, 'Вопрос %1', 'Текст %1', 'а%1', 'б%1', 'в%1', "
                   "'г%1', 'б%1', NULL, "
                   "NULL);")
                   .arg(i);
    return sql;
}
// Holds every key the window system delivers, as Qt's accessibility bridge does while a screen
// reader listens, and posts each, when it goes, to the object it was delivered to.
class HeldKeys : public QObject {
public:
    HeldKeys() { QCoreApplication::instance()->installEventFilter(this); }
    ~HeldKeys() override {
        QCoreApplication::instance()->removeEventFilter(this);
        for (auto& [target, key] : m_keys)
            if (target)
                QCoreApplication::postEvent(target, key.release());
    }
    QList<QObject*> Targets() const {
        QList<QObject*> targets;
        for (const auto& held : m_keys)
            targets << held.first.data();
        return targets;
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!event->spontaneous() ||
            (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        m_keys.emplace_back(target, std::make_unique<QKeyEvent>(key->type(), key->key(),
                                                                key->modifiers(), key->text()));
        return true;
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QKeyEvent>>> m_keys;
};
}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void windowLookAndMenu();
    void tabOrderAndFirstFocus();
    void controlsStayPutWhenResized();
    void everyControlHasAnAccessibleName();
    void gridModelIsSound();
    void gridShowsWholeHeadings();

    void activationClearsOnce();
    void startChecks_data();
    void startChecks();
    void groupTypedAfterTheListWasClosed();
    void fullRunScores_data();
    void fullRunScores();
    void twelveQuestionsGive120();
    void exactComparison_data();
    void exactComparison();
    void resultTwiceAndBeforeStart();
    void acceptWithNothingMarked();
    void acceptMarkedEmptyCaption();
    void acceptKeepsCaptionExactly();
    void ampersandsInOptions();
    void nextAndPreviousAtTheEnds();
    void previousAndNextBeforeStart();
    void reset();
    void captionsFollowTheCurrentQuestion();
    void gridRowChoosesTheQuestion();
    void failedStoreIsShownAndNothingLost();
    void emptyQuestionTableAddsNoRecord();
    void missingDatabase();
    void unknownFieldInDataAwareText();
    void reportFromTheWindow();
};

void TestMainWindow::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("dbtxt1") << "dbtxt1" << QRect(905, 109, 500, 28);
    QTest::newRow("dbtxt2") << "dbtxt2" << QRect(907, 155, 500, 64);
    QTest::newRow("rb1") << "rb1" << QRect(905, 234, 500, 28);
    QTest::newRow("rb2") << "rb2" << QRect(905, 294, 500, 28);
    QTest::newRow("rb3") << "rb3" << QRect(905, 354, 500, 29);
    QTest::newRow("rb4") << "rb4" << QRect(905, 409, 500, 31);
    QTest::newRow("btn1") << "btn1" << QRect(351, 460, 240, 37);
    QTest::newRow("btn2") << "btn2" << QRect(926, 22, 463, 52);
    QTest::newRow("btn3") << "btn3" << QRect(48, 520, 240, 35);
    QTest::newRow("dbgrd2") << "dbgrd2" << QRect(43, 105, 844, 336);
    QTest::newRow("edt1") << "edt1" << QRect(453, 574, 240, 31);
    QTest::newRow("btn4") << "btn4" << QRect(357, 520, 240, 35);
    QTest::newRow("edt2") << "edt2" << QRect(232, 30, 293, 31);
    QTest::newRow("dblkcbb1") << "dblkcbb1" << QRect(764, 31, 122, 31);
    QTest::newRow("btn5") << "btn5" << QRect(621, 523, 240, 32);
    QTest::newRow("btn6") << "btn6" << QRect(50, 459, 240, 38);
    QTest::newRow("btn7") << "btn7" << QRect(619, 459, 240, 38);
    // Labels fit their text: only their corner is fixed.
    QTest::newRow("lbl1") << "lbl1" << QRect(46, 34, -1, -1);
    QTest::newRow("lbl2") << "lbl2" << QRect(563, 34, -1, -1);
    QTest::newRow("lbl3") << "lbl3" << QRect(47, 580, -1, -1);
}

void TestMainWindow::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    MainWindowFixture f;
    QVERIFY(f.Show());
    auto* control = f.w()->findChild<QWidget*>(name);
    QVERIFY(control);
    // Positions count from the corner of the client area, below the menu bar.
    QCOMPARE(control->parentWidget(), f.w()->centralWidget());
    QCOMPARE(f.w()->centralWidget()->mapTo(f.w(), QPoint(0, 0)).y(), f.w()->menuBar()->height());
    if (geometry.width() < 0)
        QCOMPARE(control->pos(), geometry.topLeft());
    else
        QCOMPARE(control->geometry(), geometry);
}

void TestMainWindow::windowLookAndMenu() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    QCOMPARE(w->windowTitle(), QStringLiteral("ТЕСТ \"ОРЛИВАНТ\""));
    QCOMPARE(w->frameGeometry().size(), QSize(1474, 723));
    QCOMPARE(w->frameGeometry().topLeft(), QPoint((1920 - 1474) / 2, (1080 - 723) / 2));
    const QFont font = w->btn2->font();
    QVERIFY(font.bold());
    QCOMPARE(font.pixelSize(), 19);
    QCOMPARE(font.family(), QStringLiteral("Tahoma"));
    QCOMPARE(w->dbtxt2->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(w->edt1->palette().color(QPalette::Text), QColor(Qt::red));
    QVERIFY(w->mm1->font() != w->btn2->font());  // the menu keeps the system's menu font
    QStringList captions;
    for (QAction* a : w->mm1->actions())
        captions << a->objectName() + QLatin1Char('=') + a->text();
    QCOMPARE(
        captions,
        QStringList({QStringLiteral("N4=СПРАВОЧНИК"), QStringLiteral("N1=РУКОВОДСТВО ПОЛЬЗОВАТЕЛЯ"),
                     QStringLiteral("N2=О РАЗРАБОТЧИКЕ"), QStringLiteral("N3=ВЫХОД")}));
    // The texts at start.
    QCOMPARE(w->lbl1->text(), QStringLiteral("ВВЕДИТЕ Ф.И.О."));
    QCOMPARE(w->btn1->text(), QStringLiteral("ПРИНЯТЬ ОТВЕТ"));
    QVERIFY(!w->btn1->isEnabled());
    for (QPushButton* b : {w->btn2, w->btn3, w->btn4, w->btn5, w->btn6, w->btn7})
        QVERIFY(b->isEnabled());
    for (int i = 0; i < 4; ++i) {
        QVERIFY(w->OptionButton(i)->text().isEmpty());
        QVERIFY(!w->OptionButton(i)->isChecked());
    }
    // Before a test run the heading and question are empty while the grid lists every question.
    QVERIFY(w->dbtxt1->DisplayText().isEmpty());
    QVERIFY(w->dbtxt2->DisplayText().isEmpty());
    QCOMPARE(w->dbgrd2->model()->rowCount(), 10);
    QCOMPARE(w->dbgrd2->model()->headerData(1, Qt::Horizontal).toString(),
             QStringLiteral("Ответ учащегося"));
}

void TestMainWindow::tabOrderAndFirstFocus() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    // Unmarked options are no tab stops and btn1 is disabled: the focus lands on btn2.
    QTRY_COMPARE(QApplication::focusWidget(), w->btn2);
    // The grid keeps Tab for moving between its columns: the chain is followed around it.
    QStringList chain;
    for (QWidget* at : {static_cast<QWidget*>(w->btn2), static_cast<QWidget*>(w->btn3),
                        static_cast<QWidget*>(w->edt1), static_cast<QWidget*>(w->btn4),
                        static_cast<QWidget*>(w->edt2), static_cast<QWidget*>(w->dblkcbb1),
                        static_cast<QWidget*>(w->btn5), static_cast<QWidget*>(w->btn6)}) {
        at->setFocus();
        QTest::keyClick(at, Qt::Key_Tab);
        chain << QApplication::focusWidget()->objectName();
    }
    // The name and the group come just before the start button (Shift+Tab from it reaches them
    // at once; tst_accessibility walks the whole chain against the order the guide states).
    QCOMPARE(chain,
             QStringList({"btn3", "dbgrd2", "btn4", "btn5", "dblkcbb1", "btn2", "btn6", "btn7"}));
    // A marked option is a tab stop.
    f.Start();
    f.Mark(2);
    w->btn7->setFocus();
    QTest::keyClick(w->btn7, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->rb3);
}

void TestMainWindow::controlsStayPutWhenResized() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    const QRect before = f.w()->btn7->geometry();
    const QRect grid = f.w()->dbgrd2->geometry();
    f.w()->resize(800, 400);
    f.w()->showMaximized();
    QCOMPARE(f.w()->btn7->geometry(), before);
    QCOMPARE(f.w()->dbgrd2->geometry(), grid);
}

// What a screen reader reads of each control: a name of its own (the heading, question and
// options are named by what they show, the group list by the chosen group), else at least a
// description or a label.
void TestMainWindow::everyControlHasAnAccessibleName() {
    MainWindowFixture f;
    for (QWidget* child :
         f.w()->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(child);
        QVERIFY(iface);
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty() ||
                     !iface->text(QAccessible::Description).isEmpty() ||
                     !iface->relations(QAccessible::Label).isEmpty(),
                 qPrintable(child->objectName()));
    }
}

void TestMainWindow::gridModelIsSound() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    QAbstractItemModelTester tester(f.w()->dbgrd2->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    f.Start();
    f.Mark(1);
    f.Click(f.w()->btn1);
    f.Click(f.w()->btn3);
    f.Click(f.w()->btn5);
}

// The question grid's columns use its width so that every heading of the sample can be read
// whole in the window's font.
void TestMainWindow::gridShowsWholeHeadings() {
    if (!OffscreenHasSystemFonts())
        QSKIP("no system font offscreen");
    MainWindowFixture f;
    QVERIFY(f.Show());
    DBGrid* grid = f.w()->dbgrd2;
    const QFontMetrics metrics(grid->font());
    for (const QVariant& heading : f.Column(QStringLiteral("Заголовок")))
        QVERIFY2(metrics.horizontalAdvance(heading.toString()) + 6 <= grid->columnWidth(0),
                 qPrintable(QStringLiteral("%1: %2 > %3")
                                .arg(heading.toString())
                                .arg(metrics.horizontalAdvance(heading.toString()))
                                .arg(grid->columnWidth(0))));
    int used = 0;
    for (int column = 0; column < 3; ++column)
        used += grid->columnWidth(column);
    QVERIFY(used <= grid->viewport()->width());
    QVERIFY(grid->columnWidth(1) > grid->columnWidth(2));
}

void TestMainWindow::activationClearsOnce() {
    MainWindowFixture f(
        TempDatabase::Sample,
        QStringLiteral("UPDATE Main SET \"Ответ_учащегося\" = 'старый', \"Балл\" = 1"));
    QVERIFY(f.Show());
    QVERIFY(f.w()->Activated());
    for (const QVariant& v : f.Column(kAnswer))
        QCOMPARE(v, QVariant(QString()));
    for (const QVariant& v : f.Column(kScore))
        QVERIFY(!v.isValid());
    QCOMPARE(f.CurrentKey(), 1);
    // An answer, then another window takes the focus and gives it back: nothing is cleared.
    f.Start();
    f.Mark(0);
    f.Click(f.w()->btn1);
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.close();
    f.w()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.w()));
    QCOMPARE(f.Stored(1, kAnswer).toString(), QStringLiteral("2"));
}

void TestMainWindow::startChecks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("started");
    QTest::newRow("neither") << ""
                             << "" << QStringList{"ВВЕДИТЕ СВОЕ ИМЯ!"} << "edt2" << false;
    QTest::newRow("group only") << ""
                                << "ИС" << QStringList{"ВВЕДИТЕ СВОЕ ИМЯ!"} << "edt2" << false;
    QTest::newRow("name only") << "Петров"
                               << "" << QStringList{"УКАЖИТЕ ГРУППУ!"} << "dblkcbb1" << false;
    QTest::newRow("spaces count as a name") << "   "
                                            << "ИС" << QStringList{} << "btn2" << true;
    QTest::newRow("both") << "Петров П.П."
                          << "пкс-22" << QStringList{} << "btn2" << true;
}

void TestMainWindow::startChecks() {
    QFETCH(QString, name);
    QFETCH(QString, group);
    QFETCH(bool, started);
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    f.TypeName(name);
    f.PickGroup(group);
    w->btn2->setFocus();
    f.Click(w->btn2);
    QTEST(f.boxes.Texts(), "messages");
    for (const BoxSpec& box : f.boxes.shown) {
        QCOMPARE(box.title, QStringLiteral("orlivant"));
        QCOMPARE(box.icon, BoxIcon::None);
    }
    if (!started)
        QTEST(QApplication::focusWidget()->objectName(), "focus");
    QCOMPARE(!w->btn2->isEnabled(), started);
    QCOMPARE(w->btn1->isEnabled(), started);
    QCOMPARE(w->dbtxt1->DisplayText().isEmpty(), !started);
    if (started) {
        QCOMPARE(w->dbtxt1->DisplayText(), QStringLiteral("Вопрос 1. Единицы информации"));
        QCOMPARE(w->dbtxt2->DisplayText(), QStringLiteral("Сколько бит содержится в одном байте?"));
        QCOMPARE(w->rb2->text(), QStringLiteral("8"));
    } else {
        QVERIFY(w->rb1->text().isEmpty());
    }
}

// As a student meets the group list after the group window: a click opens the list, Escape
// closes it, the first letters are typed, one key each, and the run starts with that group. The
// keys go to the window that holds the keyboard, the open list's while it is open (as under X),
// and are held as Qt's accessibility bridge holds them while a screen reader listens: each is
// handed to that window once the reader has seen it. The letters, typed while the Escape was
// still held, reached the open list's window after the list had closed, moved the closed list's
// row (the reader said the group) and chose nothing; НАЧАТЬ answered "УКАЖИТЕ ГРУППУ!".
void TestMainWindow::groupTypedAfterTheListWasClosed() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.app->CreateForm(frmSprav);
    QTimer::singleShot(0, frmSprav, [] { frmSprav->close(); });
    frmSprav->ShowModal();
    f.w()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.w()));
    QWindow* window = f.w()->windowHandle();
    const auto click = [&](QWidget* widget) {
        QTest::mouseClick(window, Qt::LeftButton, {},
                          widget->mapTo(f.w(), widget->rect().center()));
    };
    const auto key = [](Qt::Key code, const QString& text) {
        QWidget* popup = QApplication::activePopupWidget();
        QTest::sendKeyEvent(QTest::Click,
                            popup ? popup->windowHandle() : QApplication::focusWindow(), code, text,
                            Qt::NoModifier);
    };
    DBLookupComboBox* box = f.w()->dblkcbb1;
    f.TypeName(QStringLiteral("Иванов Иван"));
    click(box);
    QVERIFY(box->DroppedDown());
    QWindow* listWindow = box->ListView()->window()->windowHandle();
    {
        const HeldKeys held;
        key(Qt::Key_Escape, QString());
        for (const QChar letter : QStringLiteral("ПК"))
            key(Qt::Key(letter.unicode()), QString(letter));
        QCOMPARE(held.Targets(), QList<QObject*>(6, listWindow));
    }
    QCoreApplication::processEvents();
    QVERIFY(!box->DroppedDown());
    QCOMPARE(box->Text(), QStringLiteral("ПКС-21"));
    // Typed while nothing holds the keys, the same letters choose the same group.
    key(Qt::Key_Backspace, QString());
    key(Qt::Key(u'Б'), QStringLiteral("Б"));
    QCOMPARE(box->Text(), QStringLiteral("БУ-31"));
    key(Qt::Key(u'П'), QStringLiteral("П"));
    QCOMPARE(box->Text(), QStringLiteral("БУ-31"));  // "БП" matches nothing: "П" is dropped
    click(f.w()->btn2);
    QCOMPARE(f.boxes.Texts(), QStringList());
    QVERIFY(!f.w()->btn2->isEnabled());
}

void TestMainWindow::fullRunScores_data() {
    QTest::addColumn<int>("correct");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << 0 << "0";
    QTest::newRow("seven") << 7 << "70";
    QTest::newRow("all") << 10 << "100";
}

void TestMainWindow::fullRunScores() {
    QFETCH(int, correct);
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    f.Start();
    for (int q = 0; q < 10; ++q) {
        const int right = f.CorrectOption();
        QVERIFY(right >= 0);
        f.Mark(q < correct ? right : (right + 1) % 4);
        f.Click(w->btn1);
        // The answer is stored at once and the cursor stays on the question.
        QCOMPARE(f.CurrentKey(), q + 1);
        QVERIFY(!f.Stored(q + 1, kAnswer).toString().isEmpty());
        f.Click(w->btn7);
    }
    f.Click(w->btn3);
    QTEST(w->edt1->text(), "shown");
    QVERIFY(!w->btn1->isEnabled());
    QVERIFY(!w->btn2->isEnabled());
    int sum = 0;
    for (const QVariant& v : f.Column(kScore))
        sum += v.toInt();
    QCOMPARE(sum, correct);
    // The cursor ends on the last question with Eof set: previous goes to the ninth.
    QVERIFY(DM->tblMain->Eof());
    f.Click(w->btn6);
    QCOMPARE(f.CurrentKey(), 9);
}

void TestMainWindow::twelveQuestionsGive120() {
    MainWindowFixture f(TempDatabase::Sample, Questions(12));
    QVERIFY(f.Show());
    f.Start();
    for (int q = 0; q < 12; ++q) {
        f.Mark(1);
        f.Click(f.w()->btn1);
        f.Click(f.w()->btn7);
    }
    f.Click(f.w()->btn3);
    QCOMPARE(f.w()->edt1->text(), QStringLiteral("120"));
}

void TestMainWindow::exactComparison_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("correctAnswer");
    QTest::addColumn<int>("score");
    QTest::newRow("equal") << "Процессор"
                           << "Процессор" << 1;
    QTest::newRow("letter case") << "процессор"
                                 << "Процессор" << 0;
    QTest::newRow("trailing space") << "Процессор "
                                    << "Процессор" << 0;
    QTest::newRow("latin look-alike") << "A"
                                      << "А" << 0;
    QTest::newRow("empty answer, empty correct") << ""
                                                 << "" << 1;
}

void TestMainWindow::exactComparison() {
    QFETCH(QString, option);
    QFETCH(QString, correctAnswer);
    MainWindowFixture f(TempDatabase::Sample, QStringLiteral("DELETE FROM Main WHERE \"Код\" > 1"));
    f.db.Exec(QStringLiteral("UPDATE Main SET \"Вариант_1\" = ?1, \"Правильный_ответ\" = ?2"),
              {QVariant(option), QVariant(correctAnswer)});
    DM->tblMain->Refresh();
    QVERIFY(f.Show());
    f.Start();
    if (!option.isEmpty()) {
        f.Mark(0);
        f.Click(f.w()->btn1);
    }
    f.Click(f.w()->btn3);
    QFETCH(int, score);
    QCOMPARE(f.Stored(1, kScore).toInt(), score);
    QCOMPARE(f.w()->edt1->text(), QString::number(score * 10));
}

void TestMainWindow::resultTwiceAndBeforeStart() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    // Before a run: the cleared answers score 0, btn1 stays off and start is still possible.
    f.Click(f.w()->btn3);
    QCOMPARE(f.w()->edt1->text(), QStringLiteral("0"));
    QVERIFY(f.w()->btn2->isEnabled());
    f.Start();
    QVERIFY(f.w()->btn1->isEnabled());
    f.Mark(1);
    f.Click(f.w()->btn1);
    f.Click(f.w()->btn3);
    const QString first = f.w()->edt1->text();
    f.Click(f.w()->btn3);
    QCOMPARE(f.w()->edt1->text(), first);
    QCOMPARE(first, QStringLiteral("10"));
}

void TestMainWindow::acceptWithNothingMarked() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.Start();
    const auto before = f.db.Query(QStringLiteral("SELECT * FROM Main"));
    f.Click(f.w()->btn1);
    QVERIFY(f.boxes.shown.empty());
    QVERIFY(f.db.Query(QStringLiteral("SELECT * FROM Main")) == before);
    // The record is left in edit state without changes; the next move drops the edit.
    QCOMPARE(DM->tblMain->State(), DataSetState::Edit);
    QVERIFY(f.w()->dbgrd2->model()->headerData(0, Qt::Vertical).isValid());
    f.Click(f.w()->btn7);
    QCOMPARE(DM->tblMain->State(), DataSetState::Browse);
    QVERIFY(f.db.Query(QStringLiteral("SELECT * FROM Main")) == before);
}

void TestMainWindow::acceptMarkedEmptyCaption() {
    MainWindowFixture f(TempDatabase::Sample,
                        QStringLiteral("UPDATE Main SET \"Вариант_3\" = NULL WHERE \"Код\" = 1"));
    QVERIFY(f.Show());
    f.Start();
    QVERIFY(f.w()->rb3->text().isEmpty());
    f.Mark(2);
    f.Click(f.w()->btn1);
    QCOMPARE(f.db.Scalar(QStringLiteral(
                             "SELECT typeof(\"Ответ_учащегося\") FROM Main WHERE \"Код\" = 1"))
                 .toString(),
             QStringLiteral("text"));
    QCOMPARE(f.Stored(1, kAnswer).toString(), QString());
}

void TestMainWindow::acceptKeepsCaptionExactly() {
    MainWindowFixture f(
        TempDatabase::Sample,
        QStringLiteral("UPDATE Main SET \"Вариант_4\" = '  R&D =1+1 ' WHERE \"Код\" = 1"));
    QVERIFY(f.Show());
    f.Start();
    f.Mark(3);
    f.Click(f.w()->btn1);
    QCOMPARE(f.Stored(1, kAnswer).toString(), QStringLiteral("  R&D =1+1 "));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!f.w()->OptionButton(i)->isChecked());
    QCOMPARE(f.CurrentKey(), 1);
    // A later answer to the same question overwrites the earlier one.
    f.Mark(0);
    f.Click(f.w()->btn1);
    QCOMPARE(f.Stored(1, kAnswer).toString(), QStringLiteral("2"));
    QCOMPARE(
        f.db.Scalar(QStringLiteral("SELECT count(*) FROM Main WHERE \"Ответ_учащегося\" <> ''"))
            .toInt(),
        1);
}

// A button's text takes "&" for a mnemonic: "&" showed nothing, "&&" showed and was read as
// "&", "x&y" as "xy" (with Alt+Y marking it). An option shows, is read and is stored exactly as
// its field holds it.
void TestMainWindow::ampersandsInOptions() {
    const QStringList options{"A & B", "&", "&&", "x&y"};
    MainWindowFixture f(TempDatabase::Sample, QStringLiteral("DELETE FROM Main WHERE \"Код\" > 1"));
    f.db.Exec(QStringLiteral("UPDATE Main SET \"Вариант_1\" = ?1, \"Вариант_2\" = ?2, "
                             "\"Вариант_3\" = ?3, \"Вариант_4\" = ?4"),
              {options[0], options[1], options[2], options[3]});
    DM->tblMain->Refresh();
    QVERIFY(f.Show());
    f.Start();
    for (int i = 0; i < 4; ++i) {
        QRadioButton* option = f.w()->OptionButton(i);
        QCOMPARE(f.w()->OptionCaption(i), options[i]);
        // What the button draws: its text with mnemonics shown, as wide as the field's text.
        const QFontMetrics metrics(option->font());
        QCOMPARE(metrics.boundingRect(QRect(), Qt::TextShowMnemonic, option->text()).width(),
                 metrics.boundingRect(QRect(), 0, options[i]).width());
        QCOMPARE(QAccessible::queryAccessibleInterface(option)->text(QAccessible::Name),
                 options[i]);
        QVERIFY2(QKeySequence::mnemonic(option->text()).isEmpty(), qPrintable(options[i]));
        f.Mark(i);
        QVERIFY(option->isChecked());
        f.Click(f.w()->btn1);
        QCOMPARE(f.Stored(1, kAnswer).toString(), options[i]);
    }
    // Graded against the field's text: the last answer, "x&y", is the correct one.
    f.db.Exec(QStringLiteral("UPDATE Main SET \"Правильный_ответ\" = 'x&y'"));
    DM->tblMain->Refresh();
    f.Click(f.w()->btn3);
    QCOMPARE(f.Stored(1, kScore).toInt(), 1);
}

void TestMainWindow::nextAndPreviousAtTheEnds() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.Start();
    f.Click(f.w()->btn6);
    QCOMPARE(f.CurrentKey(), 1);
    QCOMPARE(f.w()->rb1->text(), QStringLiteral("2"));
    for (int i = 0; i < 12; ++i)
        f.Click(f.w()->btn7);
    QCOMPARE(f.CurrentKey(), 10);
    QCOMPARE(f.w()->rb2->text(), QStringLiteral("Антивирус"));
    QCOMPARE(f.w()->dbtxt1->DisplayText(), QStringLiteral("Вопрос 10. Безопасность"));
}

void TestMainWindow::previousAndNextBeforeStart() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.Click(f.w()->btn7);
    f.Click(f.w()->btn7);
    QCOMPARE(f.CurrentKey(), 3);
    QCOMPARE(f.w()->rb1->text(), QStringLiteral("Процессор"));
    QVERIFY(f.w()->dbtxt1->DisplayText().isEmpty());
    QVERIFY(f.w()->btn2->isEnabled());
    // Marks are left as they are.
    f.Mark(1);
    f.Click(f.w()->btn6);
    QVERIFY(f.w()->rb2->isChecked());
}

void TestMainWindow::reset() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.Start();
    f.Mark(1);
    f.Click(f.w()->btn1);
    f.Click(f.w()->btn3);
    f.w()->edt1->setText(QStringLiteral("10"));
    const QString group = f.w()->dblkcbb1->Text();
    f.Click(f.w()->btn7);
    f.Mark(3);
    f.Click(f.w()->btn5);
    QVERIFY(f.w()->edt2->text().isEmpty());
    for (const QVariant& v : f.Column(kAnswer))
        QVERIFY(!v.isValid());
    for (const QVariant& v : f.Column(kScore))
        QVERIFY(!v.isValid());
    QCOMPARE(f.CurrentKey(), 1);
    // Nothing else changes.
    QCOMPARE(f.w()->dblkcbb1->Text(), group);
    QCOMPARE(f.w()->edt1->text(), QStringLiteral("10"));
    QVERIFY(f.w()->rb4->isChecked());
    QVERIFY(!f.w()->btn1->isEnabled());
    QVERIFY(!f.w()->btn2->isEnabled());
}

void TestMainWindow::captionsFollowTheCurrentQuestion() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.Start();
    // Scoring leaves the cursor on the last question: the captions show its options.
    f.Click(f.w()->btn3);
    QCOMPARE(f.w()->rb2->text(), QStringLiteral("Антивирус"));
    // Reset goes back to the first question.
    f.Click(f.w()->btn5);
    QCOMPARE(f.w()->rb2->text(), QStringLiteral("8"));
}

void TestMainWindow::gridRowChoosesTheQuestion() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.Start();
    DBGrid* grid = f.w()->dbgrd2;
    // A click on the fifth row makes it current; the heading follows, and so do the options,
    // so that accepting stores an option of that very question.
    const QRect cell = grid->visualRect(grid->model()->index(4, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(f.CurrentKey(), 5);
    QCOMPARE(f.w()->dbtxt1->DisplayText(), QStringLiteral("Вопрос 5. Программное обеспечение"));
    QCOMPARE(f.w()->rb2->text(), QStringLiteral("Linux"));
    f.Mark(1);
    f.Click(f.w()->btn1);
    QCOMPARE(f.Stored(5, kAnswer).toString(), QStringLiteral("Linux"));
    QCOMPARE(grid->model()->data(grid->model()->index(4, 1)).toString(), QStringLiteral("Linux"));
}

void TestMainWindow::failedStoreIsShownAndNothingLost() {
    MainWindowFixture f;
    DM->con1->BusyTimeout = 50;
    QVERIFY(f.Show());
    f.Start();
    f.Mark(1);
    f.Click(f.w()->btn1);  // stored
    f.Click(f.w()->btn7);
    {
        Connection other;  // another program holds the file
        other.FileName = f.db.Path();
        other.Open();
        other.Execute(QStringLiteral("BEGIN IMMEDIATE"));
        f.Mark(2);
        f.Click(f.w()->btn1);
        QCOMPARE(f.boxes.shown.size(), size_t(1));
        QCOMPARE(f.boxes.shown[0].icon, BoxIcon::Error);
        QVERIFY(f.boxes.shown[0].text.contains(QStringLiteral("locked")));
        other.Execute(QStringLiteral("ROLLBACK"));
    }
    QCOMPARE(f.Stored(1, kAnswer).toString(), QStringLiteral("8"));
    // The answer waits in the record, and the next move stores it.
    QCOMPARE(DM->tblMain->State(), DataSetState::Edit);
    f.Click(f.w()->btn7);
    QCOMPARE(f.Stored(2, kAnswer).toString(), QStringLiteral("10"));
}

void TestMainWindow::emptyQuestionTableAddsNoRecord() {
    MainWindowFixture f(TempDatabase::Sample, QStringLiteral("DELETE FROM Main"));
    QVERIFY(f.Show());
    f.Start();
    QCOMPARE(f.boxes.Texts(), QStringList{QStringLiteral("В БАЗЕ НЕТ ВОПРОСОВ!")});
    QVERIFY(f.w()->btn2->isEnabled());
    f.w()->btn1->setEnabled(true);
    f.Mark(0);
    f.Click(f.w()->btn1);
    f.Click(f.w()->btn7);
    f.Click(f.w()->btn6);
    f.Click(f.w()->btn5);
    f.Click(f.w()->btn3);
    QCOMPARE(f.w()->edt1->text(), QStringLiteral("0"));
    QCOMPARE(f.db.Scalar(QStringLiteral("SELECT count(*) FROM Main")).toInt(), 0);
    QCOMPARE(f.boxes.shown.size(), size_t(1));
}

void TestMainWindow::missingDatabase() {
    TempDatabase db;
    QFile::remove(db.Path());
    Modules::Reset();
    BoxInterceptor boxes;
    TApplication app;
    app.CreateForm(frmMain);
    app.CreateForm(DM);
    QCOMPARE(boxes.shown.size(), size_t(3));
    frmMain->show();
    frmMain->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frmMain));
    // The clearing at the first activation meets the closed table.
    QCOMPARE(boxes.shown.size(), size_t(4));
    QCOMPARE(boxes.shown[3].text,
             QStringLiteral("tblMain: Cannot perform this operation on a closed dataset."));
    QCOMPARE(frmMain->dbgrd2->model()->rowCount(), 0);
    // Reset empties the name, then stops at the cursor.
    TypeText(frmMain->edt2, QStringLiteral("Иванов"));
    QTest::mouseClick(frmMain->btn5, Qt::LeftButton);
    QVERIFY(frmMain->edt2->text().isEmpty());
    QCOMPARE(boxes.shown.size(), size_t(5));
}

void TestMainWindow::unknownFieldInDataAwareText() {
    MainWindowFixture f;
    try {
        f.w()->dbtxt1->SetDataField(QStringLiteral("Нет_поля"));
        QFAIL("an unknown field must fail");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QStringLiteral("dbtxt1: Field 'Нет_поля' not found"));
    }
}

void TestMainWindow::reportFromTheWindow() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.Start();
    f.Mark(1);
    f.Click(f.w()->btn1);
    f.Click(f.w()->btn4);
    // One workbook handed to the desktop; the cursor, the heading and the options show the last
    // question; the run goes on.
    QCOMPARE(f.opener.opened.size(), size_t(1));
    const QString file = f.opener.opened.front();
    QVERIFY(file.endsWith(QStringLiteral(".xlsx")));
    QVERIFY(QFile::exists(file));
    QFile::remove(file);
    QVERIFY(f.boxes.shown.empty());
    QCOMPARE(f.CurrentKey(), 10);
    QCOMPARE(f.w()->dbtxt1->DisplayText(), QStringLiteral("Вопрос 10. Безопасность"));
    QCOMPARE(f.w()->rb2->text(), QStringLiteral("Антивирус"));
    QVERIFY(f.w()->btn1->isEnabled());
    QCOMPARE(f.Stored(1, kAnswer).toString(), QStringLiteral("8"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
