/*
 * Checks a test database the way the program would use it and verifies the report.
 * ToolFolder::Database builds each file, either as the sample or from the schema with one text
 * piece replaced, and can then run SQL on it. CheckFile opens that file, takes a WorkingCopy and
 * runs CheckDatabase on the copy. The tests then search the CheckReport's issues by area, question
 * number, severity and text fragments. Other tests confirm that the original file's bytes and the
 * copy's commit count are unchanged, that faults are found at question 150 of 160, and that
 * CompareKey gives near-equal group names the same key.
 */
#include <QTest>

#include <sqlite3.h>

#include "Check.h"
#include "DbToolFixture.h"
#include "TextMatch.h"

// The check judges a test database by what the program does with it. Each fixture is the sample
// test with one fault; the check must find that fault, say where, and weigh it right.
class TestCheck : public QObject {
    Q_OBJECT
private slots:
    void cleanSamplePassesAndIsLeftUntouched();
    void findsTheFault_data();
    void findsTheFault();
    void checkCommitsNothingOnTheCopy();
    void faultsAreFoundDeepInABigTest_data();
    void faultsAreFoundDeepInABigTest();
    void looseKeyJoinsEveryNearPair_data();
    void looseKeyJoinsEveryNearPair();
    void nearGroupsAreFoundFarApartInALongList();
};

namespace {
// The report always describes the WorkingCopy, never the opened file. `db` and `copy` are both
// locals, so they stay alive until CheckDatabase returns.
CheckReport CheckFile(const QString& path) {
    const auto db = OpenTestFile(path);
    WorkingCopy copy(*db);
    return CheckDatabase(copy.Db());
}

// Used only to build failure messages for QVERIFY2, so a failing row prints the whole report.
QString Dump(const CheckReport& report) {
    return FormatReport(report);
}
}  // namespace

// Every answer is set to 'x' and every score to 1, so the check has stored values to overwrite.
// The raw bytes read before and after the check must be equal, which shows any store happened in
// the copy only. The sample is expected to hold 10 questions and 5 groups.
void TestCheck::cleanSamplePassesAndIsLeftUntouched() {
    ToolFolder folder;
    const QString path = folder.Database(
        QStringLiteral("Base.mdb"), {}, {},
        QStringLiteral("UPDATE \"Main\" SET \"Ответ_учащегося\" = 'x', \"Балл\" = 1"));
    const QByteArray before = folder.Read(QStringLiteral("Base.mdb"));
    const CheckReport report = CheckFile(path);
    QVERIFY2(report.issues.empty(), qPrintable(Dump(report)));
    QCOMPARE(report.questions, 10);
    QCOMPARE(report.groups, 5);
    // The check stores answers and scores, but in a copy only.
    QCOMPARE(folder.Read(QStringLiteral("Base.mdb")), before);
}

// Empty schemaFrom and schemaTo mean the plain sample. Rows in the Questions and Groups areas all
// expect question 0, because those issues are not tied to one question.
void TestCheck::findsTheFault_data() {
    QTest::addColumn<QString>("schemaFrom");  // a piece of the program's schema ...
    QTest::addColumn<QString>("schemaTo");    // ... replaced by this
    QTest::addColumn<QString>("sql");         // then run on the file
    QTest::addColumn<bool>("isError");
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("question");
    QTest::addColumn<QStringList>("says");  // the issue's text holds each of these

    // The enum values are turned into ints because the `area` column is declared as int.
    const int Questions = int(Area::Questions), Question = int(Area::Question),
              Groups = int(Area::Groups);
    // This must match the schema text exactly, including the two spaces. Otherwise
    // ToolFolder::Database stops with qFatal.
    const QString answer = QStringLiteral("\"Ответ_учащегося\"  VARCHAR(255)");
    // For example, setCorrect(3, "процессор") gives UPDATE "Main" SET "Правильный_ответ" =
    // 'процессор' WHERE "Код" = 3. Here %1 is the text and %2 is the key.
    auto setCorrect = [](int key, const QString& text) {
        return QStringLiteral("UPDATE \"Main\" SET \"Правильный_ответ\" = '%1' WHERE \"Код\" = %2")
            .arg(text)
            .arg(key);
    };

    // Answers that can never be scored right.
    QTest::newRow("letter case") << ""
                                 << "" << setCorrect(3, "процессор") << true << Question << 3
                                 << QStringList{"«процессор»", "вариантом 1 «Процессор»",
                                                "строчные"};
    QTest::newRow("trailing blank") << ""
                                    << "" << setCorrect(5, "Linux ") << true << Question << 5
                                    << QStringList{"«Linux »", "вариантом 2", "пробелы"};
    // The first letter is a Latin A. The expected text names both code points, U+0041 for the
    // Latin letter and U+0410 for the Cyrillic one.
    QTest::newRow("Latin A for Cyrillic А")
        << ""
        << "" << setCorrect(10, "Aнтивирус") << true << Question << 10
        << QStringList{"вариантом 2", "U+0041, латинская", "U+0410"};
    QTest::newRow("non-breaking space")
        << ""
        << "" << setCorrect(4, "Оперативная\u00A0память") << true << Question << 4
        << QStringList{"вариантом 1", "неразрывные"};
    QTest::newRow("matches no option") << ""
                                       << "" << setCorrect(2, "Девять") << true << Question << 2
                                       << QStringList{"«Девять» не совпадает"};
    QTest::newRow("empty correct answer")
        << ""
        << "" << setCorrect(1, "") << true << Question << 1 << QStringList{"правильный ответ пуст"};
    // VARCHAR(8) cannot hold question 3's option 1, "Процессор", which has 9 letters. The expected
    // text therefore shows it cut to «Процессо».
    QTest::newRow("answer column shorter than an option")
        << answer << QStringLiteral("\"Ответ_учащегося\" VARCHAR(8)") << "" << true << Question << 3
        << QStringList{"вариант 1 (9 знаков)", "(8 знаков)", "«Процессо»"};
    QTest::newRow("answer column that refuses the reset")
        << answer << QStringLiteral("\"Ответ_учащегося\" VARCHAR(255) NOT NULL DEFAULT ''") << ""
        << true << Question << 1 << QStringList{"СБРОС", "NOT NULL"};

    // The layout the program relies on.
    QTest::newRow("long-text column") << QStringLiteral("\"Вариант_2\"        VARCHAR(255)")
                                      << QStringLiteral("\"Вариант_2\" MEMO") << "" << true
                                      << Questions << 0 << QStringList{"варианта 2", "MEMO"};
    // Removing the comma along with the column line drops "Балл" while leaving the schema's SQL
    // valid.
    QTest::newRow("missing column")
        << QStringLiteral(",\n    \"Балл\"             INTEGER") << ""
        << "" << true << Questions << 0 << QStringList{"«Балл»", "not found"};
    // The correct answer column is moved in front of the four options, so it sits where option 1
    // is expected.
    QTest::newRow("column out of place: the correct answer where option 1 stands")
        << QStringLiteral(
               "\"Вариант_1\"        VARCHAR(255),\n    \"Вариант_2\"        VARCHAR(255),\n"
               "    \"Вариант_3\"        VARCHAR(255),\n    \"Вариант_4\"        VARCHAR(255),\n"
               "    \"Правильный_ответ\" VARCHAR(255)")
        << QStringLiteral(
               "\"Правильный_ответ\" VARCHAR(255), \"Вариант_1\" VARCHAR(255), "
               "\"Вариант_2\" VARCHAR(255), \"Вариант_3\" VARCHAR(255), \"Вариант_4\" VARCHAR(255)")
        << "" << true << Questions << 0
        << QStringList{"«Правильный_ответ»", "позиции 3", "вариант 1"};
    QTest::newRow("no questions") << ""
                                  << "" << QStringLiteral("DELETE FROM \"Main\"") << true
                                  << Questions << 0 << QStringList{"нет ни одного вопроса"};
    QTest::newRow("no groups") << ""
                               << "" << QStringLiteral("DELETE FROM \"Gruppa\"") << true << Groups
                               << 0 << QStringList{"список групп пуст"};

    // Warnings: the test works, but something looks like a slip.
    QTest::newRow("empty option") << ""
                                  << ""
                                  << QStringLiteral(
                                         "UPDATE \"Main\" SET \"Вариант_4\" = '' WHERE \"Код\" = 2")
                                  << false << Question << 2 << QStringList{"вариант 4 пуст"};
    QTest::newRow("two equal options")
        << ""
        << "" << QStringLiteral("UPDATE \"Main\" SET \"Вариант_3\" = '8' WHERE \"Код\" = 1")
        << false << Question << 1 << QStringList{"варианты 2 и 3 одинаковы", "«8»"};
    QTest::newRow("options equal but for a look-alike letter")
        << ""
        << ""
        << QStringLiteral("UPDATE \"Main\" SET \"Вариант_3\" = 'Aнтивирус' WHERE \"Код\" = 10")
        << false << Question << 10 << QStringList{"варианты 2", "почти одинаковы", "U+0041"};
    QTest::newRow("nine questions")
        << ""
        << "" << QStringLiteral("DELETE FROM \"Main\" WHERE \"Код\" = 10") << false << Questions
        << 0 << QStringList{"вопросов в тесте: 9", "90"};
    QTest::newRow("eleven questions")
        << ""
        << ""
        << QStringLiteral(
               "INSERT INTO \"Main\" SELECT 11, \"Заголовок\", \"Вопрос\", \"Вариант_1\", "
               "\"Вариант_2\", \"Вариант_3\", \"Вариант_4\", \"Правильный_ответ\", NULL, NULL "
               "FROM \"Main\" WHERE \"Код\" = 1")
        << false << Questions << 0 << QStringList{"вопросов в тесте: 11", "110"};
    QTest::newRow("empty group name")
        << ""
        << "" << QStringLiteral("INSERT INTO \"Gruppa\" (\"Группа\") VALUES ('')") << false
        << Groups << 0 << QStringList{"пустое название"};
    QTest::newRow("group names differing by case")
        << ""
        << "" << QStringLiteral("INSERT INTO \"Gruppa\" (\"Группа\") VALUES ('ис-11')") << false
        << Groups << 0 << QStringList{"«ИС-11» и «ис-11»", "строчные"};
    // UNIQUE is removed from the schema so that inserting the duplicate group name succeeds.
    QTest::newRow("duplicate group name")
        << QStringLiteral("VARCHAR(50) UNIQUE") << QStringLiteral("VARCHAR(50)")
        << QStringLiteral("INSERT INTO \"Gruppa\" (\"Группа\") VALUES ('ПКС-21')") << false
        << Groups << 0 << QStringList{"«ПКС-21» записана дважды"};
    QTest::newRow("answer column shorter than the option columns")
        << answer << QStringLiteral("\"Ответ_учащегося\" VARCHAR(100)") << "" << false << Questions
        << 0 << QStringList{"вмещает 100 знаков", "255"};
}

// An issue matches only if its area and question equal the row's and its text contains every
// fragment in `says`.
void TestCheck::findsTheFault() {
    QFETCH(QString, schemaFrom);
    QFETCH(QString, schemaTo);
    QFETCH(QString, sql);
    QFETCH(bool, isError);
    QFETCH(int, area);
    QFETCH(int, question);
    QFETCH(QStringList, says);

    ToolFolder folder;
    const CheckReport report =
        CheckFile(folder.Database(QStringLiteral("Base.mdb"), schemaFrom, schemaTo, sql));
    const Issue* found = nullptr;
    // `found` is overwritten on each match, so the last matching issue is the one checked.
    for (const Issue& issue : report.issues) {
        if (int(issue.area) != area || issue.question != question)
            continue;
        if (std::all_of(says.begin(), says.end(),
                        [&](const QString& s) { return issue.text.contains(s); }))
            found = &issue;
    }
    QVERIFY2(found, qPrintable(Dump(report)));
    QCOMPARE(found->severity, isError ? Severity::Error : Severity::Warning);
    // Issues tied to a question must carry a non-empty heading.
    if (area == int(Area::Question))
        QVERIFY(!found->heading.isEmpty());
    // A slip that the program survives is never reported as an error anywhere.
    if (!isError)
        QVERIFY2(report.Count(Severity::Error) == 0, qPrintable(Dump(report)));
}

// The INSERT copies all ten questions without keys, doubling them to 20. The commit hook is set on
// the copy's own handle.
void TestCheck::checkCommitsNothingOnTheCopy() {
    ToolFolder folder;
    const QString path = folder.Database(QStringLiteral("Base.mdb"));
    ToolFolder::CreateDatabaseFromSqlOnExisting(
        path, QStringLiteral("INSERT INTO \"Main\" (\"Заголовок\", \"Вопрос\", \"Вариант_1\", "
                             "\"Вариант_2\", \"Вариант_3\", \"Вариант_4\", \"Правильный_ответ\") "
                             "SELECT \"Заголовок\", \"Вопрос\", \"Вариант_1\", \"Вариант_2\", "
                             "\"Вариант_3\", \"Вариант_4\", \"Правильный_ответ\" FROM \"Main\""));
    const auto db = OpenTestFile(path);
    WorkingCopy copy(*db);
    int commits = 0;
    sqlite3_commit_hook(
        copy.Db().Handle(),
        [](void* count) {
            // The hook returns 0, so the hook allows each commit to go ahead; it only counts them.
            ++*static_cast<int*>(count);
            return 0;
        },
        &commits);
    const CheckReport report = CheckDatabase(copy.Db());
    QCOMPARE(report.questions, 20);
    // Every store the check makes, as the program would, stays in one transaction: no commit per
    // question, nothing left in the copy.
    QCOMPARE(commits, 0);
    QCOMPARE(report.Count(Severity::Error), 0);
}

void TestCheck::faultsAreFoundDeepInABigTest_data() {
    // The four doublings below take 10 questions to 20, 40, 80 and then 160. Key 150 exists only
    // after the last one.
    QTest::addColumn<QString>("sql");  // run on a test of 160 questions
    QTest::addColumn<QString>("says");
    QTest::newRow("a correct answer that is no option")
        << "UPDATE \"Main\" SET \"Правильный_ответ\" = 'linux' WHERE \"Код\" = 150"
        << "не совпадает точно ни с одним вариантом";
    QTest::newRow("an option the answer column cuts (the column made shorter)")
        << "UPDATE \"Main\" SET \"Вариант_2\" = 'ОЗУ и ПЗУ вместе', \"Правильный_ответ\" = "
           "'ОЗУ и ПЗУ вместе' WHERE \"Код\" = 150"
        << "запишется обрезанным";
    QTest::newRow("a trigger that refuses one row")
        << "CREATE TRIGGER t BEFORE UPDATE OF \"Ответ_учащегося\" ON \"Main\" WHEN old.\"Код\" = "
           "150 BEGIN SELECT raise(ABORT, 'no'); END"
        << "no";
}

void TestCheck::faultsAreFoundDeepInABigTest() {
    QFETCH(QString, sql);
    QFETCH(QString, says);
    ToolFolder folder;
    // The data tag chooses the schema. The row whose tag contains "cuts" gets an answer column of
    // VARCHAR(10), which cannot hold 'ОЗУ и ПЗУ вместе' (16 characters).
    const bool shortAnswers = QString::fromLatin1(QTest::currentDataTag()).contains("cuts");
    const QString path = shortAnswers
                             ? folder.Database(QStringLiteral("Base.mdb"),
                                               QStringLiteral("\"Ответ_учащегося\"  VARCHAR(255)"),
                                               QStringLiteral("\"Ответ_учащегося\"  VARCHAR(10)"))
                             : folder.Database(QStringLiteral("Base.mdb"));
    {
        Connection db;
        db.FileName = path;
        db.Open();
        for (int i = 0; i < 4; ++i)
            db.Execute(QStringLiteral(
                "INSERT INTO \"Main\" (\"Заголовок\", \"Вопрос\", \"Вариант_1\", \"Вариант_2\", "
                "\"Вариант_3\", \"Вариант_4\", \"Правильный_ответ\") SELECT \"Заголовок\", "
                "\"Вопрос\", \"Вариант_1\", \"Вариант_2\", \"Вариант_3\", \"Вариант_4\", "
                "\"Правильный_ответ\" FROM \"Main\""));
        // The row's SQL runs after the doubling, so its WHERE "Код" = 150 finds a row. The trigger
        // row likewise refuses only that key.
        db.Execute(sql);
    }
    const CheckReport report = CheckFile(path);
    QCOMPARE(report.questions, 160);
    // Only an error on question 150 counts here; a warning with the same text would not satisfy
    // the test.
    const auto found =
        std::find_if(report.issues.begin(), report.issues.end(), [&](const Issue& i) {
            return i.severity == Severity::Error && i.question == 150 && i.text.contains(says);
        });
    // The failure message is cut to 3000 characters because a report on 160 questions can be long.
    QVERIFY2(found != report.issues.end(), qPrintable(Dump(report).left(3000)));
}

// Each pair differs in case, Latin look-alike letters, blanks (including the non-breaking U+00A0)
// or invisible characters (U+200B, U+00AD), and must still compare as near-equal.
void TestCheck::looseKeyJoinsEveryNearPair_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("case") << "ПКС-21"
                          << "пкс-21";
    QTest::newRow("Latin capitals for Cyrillic") << "КСО-11"
                                                 << "KCO-11";
    QTest::newRow("Latin small for Cyrillic, other case") << "ксо-11"
                                                          << "KCO-11";
    QTest::newRow("Latin K folded") << "K1"
                                    << "k1";
    QTest::newRow("blanks") << "ПКС 21"
                            << "  ПКС\u00A021 ";
    QTest::newRow("invisible") << "ПКС\u200B21"
                               << "ПКС21";
    QTest::newRow("all at once") << "ПКС  21\u00AD"
                                 << "пKс 21";
}

void TestCheck::looseKeyJoinsEveryNearPair() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    // Both paths must agree: CompareLoosely must not return DiffersOtherwise, and CompareKey must
    // give the same key for both strings.
    QVERIFY(CompareLoosely(a, b) != DiffersOtherwise);
    QCOMPARE(CompareKey(a), CompareKey(b));
}

// printf('КСО-%05d', i) creates КСО-00001 through КСО-20000. Of the three added names, 'KCO-00007'
// (Latin letters) is near КСО-00007, and 'ксо-19999 ' (lowercase, trailing blank) is near
// КСО-19999. 'ксо-20001' has no partner because the generated list stops at 20000. That gives
// 20003 groups and exactly two near pairs, one close to each end of the list.
void TestCheck::nearGroupsAreFoundFarApartInALongList() {
    ToolFolder folder;
    const QString path = folder.Database(QStringLiteral("Base.mdb"));
    {
        Connection db;
        db.FileName = path;
        db.Open();
        db.Execute(QStringLiteral("DELETE FROM \"Gruppa\""));
        db.Execute(QStringLiteral(
            "INSERT INTO \"Gruppa\" (\"Группа\") WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
            "SELECT i + 1 FROM n WHERE i < 20000) SELECT printf('КСО-%05d', i) FROM n"));
        db.Execute(
            QStringLiteral("INSERT INTO \"Gruppa\" (\"Группа\") VALUES ('KCO-00007'), "
                           "('ксо-19999 '), ('ксо-20001')"));
    }
    const CheckReport report = CheckFile(path);
    QCOMPARE(report.groups, 20003);
    // The texts of all issues are collected, so a count of two also means no other issue of any
    // kind was reported. Comparing by index also fixes the order of the two warnings.
    QStringList warnings;
    for (const Issue& issue : report.issues)
        warnings << issue.text;
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings[0].contains(QStringLiteral("«КСО-00007» и «KCO-00007»")),
             qPrintable(warnings[0]));
    QVERIFY2(warnings[1].contains(QStringLiteral("«КСО-19999» и «ксо-19999 »")),
             qPrintable(warnings[1]));
}

// Runs TestCheck without a GUI application object.
QTEST_GUILESS_MAIN(TestCheck)
#include "tst_check.moc"
