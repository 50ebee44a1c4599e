// The automation layer: how a call's failures become errors, member names, and how the
// references a handler holds are released.

#include <QtTest>

#include "RecordingServer.h"

// Each test registers a Recorder-backed server under kProgId, so scope.Create reaches it and every
// lookup, call and release the automation layer makes is counted or logged by the recorder.
class TestAutomation : public QObject {
    Q_OBJECT

    static constexpr const char* kProgId = "Test.Server";

private slots:
    // Each row sets where a Put fails (name lookup when resolveStatus is nonzero, otherwise the
    // invocation's returned status), the exception fields the server fills, and the error class,
    // message and code the caller must then see.
    void callErrors_data() {
        QTest::addColumn<int>("resolveStatus");
        QTest::addColumn<int>("invokeStatus");
        QTest::addColumn<int>("exceptionCode");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("errorCode");

        // A failed lookup with UnknownName gives a plain EOleError naming the member as spelled;
        // it is not an EOleSysError, so the errorCode of 0 is never compared.
        QTest::newRow("unknown member")
            << int(Status::UnknownName) << 0 << 0 << QString() << QStringLiteral("EOleError")
            << QStringLiteral("Method 'Frobnicate' not supported by automation object") << 0;
        // Any other lookup status becomes an EOleSysError carrying that status and the status's
        // own text.
        QTest::newRow("lookup fails otherwise")
            << int(Status::OutOfMemory) << 0 << 0 << QString() << QStringLiteral("EOleSysError")
            << QStringLiteral(
                   "Not enough memory resources are available to complete this operation")
            << int(Status::OutOfMemory);
        // Trailing dots and whitespace are cut from the description, ". .\t\r\n" here, and the
        // error code comes from the exception's code, not from the Exception status the call
        // returned.
        QTest::newRow("server exception keeps its description without the end")
            << 0 << int(Status::Exception) << int(0x800A03ECu)
            << QStringLiteral("Нельзя: лист защищён. .\t\r\n") << QStringLiteral("EOleException")
            << QStringLiteral("Нельзя: лист защищён") << int(0x800A03ECu);
        // A description of spaces only counts as none, so the text that belongs to the exception
        // code is used instead.
        QTest::newRow("server exception without description, known code")
            << 0 << int(Status::Exception) << int(Status::TypeMismatch) << QStringLiteral("  ")
            << QStringLiteral("EOleException") << QStringLiteral("Type mismatch")
            << int(Status::TypeMismatch);
        // With neither a description nor a known text, the message is "OLE error" followed by the
        // code in eight lowercase hex digits.
        QTest::newRow("server exception without description, code without a text")
            << 0 << int(Status::Exception) << int(0x800A03ECu) << QString()
            << QStringLiteral("EOleException") << QStringLiteral("OLE error 800a03ec")
            << int(0x800A03ECu);
        QTest::newRow("failure status with a text")
            << 0 << int(Status::BadParameterCount) << 0 << QString()
            << QStringLiteral("EOleSysError") << QStringLiteral("Invalid number of parameters")
            << int(Status::BadParameterCount);
        // The same fallback text applies to a plain failure status: 0x80041234 becomes "OLE error
        // 80041234".
        QTest::newRow("failure status without a text")
            << 0 << int(0x80041234u) << 0 << QString() << QStringLiteral("EOleSysError")
            << QStringLiteral("OLE error 80041234") << int(0x80041234u);
    }

    // The inner block ends the scope before live is checked, so the check shows the created object
    // was released even though Put threw.
    void callErrors() {
        QFETCH(int, resolveStatus);
        QFETCH(int, invokeStatus);
        QFETCH(int, exceptionCode);
        QFETCH(QString, description);
        QFETCH(QString, className);
        QFETCH(QString, message);
        QFETCH(int, errorCode);

        Recorder recorder;
        ServerRegistration server(QString::fromLatin1(kProgId), recorder.Factory());
        recorder.resolveStatus = resolveStatus;
        // The fault lambda fills every exception field on each call; those fields only reach the
        // error when invokeStatus is Status::Exception.
        recorder.fault = [&](const QString&, ExceptionInfo* exception) {
            exception->code = exceptionCode;
            exception->source = QStringLiteral("Test source");
            exception->description = description;
            exception->helpFile = QStringLiteral("help.chm");
            return StatusCode(invokeStatus);
        };
        {
            AutomationScope scope;
            const Dispatch object = scope.Create(QString::fromLatin1(kProgId));
            try {
                object.Put(QStringLiteral("Frobnicate"), {1});
                QFAIL("no error");
            } catch (const EOleError& error) {
                QCOMPARE(QString::fromLatin1(error.ClassName()), className);
                QCOMPARE(error.Message(), message);
                // Only EOleSysError and its subclasses carry a code, and only EOleException
                // carries source and help file, so each check runs just for the class the row
                // expects.
                if (auto* sys = dynamic_cast<const EOleSysError*>(&error))
                    QCOMPARE(sys->ErrorCode(), StatusCode(errorCode));
                if (auto* server = dynamic_cast<const EOleException*>(&error)) {
                    QCOMPARE(server->Source(), QStringLiteral("Test source"));
                    QCOMPARE(server->HelpFile(), QStringLiteral("help.chm"));
                }
            }
        }
        QCOMPARE(recorder.live, 0);
    }

    // The name is looked up for every call, as spelled, even when the same member is called
    // again on the same object.
    void everyCallLooksUpItsName() {
        Recorder recorder;
        ServerRegistration server(QString::fromLatin1(kProgId), recorder.Factory());
        AutomationScope scope;
        const Dispatch object = scope.Create(QString::fromLatin1(kProgId));
        object.Put(QStringLiteral("Cells"), {1, 1, QStringLiteral("a")});
        object.Put(QStringLiteral("cells"), {1, 2, QStringLiteral("b")});
        // Get resolves its name too, so all three spellings appear in the order called, including
        // the lowercase repeat of Cells.
        object.Get(QStringLiteral("WorkSheets"), {QStringLiteral("x")});
        QCOMPARE(recorder.resolved, (QStringList{QStringLiteral("Cells"), QStringLiteral("cells"),
                                                 QStringLiteral("WorkSheets")}));
    }

    // The kinds of calls and the types of their arguments reach the server as made.
    void callKindsAndArgumentTypes() {
        Recorder recorder;
        ServerRegistration server(QString::fromLatin1(kProgId), recorder.Factory());
        AutomationScope scope;
        const Dispatch object = scope.Create(QString::fromLatin1(kProgId));
        std::int32_t row = 7;
        // The literal 2 is sent as i4 and 0.5 as r8, True() as bool:-1, and an empty QString as
        // str with nothing after the colon; ByRef sends i4& with the value read at call time, 7
        // here.
        object.Put(QStringLiteral("P"), {AutoValue::ByRef(&row), 2, AutoValue::Int16(-4167), 0.5,
                                         AutoValue::True(), QString()});
        row = 8;  // a reference is read when the call is made
        object.Get(QStringLiteral("G"), {AutoValue::ByRef(&row)});
        // A Function with no arguments is sent as "method|get" and one with arguments as plain
        // "method"; both give back a new object (#2, #3), while Procedure gives back none.
        object.Function(QStringLiteral("F"));
        object.Function(QStringLiteral("F"), {1});
        object.Procedure(QStringLiteral("M"));
        QCOMPARE(
            recorder.Calls(),
            (QStringList{
                QStringLiteral("#0 put P(i4&:7,i4:2,i2:-4167,r8:0.5,bool:-1,str:)"),
                QStringLiteral("#0 get G(i4&:8) -> #1"), QStringLiteral("#0 method|get F() -> #2"),
                QStringLiteral("#0 method F(i4:1) -> #3"), QStringLiteral("#0 method M()")}));
    }

    // References are held until the end and released together; a variable given a new
    // reference releases its old one at that moment.
    void referencesAreReleasedTogether() {
        Recorder recorder;
        ServerRegistration server(QString::fromLatin1(kProgId), recorder.Factory());
        {
            AutomationScope scope;
            const Dispatch app = scope.Create(QString::fromLatin1(kProgId));
            const Dispatch variable = scope.Variable();
            variable.Assign(app.Get(QStringLiteral("A")));          // #1
            app.Get(QStringLiteral("B")).Get(QStringLiteral("C"));  // #2, #3
            // Four live objects: app #0, #1 held by the variable, and the temporaries #2 and #3,
            // which the scope still holds.
            QCOMPARE(recorder.live, 4);
            // The new reference #4 is counted and #1 is released at once, so live stays at 4.
            variable.Assign(app.Get(QStringLiteral("D")));  // #4 replaces #1
            QCOMPARE(recorder.log.last(), QStringLiteral("release #1"));
            QCOMPARE(recorder.live, 4);
            scope.ReleaseAll();
            QCOMPARE(recorder.live, 0);
        }
        // Scope destruction after ReleaseAll finds nothing left to release.
        QCOMPARE(recorder.live, 0);
    }

    // An error ends the handler; what it holds is released all the same, and a failure of that
    // release goes to the program's error handling while the first error goes on.
    void releaseOnErrorPath() {
        Recorder recorder;
        ServerRegistration server(QString::fromLatin1(kProgId), recorder.Factory());
        // The lookup of "Missing" fails, which ends the block with the unknown-member error.
        recorder.unknownNames << QStringLiteral("Missing");
        // Only the release of app (#0) throws; #1 and #2 release normally.
        recorder.onRelease = [](int object) {
            if (object == 0)
                throw EOleError(QStringLiteral("closing failed"));
        };
        QStringList handled;
        // The handler captures the local handled list by reference, so it is reset at 214 before
        // the test returns.
        SetExceptionHandler([&](std::exception_ptr error) { handled << ErrorMessage(error); });
        QString thrown;
        try {
            AutomationScope scope;
            const Dispatch app = scope.Create(QString::fromLatin1(kProgId));
            app.Get(QStringLiteral("A")).Get(QStringLiteral("B"));
            app.Put(QStringLiteral("Missing"), {1});
        } catch (const Exception& error) {
            thrown = error.Message();
        }
        SetExceptionHandler({});
        QCOMPARE(thrown, QStringLiteral("Method 'Missing' not supported by automation object"));
        // The release failure reached the handler exactly once, and the unknown-member error was
        // still the one thrown.
        QCOMPARE(handled, QStringList{QStringLiteral("closing failed")});
        QCOMPARE(recorder.live, 0);
    }

    // At the normal end, a failing release is the handler's error, after every reference is
    // released.
    void releaseFailureAtTheEndIsThrown() {
        Recorder recorder;
        ServerRegistration server(QString::fromLatin1(kProgId), recorder.Factory());
        recorder.onRelease = [](int object) {
            if (object == 0)
                throw EOleError(QStringLiteral("closing failed"));
        };
        AutomationScope scope;
        const Dispatch app = scope.Create(QString::fromLatin1(kProgId));
        app.Get(QStringLiteral("A"));
        // The release failure of #0 comes out of ReleaseAll itself; live 0 shows #1 was released
        // as well.
        QVERIFY_THROWS_EXCEPTION(EOleError, scope.ReleaseAll());
        QCOMPARE(recorder.live, 0);
    }

    // The identifier differs from kProgId only in letter case, and creation still reaches the
    // registered server.
    void identifierIsMatchedWithoutRegardToCase() {
        Recorder recorder;
        ServerRegistration server(QString::fromLatin1(kProgId), recorder.Factory());
        AutomationScope scope;
        scope.Create(QStringLiteral("test.SERVER"));
        QCOMPARE(recorder.live, 1);
    }
};

QTEST_MAIN(TestAutomation)
#include "tst_automation.moc"
