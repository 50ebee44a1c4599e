// Opening the database file at start-up: a file that is missing or not a test database fails
// at the connection with a clear message, each table then fails too, and nothing crashes.
#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include "Schema.h"
#include "TDM.h"
#include "TestSupport.h"

namespace {
// Collects the errors that the data module shows while it loads.
struct ShownErrors {
    QStringList messages;
    ShownErrors() {
        SetExceptionHandler([this](std::exception_ptr e) { messages << ErrorMessage(e); });
    }
    ~ShownErrors() { SetExceptionHandler({}); }
};

// Truncate makes an existing fixture file hold exactly these bytes, so an empty array leaves a
// zero-length file.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
}  // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void unusableFiles_data();
    void unusableFiles();
    void missingTable();
    void missingFileIsNeverCreated();
    void uriNamesAreNotInterpreted();
    void durableSettings();
    void newDatabaseRefusesExistingFile();
};

// Each row gives what the database file is replaced with, and a text that every shown message must
// contain.
void TestConnection::unusableFiles_data() {
    QTest::addColumn<QByteArray>("content");  // "-" for no file at all
    QTest::addColumn<QString>("fragment");
    QTest::newRow("missing") << QByteArray("-") << "Не найден файл";
    QTest::newRow("empty") << QByteArray() << "пуст: это не база данных теста";
    QTest::newRow("garbage") << QByteArray(4096, 'x') << "file is not a database";
    // A 4096-byte zero buffer with a text header written at offset 4, so the file resembles
    // another format rather than plain noise.
    QByteArray jet(4096, '\0');
    jet.replace(4, 15, "Standard Jet DB");
    QTest::newRow("an Access file") << jet << "file is not a database";
    QTest::newRow("truncated") << QByteArray("truncate")
                               << "нельзя использовать как базу данных теста";
}

void TestConnection::unusableFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, fragment);
    TempDatabase db;
    // "-" removes the fixture's file, while "truncate" keeps a real database but cuts it to half
    // its size.
    if (content == "-") {
        QFile::remove(db.Path());
    } else if (content == "truncate") {
        // The sample with only its first pages left.
        db.Exec(QStringLiteral(
            "CREATE TABLE Big(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
            "WHERE i < 2000) INSERT INTO Big SELECT randomblob(100) FROM n;"));
        // After 2000 rows of 100 random bytes the file spans many pages; halving its size keeps
        // the start of the file but loses the later pages.
        QFile f(db.Path());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(f.size() / 2));
    } else {
        WriteFile(db.Path(), content);
    }
    // The collector is made before the data module so that it catches the errors raised during
    // Loaded.
    ShownErrors shown;
    TDM dm;
    dm.Loaded();
    // One box for the connection, one for each table (each tries to connect again).
    QCOMPARE(shown.messages.size(), 3);
    // Every message, not just the first, must carry the row's fragment; on failure the message
    // itself is printed.
    for (const QString& m : shown.messages)
        QVERIFY2(m.contains(fragment), qPrintable(m));
    QVERIFY(!dm.con1->Connected());
    QVERIFY(!dm.tblMain->Active());
    QVERIFY(!dm.tblGruppa->Active());
    // Moving a closed table must throw, and the message names the table by its object name.
    try {
        dm.tblMain->First();
        QFAIL("a closed table must refuse to move");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(),
                 QStringLiteral("tblMain: Cannot perform this operation on a closed dataset"));
    }
}

void TestConnection::missingTable() {
    TempDatabase db;
    // Only Gruppa is dropped, so the connection and tblMain still open and exactly one message is
    // expected.
    db.Exec(QStringLiteral("DROP TABLE Gruppa"));
    ShownErrors shown;
    TDM dm;
    dm.Loaded();
    QCOMPARE(shown.messages, QStringList{QStringLiteral("В базе данных нет таблицы 'Gruppa'")});
    QVERIFY(dm.tblMain->Active());
    QVERIFY(!dm.tblGruppa->Active());
}

void TestConnection::missingFileIsNeverCreated() {
    TempDatabase db;
    QFile::remove(db.Path());
    ShownErrors shown;
    TDM dm;
    dm.Loaded();
    // A failed connect must not leave a new file behind at the removed path.
    QVERIFY(!QFile::exists(db.Path()));
}

void TestConnection::uriNamesAreNotInterpreted() {
    TempDatabase db;
    ShownErrors shown;
    TDM dm;
    // The URI-style name is taken as a plain file name; no such file exists, so the first message
    // carries the same fragment as the missing-file row.
    dm.con1->FileName = QStringLiteral("file:Base.mdb?mode=memory");
    dm.Loaded();
    QVERIFY(!dm.con1->Connected());
    QVERIFY(shown.messages.value(0).contains(QStringLiteral("Не найден файл")));
}

// The settings are read back through the connection's raw handle after Loaded has opened it.
void TestConnection::durableSettings() {
    TempDatabase db;
    TDM dm;
    dm.Loaded();
    sqlite3_stmt* stmt = nullptr;
    QCOMPARE(sqlite3_prepare_v2(dm.con1->Handle(), "PRAGMA synchronous", -1, &stmt, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
    QCOMPARE(sqlite3_column_int(stmt, 0), 2);  // FULL
    sqlite3_finalize(stmt);
    int defensive = 0;
    // Passing -1 queries the setting without changing it, and the current value is written into
    // the int.
    sqlite3_db_config(dm.con1->Handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    QCOMPARE(defensive, 1);
    int trusted = 1;
    sqlite3_db_config(dm.con1->Handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
    QCOMPARE(trusted, 0);
}

void TestConnection::newDatabaseRefusesExistingFile() {
    TempDatabase db;
    // The file's bytes are read before the call so they can be compared afterwards; the refused
    // create must leave the file unchanged.
    const QByteArray before = [&] {
        QFile f(db.Path());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // CreateDatabase with its second argument true must throw when the path already exists.
    QVERIFY_THROWS_EXCEPTION(Exception, CreateDatabase(db.Path(), true));
    QFile f(db.Path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

// QTEST_GUILESS_MAIN builds a main with a QCoreApplication and no GUI, then runs every private
// slot.
QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
