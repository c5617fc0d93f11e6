// The program's icon set.
#include "controls/ProgramIcons.h"

#include <QDir>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <map>
#include <memory>

namespace
{
QString IconPath(const QString& name)
{
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

// Draws the SVG at the size asked for; disabled icons are drawn faded.
class CSvgIconEngine : public QIconEngine
{
public:
    explicit CSvgIconEngine(QString path) : m_path(std::move(path)), m_renderer(m_path) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // Multiplying keeps an opacity the painter already has: 0.5 becomes 0.175 instead of
        // jumping to 0.35.
        if (mode == QIcon::Disabled)
            painter->setOpacity(painter->opacity() * 0.35);
        m_renderer.render(painter, QRectF(rect));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The pixmap is allocated in device pixels and tagged with the ratio at the end: 16 x 16
        // at scale 2 holds 32 x 32 pixels but still takes up 16 x 16 in a layout.
        QSize device = size * scale;
        QPixmap pm(device);
        // A new QPixmap has undefined content, so it must be cleared before the SVG is drawn over
        // it.
        pm.fill(Qt::transparent);
        {
            // The inner scope destroys the painter, which ends painting on the pixmap before its
            // ratio is set and it is returned.
            QPainter painter(&pm);
            painter.setRenderHint(QPainter::Antialiasing);
            paint(&painter, QRect(QPoint(0, 0), device), mode, state);
        }
        pm.setDevicePixelRatio(scale);
        return pm;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // QSvgRenderer is a QObject and can't be copied, so the clone loads the SVG again from the
    // path.
    QIconEngine* clone() const override { return new CSvgIconEngine(m_path); }
    QString key() const override { return QStringLiteral("qb-svg"); }
    bool isNull() override { return !m_renderer.isValid(); }

private:
    // Must stay declared before m_renderer: members are initialised in declaration order, and the
    // renderer is built from this path.
    QString m_path;
    QSvgRenderer m_renderer;
};
} // namespace

QIcon ProgramIcon(const QString& name)
{
    QString path = IconPath(name);
    // Without this check a missing name would give an icon with an engine that has nothing to
    // draw, instead of a null icon.
    if (!QFile::exists(path))
        return QIcon();
    // QIcon takes ownership of the engine.
    return QIcon(new CSvgIconEngine(path));
}

QImage RenderProgramIcon(const QString& name, int size)
{
    QSvgRenderer renderer(IconPath(name));
    if (!renderer.isValid() || size <= 0)
        return QImage();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

QStringList ProgramIconNames()
{
    QStringList names;
    // Cutting the four characters of ".svg" leaves the names in the form ProgramIcon takes.
    for (const QString& file : QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names << file.chopped(4);
    return names;
}
