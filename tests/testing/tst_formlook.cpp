// The fixed layout at other screen resolutions, and where a window goes at its first showing.
#include <QTest>

#include "FormLook.h"

class TestFormLook : public QObject {
    Q_OBJECT
private slots:
    void scale_data();
    void scale();
    void centred_data();
    void centred();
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

QTEST_MAIN(TestFormLook)
#include "tst_formlook.moc"
