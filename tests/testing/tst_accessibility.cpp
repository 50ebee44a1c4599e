// Both windows as a screen reader reads them (through Qt's accessibility interfaces, with the
// events Qt sends collected by an update handler) and as a student without a mouse drives them:
// a whole test from the keyboard stores what the same test done with the mouse stores.
#include <QAccessible>
#include <QListWidget>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>

#include "MainWindowFixture.h"
#include "MenuCommands.h"
#include "TfrmSprav.h"

// Qt turns its accessibility on when a screen reader asks for it, through a switch its platform
// layer keeps to itself; Qt's own tests throw that switch, and so do these (the declarations
// name exported functions of Qt's GUI library).
class QPlatformAccessibility {
public:
    void setActive(bool active);
};
class QPlatformIntegration {
public:
    QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
public:
    static QPlatformIntegration* platform_integration;
};

namespace {

const QString kAnswer = QStringLiteral("Ответ_учащегося");
const QString kScore = QStringLiteral("Балл");

struct Heard {
    QAccessible::Event type;
    QObject* object;
    int child;
};
std::vector<Heard>& heard() {
    static std::vector<Heard> events;
    return events;
}
void Record(QAccessibleEvent* event) {
    heard().push_back({event->type(), event->object(), event->child()});
}
// The events of one kind sent for one object since the list was last cleared.
int CountHeard(QAccessible::Event type, QObject* object) {
    return int(std::count_if(heard().begin(), heard().end(),
                             [&](const Heard& h) { return h.type == type && h.object == object; }));
}

QAccessibleInterface* A(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}
// The title cells Qt gives for a cell: the caller owns them (Qt keeps no record of them).
QStringList Headers(QAccessibleInterface* cell, Qt::Orientation orientation) {
    const QList<QAccessibleInterface*> headers =
        orientation == Qt::Horizontal ? cell->tableCellInterface()->columnHeaderCells()
                                      : cell->tableCellInterface()->rowHeaderCells();
    QStringList names;
    for (QAccessibleInterface* header : headers) {
        names << header->text(QAccessible::Name);
        QAccessible::deleteAccessibleInterface(QAccessible::registerAccessibleInterface(header));
    }
    return names;
}

QString Name(QObject* object) {
    return A(object)->text(QAccessible::Name);
}
// The objects that label a control, as a screen reader finds them.
QList<QObject*> Labels(QObject* object) {
    QList<QObject*> labels;
    for (const auto& [iface, relation] : A(object)->relations(QAccessible::Label))
        labels << iface->object();
    return labels;
}

// Sends a key to whatever has the keyboard focus, as the keyboard does.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}
// Each letter goes where the focus is when it is typed (the first may open a grid cell).
void Type(const QString& text) {
    for (const QChar letter : text) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        TypeText(focus, QString(letter));
    }
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { heard().clear(); }

    void mainWindowBeforeStart();
    void mainWindowDuringTheTest();
    void eventsOnAMoveOfTheCursor();
    void groupListOpenAndChosen();
    void gridCellsWithTheirTitles();
    void groupWindowNavigator();

    void altDigitMarksAnOption();
    void enterOnAFocusedButtonPressesIt();
    void ctrlTabLeavesTheGrid();
    void keyboardRunEqualsMouseRun();
    void groupWindowFromTheKeyboard();
};

void TestAccessibility::initTestCase() {
    QAccessible::installUpdateHandler(Record);
    QVERIFY(QGuiApplicationPrivate::platform_integration);
    QGuiApplicationPrivate::platform_integration->accessibility()->setActive(true);
    QVERIFY(QAccessible::isActive());
}

void TestAccessibility::mainWindowBeforeStart() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    // The heading and question: static text, empty while no column is bound.
    for (DBText* text : {w->dbtxt1, w->dbtxt2}) {
        QCOMPARE(A(text)->role(), QAccessible::StaticText);
        QCOMPARE(Name(text), QString());
        QVERIFY(A(text)->state().readOnly);
    }
    QCOMPARE(A(w->dbtxt1)->text(QAccessible::Description), QStringLiteral("Заголовок вопроса"));
    QCOMPARE(A(w->dbtxt2)->text(QAccessible::Description), QStringLiteral("Текст вопроса"));
    // The options: radio buttons, unmarked, each saying which option it is.
    for (int i = 0; i < 4; ++i) {
        QRadioButton* option = w->OptionButton(i);
        QCOMPARE(A(option)->role(), QAccessible::RadioButton);
        QCOMPARE(A(option)->text(QAccessible::Description),
                 QStringLiteral("Вариант %1 из 4").arg(i + 1));
        QVERIFY(A(option)->state().checkable);
        QVERIFY(!A(option)->state().checked);
    }
    // The group list: a combo box with nothing chosen, labelled by its label.
    QCOMPARE(A(w->dblkcbb1)->role(), QAccessible::ComboBox);
    QCOMPARE(Name(w->dblkcbb1), QString());
    QCOMPARE(A(w->dblkcbb1)->text(QAccessible::Value), QString());
    QCOMPARE(Labels(w->dblkcbb1), QList<QObject*>{w->lbl2});
    QVERIFY(A(w->dblkcbb1)->state().collapsed);
    QVERIFY(A(w->dblkcbb1)->state().focusable);
    // The name and score fields, named and labelled by their labels.
    QCOMPARE(A(w->edt2)->role(), QAccessible::EditableText);
    QCOMPARE(Name(w->edt2), QStringLiteral("ВВЕДИТЕ Ф.И.О."));
    QCOMPARE(Labels(w->edt2), QList<QObject*>{w->lbl1});
    QCOMPARE(Name(w->edt1), QStringLiteral("КОЛИЧЕСТВО ПРАВИЛЬНЫХ ОТВЕТОВ"));
    QCOMPARE(Labels(w->edt1), QList<QObject*>{w->lbl3});
    // The buttons by their captions; the accept button is disabled.
    QCOMPARE(A(w->btn1)->role(), QAccessible::Button);
    QCOMPARE(Name(w->btn1), QStringLiteral("ПРИНЯТЬ ОТВЕТ"));
    QVERIFY(A(w->btn1)->state().disabled);
    QVERIFY(!A(w->btn2)->state().disabled);
    QCOMPARE(Name(w->btn2), QStringLiteral("НАЧАТЬ ТЕСТИРОВАНИЕ"));
    QVERIFY(A(w->btn2)->state().focused);
    QCOMPARE(A(w->dbgrd2)->role(), QAccessible::Table);
    // Every control of the window has a name or a description a screen reader can read.
    for (QWidget* child : w->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QAccessibleInterface* iface = A(child);
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty() ||
                     !iface->text(QAccessible::Description).isEmpty() || !Labels(child).isEmpty(),
                 qPrintable(child->objectName()));
    }
}

void TestAccessibility::mainWindowDuringTheTest() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    f.Start(QStringLiteral("Иванов Иван"), QStringLiteral("ПКС-21"));
    QCOMPARE(Name(w->dblkcbb1), QStringLiteral("ПКС-21"));
    QCOMPARE(A(w->dblkcbb1)->text(QAccessible::Value), QStringLiteral("ПКС-21"));
    QCOMPARE(A(w->edt2)->text(QAccessible::Value), QStringLiteral("Иванов Иван"));
    QCOMPARE(Name(w->dbtxt1), QStringLiteral("Вопрос 1. Единицы информации"));
    QCOMPARE(Name(w->dbtxt2), QStringLiteral("Сколько бит содержится в одном байте?"));
    const QStringList options{"2", "8", "10", "16"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(Name(w->OptionButton(i)), options[i]);
    QVERIFY(!A(w->btn1)->state().disabled);
    QVERIFY(A(w->btn2)->state().disabled);
    f.Mark(1);
    QVERIFY(A(w->rb2)->state().checked);
    QVERIFY(!A(w->rb1)->state().checked);
    // After a move of the cursor everything read is the new question's.
    f.Click(w->btn7);
    QCOMPARE(Name(w->dbtxt1), QStringLiteral("Вопрос 2. Системы счисления"));
    QCOMPARE(Name(w->rb3), QStringLiteral("10"));
    // A click on the grid moves the cursor too.
    const QRect cell = w->dbgrd2->visualRect(w->dbgrd2->model()->index(4, 0));
    QTest::mouseClick(w->dbgrd2->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(Name(w->dbtxt1), QStringLiteral("Вопрос 5. Программное обеспечение"));
    QCOMPARE(Name(w->rb2), QStringLiteral("Linux"));
}

void TestAccessibility::eventsOnAMoveOfTheCursor() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    f.Start();
    f.Click(w->btn7);
    heard().clear();
    f.Click(w->btn7);  // from the second question to the third: every text is new
    // The heading, the question and every option caption announce their new names, once.
    for (QObject* control : {static_cast<QObject*>(w->dbtxt1), static_cast<QObject*>(w->dbtxt2),
                             static_cast<QObject*>(w->rb1), static_cast<QObject*>(w->rb2),
                             static_cast<QObject*>(w->rb3), static_cast<QObject*>(w->rb4)})
        QVERIFY2(CountHeard(QAccessible::NameChanged, control) == 1,
                 qPrintable(control->objectName()));
    // The grid follows the cursor without claiming the focus, which stays on the button.
    QCOMPARE(CountHeard(QAccessible::Focus, w->dbgrd2), 0);
    // With the focus in the grid, a move there is a move of the focus to the new cell.
    w->dbgrd2->setFocus();
    heard().clear();
    QTest::keyClick(w->dbgrd2, Qt::Key_Down);
    QCOMPARE(f.CurrentKey(), 4);
    QCOMPARE(CountHeard(QAccessible::Focus, w->dbgrd2), 1);
    // On the last question "next" changes nothing a screen reader reads: it hears nothing new.
    for (int i = 0; i < 10; ++i)
        f.Click(w->btn7);
    heard().clear();
    f.Click(w->btn7);
    QCOMPARE(CountHeard(QAccessible::NameChanged, w->dbtxt1), 0);
    // Marking an option is a change of its state.
    heard().clear();
    f.Mark(2);
    QVERIFY(CountHeard(QAccessible::StateChanged, w->rb3) >= 1);
}

void TestAccessibility::groupListOpenAndChosen() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    DBLookupComboBox* box = w->dblkcbb1;
    box->setFocus();
    // Choosing with the list closed: a new value and name.
    heard().clear();
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(Name(box), QStringLiteral("ИС-11"));
    QCOMPARE(CountHeard(QAccessible::ValueChanged, box), 1);
    QCOMPARE(CountHeard(QAccessible::NameChanged, box), 1);
    // Opening: the combo box expands, its child is the list of the groups with the chosen one
    // selected, and the focus is on that item.
    heard().clear();
    QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
    QVERIFY(box->DroppedDown());
    QVERIFY(A(box)->state().expanded);
    QVERIFY(CountHeard(QAccessible::StateChanged, box) >= 1);
    QCOMPARE(A(box)->childCount(), 1);
    QAccessibleInterface* list = A(box)->child(0);
    QCOMPARE(list->object(), box->ListView());
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 5);
    QStringList items;
    for (int i = 0; i < list->childCount(); ++i)
        items << list->child(i)->text(QAccessible::Name);
    QCOMPARE(items, QStringList({"ИС-11", "ИС-12", "ПКС-21", "ПКС-22", "БУ-31"}));
    QVERIFY(list->child(0)->state().selected);
    QVERIFY(!list->child(1)->state().selected);
    const auto focusOn = [&](int row) {
        return std::any_of(heard().begin(), heard().end(), [&](const Heard& h) {
            return h.type == QAccessible::Focus && h.object == box->ListView() && h.child == row;
        });
    };
    QVERIFY(focusOn(0));
    // Moving in the list: the focus follows, the new item is selected.
    heard().clear();
    QTest::keyClick(box->ListView(), Qt::Key_Down);
    QTest::keyClick(box->ListView(), Qt::Key_Down);
    QVERIFY(focusOn(2));
    QVERIFY(list->child(2)->state().selected);
    // Choosing: the list closes, the combo box tells the new group.
    heard().clear();
    QTest::keyClick(box->ListView(), Qt::Key_Return);
    QVERIFY(!box->DroppedDown());
    QVERIFY(A(box)->state().collapsed);
    QCOMPARE(Name(box), QStringLiteral("ПКС-21"));
    QCOMPARE(CountHeard(QAccessible::ValueChanged, box), 1);
    // A screen reader may open the list through the combo box's action.
    QAccessibleActionInterface* actions = A(box)->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QVERIFY(box->DroppedDown());
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QVERIFY(!box->DroppedDown());
    QCOMPARE(box->Text(), QStringLiteral("ПКС-21"));
}

void TestAccessibility::gridCellsWithTheirTitles() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.Start();
    f.Mark(1);
    f.Click(f.w()->btn1);
    QAccessibleTableInterface* table = A(f.w()->dbgrd2)->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 10);
    QCOMPARE(table->columnCount(), 3);
    const QStringList titles{"Заголовок", "Ответ учащегося", "Балл"};
    const QStringList values{"Вопрос 1. Единицы информации", "8", ""};
    for (int column = 0; column < 3; ++column) {
        QAccessibleInterface* cell = table->cellAt(0, column);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), values[column]);
        QCOMPARE(Headers(cell, Qt::Horizontal), QStringList{titles[column]});
    }
    // The indicator cell tells which record is current.
    QCOMPARE(Headers(table->cellAt(0, 0), Qt::Vertical),
             QStringList{QStringLiteral("Текущая запись")});
    QCOMPARE(Headers(table->cellAt(1, 0), Qt::Vertical), QStringList{QString()});
}

void TestAccessibility::groupWindowNavigator() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.app->CreateForm(frmSprav);
    TfrmSprav* sprav = frmSprav;
    const QStringList names{"Первая запись",    "Предыдущая запись",   "Следующая запись",
                            "Последняя запись", "Вставить запись",     "Удалить запись",
                            "Изменить запись",  "Сохранить изменения", "Отменить изменения",
                            "Обновить данные"};
    QCOMPARE(A(sprav)->role(), QAccessible::Window);
    QCOMPARE(Name(sprav), QStringLiteral("СПРАВОЧНИК"));
    DBNavigator* bar = sprav->dbnvgr1;
    for (int i = 0; i < DBNavigator::kButtonCount; ++i) {
        QToolButton* button = bar->ButtonAt(DBNavigator::Button(i));
        QCOMPARE(A(button)->role(), QAccessible::Button);
        QCOMPARE(Name(button), names[i]);
        QVERIFY(!A(button)->text(QAccessible::Description).isEmpty());
        QCOMPARE(A(button)->state().disabled, !button->isEnabled());
    }
    // At the first group: First and Prior are unavailable, and a screen reader hears when that
    // changes.
    QVERIFY(A(bar->ButtonAt(DBNavigator::First))->state().disabled);
    QVERIFY(!A(bar->ButtonAt(DBNavigator::Next))->state().disabled);
    heard().clear();
    bar->Click(DBNavigator::Last);
    QVERIFY(!A(bar->ButtonAt(DBNavigator::First))->state().disabled);
    QVERIFY(A(bar->ButtonAt(DBNavigator::Next))->state().disabled);
    QVERIFY(CountHeard(QAccessible::StateChanged, bar->ButtonAt(DBNavigator::First)) >= 1);
    // The grid: named, its cells read with their titles.
    QCOMPARE(Name(sprav->dbgrd1), QStringLiteral("Группы"));
    QAccessibleTableInterface* table = A(sprav->dbgrd1)->tableInterface();
    QAccessibleInterface* cell = table->cellAt(4, 1);
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("БУ-31"));
    QCOMPARE(Headers(cell, Qt::Horizontal), QStringList{QStringLiteral("Группа")});
}

// ---- the keyboard ----

void TestAccessibility::altDigitMarksAnOption() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    f.Start();
    w->btn7->setFocus();
    Press(Qt::Key_3, Qt::AltModifier);
    QVERIFY(w->rb3->isChecked());
    QCOMPARE(QApplication::focusWidget(), w->rb3);
    // From a marked option the arrow keys move the mark.
    Press(Qt::Key_Down);
    QVERIFY(w->rb4->isChecked());
    QVERIFY(!w->rb3->isChecked());
    Press(Qt::Key_1, Qt::AltModifier);
    QVERIFY(w->rb1->isChecked());
    QVERIFY(!w->rb4->isChecked());
    // A disabled option cannot be marked.
    w->rb2->setEnabled(false);
    Press(Qt::Key_2, Qt::AltModifier);
    QVERIFY(!w->rb2->isChecked());
    QVERIFY(w->rb1->isChecked());
}

void TestAccessibility::enterOnAFocusedButtonPressesIt() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    f.Start();
    Press(Qt::Key_2, Qt::AltModifier);
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->btn1);
    Press(Qt::Key_Return);
    QCOMPARE(f.Stored(1, kAnswer).toString(), QStringLiteral("8"));
    QVERIFY(!w->rb2->isChecked());
    // The keypad's Enter too, on another button.
    w->btn7->setFocus();
    Press(Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(f.CurrentKey(), 2);
    // A disabled button does nothing.
    w->btn2->setFocus();
    QTest::keyClick(w->btn2, Qt::Key_Return);
    QVERIFY(f.boxes.shown.empty());
}

void TestAccessibility::ctrlTabLeavesTheGrid() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    w->btn3->setFocus();
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->dbgrd2);
    Press(Qt::Key_Tab);  // Tab stays in the grid: the next column
    QCOMPARE(QApplication::focusWidget(), w->dbgrd2);
    QCOMPARE(w->dbgrd2->currentIndex().column(), 1);
    Press(Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w->edt1);
    w->dbgrd2->setFocus();
    Press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w->btn3);
}

// The same test taken twice: once with the mouse, once with keys only (one key event per
// letter); the answers stored, the scores and the result shown are the same.
void TestAccessibility::keyboardRunEqualsMouseRun() {
    const int choices[10] = {1, 0, 2, 0, 3, 1, 1, 2, 0, 3};
    std::vector<QVariant> mouseAnswers, mouseScores;
    QString mouseResult, mouseGroup;
    {
        MainWindowFixture f;
        QVERIFY(f.Show());
        f.Start(QStringLiteral("Иванов Иван"), QStringLiteral("ПКС-21"));
        for (int q = 0; q < 10; ++q) {
            f.Mark(choices[q]);
            f.Click(f.w()->btn1);
            f.Click(f.w()->btn7);
        }
        f.Click(f.w()->btn3);
        mouseAnswers = f.Column(kAnswer);
        mouseScores = f.Column(kScore);
        mouseResult = f.w()->edt1->text();
        mouseGroup = f.w()->dblkcbb1->Text();
    }
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    QTRY_COMPARE(QApplication::focusWidget(), w->btn2);
    // Back from the start button to the name field, then the group.
    for (int i = 0; i < 5; ++i)
        Press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w->edt2);
    Type(QStringLiteral("Иванов Иван"));
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->dblkcbb1);
    Type(QStringLiteral("пкс-2"));
    // On to the start button, and start.
    for (int i = 0; i < 4; ++i)
        Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->btn2);
    Press(Qt::Key_Return);
    QVERIFY(w->btn1->isEnabled());
    for (int q = 0; q < 10; ++q) {
        Press(Qt::Key(Qt::Key_1 + choices[q]), Qt::AltModifier);  // mark
        Press(Qt::Key_Tab);                                       // to the accept button
        QCOMPARE(QApplication::focusWidget(), w->btn1);
        Press(Qt::Key_Return);                  // accept
        Press(Qt::Key_Tab, Qt::ShiftModifier);  // back round to "next"
        QCOMPARE(QApplication::focusWidget(), w->btn7);
        Press(Qt::Key_Space);  // next
    }
    // The result: from "next" round to the result button.
    for (int i = 0; i < 2; ++i)
        Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->btn3);
    Press(Qt::Key_Return);
    QCOMPARE(f.Column(kAnswer), mouseAnswers);
    QCOMPARE(f.Column(kScore), mouseScores);
    QCOMPARE(w->edt1->text(), mouseResult);
    QCOMPARE(w->dblkcbb1->Text(), mouseGroup);
    // The report, past the grid with Ctrl+Tab.
    Press(Qt::Key_Tab);
    Press(Qt::Key_Tab, Qt::ControlModifier);
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->btn4);
    Press(Qt::Key_Return);
    QCOMPARE(f.opener.opened.size(), size_t(1));
    QFile::remove(f.opener.opened.front());
    // Reset.
    for (int i = 0; i < 3; ++i)
        Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->btn5);
    Press(Qt::Key_Return);
    QVERIFY(w->edt2->text().isEmpty());
    for (const QVariant& v : f.Column(kAnswer))
        QVERIFY(!v.isValid());
    QVERIFY(f.boxes.shown.empty());
}

// The menu through Alt and the arrows; in the group window a group added, named and stored with
// keys only, the window closed with Alt+F4; the group list then offers the new group.
void TestAccessibility::groupWindowFromTheKeyboard() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.app->CreateForm(frmSprav);
    ConnectMenuCommands(f.w());
    TfrmMain* w = f.w();
    // Alt opens the menu bar at its first item, "СПРАВОЧНИК"; Enter chooses it.
    w->btn2->setFocus();
    QTest::keyPress(w->btn2, Qt::Key_Alt);
    QTest::keyRelease(w->btn2, Qt::Key_Alt, Qt::AltModifier);
    QCOMPARE(w->mm1->activeAction(), w->N4);
    bool ran = false;
    QTimer::singleShot(0, frmSprav, [&] {
        ran = true;
        [&] {
            QTRY_COMPARE(QApplication::focusWidget(), frmSprav->dbgrd1);
            Press(Qt::Key_End, Qt::ControlModifier);  // the last group
            Press(Qt::Key_Down);                      // a new row at the end
            Press(Qt::Key_Tab);                       // its name
            Type(QStringLiteral("ЯЗ-1"));
            Press(Qt::Key_S, Qt::ControlModifier);  // store it
            QCOMPARE(DM->tblGruppa->State(), DataSetState::Browse);
            Press(Qt::Key_F5);  // read the rows again
            Press(Qt::Key_F4, Qt::AltModifier);
        }();
        if (frmSprav->isVisible())
            frmSprav->close();  // a failed step above must not leave the window open
    });
    Press(Qt::Key_Return);
    QVERIFY(ran);
    QVERIFY(!frmSprav->isVisible());
    QCOMPARE(f.db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Gruppa WHERE \"Группа\" = 'ЯЗ-1'"))
                 .toInt(),
             1);
    QVERIFY(f.boxes.shown.empty());
    // Back in the main window the focus is where it was before the menu, not on the menu bar.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTRY_COMPARE(QApplication::focusWidget(), w->btn2);
    w->dblkcbb1->setFocus();
    Type(QStringLiteral("Я"));
    QCOMPARE(w->dblkcbb1->Text(), QStringLiteral("ЯЗ-1"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
