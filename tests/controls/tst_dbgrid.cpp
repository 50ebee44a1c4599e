// The data-aware grid over the question table, as the main window uses it: read-only with a
// column list. Keys and clicks go to the grid; the file is checked by SQL.
#include <QHeaderView>
#include <QTest>

#include <memory>

#include "Application.h"
#include "DBGrid.h"
#include "Dialogs.h"
#include "TDM.h"
#include "TestSupport.h"

namespace {

const QString kAnswer = QStringLiteral("Ответ_учащегося");

struct QuestionGrid {
    TempDatabase db;
    TApplication app;
    BoxInterceptor boxes;
    TDM dm;
    DBGrid grid;

    // `added`: questions added to the sample's before the file is opened.
    explicit QuestionGrid(int added = 0) {
        for (int i = 1; i <= added; ++i)
            db.Exec(QStringLiteral("INSERT INTO Main (\"Заголовок\", \"Балл\") VALUES (?1, ?2)"),
                    {QStringLiteral("Добавлен %1").arg(i), QVariant(qint64(i))});
        dm.Loaded();
        grid.SetDataSource(dm.dsMain);
        grid.SetReadOnly(true);
        grid.SetColumns({{QStringLiteral("Заголовок"), QStringLiteral("Заголовок")},
                         {kAnswer, QStringLiteral("Ответ учащегося")},
                         {QStringLiteral("Балл"), QStringLiteral("Балл")}});
        grid.resize(844, 336);
        grid.show();
        grid.setFocus();
    }
    Table* table() const { return dm.tblMain; }
    int viewRow() const { return grid.currentIndex().row(); }
    void clickRow(int row) {
        const QRect cell = grid.visualRect(grid.model()->index(row, 0));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
};

}  // namespace

class TestDBGrid : public QObject {
    Q_OBJECT
private slots:
    void showsColumnListWithTitles();
    void columnOfMissingFieldStaysEmpty();
    void readOnlyRefusesEveryChange_data();
    void readOnlyRefusesEveryChange();
    void keysMoveTheCursor_data();
    void keysMoveTheCursor();
    void clickMakesRowCurrentAndStoresPendingEdit();
    void followsEveryChangeDuringHandlerLoop();
    void screenShowsTheRowsAfterAPass_data();
    void screenShowsTheRowsAfterAPass();
    void keepsColumnWidthsWhenRowsAreReread();
    void indicatorShowsState();
    void boundBeforeTableOpens();
    void indicatorClickMakesRowCurrent_data();
    void indicatorClickMakesRowCurrent();
    void columnsUseTheGridsWidth();
};

void TestDBGrid::showsColumnListWithTitles() {
    QuestionGrid f;
    QAbstractItemModel* model = f.grid.model();
    QCOMPARE(model->columnCount(), 3);
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Ответ учащегося"));
    QCOMPARE(model->rowCount(), f.db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Main")).toInt());
    QCOMPARE(model->index(0, 0).data().toString(),
             f.db.Scalar(QStringLiteral("SELECT \"Заголовок\" FROM Main ORDER BY rowid LIMIT 1"))
                 .toString());
    QCOMPARE(f.viewRow(), 0);
}

// A grid column naming a field the table lacks shows empty cells and raises no error.
void TestDBGrid::columnOfMissingFieldStaysEmpty() {
    QuestionGrid f;
    f.grid.SetColumns({{QStringLiteral("Нет_такого"), QStringLiteral("X")},
                       {QStringLiteral("Заголовок"), QStringLiteral("Заголовок")}});
    QCOMPARE(f.grid.model()->columnCount(), 2);
    QCOMPARE(f.grid.model()->index(0, 0).data().toString(), QString());
    QVERIFY(!f.grid.model()->index(0, 1).data().toString().isEmpty());
    QVERIFY(f.boxes.shown.empty());
}

void TestDBGrid::readOnlyRefusesEveryChange_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("onLastRow");
    QTest::newRow("Insert adds nothing") << int(Qt::Key_Insert) << 0 << false;
    QTest::newRow("Down below the last row appends nothing") << int(Qt::Key_Down) << 0 << true;
    QTest::newRow("Tab past the last cell appends nothing") << int(Qt::Key_Tab) << 0 << true;
    QTest::newRow("Ctrl+Delete deletes nothing")
        << int(Qt::Key_Delete) << int(Qt::ControlModifier) << false;
    QTest::newRow("F2 opens no cell") << int(Qt::Key_F2) << 0 << false;
    QTest::newRow("Enter opens no cell") << int(Qt::Key_Return) << 0 << false;
    QTest::newRow("typing opens no cell") << int(Qt::Key_X) << 0 << false;
}

void TestDBGrid::readOnlyRefusesEveryChange() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, onLastRow);
    QuestionGrid f;
    if (onLastRow) {
        f.table()->Last();
        f.grid.setCurrentIndex(f.grid.model()->index(f.table()->CurrentRow(), 2));
    }
    const int rows = f.table()->RowCount();
    const QVariant before =
        f.db.Scalar(QStringLiteral("SELECT group_concat(\"Заголовок\") FROM Main"));
    for (int i = 0; i < 2; ++i)
        QTest::keyClick(&f.grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.table()->State(), DataSetState::Browse);
    QCOMPARE(f.table()->RowCount(), rows);
    QVERIFY(!f.grid.EditorOpen());
    QVERIFY(f.boxes.shown.empty());  // no "Delete record?" either
    QCOMPARE(f.db.Scalar(QStringLiteral("SELECT group_concat(\"Заголовок\") FROM Main")), before);
}

void TestDBGrid::keysMoveTheCursor_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("expected");  // -1: the last row
    QTest::newRow("Down") << 0 << int(Qt::Key_Down) << 0 << 1;
    QTest::newRow("Up") << 3 << int(Qt::Key_Up) << 0 << 2;
    QTest::newRow("Up on the first row") << 0 << int(Qt::Key_Up) << 0 << 0;
    QTest::newRow("Ctrl+End") << 2 << int(Qt::Key_End) << int(Qt::ControlModifier) << -1;
    QTest::newRow("Ctrl+Home") << 5 << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0;
    QTest::newRow("Page Down stops at the last row") << 0 << int(Qt::Key_PageDown) << 0 << -1;
    QTest::newRow("Page Up stops at the first row") << 9 << int(Qt::Key_PageUp) << 0 << 0;
}

void TestDBGrid::keysMoveTheCursor() {
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, expected);
    QuestionGrid f;
    f.grid.resize(844, 120);  // a page of a few rows, so that Page Down/Up hit the ends
    f.table()->MoveTo(start);
    QCOMPARE(f.viewRow(), start);
    QTest::keyClick(&f.grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (key == Qt::Key_PageDown || key == Qt::Key_PageUp)  // as many pages as rows, at most
        for (int i = 1; i < f.table()->RowCount(); ++i)
            QTest::keyClick(&f.grid, Qt::Key(key));
    if (expected < 0)
        expected = f.table()->RowCount() - 1;
    QCOMPARE(f.table()->CurrentRow(), expected);
    QCOMPARE(f.viewRow(), expected);
}

// A click on another row moves the shared cursor; a changed record still being edited is
// stored first, as every move of the cursor does.
void TestDBGrid::clickMakesRowCurrentAndStoresPendingEdit() {
    QuestionGrid f;
    f.table()->Edit();
    f.table()->FieldByName(kAnswer).SetText(QStringLiteral("Ответ"));
    f.clickRow(3);
    QCOMPARE(f.table()->CurrentRow(), 3);
    QCOMPARE(f.table()->State(), DataSetState::Browse);
    QCOMPARE(
        f.db.Scalar(QStringLiteral("SELECT \"Ответ_учащегося\" FROM Main ORDER BY rowid LIMIT 1"))
            .toString(),
        QStringLiteral("Ответ"));
    QCOMPARE(f.viewRow(), 3);
}

// A handler's loop over every record (as the scoring does) leaves the grid showing each new
// value and the cursor's row, without the grid being told anything.
void TestDBGrid::followsEveryChangeDuringHandlerLoop() {
    QuestionGrid f;
    QAbstractItemModel* model = f.grid.model();
    Table* t = f.table();
    for (t->First(); !t->Eof(); t->Next()) {
        t->Edit();
        t->FieldByName(QStringLiteral("Балл")).SetAsInteger(t->CurrentRow() % 2);
        t->Post();
        QCOMPARE(f.viewRow(), t->CurrentRow());
        QCOMPARE(model->index(t->CurrentRow(), 2).data().toString(),
                 QString::number(t->CurrentRow() % 2));
    }
    t->First();
    t->Edit();
    t->FieldByName(kAnswer).SetText(QStringLiteral("пока не сохранено"));
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("пока не сохранено"));
    t->Cancel();
    QCOMPARE(model->index(0, 1).data().toString(), QString());
}

// A pass moves the cursor over many records between two paints; the grid scrolls with every move.
// What the screen then shows must be the rows where they now are, the current one marked, drawn
// as a fresh drawing of the grid would be: no picture moved once too often or not at all.
void TestDBGrid::screenShowsTheRowsAfterAPass_data() {
    QTest::addColumn<int>("moves");
    QTest::addColumn<bool>("edits");  // every record written on the way, as the clearing does
    QTest::newRow("one move") << 1 << false;
    QTest::newRow("two moves") << 2 << false;
    QTest::newRow("a page of moves") << 14 << false;
    QTest::newRow("a pass") << 150 << false;
    QTest::newRow("a pass storing every record") << 150 << true;
    QTest::newRow("back up") << -150 << false;
}

void TestDBGrid::screenShowsTheRowsAfterAPass() {
    QFETCH(int, moves);
    QFETCH(bool, edits);
    QuestionGrid f(200);
    QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
    const auto onScreen = [&] {
        QCoreApplication::processEvents();  // the pending paint
        return f.grid.screen()->grabWindow(f.grid.winId()).toImage();
    };
    Table* t = f.table();
    if (moves < 0)
        t->Last();
    onScreen();
    for (int i = 0; i < std::abs(moves); ++i) {
        if (edits) {
            t->Edit();
            t->FieldByName(kAnswer).SetText(QStringLiteral("ответ %1").arg(i));
            t->Post();
        }
        t->MoveBy(moves < 0 ? -1 : 1);
    }
    const QImage shown = onScreen();
    f.grid.viewport()->repaint();
    f.grid.verticalHeader()->viewport()->repaint();
    const QImage drawn = onScreen();
    QCOMPARE(shown.size(), drawn.size());
    QVERIFY(shown == drawn);
    const QRect current = f.grid.visualRect(f.grid.model()->index(t->CurrentRow(), 0));
    const QRect viewport = f.grid.viewport()->rect();
    QVERIFY2(current.top() >= viewport.top() && current.bottom() <= viewport.bottom(),
             qPrintable(QStringLiteral("row %1,%2 in a viewport %3 high")
                            .arg(current.top())
                            .arg(current.bottom())
                            .arg(viewport.height())));
}

// Rows re-read with a different count (another program added one) must not reset the model as
// a whole, which would throw away the widths the user dragged the columns to.
void TestDBGrid::keepsColumnWidthsWhenRowsAreReread() {
    QuestionGrid f;
    f.grid.horizontalHeader()->resizeSection(1, 321);
    f.db.Exec(QStringLiteral("INSERT INTO Main (\"Заголовок\") VALUES ('Новый')"));
    f.table()->Refresh();
    QCOMPARE(f.grid.model()->rowCount(), f.table()->RowCount());
    QCOMPARE(f.grid.model()->index(f.table()->RowCount() - 1, 0).data().toString(),
             QStringLiteral("Новый"));
    QCOMPARE(f.grid.columnWidth(1), 321);
    QCOMPARE(f.viewRow(), f.table()->CurrentRow());
}

void TestDBGrid::indicatorShowsState() {
    QuestionGrid f;
    DataSetModel* model = f.grid.Model();
    QCOMPARE(model->IndicatorAt(0), DataSetModel::Indicator::Current);
    QCOMPARE(model->IndicatorAt(1), DataSetModel::Indicator::None);
    QVERIFY(!model->headerData(0, Qt::Vertical, Qt::DecorationRole).isNull());
    QVERIFY(model->headerData(1, Qt::Vertical, Qt::DecorationRole).isNull());
    f.table()->Edit();
    QCOMPARE(model->IndicatorAt(0), DataSetModel::Indicator::Editing);
    f.table()->Cancel();
    f.dm.tblGruppa->Insert();  // another table's state is not this grid's
    QCOMPARE(model->IndicatorAt(0), DataSetModel::Indicator::Current);
}

// The main window binds its grid before the data module opens the tables.
void TestDBGrid::boundBeforeTableOpens() {
    TempDatabase db;
    TApplication app;
    TDM dm;
    DBGrid grid;
    grid.SetDataSource(dm.dsMain);
    grid.SetReadOnly(true);
    grid.SetColumns({{QStringLiteral("Заголовок"), QStringLiteral("Заголовок")}});
    QCOMPARE(grid.model()->rowCount(), 0);
    QCOMPARE(grid.model()->columnCount(), 1);
    dm.Loaded();
    QCOMPARE(grid.model()->rowCount(), dm.tblMain->RowCount());
    QCOMPARE(grid.currentIndex().row(), 0);
    DBGrid unbound;
    unbound.SetDataSource(nullptr);
    QCOMPARE(unbound.model()->rowCount(), 0);
}

void TestDBGrid::indicatorClickMakesRowCurrent_data() {
    QTest::addColumn<bool>("groups");  // the group window's editable grid, else the question grid
    QTest::newRow("question grid") << false;
    QTest::newRow("group grid") << true;
}

// A press on the indicator cell at the left of a row makes that record current, settling a
// pending edit as a click on the row does.
void TestDBGrid::indicatorClickMakesRowCurrent() {
    QFETCH(bool, groups);
    QuestionGrid f;
    DBGrid* grid = &f.grid;
    DBGrid groupGrid;
    Table* table = f.table();
    if (groups) {
        groupGrid.SetDataSource(f.dm.dsGruppa);
        groupGrid.resize(250, 300);
        groupGrid.show();
        groupGrid.setFocus();
        grid = &groupGrid;
        table = f.dm.tblGruppa;
        // A name typed into an open cell of the first row.
        QTest::keyClick(grid, Qt::Key_Right);
        TypeText(grid, QStringLiteral("Я"));
    } else {
        table->Edit();
        table->FieldByName(kAnswer).SetText(QStringLiteral("Ответ"));
    }
    QHeaderView* indicator = grid->verticalHeader();
    const QPoint at(indicator->width() / 2,
                    indicator->sectionViewportPosition(3) + indicator->sectionSize(3) / 2);
    QTest::mouseClick(indicator->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(table->CurrentRow(), 3);
    QCOMPARE(table->State(), DataSetState::Browse);
    QCOMPARE(grid->currentIndex().row(), 3);
    if (groups)
        QCOMPARE(f.db.Scalar(QStringLiteral("SELECT \"Группа\" FROM Gruppa ORDER BY \"Код\" "
                                            "LIMIT 1"))
                     .toString(),
                 QStringLiteral("Я"));
    else
        QCOMPARE(f.db.Scalar(QStringLiteral(
                                 "SELECT \"Ответ_учащегося\" FROM Main ORDER BY rowid LIMIT 1"))
                     .toString(),
                 QStringLiteral("Ответ"));
    QVERIFY(f.boxes.shown.empty());
}

// The columns share the grid's width, the text columns taking the room, so that the longest
// heading of the sample can be read whole; a width the user set stays when the grid resizes.
void TestDBGrid::columnsUseTheGridsWidth() {
    QuestionGrid f;
    DBGrid& grid = f.grid;
    int used = grid.verticalHeader()->width();
    for (int column = 0; column < 3; ++column)
        used += grid.columnWidth(column);
    QVERIFY2(used <= grid.viewport()->width() + grid.verticalHeader()->width(),
             qPrintable(QString::number(used)));
    QVERIFY2(used >= grid.width() - 40, qPrintable(QString::number(used)));
    const QFontMetrics metrics(grid.font());
    int longest = 0;
    for (const auto& row : f.db.Query(QStringLiteral("SELECT \"Заголовок\" FROM Main")))
        longest = qMax(longest, metrics.horizontalAdvance(row[0].toString()));
    QVERIFY2(grid.columnWidth(0) > longest,
             qPrintable(QStringLiteral("%1 <= %2").arg(grid.columnWidth(0)).arg(longest)));
    QVERIFY(grid.columnWidth(1) > grid.columnWidth(2));  // answers are text, scores short
    grid.horizontalHeader()->resizeSection(0, 200);
    grid.resize(900, 336);
    QCOMPARE(grid.columnWidth(0), 200);
}

QTEST_MAIN(TestDBGrid)
#include "tst_dbgrid.moc"
