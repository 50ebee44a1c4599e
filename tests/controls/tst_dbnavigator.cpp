// The navigator bar over the group table of a temporary database: the enabled state of its ten
// buttons in every situation that decides them, and what each click does to the cursor and the
// file.
#include <QTest>
#include <QToolButton>

#include "Application.h"
#include "DBNavigator.h"
#include "Dialogs.h"
#include "TDM.h"
#include "TestSupport.h"

namespace {

// Fixture whose members are built in declaration order: database, application, box interceptor,
// data module, then the bar. They are destroyed in reverse, so the bar goes before the data module
// whose source it holds.
struct Bar {
    TempDatabase db;
    TApplication app;
    BoxInterceptor boxes;
    TDM dm;
    DBNavigator bar;

    // Starting from an empty database, the group table holds exactly `groups` rows. Bar(4), for
    // example, gives rows 0 to 3, which the click test relies on when Last lands on row 3.
    explicit Bar(int groups) : db(TempDatabase::Empty) {
        for (int i = 0; i < groups; ++i)
            db.Exec(QStringLiteral("INSERT INTO Gruppa (\"Группа\") VALUES (?1)"),
                    {QStringLiteral("Г-%1").arg(i)});
        // The rows are inserted by SQL before the tables open, so the table reads them all when it
        // opens; the bar is bound to an already open table.
        dm.Loaded();
        bar.SetDataSource(dm.dsGruppa);
    }
    Table* table() const { return dm.tblGruppa; }
    // The enabled buttons, as a string of their names.
    QString enabled() const {
        // Buttons are walked in enum order, so every expected string lists names in that order:
        // First Prior Next Last Insert Delete Edit Post Cancel Refresh. With no button enabled the
        // result is an empty string.
        QStringList names;
        for (int i = 0; i < DBNavigator::kButtonCount; ++i)
            if (bar.ButtonAt(DBNavigator::Button(i))->isEnabled())
                names << DBNavigator::ButtonName(DBNavigator::Button(i));
        return names.join(QLatin1Char(' '));
    }
    void click(DBNavigator::Button button) {
        // The click goes through the real button widget rather than calling the table, so the
        // bar's own handling of the click is what gets tested.
        QTest::mouseClick(bar.ButtonAt(button), Qt::LeftButton);
    }
};

// The set on a freshly opened table with rows: the cursor is at the beginning, so First and Prior
// are off, and browsing, so Post and Cancel are off.
const QString kBrowseAtFirst = QStringLiteral("Next Last Insert Delete Edit Refresh");

}  // namespace

class TestDBNavigator : public QObject {
    Q_OBJECT
private slots:
    void enabledStates_data();
    void enabledStates();
    void everythingDisabledWithoutOpenTable();
    void buttonsRunTheirOperations();
    void deleteAsksFirst();
    void priorAndNextRepeatWhileHeld();
    void neverTakesFocusNorShowsHints();
};

// Each row: the number of groups, what is done to the cursor directly (not through the bar,
// which must still follow), and the buttons enabled afterwards.
void TestDBNavigator::enabledStates_data() {
    QTest::addColumn<int>("groups");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("expected");
    // An empty table has no record to move to or delete, yet Edit and Insert stay enabled.
    QTest::newRow("empty table") << 0 << QString() << QStringLiteral("Insert Edit Refresh");
    // The new record clears both flags: the moves (which drop it) are enabled.
    QTest::newRow("empty table, inserting")
        << 0 << QStringLiteral("Insert")
        << QStringLiteral("First Prior Next Last Insert Delete Post Cancel Refresh");
    QTest::newRow("one row, opened") << 1 << QString() << kBrowseAtFirst;
    QTest::newRow("one row, after Next")
        << 1 << QStringLiteral("Next") << QStringLiteral("First Prior Insert Delete Edit Refresh");
    QTest::newRow("many rows, opened") << 5 << QString() << kBrowseAtFirst;
    QTest::newRow("many rows, in the middle")
        << 5 << QStringLiteral("Next")
        << QStringLiteral("First Prior Next Last Insert Delete Edit Refresh");
    QTest::newRow("many rows, Last")
        << 5 << QStringLiteral("Last") << QStringLiteral("First Prior Insert Delete Edit Refresh");
    // Back on the first row by a click: not at the beginning until a further move back.
    QTest::newRow("many rows, clicked back onto the first")
        << 5 << QStringLiteral("Last MoveTo0")
        << QStringLiteral("First Prior Next Last Insert Delete Edit Refresh");
    QTest::newRow("many rows, editing")
        << 5 << QStringLiteral("Edit")
        << QStringLiteral("Next Last Insert Delete Post Cancel Refresh");
    // Cancel clears the beginning flag while a record remains.
    QTest::newRow("many rows, edit cancelled")
        << 5 << QStringLiteral("Edit Cancel")
        << QStringLiteral("First Prior Next Last Insert Delete Edit Refresh");
}

void TestDBNavigator::enabledStates() {
    QFETCH(int, groups);
    QFETCH(QString, steps);
    QFETCH(QString, expected);
    Bar f(groups);
    Table* t = f.table();
    // Steps are space-separated words, each matched against a fixed name and run on the table
    // itself. Words matching no name are ignored, and SkipEmptyParts makes an empty steps string
    // run nothing.
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("Insert"))
            t->Insert();
        if (step == QLatin1String("Next"))
            t->Next();
        if (step == QLatin1String("Last"))
            t->Last();
        if (step == QLatin1String("MoveTo0"))
            t->MoveTo(0);
        if (step == QLatin1String("Edit"))
            t->Edit();
        if (step == QLatin1String("Cancel"))
            t->Cancel();
    }
    // The whole string is compared, so one button too many or too few fails the row.
    QCOMPARE(f.enabled(), expected);
}

// Each way of losing the table must disable everything: closing it, never binding a source, and
// unbinding with nullptr. Reopening brings back the at-first set.
void TestDBNavigator::everythingDisabledWithoutOpenTable() {
    Bar f(3);
    f.table()->Close();
    QCOMPARE(f.enabled(), QString());
    f.table()->Open();
    QCOMPARE(f.enabled(), kBrowseAtFirst);
    DBNavigator unbound;
    QCOMPARE(unbound.ButtonAt(DBNavigator::Refresh)->isEnabled(), false);
    f.bar.SetDataSource(nullptr);
    QCOMPARE(f.enabled(), QString());
}

// Four groups give rows 0 to 3. Last goes to 3, Prior to 2, First to 0, Next to 1; each click is
// checked against the table's cursor, not the bar.
void TestDBNavigator::buttonsRunTheirOperations() {
    Bar f(4);
    Table* t = f.table();
    f.click(DBNavigator::Last);
    QCOMPARE(t->CurrentRow(), 3);
    f.click(DBNavigator::Prior);
    QCOMPARE(t->CurrentRow(), 2);
    f.click(DBNavigator::First);
    QCOMPARE(t->CurrentRow(), 0);
    f.click(DBNavigator::Next);
    QCOMPARE(t->CurrentRow(), 1);

    // Insert opens the new record at the current position, so the cursor stays on row 1 with the
    // old row 1 behind it.
    f.click(DBNavigator::Insert);
    QCOMPARE(t->State(), DataSetState::Insert);
    QCOMPARE(t->CurrentRow(), 1);  // in front of the current record
    t->FieldByName(QStringLiteral("Группа")).SetText(QStringLiteral("Новая"));
    f.click(DBNavigator::Post);
    QCOMPARE(t->State(), DataSetState::Browse);
    QCOMPARE(f.db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Gruppa WHERE \"Группа\" = 'Новая'"))
                 .toInt(),
             1);

    // Cancel after an edit must bring back the value stored by the earlier Post, not the text
    // typed since.
    f.click(DBNavigator::Edit);
    QCOMPARE(t->State(), DataSetState::Edit);
    t->FieldByName(QStringLiteral("Группа")).SetText(QStringLiteral("Другая"));
    f.click(DBNavigator::Cancel);
    QCOMPARE(t->State(), DataSetState::Browse);
    QCOMPARE(t->FieldByName(QStringLiteral("Группа")).Text(), QStringLiteral("Новая"));

    // The row is changed behind the table's back by SQL; only Refresh re-reads it, so the field
    // then shows the new text.
    f.db.Exec(QStringLiteral("UPDATE Gruppa SET \"Группа\" = 'Извне' WHERE \"Группа\" = 'Новая'"));
    f.click(DBNavigator::Refresh);
    QCOMPARE(t->FieldByName(QStringLiteral("Группа")).Text(), QStringLiteral("Извне"));
    // None of these operations asks the user anything; only Delete is expected to show a box.
    QVERIFY(f.boxes.shown.empty());
}

void TestDBNavigator::deleteAsksFirst() {
    Bar f(2);
    // The answers are used in order: the first Delete is refused with Cancel and leaves 2 rows,
    // the second is accepted and leaves 1.
    f.boxes.answers = {BoxAnswer::Cancel, BoxAnswer::Ok};
    f.click(DBNavigator::Delete);
    QCOMPARE(f.db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Gruppa")).toInt(), 2);
    f.click(DBNavigator::Delete);
    QCOMPARE(f.db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Gruppa")).toInt(), 1);
    QCOMPARE(f.boxes.Texts(),
             QStringList({QStringLiteral("Delete record?"), QStringLiteral("Delete record?")}));
    QCOMPARE(f.boxes.shown.front().title, QStringLiteral("Confirm"));
    QCOMPARE(f.boxes.shown.front().icon, BoxIcon::Question);
    QCOMPARE(f.boxes.shown.front().buttons, BoxButtons::OkCancel);
    // Removing the last row leaves an empty table, where Delete must turn off as in the "empty
    // table" row.
    f.click(DBNavigator::Delete);  // the last one
    QCOMPARE(f.db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Gruppa")).toInt(), 0);
    QVERIFY(!f.bar.ButtonAt(DBNavigator::Delete)->isEnabled());
}

// Held down, Prior and Next repeat: first after 400 ms, then every 100 ms. The others do not.
void TestDBNavigator::priorAndNextRepeatWhileHeld() {
    // An unbound bar is enough, since only the buttons' repeat settings are read.
    DBNavigator bar;
    for (int i = 0; i < DBNavigator::kButtonCount; ++i) {
        const auto button = DBNavigator::Button(i);
        const bool repeats = button == DBNavigator::Prior || button == DBNavigator::Next;
        QCOMPARE(bar.ButtonAt(button)->autoRepeat(), repeats);
        if (repeats) {
            QCOMPARE(bar.ButtonAt(button)->autoRepeatDelay(), 400);
            QCOMPARE(bar.ButtonAt(button)->autoRepeatInterval(), 100);
        }
    }
}

void TestDBNavigator::neverTakesFocusNorShowsHints() {
    Bar f(3);
    // 240 wide is ten buttons of 24 pixels each, the width the geometry checks below expect.
    f.bar.resize(240, 35);
    f.bar.show();
    QCOMPARE(f.bar.focusPolicy(), Qt::NoFocus);
    const QStringList hints = {"First record",  "Prior record",  "Next record", "Last record",
                               "Insert record", "Delete record", "Edit record", "Post edit",
                               "Cancel edit",   "Refresh data"};
    for (int i = 0; i < DBNavigator::kButtonCount; ++i) {
        QToolButton* button =
            f.bar.findChild<QToolButton*>(DBNavigator::ButtonName(DBNavigator::Button(i)));
        QVERIFY(button);
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(button->toolTip(), hints[i]);
        QVERIFY(!button->icon().isNull());
    }
    // Ten buttons share the bar from left to right.
    QCOMPARE(f.bar.ButtonAt(DBNavigator::First)->geometry(), QRect(0, 0, 24, 35));
    // Refresh is the tenth button, so its left edge is 9 × 24 = 216.
    QCOMPARE(f.bar.ButtonAt(DBNavigator::Refresh)->geometry(), QRect(216, 0, 24, 35));
}

QTEST_MAIN(TestDBNavigator)
#include "tst_dbnavigator.moc"
