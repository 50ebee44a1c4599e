// Libraries opened when first needed: a library that is there, one that is not, one that lacks a
// function the program calls. SQLite stands in for them: the program links it, so it is there.
#include <QTest>

#include <sqlite3.h>

#include "LazyLibrary.h"

// Declared only, so that a forwarder can be made for it; no library has it.
extern "C" int orlivant_not_in_any_library(int);

#define PRESENT(X) X(sqlite3_libversion) X(sqlite3_libversion_number)
#define ABSENT_LIBRARY(X) X(sqlite3_libversion)
#define ABSENT_FUNCTION(X) X(sqlite3_libversion_number) X(orlivant_not_in_any_library)

namespace present {
ORLIVANT_LAZY_LIBRARY("libsqlite3.so.0", PRESENT)
}
namespace absentlibrary {
ORLIVANT_LAZY_LIBRARY("liborlivant-no-such-library.so.7", ABSENT_LIBRARY)
}
namespace absentfunction {
ORLIVANT_LAZY_LIBRARY("libsqlite3.so.0", ABSENT_FUNCTION)
}

class TestLazylib : public QObject {
    Q_OBJECT
private slots:
    void presentLibraryIsCalled();
    void missingLibraryIsNamedAndCallsDoNothing();
    void missingFunctionRefusesTheWholeLibrary();
};

void TestLazylib::presentLibraryIsCalled() {
    QString error;
    QVERIFY(present::Available(&error));
    QVERIFY(error.isEmpty());
    QCOMPARE(QByteArray(present::sqlite3_libversion()), QByteArray(sqlite3_libversion()));
    QCOMPARE(present::sqlite3_libversion_number(), sqlite3_libversion_number());
}

void TestLazylib::missingLibraryIsNamedAndCallsDoNothing() {
    QString error;
    QVERIFY(!absentlibrary::Available(&error));
    QVERIFY2(error.contains(QStringLiteral("liborlivant-no-such-library.so.7")), qPrintable(error));
    QCOMPARE(absentlibrary::sqlite3_libversion(), nullptr);
    QVERIFY(!absentlibrary::Available());  // asked again: the same answer, no second attempt
}

void TestLazylib::missingFunctionRefusesTheWholeLibrary() {
    QString error;
    QVERIFY(!absentfunction::Available(&error));
    QVERIFY2(error.contains(QStringLiteral("orlivant_not_in_any_library")), qPrintable(error));
    // Not half a library: the function that is there is not called either.
    QCOMPARE(absentfunction::sqlite3_libversion_number(), 0);
}

QTEST_GUILESS_MAIN(TestLazylib)
#include "tst_lazylib.moc"
