#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QtTest>

#include "ProgramIcon.h"

// The icon the program gives its windows and its task bar button.
class TestProgramIcon : public QObject {
    Q_OBJECT
private slots:
    void everyUsualSizeIsThere();
    void pixmapsAreDrawnNotBlank();
    void drawsWhatItsFilesHold();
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

// The files are read only when a picture is first asked for; what the icon then gives is what an
// icon of the same files gives: the sizes it offers before and after, a picture of every size
// asked for (its own, a neighbour scaled, a disabled one) and the picture it paints into a rect.
void TestProgramIcon::drawsWhatItsFilesHold() {
    QIcon files;
    for (int size : kSizes)
        files.addFile(QStringLiteral(":/orlivant/icon/%1.png").arg(size), QSize(size, size));
    const QIcon icon = ProgramIcon();
    QCOMPARE(icon.availableSizes(), files.availableSizes());
    const auto same = [](const QPixmap& a, const QPixmap& b) {
        return a.size() == b.size() && a.toImage().convertToFormat(QImage::Format_ARGB32) ==
                                           b.toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (const QSize asked : {QSize(16, 16), QSize(20, 20), QSize(48, 48), QSize(100, 100),
                              QSize(256, 256), QSize(512, 512), QSize(30, 60)}) {
        const QString name = QStringLiteral("%1x%2").arg(asked.width()).arg(asked.height());
        QCOMPARE(icon.actualSize(asked), files.actualSize(asked));
        QVERIFY2(same(icon.pixmap(asked), files.pixmap(asked)), qPrintable(name));
        QVERIFY2(same(icon.pixmap(asked, 2.0), files.pixmap(asked, 2.0)), qPrintable(name));
        QVERIFY2(same(icon.pixmap(asked, QIcon::Disabled), files.pixmap(asked, QIcon::Disabled)),
                 qPrintable(name));
        QImage painted(asked, QImage::Format_ARGB32_Premultiplied);
        QImage expected = painted;
        painted.fill(Qt::transparent);
        expected.fill(Qt::transparent);
        {
            QPainter p(&painted);
            icon.paint(&p, painted.rect());
            QPainter q(&expected);
            files.paint(&q, expected.rect());
        }
        QVERIFY2(painted == expected, qPrintable(name));
    }
    QCOMPARE(icon.availableSizes(), files.availableSizes());
    QCOMPARE(icon.availableSizes(QIcon::Disabled), files.availableSizes(QIcon::Disabled));
}

QTEST_MAIN(TestProgramIcon)
#include "tst_programicon.moc"
