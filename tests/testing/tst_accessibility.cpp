// Both windows as a screen reader reads them (through Qt's accessibility interfaces, with the
// events Qt sends collected by an update handler) and as a student without a mouse drives them:
// a whole test from the keyboard stores what the same test done with the mouse stores.
#include <QAccessible>
#include <QWindow>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <tuple>
#include <utility>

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
    QString message;  // for the focus reported on a hidden announcement label: its text
};
std::vector<Heard>& heard() {
    static std::vector<Heard> events;
    return events;
}
void Record(QAccessibleEvent* event) {
    QString message;
    if (event->type() == QAccessible::Focus && event->object() &&
        event->object()->objectName() == QLatin1String("announcement"))
        if (QAccessibleInterface* iface = event->accessibleInterface())
            message = iface->text(QAccessible::Name);
    heard().push_back({event->type(), event->object(), event->child(), message});
}
// The messages told to a screen reader since the list was last cleared, in order: the names of
// the hidden labels reported to have the focus (the keyboard focus itself stays).
QStringList Messages() {
    QStringList messages;
    for (const Heard& h : heard())
        if (!h.message.isEmpty())
            messages << h.message;
    return messages;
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

// What Qt's bridge to a screen reader does with every key of the window system: holds the event
// back while the screen reader is asked, and delivers a copy (not spontaneous) once it answers.
class HeldBackKeys : public QObject {
public:
    HeldBackKeys() { qApp->installEventFilter(this); }
    ~HeldBackKeys() override {
        qApp->removeEventFilter(this);
        for (auto& held : m_held)
            delete held.second;
    }
    // The screen reader answers: the copies are delivered.
    void Answer() {
        for (auto& [target, copy] : std::exchange(m_held, {})) {
            if (target)
                QCoreApplication::postEvent(target, copy);
            else
                delete copy;
        }
        QCoreApplication::processEvents();
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!event->spontaneous() ||
            (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        m_held.push_back(
            {target, new QKeyEvent(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                   key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                   key->isAutoRepeat(), key->count())});
        return true;
    }

private:
    std::vector<std::pair<QPointer<QObject>, QKeyEvent*>> m_held;
};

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
    void altDigitQuickPresses_data();
    void altDigitQuickPresses();
    void tabChainIsTheGuidesOrder();
    void whatIsSaidDuringTheTest();
    void whatIsSaidInTheGroupWindow();
    void enterOnAFocusedButtonPressesIt();
    void ctrlTabLeavesTheGrid();
    void keyboardRunEqualsMouseRun();
    void groupWindowFromTheKeyboard();
    void aLineEditReadsAsOneRun();
    void textFieldsReachedByKeysSelectNothing();
    void loneAltWithAScreenReader_data();
    void loneAltWithAScreenReader();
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
    // The heading cell reads with its question: moving in the grid, a student hears it.
    const QStringList values{
        "Вопрос 1. Единицы информации. Сколько бит содержится в одном байте?", "8", ""};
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

// Alt+digit as fingers give it: the keys go down and up in any order, as quick as the keyboard
// sends them (events through the window, as the window system delivers them, modifiers as the X
// server reports them: the state before the key). Each marks the option, moves the focus to it
// and leaves the menu bar closed (the fault: a digit let go after Alt, or pressed before it, left
// Alt alone in the menu bar's eyes, and the next Enter opened "СПРАВОЧНИК"). A lone Alt still
// opens the menu bar.
void TestAccessibility::altDigitQuickPresses_data() {
    QTest::addColumn<QString>("keys");  // A = Alt, 2 = the digit; + down, - up
    QTest::newRow("Alt down, digit down and up, Alt up") << QStringLiteral("A+ 2+ 2- A-");
    QTest::newRow("Alt down, digit down, Alt up, digit up") << QStringLiteral("A+ 2+ A- 2-");
    QTest::newRow("digit down, Alt down, digit up, Alt up") << QStringLiteral("2+ A+ 2- A-");
    QTest::newRow("digit down, Alt down, Alt up, digit up") << QStringLiteral("2+ A+ A- 2-");
    QTest::newRow("digit with Alt twice, Alt held") << QStringLiteral("A+ 2+ 2- 2+ 2- A-");
}

void TestAccessibility::altDigitQuickPresses() {
    QFETCH(QString, keys);
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    f.Start();
    w->btn7->setFocus();
    QWindow* window = w->windowHandle();
    bool alt = false;
    for (const QString& step : keys.split(u' ')) {
        const bool down = step.endsWith(u'+');
        const Qt::KeyboardModifiers before = alt ? Qt::AltModifier : Qt::NoModifier;
        if (step.startsWith(u'A')) {
            qt_handleKeyEvent(window, down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Alt,
                              before);
            alt = down;
        } else {
            qt_handleKeyEvent(window, down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_2,
                              before, QStringLiteral("2"));
        }
    }
    QVERIFY(w->rb2->isChecked());
    QCOMPARE(QApplication::focusWidget(), w->rb2);
    QCOMPARE(w->mm1->activeAction(), nullptr);
    // Enter on the option now does not open the group window, and accepting takes the answer.
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->btn1);
    Press(Qt::Key_Return);
    QCOMPARE(f.Stored(1, kAnswer).toString(), QStringLiteral("8"));
    // Alt pressed and let go alone opens the menu bar.
    qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QCOMPARE(w->mm1->activeAction(), w->N4);
}

// Tab and Shift+Tab from the start button go round the window in the order the user guide states
// (TfrmMain::TabOrder; tst_docs checks the guide), passing over disabled controls and unmarked
// options. In the grid Tab moves between columns, so the walk leaves it with Ctrl+Tab, as the
// guide says.
void TestAccessibility::tabChainIsTheGuidesOrder() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    auto walk = [&](bool forward) {
        QList<QWidget*> visited{QApplication::focusWidget()};
        for (int i = 0; i < 40; ++i) {
            const bool grid = QApplication::focusWidget() == w->dbgrd2;
            const Qt::KeyboardModifiers ctrl = grid ? Qt::ControlModifier : Qt::NoModifier;
            if (forward)
                Press(Qt::Key_Tab, ctrl);
            else
                Press(grid ? Qt::Key_Backtab : Qt::Key_Tab, ctrl | Qt::ShiftModifier);
            if (QApplication::focusWidget() == visited.front())
                break;
            visited << QApplication::focusWidget();
        }
        return visited;
    };
    auto expected = [&](QWidget* from, bool forward) {
        QList<QWidget*> order;
        for (QWidget* control : w->TabOrder()) {
            auto* option = qobject_cast<QRadioButton*>(control);
            if (control->isEnabled() && (!option || option->isChecked()))
                order << control;
        }
        if (!forward)
            std::reverse(order.begin(), order.end());
        std::rotate(order.begin(), order.begin() + order.indexOf(from), order.end());
        return order;
    };
    // At start the focus is on the start button; Shift+Tab reaches the group, then the name.
    QTRY_COMPARE(QApplication::focusWidget(), w->btn2);
    QCOMPARE(walk(true), expected(w->btn2, true));
    QCOMPARE(QApplication::focusWidget(), w->btn2);
    const QList<QWidget*> back = walk(false);
    QCOMPARE(back, expected(w->btn2, false));
    QCOMPARE(back.mid(1, 2), (QList<QWidget*>{w->dblkcbb1, w->edt2}));
    // During the test, with an option marked: the option is in the chain, the start button not.
    f.Start();
    QCOMPARE(QApplication::focusWidget(), w->rb1);
    Press(Qt::Key_3, Qt::AltModifier);
    QCOMPARE(walk(true), expected(w->rb3, true));
    QCOMPARE(walk(false), expected(w->rb3, false));
}

// What a screen reader is told during a test, keys only: after start the focus is on the first
// option, labelled by the question; after next and previous the new question is said while the
// focus stays on the button (the same question again too); accepting, the result and reset say
// what happened; a row of the question grid reads with its question.
void TestAccessibility::whatIsSaidDuringTheTest() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    using Said = QStringList;
    const QString first = QStringLiteral(
        "Вопрос 1. Единицы информации. Сколько бит содержится в одном байте?");
    const QString second = QStringLiteral(
        "Вопрос 2. Системы счисления. Какое десятичное число записывается в двоичной системе "
        "как 1010?");
    f.TypeName(QStringLiteral("Иванов Иван"));
    f.PickGroup(QStringLiteral("ПКС"));
    w->btn2->setFocus();
    Press(Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), w->rb1);
    for (int i = 0; i < 4; ++i) {
        const QList<QObject*> labels = Labels(w->OptionButton(i));
        QCOMPARE(labels.size(), 1);
        QCOMPARE(Name(labels.front()), first);
    }
    w->btn7->setFocus();
    heard().clear();
    Press(Qt::Key_Return);
    QCOMPARE(Messages(), (Said{second}));
    QCOMPARE(QApplication::focusWidget(), w->btn7);  // the focus stays on the button
    QCOMPARE(Name(Labels(w->rb1).front()), second);
    w->btn6->setFocus();
    heard().clear();
    Press(Qt::Key_Return);
    QCOMPARE(Messages(), (Said{first}));
    heard().clear();
    Press(Qt::Key_Return);  // on the first question: it stays, and is said again
    QCOMPARE(Messages(), (Said{first}));
    QCOMPARE(QApplication::focusWidget(), w->btn6);
    // Accepting, with an option marked and without.
    Press(Qt::Key_2, Qt::AltModifier);
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->btn1);
    heard().clear();
    Press(Qt::Key_Return);
    QCOMPARE(Messages(), (Said{QStringLiteral("Ответ «8» принят")}));
    heard().clear();
    Press(Qt::Key_Return);
    QCOMPARE(Messages(), (Said{QStringLiteral("Вариант не отмечен, ответ не записан")}));
    // The result: the score, once (not the field's text read twice).
    w->btn3->setFocus();
    heard().clear();
    Press(Qt::Key_Return);
    QCOMPARE(Messages(), (Said{QStringLiteral("Результат: 10")}));
    // A grid row: its heading cell reads the heading and the question.
    QAccessibleInterface* cell = A(w->dbgrd2)->tableInterface()->cellAt(1, 0);
    QVERIFY(cell);
    QCOMPARE(cell->text(QAccessible::Name), second);
    QCOMPARE(w->dbgrd2->model()->index(1, 0).data().toString(),
             QStringLiteral("Вопрос 2. Системы счисления"));
    // Reset.
    w->btn5->setFocus();
    heard().clear();
    Press(Qt::Key_Return);
    QCOMPARE(Messages(), (Said{QStringLiteral("Имя, ответы и баллы стёрты")}));
}

// In the group window: a new row (Ctrl+N, the key Orca leaves to the program) and a stored one are
// said, while the focus stays in the grid.
void TestAccessibility::whatIsSaidInTheGroupWindow() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    f.app->CreateForm(frmSprav);
    frmSprav->show();
    frmSprav->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frmSprav));
    DBGrid* grid = frmSprav->dbgrd1;
    grid->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), grid);
    const int rows = DM->tblGruppa->RowCount();
    auto said = [] { return Messages(); };
    heard().clear();
    Press(Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(DM->tblGruppa->State(), DataSetState::Insert);
    QCOMPARE(DM->tblGruppa->RowCount(), rows + 1);
    QTRY_COMPARE(said(), QStringList{QStringLiteral("Новая строка: введите название группы")});
    QCOMPARE(QApplication::focusWidget(), grid);
    QCOMPARE(grid->currentIndex().row(), DM->tblGruppa->CurrentRow());
    Press(Qt::Key_Tab);
    Type(QStringLiteral("ЯЗ-2"));
    heard().clear();
    Press(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(DM->tblGruppa->State(), DataSetState::Browse);
    QCOMPARE(said(), QStringList{QStringLiteral("Группа сохранена")});
    heard().clear();
    Press(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(said(), QStringList{QStringLiteral("Нет несохранённых изменений")});
    QCOMPARE(f.db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Gruppa WHERE \"Группа\" = 'ЯЗ-2'"))
                 .toInt(),
             1);
    frmSprav->close();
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
    for (int i = 0; i < 2; ++i)
        Press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w->edt2);
    Type(QStringLiteral("Иванов Иван"));
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->dblkcbb1);
    Type(QStringLiteral("пкс-2"));
    // On to the start button, and start: the focus goes to the first option.
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->btn2);
    Press(Qt::Key_Return);
    QVERIFY(w->btn1->isEnabled());
    QCOMPARE(QApplication::focusWidget(), w->rb1);
    for (int q = 0; q < 10; ++q) {
        Press(Qt::Key(Qt::Key_1 + choices[q]), Qt::AltModifier);  // mark
        Press(Qt::Key_Tab);                                       // to the accept button
        QCOMPARE(QApplication::focusWidget(), w->btn1);
        Press(Qt::Key_Return);                  // accept
        Press(Qt::Key_Tab, Qt::ShiftModifier);  // back round to "next"
        QCOMPARE(QApplication::focusWidget(), w->btn7);
        Press(Qt::Key_Space);  // next
    }
    // The result: from "next" round past the accept button, the name and the group.
    for (int i = 0; i < 4; ++i)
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

// Orca reads a line of a text field run of attributes by run, for the run's language: Qt's empty
// runs (start = end at every character) made it leave out the last character, "10" read "1".
// The whole text is one run, at any offset in it.
void TestAccessibility::aLineEditReadsAsOneRun() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    w->edt2->setText(QStringLiteral("Иванов Иван"));
    w->edt1->setText(QStringLiteral("10"));
    for (QLineEdit* edit : {w->edt2, w->edt1}) {
        QAccessibleTextInterface* text = A(edit)->textInterface();
        QVERIFY(text);
        QVERIFY(A(edit)->editableTextInterface());
        QCOMPARE(A(edit)->role(), QAccessible::EditableText);
        QCOMPARE(A(edit)->text(QAccessible::Value), edit->text());
        const int length = int(edit->text().size());
        QCOMPARE(text->characterCount(), length);
        for (int offset : {0, length - 1}) {
            int start = -1, end = -1;
            QCOMPARE(text->attributes(offset, &start, &end), QString());
            QCOMPARE(std::pair(start, end), std::pair(0, length));
        }
        int start = -1, end = -1;
        QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), edit->text());
        QCOMPARE(text->text(0, length), edit->text());
    }
    // An empty field: an empty run.
    w->edt1->clear();
    int start = -1, end = -1;
    A(w->edt1)->textInterface()->attributes(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(0, 0));
}

// Tab to the score field selected the score, and Orca said the selection ("10 выделен") before
// the field's name, then the field with its score again; the empty name field, reached by
// Shift+Tab, sent its (empty) selection and cursor before its focus, and Orca, following the
// cursor there first, never said the field at all. Reached by keys, the two fields now select
// nothing and move no cursor: the focus alone is told, and the text is read with the field.
void TestAccessibility::textFieldsReachedByKeysSelectNothing() {
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    f.Start();
    f.Mark(1);
    f.Click(w->btn1);
    f.Click(w->btn3);
    QCOMPARE(w->edt1->text(), QStringLiteral("10"));
    w->btn1->setEnabled(true);
    const std::tuple<QWidget*, QKeyCombination, QLineEdit*> ways[] = {
        {w->dbgrd2, Qt::ControlModifier | Qt::Key_Tab, w->edt1},  // out of the grid
        {w->btn4, Qt::ShiftModifier | Qt::Key_Backtab, w->edt1},  // back from the report button
        {w->btn1, QKeyCombination(Qt::Key_Tab), w->edt2},         // on from the accept button
        {w->dblkcbb1, Qt::ShiftModifier | Qt::Key_Backtab, w->edt2},  // back from the group
    };
    for (const auto& [from, key, field] : ways) {
        for (const QString& text : {QString(), QStringLiteral("Иванов Иван")}) {
            field->setText(text);
            from->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), from);
            heard().clear();
            Press(key.key(), key.keyboardModifiers());
            QCOMPARE(QApplication::focusWidget(), field);
            QVERIFY(!field->hasSelectedText());
            QCOMPARE(CountHeard(QAccessible::TextSelectionChanged, field), 0);
            QCOMPARE(CountHeard(QAccessible::TextCaretMoved, field), 0);
            QCOMPARE(CountHeard(QAccessible::Focus, field), 1);
        }
    }
    // The fields stay fields to type in: the cursor is at the end of the text.
    w->edt1->setText(QStringLiteral("10"));
    w->dbgrd2->setFocus();
    Press(Qt::Key_Tab, Qt::ControlModifier);
    Press(Qt::Key_Backspace);
    QCOMPARE(w->edt1->text(), QStringLiteral("1"));
}

// A lone Alt with a screen reader running: Qt's bridge holds each key back until the screen reader
// answers, then delivers a copy, and the menu bar took the copy of the press for a second Alt.
// Let go before the answer (a quick tap, or a screen reader slow to answer), Alt opened the menu
// bar on its release and the copies closed it at once. Either way it now opens the menu bar at
// "СПРАВОЧНИК", Enter chooses it, and a second Alt closes the menu bar.
void TestAccessibility::loneAltWithAScreenReader_data() {
    QTest::addColumn<bool>("quick");  // let go before the screen reader answers
    QTest::newRow("held until the screen reader answers") << false;
    QTest::newRow("let go before it answers") << true;
}

void TestAccessibility::loneAltWithAScreenReader() {
    QFETCH(bool, quick);
    MainWindowFixture f;
    QVERIFY(f.Show());
    TfrmMain* w = f.w();
    int chosen = 0;
    connect(w->N4, &QAction::triggered, w, [&] { ++chosen; });
    w->btn2->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w->btn2);
    QWindow* window = w->windowHandle();
    HeldBackKeys bridge;
    auto tapAlt = [&] {
        qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
        if (!quick)
            bridge.Answer();
        qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
        bridge.Answer();
    };
    tapAlt();
    QCOMPARE(w->mm1->activeAction(), w->N4);
    QCOMPARE(QApplication::focusWidget(), w->mm1);
    tapAlt();
    QCOMPARE(w->mm1->activeAction(), nullptr);
    QTRY_COMPARE(QApplication::focusWidget(), w->btn2);
    tapAlt();
    QCOMPARE(w->mm1->activeAction(), w->N4);
    qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    bridge.Answer();
    QCOMPARE(chosen, 1);
    QCOMPARE(w->mm1->activeAction(), nullptr);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
