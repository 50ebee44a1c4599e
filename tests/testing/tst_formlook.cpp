// The fixed layout at other screen resolutions, where a window goes at its first showing, and
// the window font drawn bold.
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTest>

#include "Application.h"
#include "FontPreparation.h"
#include "FormLook.h"
#include "TestSupport.h"

namespace {
// The ink of a text drawn black on white: the sum of every pixel's darkness, in whole pixels.
double Ink(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 20, metrics.height() + 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(10, 5 + metrics.ascent(), text);
    painter.end();
    double ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += 255 - qGray(image.pixel(x, y));
    return ink / 255;
}
}  // namespace

class TestFormLook : public QObject {
    Q_OBJECT
private slots:
    void scale_data();
    void scale();
    void centred_data();
    void centred();
    void clientRect_data();
    void clientRect();
    void boldIsVisiblyBold_data();
    void boldIsVisiblyBold();
    void everyLetterIsBold();
};

void TestFormLook::scale_data() {
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("font");
    QTest::addColumn<QRect>("grid");  // the main window's question grid, designed at 43,105 844x336
    QTest::newRow("96: as designed") << 96 << 19 << QRect(43, 105, 844, 336);
    // Font 19 * 120/96 = 23.75 -> 24; text height 23 -> 29; positions * 29/23.
    QTest::newRow("120") << 120 << 24 << QRect(54, 132, 1064, 424);
    // Text height 23 * 1.5 = 34.5 -> 35, rounded as the font height is.
    QTest::newRow("144") << 144 << 29 << QRect(65, 160, 1284, 511);
    QTest::newRow("72") << 72 << 14 << QRect(32, 78, 624, 248);
}

void TestFormLook::scale() {
    QFETCH(int, dpi);
    LayoutScale scale;
    scale.dpi = dpi;
    QTEST(scale.fontPixels(19), "font");
    QTEST(scale(QRect(43, 105, 844, 336)), "grid");
}

void TestFormLook::centred_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("full hd") << QSize(1920, 1080) << QSize(1474, 723) << QPoint(223, 178);
    QTest::newRow("remainders dropped") << QSize(1475, 724) << QSize(1472, 721) << QPoint(1, 1);
    QTest::newRow("smaller screen") << QSize(1280, 1024) << QSize(1474, 723) << QPoint(0, 150);
    QTest::newRow("group window") << QSize(1920, 1080) << QSize(307, 444) << QPoint(806, 318);
}

void TestFormLook::centred() {
    QFETCH(QSize, screen);
    QFETCH(QSize, outer);
    QTEST(CentredPosition(screen, outer), "at");
}

void TestFormLook::clientRect_data() {
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("client");
    // openbox's frame: 1 pixel at the sides, a title bar of 20 and a bottom edge of 5.
    QTest::newRow("openbox") << QMargins(1, 20, 1, 5) << QRect(224, 198, 1472, 698);
    QTest::newRow("no frame") << QMargins() << QRect(223, 178, 1474, 723);
}

void TestFormLook::clientRect() {
    QFETCH(QMargins, frame);
    QTEST(CentredClientRect(QSize(1920, 1080), QSize(1474, 723), frame), "client");
}

void TestFormLook::boldIsVisiblyBold_data() {
    QTest::addColumn<QString>("text");
    for (const char* text : {"ВВЕДИТЕ Ф.И.О.", "НАЧАТЬ ТЕСТИРОВАНИЕ",
                             "КОЛИЧЕСТВО ПРАВИЛЬНЫХ ОТВЕТОВ", "Заголовок", "Ответ учащегося"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

// The window font drawn on a picture has at least 1.3 times the ink of Tahoma's regular face on
// the same text, and keeps the advances of Tahoma's bold face, so the layout holds.
void TestFormLook::boldIsVisiblyBold() {
    QFETCH(QString, text);
    if (!OffscreenHasSystemFonts())
        QSKIP("no system font offscreen");
    RegisterExtraFonts();
    const QFont bold = FormFont();
    QFont regular = bold;
    regular.setBold(false);
    QCOMPARE(QFontInfo(bold).family(), QStringLiteral("Tahoma"));
    QCOMPARE(QFontInfo(regular).family(), QStringLiteral("Tahoma"));

    const double ratio = Ink(bold, text) / Ink(regular, text);
    QVERIFY2(ratio >= 1.3, qPrintable(QStringLiteral("bold ink / regular ink = %1").arg(ratio)));

    if (WineBoldFace().isEmpty())
        return;  // Windows: its own Tahoma Bold, drawn as it is
    const QRawFont face(WineBoldFace(), bold.pixelSize());
    QVERIFY(face.isValid());
    qreal designed = 0;
    for (const QPointF& advance : face.advancesForGlyphIndexes(face.glyphIndexesForString(text)))
        designed += advance.x();
    QVERIFY2(qAbs(QFontMetricsF(bold).horizontalAdvance(text) - designed) <= 1.0,
             qPrintable(QStringLiteral("%1 against %2")
                            .arg(QFontMetricsF(bold).horizontalAdvance(text))
                            .arg(designed)));
}

// Letter by letter, so that no stroke of a letter stays thin (as the bar of "Ы" did while its
// contours were wound both ways).
void TestFormLook::everyLetterIsBold() {
    if (!OffscreenHasSystemFonts())
        QSKIP("no system font offscreen");
    RegisterExtraFonts();
    const QFont bold = FormFont();
    QFont regular = bold;
    regular.setBold(false);
    QStringList thin;
    const QString letters = QStringLiteral(
        "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя"
        "0123456789");
    for (const QChar letter : letters) {
        const double ratio = Ink(bold, letter) / Ink(regular, letter);
        if (ratio < 1.3)
            thin << QStringLiteral("%1 %2").arg(letter).arg(ratio, 0, 'f', 2);
    }
    QVERIFY2(thin.isEmpty(), qPrintable(thin.join(u", ")));
}

QTEST_MAIN(TestFormLook)
#include "tst_formlook.moc"
