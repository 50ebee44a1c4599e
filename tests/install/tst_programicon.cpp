#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtTest>

#include "ProgramIcon.h"

// The icon the program gives its windows and its task bar button.
class TestProgramIcon : public QObject {
    Q_OBJECT
private slots:
    void everyUsualSizeIsThere();
    void pixmapsAreDrawnNotBlank();
};

static const QList<int> kSizes = {16, 22, 24, 32, 48, 64, 128, 256};

void TestProgramIcon::everyUsualSizeIsThere() {
    const QIcon icon = ProgramIcon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : kSizes)
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
}

// Each size is a picture of its own size (not a scaled neighbour), square, and shows something:
// opaque pixels in the middle and transparent ones in the corners, in more than one colour.
void TestProgramIcon::pixmapsAreDrawnNotBlank() {
    const QIcon icon = ProgramIcon();
    for (int size : kSizes) {
        const QImage image =
            icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY2(qAlpha(image.pixel(0, 0)) == 0, qPrintable(QString::number(size)));
        int opaque = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 255) {
                    ++opaque;
                    colours.insert(pixel);
                }
            }
        }
        QVERIFY2(opaque > size * size / 3, qPrintable(QString::number(size)));
        QVERIFY2(colours.size() >= 3, qPrintable(QString::number(size)));
    }
}

QTEST_MAIN(TestProgramIcon)
#include "tst_programicon.moc"
