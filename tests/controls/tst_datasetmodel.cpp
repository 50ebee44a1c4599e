// The grid's item model under QAbstractItemModelTester while the cursor goes through every
// change a user or a handler can make: each notification of the table must become a model
// signal that keeps the model consistent.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "Application.h"
#include "DataSetModel.h"
#include "Dialogs.h"
#include "TDM.h"
#include "TestSupport.h"

class TestDataSetModel : public QObject {
    Q_OBJECT
private slots:
    void consistentThroughEveryCursorChange_data();
    void consistentThroughEveryCursorChange();
    void rereadRowsDoNotResetTheModel();
    void writesOnlyTheCurrentRecord();
};

void TestDataSetModel::consistentThroughEveryCursorChange_data() {
    QTest::addColumn<bool>("columnList");
    QTest::newRow("one column per field") << false;
    QTest::newRow("column list with a missing field") << true;
}

void TestDataSetModel::consistentThroughEveryCursorChange() {
    QFETCH(bool, columnList);
    TempDatabase db;
    TApplication app;
    BoxInterceptor boxes;
    TDM dm;
    DataSetModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    if (columnList)
        model.SetColumns({{QStringLiteral("Группа"), QStringLiteral("Группа")},
                          {QStringLiteral("Нет"), QStringLiteral("Нет")}});
    model.SetDataSource(dm.dsGruppa);  // before the table opens
    dm.Loaded();
    Table* t = dm.tblGruppa;
    const int groups = t->RowCount();
    QCOMPARE(model.rowCount(), groups);
    QCOMPARE(model.columnCount(), 2);

    t->MoveTo(2);
    t->Insert();
    QCOMPARE(model.rowCount(), groups + 1);
    t->FieldByName(QStringLiteral("Группа")).SetText(QStringLiteral("Новая"));
    t->Post();
    t->Append();
    t->Cancel();
    t->Last();
    t->Append();
    t->First();  // drops the unchanged new record
    QCOMPARE(model.rowCount(), groups + 1);
    t->Edit();
    t->FieldByName(QStringLiteral("Группа")).SetText(QStringLiteral("Изменена"));
    t->Next();
    t->Delete();
    db.Exec(QStringLiteral("INSERT INTO Gruppa (\"Группа\") VALUES ('Извне')"));
    t->Refresh();
    QCOMPARE(model.rowCount(), groups + 1);
    db.Exec(QStringLiteral("DELETE FROM Gruppa"));
    t->Refresh();
    QCOMPARE(model.rowCount(), 0);
    t->Insert();
    t->Cancel();
    t->Close();
    QCOMPARE(model.rowCount(), 0);
    t->Open();
    model.SetReadOnly(true);
    model.SetDataSource(nullptr);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(boxes.shown.empty());
}

// Re-reading rows whose number changed replaces the rows but keeps the columns: no model
// reset (a view would lose its column widths), rows removed and inserted instead.
void TestDataSetModel::rereadRowsDoNotResetTheModel() {
    TempDatabase db;
    TApplication app;
    TDM dm;
    dm.Loaded();
    DataSetModel model;
    model.SetDataSource(dm.dsGruppa);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    db.Exec(QStringLiteral("INSERT INTO Gruppa (\"Группа\") VALUES ('Извне')"));
    dm.tblGruppa->Refresh();
    QCOMPARE(resets.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), dm.tblGruppa->RowCount());
    dm.tblGruppa->Close();  // the columns go: now a reset
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.columnCount(), 0);
}

// setData writes only into the current record (starting its edit); the key column and a
// read-only model take nothing.
void TestDataSetModel::writesOnlyTheCurrentRecord() {
    TempDatabase db;
    TApplication app;
    BoxInterceptor boxes;
    TDM dm;
    dm.Loaded();
    DataSetModel model;
    model.SetDataSource(dm.dsGruppa);
    Table* t = dm.tblGruppa;
    QVERIFY(!model.setData(model.index(1, 1), QStringLiteral("Не текущая")));
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("99")));
    QCOMPARE(t->State(), DataSetState::Browse);
    QVERIFY(model.setData(model.index(0, 1), QStringLiteral("Текущая")));
    QCOMPARE(t->State(), DataSetState::Edit);
    QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("Текущая"));
    t->Cancel();
    model.SetReadOnly(true);
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
    QVERIFY(!model.setData(model.index(0, 1), QStringLiteral("Нет")));
    QCOMPARE(t->State(), DataSetState::Browse);
    QVERIFY(boxes.shown.empty());
}

QTEST_MAIN(TestDataSetModel)
#include "tst_datasetmodel.moc"
