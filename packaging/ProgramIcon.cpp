#include "ProgramIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QString>

#include <memory>
#include <optional>

#include "ProgramIconSizes.h"

namespace {

// The icon with every size as separate PNG files, read only when a picture is first asked for:
// the offscreen platform never asks, and a window system asks when the window is made, so a
// start-up no longer decodes eight PNG files before anything needs them. Every request goes to the
// icon built exactly as before, so what is drawn is the same.
class ProgramIconEngine final : public QIconEngine {
public:
    ProgramIconEngine() : m_icon(std::make_shared<std::optional<QIcon>>()) {}

    QIconEngine* clone() const override { return new ProgramIconEngine(*this); }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        if (mode == QIcon::Normal && state == QIcon::Off && !m_icon->has_value()) {
            QList<QSize> sizes;
            for (int size : kProgramIconSizes)
                sizes << QSize(size, size);
            return sizes;
        }
        return Icon().availableSizes(mode, state);
    }
    bool isNull() override { return false; }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return Icon().pixmap(size / scale, scale, mode, state);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // As an icon of pixmaps paints itself: its picture for the rect's device pixels.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        painter->drawPixmap(rect, Icon().pixmap(rect.size() * ratio, 1.0, mode, state));
    }

private:
    const QIcon& Icon() {
        if (!m_icon->has_value()) {
            QIcon icon;
            for (int size : kProgramIconSizes)
                icon.addFile(QStringLiteral(":/orlivant/icon/%1.png").arg(size), QSize(size, size));
            m_icon->emplace(icon);
        }
        return **m_icon;
    }

    // Shared by the copies Qt makes of the engine, so the files are read once.
    std::shared_ptr<std::optional<QIcon>> m_icon;
};

}  // namespace

QIcon ProgramIcon() {
    return QIcon(new ProgramIconEngine);
}
