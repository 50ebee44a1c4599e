// The group list: choosing with the keys, searching by the first letters, the open list on the
// shared cursor of the group table.
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "Application.h"
#include "DBLookupComboBox.h"
#include "Dialogs.h"
#include "Modules.h"
#include "TDM.h"
#include "TestSupport.h"
#include "TfrmSprav.h"

namespace {
struct GroupList {
    TempDatabase db;
    TDM dm;
    QWidget window;
    DBLookupComboBox* box;
    qint64 now = 0;
    explicit GroupList(const QString& setupSql = QString()) {
        if (!setupSql.isEmpty())
            db.Exec(setupSql);
        dm.Loaded();
        box = new DBLookupComboBox(&window);
        box->setGeometry(10, 10, 122, 31);
        box->SetListSource(dm.dsGruppa);
        box->SetClock([this] { return now; });
        window.resize(300, 300);
        window.show();
        box->setFocus();
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(box, key, mods);
    }
    QString CurrentGroup() { return dm.tblGruppa->FieldByName(QStringLiteral("Группа")).Text(); }
};
// The group window and the group list over one group table, as in the program: what is left
// pending in the window is what the list meets next.
struct WindowAndList {
    TempDatabase db;
    TApplication app;
    BoxInterceptor boxes;
    TfrmSprav frm;
    std::unique_ptr<TDM> dm;
    QWidget window;
    DBLookupComboBox* box;

    WindowAndList() {
        app.SetScreenSize(QSize(1280, 1024));
        dm = std::make_unique<TDM>();
        DM = dm.get();
        Modules::Add(dm.get());
        Modules::ResolvePending();
        dm->Loaded();
        box = new DBLookupComboBox(&window);
        box->setGeometry(10, 10, 122, 31);
        box->SetListSource(dm->dsGruppa);
        window.resize(300, 300);
        window.show();
    }
    ~WindowAndList() { Modules::Reset(); }

    // Keys to the open cell of the window's grid, else to the grid.
    void GridKey(Qt::Key key) {
        QWidget* target = frm.dbgrd1;
        for (QLineEdit* editor : frm.dbgrd1->viewport()->findChildren<QLineEdit*>())
            if (editor->isVisible())
                target = editor;
        QTest::keyClick(target, key);
    }
    void GridType(const QString& text) {
        for (const QChar ch : text) {
            QWidget* target = frm.dbgrd1;
            for (QLineEdit* editor : frm.dbgrd1->viewport()->findChildren<QLineEdit*>())
                if (editor->isVisible())
                    target = editor;
            TypeText(target, QString(ch));
        }
    }
    void ClickGridRow(int row) {
        DBGrid* grid = frm.dbgrd1;
        const QRect rect = grid->visualRect(grid->model()->index(row, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    // Runs a body inside the window's modal display, then closes the window.
    void InGroupWindow(const std::function<void()>& body) {
        QTimer::singleShot(0, &frm, [&] {
            body();
            frm.close();
        });
        frm.ShowModal();
    }
    QStringList FileGroups() const {
        QStringList names;
        for (const auto& row : db.Query(QStringLiteral("SELECT \"Группа\" FROM Gruppa")))
            names << (row[0].isValid() ? row[0].toString() : QString());
        names.sort();
        return names;
    }
    QStringList ListRows() const {
        QStringList rows;
        for (int i = 0; i < box->ListView()->count(); ++i)
            rows << box->ListView()->item(i)->text();
        return rows;
    }
    QString CurrentGroup() { return dm->tblGruppa->FieldByName(QStringLiteral("Группа")).Text(); }
};
}  // namespace

class TestGroupList : public QObject {
    Q_OBJECT
private slots:
    void search_data();
    void search();
    void searchForgets();
    void upAndDown();
    void openListRowsAndCursor();
    void openListEscapeAndEnter();
    void emptyGroupTable();
    void textNotRefreshedByRename();
    void pendingRowFromGroupWindow_data();
    void pendingRowFromGroupWindow();
};

void TestGroupList::search_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("composed");  // committed by an input method, else key presses
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("collected");
    struct Case {
        const char* name;
        const char* typed;
        const char* chosen;
        const char* collected;
    };
    const Case cases[] = {
        {"first letters", "ПК", "ПКС-21", "ПК"},
        {"ignoring case", "пкс-22", "ПКС-22", "пкс-22"},
        {"a letter that matches nothing is dropped", "бЯу", "БУ-31", "бу"},
        {"nothing matches", "Я", "", ""},
    };
    for (const Case& c : cases)
        for (const bool composed : {false, true})
            QTest::addRow("%s%s", c.name, composed ? ", input method" : "")
                << QString::fromUtf8(c.typed) << composed << QString::fromUtf8(c.chosen)
                << QString::fromUtf8(c.collected);
}

// Typed keys search; so does text an input method commits (a desktop's input method or a
// compose sequence gives no key presses to a control that takes input methods, and its
// letters were lost: no group was chosen).
void TestGroupList::search() {
    QFETCH(QString, typed);
    QFETCH(bool, composed);
    GroupList g;
    if (composed) {
        for (const QChar letter : typed) {
            QInputMethodEvent commit;
            commit.setCommitString(QString(letter));
            QApplication::sendEvent(g.box, &commit);
        }
    } else {
        TypeText(g.box, typed);
    }
    QTEST(g.box->Text(), "chosen");
    QTEST(g.box->SearchText(), "collected");
    if (!g.box->Text().isEmpty())
        QCOMPARE(g.CurrentGroup(), g.box->Text());
}

void TestGroupList::searchForgets() {
    GroupList g;
    TypeText(g.box, QStringLiteral("ИС-1"));
    QCOMPARE(g.box->Text(), QStringLiteral("ИС-11"));
    g.now += 2000;  // not more than two seconds: still collected
    TypeText(g.box, QStringLiteral("2"));
    QCOMPARE(g.box->Text(), QStringLiteral("ИС-12"));
    g.now += 2001;  // a longer pause forgets
    TypeText(g.box, QStringLiteral("П"));
    QCOMPARE(g.box->Text(), QStringLiteral("ПКС-21"));
    g.Key(Qt::Key_Backspace);
    QVERIFY(g.box->SearchText().isEmpty());
    TypeText(g.box, QStringLiteral("Б"));
    QCOMPARE(g.box->Text(), QStringLiteral("БУ-31"));
    g.Key(Qt::Key_Escape);
    QVERIFY(g.box->SearchText().isEmpty());
    // At most 32 characters are collected.
    const QString longName = QString(40, QChar(u'Ж'));
    g.db.Exec(QStringLiteral("INSERT INTO Gruppa (\"Группа\") VALUES (?1)"), {QVariant(longName)});
    g.dm.tblGruppa->Refresh();
    TypeText(g.box, longName);
    QCOMPARE(g.box->SearchText().size(), 32);
    QCOMPARE(g.box->Text(), longName);
}

void TestGroupList::upAndDown() {
    GroupList g;
    g.dm.tblGruppa->Last();
    g.Key(Qt::Key_Down);  // none chosen yet: the first group
    QCOMPARE(g.box->Text(), QStringLiteral("ИС-11"));
    QCOMPARE(g.CurrentGroup(), QStringLiteral("ИС-11"));
    g.Key(Qt::Key_Down);
    g.Key(Qt::Key_Down);
    QCOMPARE(g.box->Text(), QStringLiteral("ПКС-21"));
    g.Key(Qt::Key_Up);
    QCOMPARE(g.box->Text(), QStringLiteral("ИС-12"));
    for (int i = 0; i < 9; ++i)
        g.Key(Qt::Key_Down);
    QCOMPARE(g.box->Text(), QStringLiteral("БУ-31"));
    QVERIFY(!g.box->DroppedDown());
}

void TestGroupList::openListRowsAndCursor() {
    // Nine groups: the list shows seven rows and scrolls.
    GroupList g(QStringLiteral(
        "INSERT INTO Gruppa (\"Группа\") VALUES ('А-1'), ('А-2'), ('А-3'), ('А-4')"));
    TypeText(g.box, QStringLiteral("ПКС-22"));
    g.dm.tblGruppa->First();
    g.Key(Qt::Key_Down, Qt::AltModifier);
    QVERIFY(g.box->DroppedDown());
    QListWidget* list = g.box->ListView();
    QCOMPARE(list->count(), 9);
    const int rowHeight = list->visualItemRect(list->item(0)).height();
    QVERIFY(list->viewport()->height() >= 7 * rowHeight);
    QVERIFY2(list->viewport()->height() < 8 * rowHeight,
             qPrintable(QStringLiteral("%1 %2 %3")
                            .arg(list->viewport()->height())
                            .arg(rowHeight)
                            .arg(list->height())));
    QCOMPARE(list->width(), g.box->width());
    // Opening makes the chosen group current; moving in the list moves the cursor.
    QCOMPARE(g.CurrentGroup(), QStringLiteral("ПКС-22"));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(g.CurrentGroup(), QStringLiteral("БУ-31"));
    QCOMPARE(g.box->Text(), QStringLiteral("ПКС-22"));  // not chosen yet
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(!g.box->DroppedDown());
    QCOMPARE(g.box->Text(), QStringLiteral("БУ-31"));
}

void TestGroupList::openListEscapeAndEnter() {
    GroupList g;
    g.Key(Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(g.CurrentGroup(), QStringLiteral("ИС-11"));  // none chosen: the first group
    QListWidget* list = g.box->ListView();
    QCOMPARE(list->count(), 5);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Escape);
    QVERIFY(!g.box->DroppedDown());
    QVERIFY(g.box->Text().isEmpty());
    // A click on a row chooses it.
    g.box->DropDown();
    const QRect row = list->visualItemRect(list->item(3));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(g.box->Text(), QStringLiteral("ПКС-22"));
    QCOMPARE(g.CurrentGroup(), QStringLiteral("ПКС-22"));
}

void TestGroupList::emptyGroupTable() {
    GroupList g(QStringLiteral("DELETE FROM Gruppa"));
    g.box->DropDown();
    QListWidget* list = g.box->ListView();
    QCOMPARE(list->count(), 0);
    QVERIFY(list->height() >= 7 * list->fontMetrics().height());
    QTest::keyClick(list, Qt::Key_Return);
    g.Key(Qt::Key_Down);
    TypeText(g.box, QStringLiteral("И"));
    QVERIFY(g.box->Text().isEmpty());
}

void TestGroupList::textNotRefreshedByRename() {
    GroupList g;
    TypeText(g.box, QStringLiteral("БУ"));
    Table* t = g.dm.tblGruppa;
    t->Edit();
    t->FieldByName(QStringLiteral("Группа")).SetText(QStringLiteral("БУ-32"));
    t->Post();
    QCOMPARE(g.box->Text(), QStringLiteral("БУ-31"));
    t->Delete();
    QCOMPARE(g.box->Text(), QStringLiteral("БУ-31"));
}

void TestGroupList::pendingRowFromGroupWindow_data() {
    QTest::addColumn<QString>("typed");  // the new row's name, typed in the window
    QTest::addColumn<bool>("byKeys");    // the list driven by keys, else by clicks
    QTest::newRow("empty new row, clicks") << QString() << false;
    QTest::newRow("empty new row, keys") << QString() << true;
    QTest::newRow("named new row, clicks") << QStringLiteral("АА-1") << false;
    QTest::newRow("named new row, keys") << QStringLiteral("АА-1") << true;
}

// A row inserted in the group window and left pending there, the window closed: the list then
// shows exactly the groups of the file and chooses the row picked.
void TestGroupList::pendingRowFromGroupWindow() {
    QFETCH(QString, typed);
    QFETCH(bool, byKeys);
    WindowAndList f;
    f.InGroupWindow([&] {
        f.ClickGridRow(1);  // the name of the second group
        f.GridKey(Qt::Key_Insert);
        if (!typed.isEmpty())
            f.GridType(typed);
    });
    QCOMPARE(f.dm->tblGruppa->State(), DataSetState::Insert);
    f.box->setFocus();
    if (byKeys)
        QTest::keyClick(f.box, Qt::Key_Down, Qt::AltModifier);
    else
        QTest::mouseClick(f.box, Qt::LeftButton);
    QVERIFY(f.box->DroppedDown());
    QStringList rows = f.ListRows();
    rows.sort();
    QCOMPARE(rows, f.FileGroups());
    const int wanted = int(f.ListRows().indexOf(QStringLiteral("ПКС-21")));
    QVERIFY(wanted >= 0);
    QListWidget* list = f.box->ListView();
    if (byKeys) {
        for (int i = 0; i < wanted; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(f.CurrentGroup(), QStringLiteral("ПКС-21"));
        QTest::keyClick(list, Qt::Key_Return);
    } else {
        const QRect row = list->visualItemRect(list->item(wanted));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    }
    QVERIFY(!f.box->DroppedDown());
    QCOMPARE(f.box->Text(), QStringLiteral("ПКС-21"));
    QCOMPARE(f.CurrentGroup(), QStringLiteral("ПКС-21"));
    QVERIFY(f.boxes.shown.empty());
}

QTEST_MAIN(TestGroupList)
#include "tst_grouplist.moc"
