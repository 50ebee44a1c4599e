/*
 * Tests the Windows-1251 codec and the CSV reader and writer. The codec is compared byte by byte,
 * in both directions, with the platform's own converter: MultiByteToWideChar on Windows, iconv
 * elsewhere. The parser gets byte sequences in the forms spreadsheet programs write. It must
 * report the detected delimiter, the encoding name, each record's fields and the line each record
 * starts on. Malformed input must throw CsvError carrying that line. Finally, records with quotes,
 * line breaks, delimiters and a leading "=" go through WriteCsv and must parse back unchanged.
 */
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <optional>

#include "Cp1251.h"
#include "Csv.h"

// The text files of the teacher's tool: Windows-1251, and CSV as spreadsheet programs write it.
class TestCsv : public QObject {
    Q_OBJECT
private slots:
    void cp1251MatchesTheSystemConverter();
    void cp1251RefusesWhatItCannotWrite();
    void parse_data();
    void parse();
    void malformed_data();
    void malformed();
    void writeThenParseKeepsEveryCharacter_data();
    void writeThenParseKeepsEveryCharacter();
};

namespace {

// The system's own converter for one byte of Windows-1251 (glibc's iconv; Windows' code page
// 1251): a table independent of ours. Nothing when it has no character for the byte.
std::optional<char16_t> SystemCp1251(char byte) {
#ifdef Q_OS_WIN
    wchar_t out[2] = {};
    // MB_ERR_INVALID_CHARS makes the call fail instead of substituting a default character. Any
    // result other than exactly one UTF-16 unit therefore counts as no character.
    if (MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, &byte, 1, out, 2) != 1)
        return std::nullopt;
    return char16_t(out[0]);
#else
    // The converter is opened for each byte. If the system lacks CP1251, the result is nothing,
    // and the caller's QVERIFY2 fails for that byte.
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    if (cd == iconv_t(-1))
        return std::nullopt;
    char in[1] = {byte};
    char16_t out[2] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    // One input byte, and room for two UTF-16 units in the output.
    size_t inLeft = 1, outLeft = sizeof(out);
    // iconv returns size_t(-1) when it cannot convert, for example an unmapped byte, and that
    // becomes nullopt.
    const bool converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1);
    iconv_close(cd);
    return converted ? std::optional<char16_t>(out[0]) : std::nullopt;
#endif
}

}  // namespace

// An independent table: the system's converter, byte by byte.
void TestCsv::cp1251MatchesTheSystemConverter() {
    // Each byte must decode to exactly one UTF-16 unit equal to the system's result, and encode
    // back to the same single byte with ok set. This proves the table round-trips over the whole
    // code page.
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 0x98)
            continue;  // no character in the code page
        const char in[1] = {char(byte)};
        const std::optional<char16_t> system = SystemCp1251(in[0]);
        // On failure, the message shows the byte in hexadecimal.
        QVERIFY2(system, qPrintable(QString::number(byte, 16)));
        const QString ours = DecodeCp1251(QByteArrayView(in, 1));
        QCOMPARE(ours.size(), 1);
        QCOMPARE(ours.at(0).unicode(), *system);
        bool ok = false;
        QCOMPARE(EncodeCp1251(ours, &ok), QByteArray(in, 1));
        QVERIFY(ok);
    }
}

void TestCsv::cp1251RefusesWhatItCannotWrite() {
    bool ok = true;
    qsizetype bad = -1;
    // "Ё", "ж" and the space exist in Windows-1251, but the check mark at index 3 does not. So ok
    // becomes false and bad reports 3, the index of the first character that cannot be written.
    EncodeCp1251(u"Ёж ✓", &ok, &bad);
    QVERIFY(!ok);
    QCOMPARE(bad, 3);
}

void TestCsv::parse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QList<QStringList>>("fields");
    // The 1-based line on which each record starts.
    QTest::addColumn<QList<int>>("lines");

    bool ok = false;
    QTest::newRow("Excel: UTF-8 with BOM, semicolons, CR LF")
        << QByteArray("\xEF\xBB\xBF") + QStringLiteral("Группа;Код\r\nИС-11;1\r\n").toUtf8() << ";"
        << "UTF-8" << QList<QStringList>{{"Группа", "Код"}, {"ИС-11", "1"}} << QList<int>{1, 2};
    QTest::newRow("LibreOffice: UTF-8, commas, quoted line break")
        << QStringLiteral("А,Б\n\"строка 1\nстрока 2\",\"x, y\"\nв,г\n").toUtf8() << ","
        << "UTF-8" << QList<QStringList>{{"А", "Б"}, {"строка 1\nстрока 2", "x, y"}, {"в", "г"}}
        << QList<int>{1, 2, 4};
    QTest::newRow("Excel: Windows-1251, semicolons")
        << EncodeCp1251(u"Вопрос;Ответ\r\nЁлка №1;«да»\r\n", &ok) << ";"
        << "Windows-1251" << QList<QStringList>{{"Вопрос", "Ответ"}, {"Ёлка №1", "«да»"}}
        << QList<int>{1, 2};
    // A doubled quote inside a quoted field yields one quote, ";;" yields an empty field, and a CR
    // LF inside quotes is kept as is.
    QTest::newRow("doubled quotes, empty fields, CR LF inside quotes")
        << QByteArray("a;b;c\r\n\"say \"\"hi\"\"\";;\"1\r\n2\"\r\n") << ";"
        << "UTF-8" << QList<QStringList>{{"a", "b", "c"}, {"say \"hi\"", "", "1\r\n2"}}
        << QList<int>{1, 2};
    QTest::newRow("Excel's sep= line")
        << QByteArray("sep=,\r\na;b,c\r\n") << ","
        << "UTF-8" << QList<QStringList>{{"a;b", "c"}} << QList<int>{2};
    QTest::newRow("UTF-16 with BOM, tabs")
        << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(u"Я\tб\r\n"), 5 * 2)
        << "\t"
        << "UTF-16" << QList<QStringList>{{"Я", "б"}} << QList<int>{1};
    // With only one column, no delimiter is detected. The table expects "", and quoted ";" stays
    // in the text.
    QTest::newRow("one column: commas and semicolons belong to the text")
        << QByteArray("Group\n\"a;b\"\n") << ""
        << "UTF-8" << QList<QStringList>{{"Group"}, {"a;b"}} << QList<int>{1, 2};
    // The last record needs no line break, and blanks around a field are not trimmed.
    QTest::newRow("no line break at the end, blanks kept")
        << QByteArray("a; b ") << ";"
        << "UTF-8" << QList<QStringList>{{"a", " b "}} << QList<int>{1};
}

void TestCsv::parse() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, delimiter);
    QFETCH(QString, encoding);
    QFETCH(QList<QStringList>, fields);
    QFETCH(QList<int>, lines);
    const CsvTable table = ParseCsv(bytes);
    // A null delimiter is mapped to a null QString, which compares equal to the row's "" value.
    QCOMPARE(table.delimiter.isNull() ? QString() : QString(table.delimiter), delimiter);
    QCOMPARE(table.encoding, encoding);
    QCOMPARE(table.records.size(), fields.size());
    for (qsizetype i = 0; i < fields.size(); ++i) {
        QCOMPARE(table.records[i].fields, fields[i]);
        QCOMPARE(table.records[i].line, lines[i]);
    }
}

void TestCsv::malformed_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::newRow("unclosed quote") << QByteArray("a;b\n1;2\n\"3;4\n5;6\n") << 3;
    QTest::newRow("unclosed quote after a quoted line break")
        << QByteArray("a;b\n\"x\ny\";2\n3;\"4\n") << 4;
    QTest::newRow("text after a closing quote") << QByteArray("a;b\n1;2\n\"3\"x;4\n") << 3;
}

void TestCsv::malformed() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    try {
        ParseCsv(bytes);
        QFAIL("a malformed file was accepted");
    } catch (const CsvError& error) {
        QCOMPARE(error.line, line);
        // The line must appear both in the error's field and as digits in its message.
        QVERIFY(error.message.contains(QString::number(line)));
    }
}

void TestCsv::writeThenParseKeepsEveryCharacter_data() {
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<int>("encoding");
    QTest::newRow("UTF-8, semicolon") << ";" << int(CsvEncoding::Utf8Bom);
    QTest::newRow("UTF-8, comma") << "," << int(CsvEncoding::Utf8Bom);
    QTest::newRow("Windows-1251, semicolon") << ";" << int(CsvEncoding::Cp1251);
}

void TestCsv::writeThenParseKeepsEveryCharacter() {
    QFETCH(QString, delimiter);
    QFETCH(int, encoding);
    // The records cover outer spaces, doubled quotes, guillemets (which exist in Windows-1251), LF
    // and CR LF inside fields, an empty field, both delimiter characters, a lone quote and a
    // leading "=". Each must come back exactly through the default ParseCsv.
    const QList<QStringList> records = {
        {"Заголовок", "Вопрос"},
        {" ведущий и хвостовой пробел ", "кавычки \"внутри\" и «ёлочки»"},
        {"строка 1\nстрока 2", "CR LF\r\nвнутри"},
        {"", "a;b,c"},
        {"\"", "=1+2"},
    };
    const QByteArray bytes = WriteCsv(records, delimiter.at(0), CsvEncoding(encoding));
    const CsvTable table = ParseCsv(bytes);
    // The reader must recognise its own output: Utf8Bom is reported as "UTF-8", Cp1251 as
    // "Windows-1251".
    QCOMPARE(table.encoding,
             encoding == int(CsvEncoding::Cp1251) ? QString("Windows-1251") : QString("UTF-8"));
    QCOMPARE(table.records.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        QCOMPARE(table.records[i].fields, records[i]);
}

QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
