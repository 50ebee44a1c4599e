// The group list: choosing with the keys, searching by the first letters, the open list on the
// shared cursor of the group table.
#include <QListWidget>
#include <QTest>

#include "DBLookupComboBox.h"
#include "TDM.h"
#include "TestSupport.h"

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
};

void TestGroupList::search_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("collected");
    QTest::newRow("first letters") << "ПК"
                                   << "ПКС-21"
                                   << "ПК";
    QTest::newRow("ignoring case") << "пкс-22"
                                   << "ПКС-22"
                                   << "пкс-22";
    QTest::newRow("a letter that matches nothing is dropped") << "бЯу"
                                                              << "БУ-31"
                                                              << "бу";
    QTest::newRow("nothing matches") << "Я"
                                     << ""
                                     << "";
}

void TestGroupList::search() {
    QFETCH(QString, typed);
    GroupList g;
    TypeText(g.box, typed);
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

QTEST_MAIN(TestGroupList)
#include "tst_grouplist.moc"
