// The group reference window driven as a user drives it: keys to the grid (or to its open
// cell), clicks on the navigator, boxes answered through the interceptor; the file is checked
// by SQL after every change.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "Application.h"
#include "Dialogs.h"
#include "FormLook.h"
#include "Modules.h"
#include "TDM.h"
#include "TestSupport.h"
#include "TfrmSprav.h"

namespace {

const QString kName = QStringLiteral("Группа");

struct GroupWindow {
    TempDatabase db;
    TApplication app;
    BoxInterceptor boxes;
    TfrmSprav frm;  // built before the data module, as at start-up
    std::unique_ptr<TDM> dm;

    explicit GroupWindow(TempDatabase::Content content = TempDatabase::Sample) : db(content) {
        app.SetScreenSize(QSize(1280, 1024));
        dm = std::make_unique<TDM>();
        DM = dm.get();
        Modules::Add(dm.get());
        Modules::ResolvePending();
        dm->Loaded();
        frm.show();
        frm.dbgrd1->setFocus();
    }
    ~GroupWindow() { Modules::Reset(); }

    Table* table() const { return dm->tblGruppa; }
    DBGrid* grid() const { return frm.dbgrd1; }
    // Where a key goes: the open cell, else the grid.
    QWidget* target() const {
        for (QLineEdit* editor : grid()->viewport()->findChildren<QLineEdit*>())
            if (editor->isVisible())
                return editor;
        return grid();
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(target(), key, modifiers);
    }
    void type(const QString& text) {
        for (const QChar ch : text)
            TypeText(target(), QString(ch));  // the first opens the cell
    }
    int storedGroups() const {
        return db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Gruppa")).toInt();
    }
    bool stored(const QString& name) const {
        return db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Gruppa WHERE \"Группа\" = '%1'")
                             .arg(name))
                   .toInt() == 1;
    }
    QString cell(int row, int column = 1) const {
        return grid()->model()->index(row, column).data().toString();
    }
    void clickRow(int row) {
        const QRect rect = grid()->visualRect(grid()->model()->index(row, 1));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    void clickButton(const char* name) {
        auto* button = frm.dbnvgr1->findChild<QToolButton*>(QString::fromLatin1(name));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Runs a body inside the window's modal display, then closes the window.
    void runModal(const std::function<void()>& body) {
        QTimer::singleShot(0, &frm, [&] {
            body();
            frm.close();
        });
        QCOMPARE(frm.ShowModal(), TfrmSprav::kClosedResult);
    }
};

}  // namespace

class TestGroupWindow : public QObject {
    Q_OBJECT
private slots:
    void windowLookAndPlacement();
    void gridShowsEveryColumnAndKeyIsNotEditable();
    void enterWritesWithoutStoring_data();
    void enterWritesWithoutStoring();
    void renameByTyping();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void ctrlDeleteOnEmptyTableDoesNothing();
    void downOnLastRowAppendsOnlyOnce();
    void escapeRestoresCellThenCancels_data();
    void escapeRestoresCellThenCancels();
    void tabMovesAcrossColumnsAndRows();
    void refusedPostShowsErrorAndKeepsEditing();
    void pendingRecordSurvivesClosing();
};

void TestGroupWindow::windowLookAndPlacement() {
    GroupWindow f;
    f.frm.hide();
    QCOMPARE(f.frm.objectName(), QStringLiteral("frmSprav"));
    QCOMPARE(f.frm.windowTitle(), QStringLiteral("СПРАВОЧНИК"));
    QCOMPARE(f.frm.font().family(), FormFont().family());
    QVERIFY(f.frm.font().bold());
    QCOMPARE(f.frm.font().pixelSize(), CurrentLayoutScale().fontPixels(19));
    QCOMPARE(f.grid()->objectName(), QStringLiteral("dbgrd1"));
    QCOMPARE(f.frm.dbnvgr1->objectName(), QStringLiteral("dbnvgr1"));
    const LayoutScale scale = CurrentLayoutScale();
    QCOMPARE(f.grid()->geometry(), scale(QRect(19, 29, 250, 300)));
    QCOMPARE(f.frm.dbnvgr1->geometry(), scale(QRect(21, 332, 240, 35)));
    QCOMPARE(f.grid()->horizontalHeader()->font().pixelSize(), scale.fontPixels(19));

    const QSize outer(scale(307), scale(444));
    f.runModal([&] {
        QVERIFY(f.frm.isVisible());
        QCOMPARE(f.frm.windowModality(), Qt::ApplicationModal);
        QCOMPARE(f.frm.frameGeometry(), QRect(CentredPosition(QSize(1280, 1024), outer), outer));
        QCOMPARE(f.frm.focusWidget(), f.grid());
        f.frm.move(10, 20);
    });
    QVERIFY(!f.frm.isVisible());
    f.runModal([&] { QCOMPARE(f.frm.frameGeometry().topLeft(), QPoint(10, 20)); });
}

void TestGroupWindow::gridShowsEveryColumnAndKeyIsNotEditable() {
    GroupWindow f;
    QAbstractItemModel* model = f.grid()->model();
    QCOMPARE(model->columnCount(), 2);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Код"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), kName);
    QCOMPARE(model->rowCount(), f.storedGroups());
    // The key the database assigns cannot be opened, by F2 or by typing.
    f.grid()->setCurrentIndex(model->index(0, 0));
    f.key(Qt::Key_F2);
    f.type(QStringLiteral("7"));
    QVERIFY(!f.grid()->EditorOpen());
    QCOMPARE(f.table()->State(), DataSetState::Browse);
    QVERIFY(!(model->flags(model->index(0, 0)) & Qt::ItemIsEditable));
    QVERIFY(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
}

// Insert, type, Enter: the record holds the name but the file does not, until the record is
// left by one of the ways below.
void TestGroupWindow::enterWritesWithoutStoring_data() {
    QTest::addColumn<QString>("leaveBy");
    QTest::newRow("Up") << QStringLiteral("Up");
    QTest::newRow("Down") << QStringLiteral("Down");
    QTest::newRow("click on another row") << QStringLiteral("click");
    QTest::newRow("navigator Post") << QStringLiteral("Post");
    QTest::newRow("navigator Next") << QStringLiteral("Next");
}

void TestGroupWindow::enterWritesWithoutStoring() {
    QFETCH(QString, leaveBy);
    GroupWindow f;
    const int before = f.storedGroups();
    f.table()->MoveTo(2);
    f.grid()->setCurrentIndex(f.grid()->model()->index(2, 1));
    f.key(Qt::Key_Insert);
    QCOMPARE(f.table()->State(), DataSetState::Insert);
    QCOMPARE(f.table()->CurrentRow(), 2);  // in front of the current record
    f.type(QStringLiteral("ТЕСТ-1"));
    f.key(Qt::Key_Return);
    QVERIFY(!f.grid()->EditorOpen());
    QCOMPARE(f.table()->State(), DataSetState::Insert);
    QCOMPARE(f.cell(2), QStringLiteral("ТЕСТ-1"));
    QCOMPARE(f.storedGroups(), before);

    if (leaveBy == QLatin1String("Up"))
        f.key(Qt::Key_Up);
    else if (leaveBy == QLatin1String("Down"))
        f.key(Qt::Key_Down);
    else if (leaveBy == QLatin1String("click"))
        f.clickRow(0);
    else
        f.clickButton(leaveBy.toLatin1().constData());
    QVERIFY(f.boxes.shown.empty());
    QCOMPARE(f.table()->State(), DataSetState::Browse);
    QCOMPARE(f.storedGroups(), before + 1);
    QVERIFY(f.stored(QStringLiteral("ТЕСТ-1")));
}

void TestGroupWindow::renameByTyping() {
    GroupWindow f;
    const QString old = f.cell(1);
    f.key(Qt::Key_Down);
    f.grid()->setCurrentIndex(f.grid()->model()->index(1, 1));
    f.type(QStringLiteral("ИС-99"));  // typing opens the cell and replaces its text
    QCOMPARE(f.table()->State(), DataSetState::Edit);
    f.key(Qt::Key_Down);  // leaving the row stores the typed text, without Enter
    QCOMPARE(f.table()->CurrentRow(), 2);
    QVERIFY(f.stored(QStringLiteral("ИС-99")));
    QVERIFY(!f.stored(old));
    QCOMPARE(f.cell(1), QStringLiteral("ИС-99"));
}

void TestGroupWindow::deleteAsksFirst_data() {
    QTest::addColumn<bool>("fromNavigator");
    QTest::addColumn<bool>("answerOk");
    QTest::newRow("Ctrl+Delete, OK") << false << true;
    QTest::newRow("Ctrl+Delete, Cancel") << false << false;
    QTest::newRow("navigator, OK") << true << true;
    QTest::newRow("navigator, Cancel") << true << false;
}

void TestGroupWindow::deleteAsksFirst() {
    QFETCH(bool, fromNavigator);
    QFETCH(bool, answerOk);
    GroupWindow f;
    const int before = f.storedGroups();
    f.key(Qt::Key_Down);
    const QString name = f.cell(1);
    f.boxes.answers.push_back(answerOk ? BoxAnswer::Ok : BoxAnswer::Cancel);
    if (fromNavigator)
        f.clickButton("Delete");
    else
        f.key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    const BoxSpec& box = f.boxes.shown.front();
    QCOMPARE(box.title, QStringLiteral("Confirm"));
    QCOMPARE(box.text, QStringLiteral("Delete record?"));
    QCOMPARE(box.icon, BoxIcon::Question);
    QCOMPARE(box.buttons, BoxButtons::OkCancel);
    QCOMPARE(f.storedGroups(), answerOk ? before - 1 : before);
    QCOMPARE(f.stored(name), !answerOk);
    QCOMPARE(f.grid()->model()->rowCount(), f.storedGroups());
}

void TestGroupWindow::ctrlDeleteOnEmptyTableDoesNothing() {
    GroupWindow f(TempDatabase::Empty);
    QCOMPARE(f.table()->RowCount(), 0);
    f.key(Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(f.boxes.shown.empty());  // no question, no error
    QCOMPARE(f.table()->State(), DataSetState::Browse);
}

// Down on the last row appends a new empty record; pressing it again on that unchanged record
// must not append a second one (nor store the empty one); Up drops it.
void TestGroupWindow::downOnLastRowAppendsOnlyOnce() {
    GroupWindow f;
    const int before = f.storedGroups();
    f.key(Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i)
        f.key(Qt::Key_Down);
    QCOMPARE(f.table()->RowCount(), before + 1);
    QCOMPARE(f.table()->State(), DataSetState::Insert);
    QCOMPARE(f.table()->CurrentRow(), before);
    QCOMPARE(f.grid()->currentIndex().row(), before);
    QCOMPARE(f.storedGroups(), before);
    f.key(Qt::Key_Up);
    QCOMPARE(f.table()->RowCount(), before);
    QCOMPARE(f.table()->CurrentRow(), before - 1);
    QCOMPARE(f.storedGroups(), before);
    QVERIFY(f.boxes.shown.empty());
}

void TestGroupWindow::escapeRestoresCellThenCancels_data() {
    QTest::addColumn<bool>("newRecord");
    QTest::newRow("edited record") << false;
    QTest::newRow("inserted record") << true;
}

void TestGroupWindow::escapeRestoresCellThenCancels() {
    QFETCH(bool, newRecord);
    GroupWindow f;
    const int before = f.storedGroups();
    const QString old = f.cell(0);
    f.grid()->setCurrentIndex(f.grid()->model()->index(0, 1));
    if (newRecord)
        f.key(Qt::Key_Insert);
    f.type(QStringLiteral("Черновик"));
    QVERIFY(f.grid()->EditorModified());

    f.key(Qt::Key_Escape);  // the typed text goes, the record's edit stays
    QVERIFY(!f.grid()->EditorOpen());
    QCOMPARE(f.table()->State(), newRecord ? DataSetState::Insert : DataSetState::Edit);
    QCOMPARE(f.cell(0), newRecord ? QString() : old);

    f.key(Qt::Key_Escape);  // now the edit goes
    QCOMPARE(f.table()->State(), DataSetState::Browse);
    QCOMPARE(f.table()->RowCount(), before);
    QCOMPARE(f.cell(0), old);
    f.key(Qt::Key_Down);
    QCOMPARE(f.storedGroups(), before);
    QVERIFY(f.stored(old));
    QVERIFY(!f.stored(QStringLiteral("Черновик")));
}

void TestGroupWindow::tabMovesAcrossColumnsAndRows() {
    GroupWindow f;
    QAbstractItemModel* model = f.grid()->model();
    f.grid()->setCurrentIndex(model->index(0, 0));
    f.key(Qt::Key_Tab);
    QCOMPARE(f.grid()->currentIndex(), model->index(0, 1));
    f.key(Qt::Key_Tab);  // past the last column: the next row, first column
    QCOMPARE(f.table()->CurrentRow(), 1);
    QCOMPARE(f.grid()->currentIndex(), model->index(1, 0));
    f.key(Qt::Key_Backtab);  // back past the first column: the row above, last column
    QCOMPARE(f.table()->CurrentRow(), 0);
    QCOMPARE(f.grid()->currentIndex(), model->index(0, 1));

    // Tab past the last cell of the last row appends, as Down does; typed text goes along.
    const int before = f.storedGroups();
    f.key(Qt::Key_End, Qt::ControlModifier);
    f.grid()->setCurrentIndex(model->index(before - 1, 1));
    f.key(Qt::Key_Tab);
    QCOMPARE(f.table()->State(), DataSetState::Insert);
    f.key(Qt::Key_Tab);
    f.type(QStringLiteral("ПКС-99"));
    f.key(Qt::Key_Tab);  // stores it and appends the next empty record
    QVERIFY(f.stored(QStringLiteral("ПКС-99")));
    QCOMPARE(f.table()->State(), DataSetState::Insert);
    QCOMPARE(f.table()->RowCount(), before + 2);
}

// "Группа" is UNIQUE: storing a duplicate name fails in the database. The error box shows the
// engine's message, the window stays open, and the record keeps its edit and its typed name.
void TestGroupWindow::refusedPostShowsErrorAndKeepsEditing() {
    GroupWindow f;
    const QString first = f.cell(0);
    const QString second = f.cell(1);
    f.key(Qt::Key_Down);
    f.grid()->setCurrentIndex(f.grid()->model()->index(1, 1));
    f.type(first);
    f.key(Qt::Key_Return);
    f.key(Qt::Key_Up);
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    QCOMPARE(f.boxes.shown.front().icon, BoxIcon::Error);
    QCOMPARE(f.boxes.shown.front().title, f.app.Title());
    QVERIFY(f.boxes.shown.front().text.contains(QStringLiteral("UNIQUE"), Qt::CaseInsensitive));
    QVERIFY(f.frm.isVisible());
    QCOMPARE(f.table()->State(), DataSetState::Edit);
    QCOMPARE(f.table()->CurrentRow(), 1);
    QCOMPARE(f.grid()->currentIndex().row(), 1);
    QCOMPARE(f.cell(1), first);
    QVERIFY(f.stored(second));

    // The user corrects the name; the next move stores it.
    f.grid()->setCurrentIndex(f.grid()->model()->index(1, 1));
    f.type(QStringLiteral("ИС-77"));
    f.key(Qt::Key_Up);
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    QCOMPARE(f.table()->State(), DataSetState::Browse);
    QVERIFY(f.stored(QStringLiteral("ИС-77")));
}

// Closing the window while a new group is being typed keeps it pending: it is there, still
// being inserted, at the next showing, and stored when the program ends.
void TestGroupWindow::pendingRecordSurvivesClosing() {
    GroupWindow f;
    const int before = f.storedGroups();
    f.frm.hide();
    f.runModal([&] {
        f.key(Qt::Key_Insert);
        f.key(Qt::Key_Tab);  // from the key column to the name
        f.type(QStringLiteral("НОВАЯ"));
    });
    QCOMPARE(f.table()->State(), DataSetState::Insert);
    QCOMPARE(f.storedGroups(), before);
    f.runModal([&] {
        QCOMPARE(f.table()->State(), DataSetState::Insert);
        QCOMPARE(f.cell(f.table()->CurrentRow()), QStringLiteral("НОВАЯ"));
        QCOMPARE(f.grid()->currentIndex().row(), f.table()->CurrentRow());
        QCOMPARE(f.grid()->Model()->IndicatorAt(f.table()->CurrentRow()),
                 DataSetModel::Indicator::Inserting);
    });
    f.dm->Shutdown();
    QVERIFY(f.stored(QStringLiteral("НОВАЯ")));
}

QTEST_MAIN(TestGroupWindow)
#include "tst_tfrmsprav.moc"
