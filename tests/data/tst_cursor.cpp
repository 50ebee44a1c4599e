// The record cursor over a real database file: moves and flags, editing, field reads and
// writes, and the messages of its errors.
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

#include <limits>
#include <memory>

#include "TDM.h"
#include "TestSupport.h"

namespace {
// The data module over the fixture's file, opened as at start-up.
struct Opened {
    TDM dm;
    // `busyTimeout`: how long a write waits for another program that holds the file, in ms.
    explicit Opened(int busyTimeout = Connection().BusyTimeout) {
        dm.con1->BusyTimeout = busyTimeout;
        dm.Loaded();
    }
    Table* main() { return dm.tblMain; }
    Table* groups() { return dm.tblGruppa; }
};

QString Heading(Table* t) {
    return t->FieldByName(QStringLiteral("Заголовок")).Text();
}

template <class F>
QString ErrorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

const QString kAnswer = QStringLiteral("Ответ_учащегося");
const QString kScore = QStringLiteral("Балл");

// A second connection to the file, as another program would have it.
std::unique_ptr<Connection> OtherProgram(const TempDatabase& db, int busyTimeout = 5000) {
    auto other = std::make_unique<Connection>();
    other->FileName = db.Path();
    other->BusyTimeout = busyTimeout;
    other->Open();
    return other;
}

// Starts an edit of the current question and types an answer into it.
void Answer(Table* t, const QString& text) {
    t->Edit();
    t->FieldByName(kAnswer).SetText(text);
}

// The answers stored in the first two questions, in order.
QStringList FirstTwoAnswers(const TempDatabase& db) {
    QStringList answers;
    for (const auto& row : db.Query(
             QStringLiteral("SELECT \"Ответ_учащегося\" FROM Main WHERE \"Код\" <= 2 ORDER BY 1")))
        answers << row[0].toString();
    return answers;
}
}  // namespace

class TestCursor : public QObject {
    Q_OBJECT
private slots:
    void opensWithFirstRecordCurrent();
    void movesAndFlags_data();
    void movesAndFlags();
    void emptyTable();
    void editPostWritesOneRowByKey();
    void postWithoutWritesChangesNothing();
    void moveEndsEdit_data();
    void moveEndsEdit();
    void emptyTextAndNull();
    void textIsCutToDeclaredLength();
    void integerReadsRoundHalfToEven_data();
    void integerReadsRoundHalfToEven();
    void fieldLookup();
    void errorMessages_data();
    void errorMessages();
    void refreshKeepsCurrentRecord();
    void refreshFollowsDeletedRecord();
    void insertAppendCancelDelete();
    void refusedPostKeepsValuesAndState();
    void storedNewRecordIsStoredOnce();
    void recordsFoundByUnshadowedKey_data();
    void recordsFoundByUnshadowedKey();
    void valuesReadAsTheFileHoldsThem_data();
    void valuesReadAsTheFileHoldsThem();
    void lockedFileIsReportedAndNothingLost();
    void keptStatementsHoldNoLockAndFollowTheSchema();
    void keptStatementLentTwiceRunsTwice();
    void readOnlyFileRefusesEdit();
    void notificationsReachDataSource();
    void shutdownStoresPendingChange();
};

void TestCursor::opensWithFirstRecordCurrent() {
    TempDatabase db;
    Opened o;
    QVERIFY(o.main()->Active());
    QCOMPARE(o.main()->RecordCount(), 10);
    QCOMPARE(o.main()->FieldCount(), 10);
    QVERIFY(o.main()->Bof());
    QVERIFY(!o.main()->Eof());
    QCOMPARE(Heading(o.main()), QStringLiteral("Вопрос 1. Единицы информации"));
    QCOMPARE(o.groups()->RecordCount(), 5);
    // The key the database assigns cannot be written.
    QVERIFY(o.groups()->Def(0).readOnly);
    QVERIFY(!o.groups()->Def(1).readOnly);
}

// A script of moves, then the expected current question number and flags.
void TestCursor::movesAndFlags_data() {
    QTest::addColumn<QString>("moves");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("bof");
    QTest::addColumn<bool>("eof");
    QTest::newRow("first") << "F" << 1 << true << false;
    QTest::newRow("prior right after first does not move") << "FP" << 1 << true << false;
    QTest::newRow("next") << "FN" << 2 << false << false;
    QTest::newRow("last") << "L" << 10 << false << true;
    QTest::newRow("next on last stays, sets eof") << "LN" << 10 << false << true;
    QTest::newRow("second next changes nothing") << "LNN" << 10 << false << true;
    QTest::newRow("prior after eof") << "LNP" << 9 << false << false;
    QTest::newRow("nine nexts reach the last without eof") << "FNNNNNNNNN" << 10 << false << false;
    QTest::newRow("tenth next sets eof") << "FNNNNNNNNNN" << 10 << false << true;
    QTest::newRow("back to the first by moves, bof not yet") << "FNP" << 1 << false << false;
    QTest::newRow("one more prior sets bof") << "FNPP" << 1 << true << false;
}

void TestCursor::movesAndFlags() {
    QFETCH(QString, moves);
    TempDatabase db;
    Opened o;
    Table* t = o.main();
    for (QChar m : moves) {
        if (m == u'F')
            t->First();
        if (m == u'N')
            t->Next();
        if (m == u'P')
            t->Prior();
        if (m == u'L')
            t->Last();
    }
    QTEST(int(t->Fields(0).AsInteger()), "current");
    QTEST(t->Bof(), "bof");
    QTEST(t->Eof(), "eof");
}

void TestCursor::emptyTable() {
    TempDatabase db(TempDatabase::Empty);
    Opened o;
    Table* t = o.main();
    t->First();
    QVERIFY(t->Eof());
    QCOMPARE(t->CurrentRow(), -1);
    QCOMPARE(t->FieldByName(kAnswer).Text(), QString());
    // Edit on a table without records starts a new one; ending it unwritten drops it.
    t->Edit();
    QCOMPARE(t->State(), DataSetState::Insert);
    QCOMPARE(t->RowCount(), 1);
    t->First();
    QCOMPARE(t->State(), DataSetState::Browse);
    QCOMPARE(t->RowCount(), 0);
    QCOMPARE(db.Scalar(QStringLiteral("SELECT count(*) FROM Main")).toInt(), 0);
    QCOMPARE(ErrorOf([&] { t->Delete(); }),
             QStringLiteral("tblMain: Cannot perform this operation on an empty dataset"));
}

void TestCursor::editPostWritesOneRowByKey() {
    TempDatabase db;
    // Keys out of step with positions: a write by position would hit the wrong row.
    db.Exec(QStringLiteral("UPDATE Main SET \"Код\" = \"Код\" + 100"));
    Opened o;
    Table* t = o.main();
    t->Next();
    t->Next();  // the third question
    t->Edit();
    t->Edit();  // a second Edit changes nothing
    t->FieldByName(kAnswer).SetText(QStringLiteral("  Процессор "));
    QVERIFY(t->Modified());
    t->Post();
    QVERIFY(!t->Modified());
    QCOMPARE(t->State(), DataSetState::Browse);
    QCOMPARE(t->CurrentRow(), 2);
    const auto rows = db.Query(QStringLiteral(
        "SELECT \"Код\", \"Ответ_учащегося\" FROM Main WHERE \"Ответ_учащегося\" IS NOT NULL"));
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0][0].toInt(), 103);
    QCOMPARE(rows[0][1].toString(), QStringLiteral("  Процессор "));
}

void TestCursor::postWithoutWritesChangesNothing() {
    TempDatabase db;
    Opened o;
    const auto before = db.Query(QStringLiteral("SELECT * FROM Main"));
    o.main()->Edit();
    o.main()->Post();
    QCOMPARE(o.main()->State(), DataSetState::Browse);
    QVERIFY(db.Query(QStringLiteral("SELECT * FROM Main")) == before);
}

// Every move first ends an edit: a changed record is stored, an unchanged edit is dropped.
void TestCursor::moveEndsEdit_data() {
    QTest::addColumn<QString>("move");
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("stored");
    // MoveTo also ends the edit when its target is the current row or no row at all.
    for (const char* move : {"First", "Next", "Prior", "Last", "Refresh", "Insert", "MoveTo",
                             "MoveToCurrent", "MoveToNowhere"}) {
        QTest::addRow("%s after a write", move) << QString::fromLatin1(move) << true << true;
        QTest::addRow("%s after no write", move) << QString::fromLatin1(move) << false << false;
    }
}

void TestCursor::moveEndsEdit() {
    QFETCH(QString, move);
    QFETCH(bool, write);
    TempDatabase db;
    Opened o;
    Table* t = o.main();
    t->Last();  // Next cannot move from here, and must still store
    t->Edit();
    if (write)
        t->FieldByName(kScore).SetAsInteger(1);
    if (move == u"First")
        t->First();
    if (move == u"Next")
        t->Next();
    if (move == u"Prior")
        t->Prior();
    if (move == u"Last")
        t->Last();
    if (move == u"Refresh")
        t->Refresh();
    if (move == u"Insert") {
        t->Insert();
        t->Cancel();
    }
    if (move == u"MoveTo")
        t->MoveTo(0);
    if (move == u"MoveToCurrent")
        t->MoveTo(t->CurrentRow());
    if (move == u"MoveToNowhere")
        t->MoveTo(t->RowCount());
    QCOMPARE(t->State(), DataSetState::Browse);
    QFETCH(bool, stored);
    QCOMPARE(db.Scalar(QStringLiteral("SELECT \"Балл\" FROM Main WHERE \"Код\" = 10")).isValid(),
             stored);
}

void TestCursor::emptyTextAndNull() {
    TempDatabase db;
    Opened o;
    Table* t = o.main();
    t->Edit();
    t->FieldByName(kAnswer).SetText(QString());
    t->FieldByName(kScore).SetText(QString());
    t->Next();
    t->Edit();
    t->FieldByName(kAnswer).Clear();
    t->FieldByName(kScore).Clear();
    t->Next();
    const auto rows =
        db.Query(QStringLiteral("SELECT typeof(\"Ответ_учащегося\"), typeof(\"Балл\") FROM Main "
                                "WHERE \"Код\" <= 2 ORDER BY 1 DESC"));
    QCOMPARE(rows[0][0].toString(), QStringLiteral("text"));
    QCOMPARE(rows[0][1].toString(), QStringLiteral("null"));
    QCOMPARE(rows[1][0].toString(), QStringLiteral("null"));
    t->First();
    for (int i = 0; i < 2; ++i, t->Next()) {
        QCOMPARE(t->FieldByName(kAnswer).Text(), QString());
        QCOMPARE(t->FieldByName(kScore).AsString(), QString());
        QCOMPARE(t->FieldByName(kScore).AsInteger(), 0);
        QCOMPARE(t->FieldByName(kScore).AsFloat(), 0.0);
    }
}

void TestCursor::textIsCutToDeclaredLength() {
    TempDatabase db;
    db.Exec(
        QStringLiteral("CREATE TABLE Short (\"Код\" INTEGER PRIMARY KEY, \"Текст\" VARCHAR(5)); "
                       "INSERT INTO Short VALUES (1, 'a')"));
    Connection con;
    con.FileName = db.Path();
    Table t;
    t.setObjectName(QStringLiteral("tblShort"));
    t.SetConnection(&con);
    t.TableName = QStringLiteral("Short");
    t.Open();
    t.Edit();
    // Characters, not bytes: five Cyrillic letters fit, and a letter outside the basic plane
    // is never split.
    t.Fields(1).SetText(QStringLiteral("ПриветМир"));
    t.Post();
    QCOMPARE(db.Scalar(QStringLiteral("SELECT \"Текст\" FROM Short")).toString(),
             QStringLiteral("Приве"));
    t.Edit();
    t.Fields(1).SetText(QStringLiteral("abcd\U0001F600xyz"));
    t.Post();
    QCOMPARE(db.Scalar(QStringLiteral("SELECT \"Текст\" FROM Short")).toString(),
             QStringLiteral("abcd\U0001F600"));
}

void TestCursor::integerReadsRoundHalfToEven_data() {
    QTest::addColumn<double>("stored");
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.5") << 0.5 << qint64(0) << "0.5";
    QTest::newRow("1.5") << 1.5 << qint64(2) << "1.5";
    QTest::newRow("2.5") << 2.5 << qint64(2) << "2.5";
    QTest::newRow("-1.5") << -1.5 << qint64(-2) << "-1.5";
    QTest::newRow("1") << 1.0 << qint64(1) << "1";
    // Beyond the 64-bit range (a crafted file): the nearest end of the range.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("1e300") << 1e300 << kMax << "1E+300";
    QTest::newRow("-1e300") << -1e300 << kMin << "-1E+300";
    QTest::newRow("2^63") << 9223372036854775808.0 << kMax << "9.22337203685478E+18";
    QTest::newRow("-2^63") << -9223372036854775808.0 << kMin << "-9.22337203685478E+18";
    QTest::newRow("infinity") << inf << kMax << "inf";
    QTest::newRow("-infinity") << -inf << kMin << "-inf";
}

void TestCursor::integerReadsRoundHalfToEven() {
    QFETCH(double, stored);
    TempDatabase db;
    db.Exec(QStringLiteral("UPDATE Main SET \"Балл\" = ?1 WHERE \"Код\" = 1"), {QVariant(stored)});
    Opened o;
    QTEST(o.main()->FieldByName(kScore).AsInteger(), "integer");
    QTEST(o.main()->FieldByName(kScore).AsString(), "text");
    QCOMPARE(o.main()->FieldByName(kScore).AsFloat(), stored);
}

void TestCursor::fieldLookup() {
    TempDatabase db;
    Opened o;
    QCOMPARE(o.main()->FieldByName(QStringLiteral("балл")).Index(), 9);
    QCOMPARE(o.main()->FieldByName(QStringLiteral("ОТВЕТ_УЧАЩЕГОСЯ")).Index(), 8);
    QCOMPARE(o.main()->Fields(3).AsString(), QStringLiteral("2"));
    QCOMPARE(o.main()->Fields(7).AsString(), QStringLiteral("8"));
}

void TestCursor::errorMessages_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::newRow("post in browse") << "post"
                                    << "tblMain: Dataset not in edit or insert mode";
    QTest::newRow("write in browse") << "write"
                                     << "tblMain: Dataset not in edit or insert mode";
    QTest::newRow("unknown field") << "field"
                                   << "tblMain: Field 'Нет_такого' not found";
    QTest::newRow("position out of range") << "position"
                                           << "List index out of bounds (10)";
    QTest::newRow("key cannot be written") << "key"
                                           << "tblGruppa: Field 'Код' cannot be modified";
    QTest::newRow("integer from text") << "convert"
                                       << "'много' is not a valid integer value";
}

void TestCursor::errorMessages() {
    QFETCH(QString, operation);
    TempDatabase db;
    Opened o;
    Table* t = o.main();
    const QString message = ErrorOf([&] {
        if (operation == u"post")
            t->Post();
        if (operation == u"write")
            t->FieldByName(kAnswer).SetText(QStringLiteral("x"));
        if (operation == u"field")
            t->FieldByName(QStringLiteral("Нет_такого"));
        if (operation == u"position")
            t->Fields(10);
        if (operation == u"key") {
            o.groups()->Edit();
            o.groups()->Fields(0).SetText(QStringLiteral("7"));
        }
        if (operation == u"convert") {
            t->Edit();
            t->FieldByName(kScore).SetText(QStringLiteral("много"));
        }
    });
    QTEST(message, "message");
}

void TestCursor::refreshKeepsCurrentRecord() {
    TempDatabase db;
    Opened o;
    Table* t = o.main();
    for (int i = 0; i < 4; ++i)
        t->Next();
    t->Edit();
    t->FieldByName(kAnswer).SetText(QStringLiteral("Linux"));
    t->Post();
    // Another program changes a value in the meantime.
    db.Exec(QStringLiteral("UPDATE Main SET \"Заголовок\" = 'Изменён' WHERE \"Код\" = 5"));
    t->Refresh();
    QCOMPARE(t->CurrentRow(), 4);
    QCOMPARE(Heading(t), QStringLiteral("Изменён"));
    QCOMPARE(t->FieldByName(kAnswer).Text(), QStringLiteral("Linux"));
    QVERIFY(!t->Bof());
    QVERIFY(!t->Eof());
}

void TestCursor::refreshFollowsDeletedRecord() {
    TempDatabase db;
    Opened o;
    Table* t = o.main();
    t->MoveTo(4);
    db.Exec(QStringLiteral("DELETE FROM Main WHERE \"Код\" IN (5, 6)"));
    t->Refresh();
    QCOMPARE(t->Fields(0).AsInteger(), 7);  // the following record
    t->Last();
    db.Exec(QStringLiteral("DELETE FROM Main WHERE \"Код\" = 10"));
    t->Refresh();
    QCOMPARE(t->Fields(0).AsInteger(), 9);  // none follows: the preceding one
    db.Exec(QStringLiteral("DELETE FROM Main"));
    t->Refresh();
    QCOMPARE(t->CurrentRow(), -1);
    QVERIFY(t->Eof());
}

void TestCursor::insertAppendCancelDelete() {
    TempDatabase db;
    Opened o;
    Table* g = o.groups();
    g->Next();  // ИС-12
    g->Insert();
    QCOMPARE(g->CurrentRow(), 1);  // in front of the current record
    QCOMPARE(g->RecordCount(), 5);
    g->Cancel();
    QCOMPARE(g->RowCount(), 5);
    QCOMPARE(g->Fields(1).Text(), QStringLiteral("ИС-12"));

    g->Append();
    g->FieldByName(QStringLiteral("Группа")).SetText(QStringLiteral("ТМ-41"));
    g->Post();
    QCOMPARE(g->CurrentRow(), 5);
    QVERIFY(g->Fields(0).AsInteger() > 0);  // the key the database assigned is shown
    QCOMPARE(
        db.Scalar(QStringLiteral("SELECT count(*) FROM Gruppa WHERE \"Группа\" = 'ТМ-41'")).toInt(),
        1);

    g->First();
    g->Delete();
    QCOMPARE(g->Fields(1).Text(), QStringLiteral("ИС-12"));  // the following record
    QCOMPARE(
        db.Scalar(QStringLiteral("SELECT count(*) FROM Gruppa WHERE \"Группа\" = 'ИС-11'")).toInt(),
        0);
    g->Last();
    g->Delete();
    QCOMPARE(g->Fields(1).Text(), QStringLiteral("БУ-31"));  // none follows: the preceding one

    // Delete during an insert only drops the new record.
    g->Insert();
    g->Delete();
    QCOMPARE(g->RecordCount(), 4);
    QCOMPARE(db.Scalar(QStringLiteral("SELECT count(*) FROM Gruppa")).toInt(), 4);
}

void TestCursor::refusedPostKeepsValuesAndState() {
    TempDatabase db;
    Opened o;
    Table* g = o.groups();
    g->Append();
    g->Fields(1).SetText(QStringLiteral("ИС-11"));  // "Группа" is unique
    QVERIFY(ErrorOf([&] { g->Post(); }).contains(QStringLiteral("UNIQUE")));
    QCOMPARE(g->State(), DataSetState::Insert);
    QVERIFY(g->Modified());
    QCOMPARE(g->Fields(1).Text(), QStringLiteral("ИС-11"));
    // The next ending of the edit tries again; corrected, it stores.
    g->Fields(1).SetText(QStringLiteral("ИС-13"));
    g->First();
    QCOMPARE(db.Scalar(QStringLiteral("SELECT count(*) FROM Gruppa")).toInt(), 6);
}

// Another program takes the file for itself the moment the new record's INSERT has been
// committed. The record is in the file, so the cursor holds it as stored: the next move must not
// insert it a second time.
void TestCursor::storedNewRecordIsStoredOnce() {
    TempDatabase db;
    Opened o(100);
    Table* g = o.groups();
    struct Hook {
        std::unique_ptr<Connection> other;
        bool locked = false;
    } hook{OtherProgram(db, 100)};
    // Called when a statement of the data module's connection has finished (and committed).
    auto finished = [](unsigned, void* context, void* statement, void*) -> int {
        auto* h = static_cast<Hook*>(context);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (!h->locked && qstrncmp(sql, "INSERT", 6) == 0) {
            try {
                h->other->Execute(QStringLiteral("BEGIN EXCLUSIVE"));
                h->locked = true;
            } catch (const Exception&) {
            }
        }
        return 0;
    };
    sqlite3_trace_v2(o.dm.con1->Handle(), SQLITE_TRACE_PROFILE, finished, &hook);
    g->Append();
    g->Fields(1).SetText(QStringLiteral("ИС-31"));
    const QString postError = ErrorOf([&] { g->Post(); });
    sqlite3_trace_v2(o.dm.con1->Handle(), 0, nullptr, nullptr);
    QVERIFY(hook.locked);
    hook.other->Execute(QStringLiteral("ROLLBACK"));
    QCOMPARE(postError, QString());
    QCOMPARE(g->State(), DataSetState::Browse);
    QCOMPARE(g->Fields(1).Text(), QStringLiteral("ИС-31"));
    QCOMPARE(ErrorOf([&] { g->First(); }), QString());
    QCOMPARE(
        db.Scalar(QStringLiteral("SELECT count(*) FROM Gruppa WHERE \"Группа\" = 'ИС-31'")).toInt(),
        1);
    QCOMPARE(g->RecordCount(), 6);
}

// A record is written, found again and deleted by its row id, never by a column that takes one
// of the row id's names; and a column's name reaches the SQL as it is, "%1" included.
void TestCursor::recordsFoundByUnshadowedKey_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("written");  // the column written, by position
    const auto shadowing = [](const char* name) {
        return QStringLiteral(
                   "CREATE TABLE T (\"%1\" INTEGER, n INTEGER, \"Ответ\" VARCHAR(20));"
                   "INSERT INTO T VALUES (1, 1, NULL), (1, 2, NULL), (1, 3, NULL)")
            .arg(QString::fromLatin1(name));
    };
    QTest::newRow("column rowid") << shadowing("rowid") << 2;
    QTest::newRow("column oid") << shadowing("oid") << 2;
    QTest::newRow("column _rowid_") << shadowing("_rowid_") << 2;
    QTest::newRow("column ROWID") << shadowing("ROWID") << 2;
    QTest::newRow("columns rowid and oid")
        << QStringLiteral(
               "CREATE TABLE T (rowid INTEGER, n INTEGER, \"Ответ\" VARCHAR(20), oid INTEGER);"
               "INSERT INTO T VALUES (1, 1, NULL, 1), (1, 2, NULL, 1), (1, 3, NULL, 1)")
        << 2;
    QTest::newRow("%1 in the written column's name")
        << QStringLiteral(
               "CREATE TABLE T (\"Код\" INTEGER PRIMARY KEY, n INTEGER, \"Ответ%1\" VARCHAR(20));"
               "INSERT INTO T VALUES (7, 1, NULL), (8, 2, NULL), (9, 3, NULL)")
        << 2;
    QTest::newRow("%1 and %2 in names")
        << QStringLiteral(
               "CREATE TABLE T (\"%2\" INTEGER, n INTEGER, \"%1\" VARCHAR(20));"
               "INSERT INTO T VALUES (5, 1, NULL), (5, 2, NULL), (5, 3, NULL)")
        << 2;
}

void TestCursor::recordsFoundByUnshadowedKey() {
    QFETCH(QString, table);
    QFETCH(int, written);
    TempDatabase db;
    db.Exec(table);
    Connection con;
    con.FileName = db.Path();
    Table t;
    t.setObjectName(QStringLiteral("tblT"));
    t.SetConnection(&con);
    t.TableName = QStringLiteral("T");
    t.Open();
    t.Next();  // the second record
    t.Edit();
    t.Fields(written).SetText(QStringLiteral("ответ"));
    t.Next();  // stores it
    const QString answer = QStringLiteral("SELECT n FROM T WHERE \"") + t.Def(written).name +
                           QStringLiteral("\" IS NOT NULL ORDER BY n");
    auto numbers = [&](const QString& sql) {
        QList<int> result;
        for (const auto& row : db.Query(sql))
            result << row[0].toInt();
        return result;
    };
    QCOMPARE(numbers(answer), QList<int>{2});
    // The same record stays current through a refresh.
    t.Prior();
    t.Refresh();
    QCOMPARE(t.Fields(1).AsInteger(), 2);
    QCOMPARE(t.Fields(written).Text(), QStringLiteral("ответ"));
    // A new record is stored and shown as the file holds it; a deletion takes one record only.
    t.Append();
    t.Fields(1).SetAsInteger(4);
    t.Post();
    QCOMPARE(t.Fields(1).AsInteger(), 4);
    t.First();
    t.Delete();
    QCOMPARE(numbers(QStringLiteral("SELECT n FROM T ORDER BY n")), (QList<int>{2, 3, 4}));
    QCOMPARE(t.RecordCount(), 3);
    QCOMPARE(t.Fields(1).AsInteger(), 2);
}

// The cursor keeps a table's records packed in memory; every kind of value a file can hold must
// read back as the file gives it: its type, a zero-length text apart from null, a NUL inside a
// text, bytes that are not UTF-8, blobs. Also after an edit of another column of the record.
void TestCursor::valuesReadAsTheFileHoldsThem_data() {
    QTest::addColumn<QString>("literal");
    QTest::newRow("null") << QStringLiteral("NULL");
    QTest::newRow("zero-length text") << QStringLiteral("''");
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("smallest integer") << QStringLiteral("-9223372036854775808");
    QTest::newRow("largest integer") << QStringLiteral("9223372036854775807");
    QTest::newRow("half") << QStringLiteral("0.5");
    QTest::newRow("large real") << QStringLiteral("-1.5e308");
    QTest::newRow("Cyrillic text") << QStringLiteral("'Вопрос 1. Сложение'");
    QTest::newRow("long text") << QStringLiteral("replace(hex(zeroblob(500)), '00', 'жЫ')");
    QTest::newRow("NUL inside a text") << QStringLiteral("'A' || char(0) || 'B'");
    QTest::newRow("not UTF-8") << QStringLiteral("CAST(X'C3FF41' AS TEXT)");
    QTest::newRow("empty blob") << QStringLiteral("X''");
    QTest::newRow("blob") << QStringLiteral("X'00FF0041'");
}

void TestCursor::valuesReadAsTheFileHoldsThem() {
    QFETCH(QString, literal);
    TempDatabase db;
    db.Exec(QStringLiteral("CREATE TABLE T (k INTEGER PRIMARY KEY, a, b, c VARCHAR(20));"
                           "INSERT INTO T VALUES (1, %1, 7, NULL), (2, 8, %1, NULL), "
                           "(3, %1, %1, NULL)")
                .arg(literal));
    // What the file holds, each value read by a connection of its own as the engine types it.
    const auto read = [&](const QString& sql) {
        const auto other = OtherProgram(db);
        Statement stmt(other->Handle(), sql);
        std::vector<std::vector<QVariant>> rows;
        while (stmt.Step()) {
            rows.emplace_back();
            for (int c = 0; c < stmt.ColumnCount(); ++c)
                rows.back().push_back(stmt.Column(c));
        }
        return rows;
    };
    const auto file = read(QStringLiteral("SELECT k, a, b, c FROM T ORDER BY k"));
    QCOMPARE(file.size(), size_t(3));
    const auto same = [](const QVariant& held, const QVariant& stored) {
        return held.isValid() == stored.isValid() && held.typeId() == stored.typeId() &&
               held == stored;
    };
    Connection con;
    con.FileName = db.Path();
    Table t;
    t.SetConnection(&con);
    t.TableName = QStringLiteral("T");
    t.Open();
    QCOMPARE(t.RowCount(), 3);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            QVERIFY2(same(t.ValueAt(row, column), file[size_t(row)][size_t(column)]),
                     qPrintable(QStringLiteral("row %1, column %2").arg(row).arg(column)));
    // Every record edited in its last column: what was there stays as it was.
    t.First();
    for (int row = 0; row < 3; ++row, t.Next()) {
        t.Edit();
        QVERIFY(same(t.Fields(1).Value(), file[size_t(row)][1]));
        t.Fields(3).SetText(QStringLiteral("ответ"));
        t.Post();
        QVERIFY(same(t.Fields(1).Value(), file[size_t(row)][1]));
        QVERIFY(same(t.Fields(2).Value(), file[size_t(row)][2]));
        QCOMPARE(t.Fields(3).Text(), QStringLiteral("ответ"));
    }
    const auto after = read(QStringLiteral("SELECT a, b FROM T ORDER BY k"));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            QVERIFY(
                same(after[size_t(row)][size_t(column)], file[size_t(row)][size_t(column) + 1]));
}

void TestCursor::lockedFileIsReportedAndNothingLost() {
    TempDatabase db;
    Opened o(100);
    Table* t = o.main();
    Answer(t, QStringLiteral("8"));
    t->Post();
    t->Next();
    Answer(t, QStringLiteral("10"));
    {
        // Another program holds the file for writing.
        const auto other = OtherProgram(db);
        other->Execute(QStringLiteral("BEGIN IMMEDIATE"));
        QVERIFY(ErrorOf([&] { t->Next(); }).contains(QStringLiteral("locked")));
        other->Execute(QStringLiteral("ROLLBACK"));
    }
    QCOMPARE(t->State(), DataSetState::Edit);
    QCOMPARE(t->FieldByName(kAnswer).Text(), QStringLiteral("10"));
    QCOMPARE(t->CurrentRow(), 1);
    t->Next();  // tries again, now it goes through
    QCOMPARE(FirstTwoAnswers(db), (QStringList{QStringLiteral("10"), QStringLiteral("8")}));
}

// The connection keeps the statements of Post prepared between records. A kept statement must not
// hold the file between two writes, and must run as the file now is when another program has
// changed its tables in between (here: a trigger added that records every change of an answer).
void TestCursor::keptStatementsHoldNoLockAndFollowTheSchema() {
    TempDatabase db;
    Opened o(0);
    Table* t = o.main();
    Answer(t, QStringLiteral("8"));
    t->Next();
    {
        const auto other = OtherProgram(db, 0);
        other->Execute(QStringLiteral("BEGIN EXCLUSIVE"));  // fails if anything still holds it
        other->Execute(QStringLiteral("CREATE TABLE Log (answer TEXT)"));
        other->Execute(
            QStringLiteral("CREATE TRIGGER Logged AFTER UPDATE ON Main BEGIN INSERT INTO Log "
                           "VALUES (new.\"Ответ_учащегося\"); END"));
        other->Execute(QStringLiteral("COMMIT"));
    }
    Answer(t, QStringLiteral("10"));
    t->Next();  // the same statement as the first write
    QCOMPARE(db.Scalar(QStringLiteral("SELECT group_concat(answer) FROM Log")).toString(),
             QStringLiteral("10"));
    QCOMPARE(FirstTwoAnswers(db), (QStringList{QStringLiteral("10"), QStringLiteral("8")}));
    // The connection closed and opened again prepares anew.
    t->Close();
    o.dm.con1->Close();
    t->Open();
    Answer(t, QStringLiteral("12"));
    t->Post();
    QCOMPARE(db.Scalar(QStringLiteral("SELECT group_concat(answer) FROM Log")).toString(),
             QStringLiteral("10,12"));
}

// A kept statement asked for while it is out (a write inside a write) is a statement of its own;
// many different statements push the oldest out.
void TestCursor::keptStatementLentTwiceRunsTwice() {
    TempDatabase db;
    Connection con;
    con.FileName = db.Path();
    con.Open();
    const QString sql = QStringLiteral("SELECT count(*) + ?1 FROM Main");
    {
        const StatementLease outer = con.Prepared(sql);
        outer->Bind(1, QVariant(qint64(1)));
        QVERIFY(outer->Step());
        const StatementLease inner = con.Prepared(sql);
        inner->Bind(1, QVariant(qint64(2)));
        QVERIFY(inner->Step());
        QCOMPARE(outer->Column(0).toLongLong(), 11);
        QCOMPARE(inner->Column(0).toLongLong(), 12);
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            const StatementLease lease = con.Prepared(QStringLiteral("SELECT %1").arg(i));
            QVERIFY(lease->Step());
            QCOMPARE(lease->Column(0).toLongLong(), i);
        }
    }
    const StatementLease again = con.Prepared(sql);
    QVERIFY(again->Step());  // unbound: null, count(*) + NULL is NULL
    QVERIFY(again->Column(0).isNull());
}

void TestCursor::readOnlyFileRefusesEdit() {
    TempDatabase db;
    if (WritesAnyFile())
        QSKIP("root may write any file; a read-only file needs another user");
    QFile::setPermissions(db.Path(), QFile::ReadOwner | QFile::ReadGroup);
    Opened o;
    QVERIFY(o.main()->Active());
    QCOMPARE(ErrorOf([&] { o.main()->Edit(); }),
             QStringLiteral("tblMain: Cannot modify a read-only dataset"));
    QCOMPARE(o.main()->State(), DataSetState::Browse);
}

void TestCursor::notificationsReachDataSource() {
    TempDatabase db;
    Opened o;
    Table* t = o.dm.dsMain->DataSet();
    QSignalSpy scrolled(t, &Table::Scrolled);
    QSignalSpy state(t, &Table::StateChanged);
    QSignalSpy record(t, &Table::RecordChanged);
    QSignalSpy data(t, &Table::DataChanged);
    t->Next();
    t->Edit();
    t->FieldByName(kAnswer).SetText(QStringLiteral("x"));
    t->Post();
    t->Refresh();
    QVERIFY(scrolled.count() >= 2);
    QCOMPARE(state.count(), 2);
    QCOMPARE(record.count(), 2);  // the write and the post
    QCOMPARE(data.count(), 1);
}

void TestCursor::shutdownStoresPendingChange() {
    TempDatabase db;
    {
        Opened o;
        o.groups()->Append();
        o.groups()->Fields(1).SetText(QStringLiteral("Новая"));
        o.dm.Shutdown();
        QVERIFY(!o.groups()->Active());
    }
    QCOMPARE(
        db.Scalar(QStringLiteral("SELECT count(*) FROM Gruppa WHERE \"Группа\" = 'Новая'")).toInt(),
        1);
}

QTEST_GUILESS_MAIN(TestCursor)
#include "tst_cursor.moc"
