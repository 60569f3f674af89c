// Draws the program's icon set into a folder: the brand mark at three sizes and the
// status pictures of the tray. Run by make-icons.sh; the PNGs are committed.
//
// One shape for all: a rounded tile with a white "V". Status pictures add a round
// badge in the lower right corner whose colour and glyph tell the state apart even
// at 22 px: green tick (ok), blue arrows (sync), red "!" (error), grey bar (offline).

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QTextStream>
#include <QtMath>

namespace {

const QColor kBrandTop(0x3a, 0x8d, 0xf0);
const QColor kBrandBottom(0x15, 0x5f, 0xc4);

enum class Badge {
    None,
    Ok,
    Sync,
    Offline,
    Error
};

// Everything is drawn in a 64 x 64 design space and scaled to the target size.
void drawTile(QPainter& p, const QColor& top, const QColor& bottom, qreal inset)
{
    const QRectF tile(inset, inset, 64 - 2 * inset, 64 - 2 * inset);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(QPen(bottom.darker(125), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(tile, 13, 13);

    // The mark: a bold V, slightly asymmetric like a check of a valley.
    QPainterPath v;
    v.moveTo(17, 19);
    v.lineTo(32, 46);
    v.lineTo(47, 19);
    p.setPen(QPen(Qt::white, 9.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
}

void drawBadge(QPainter& p, Badge badge)
{
    if (badge == Badge::None)
        return;
    QColor color;
    switch (badge) {
    case Badge::Ok:
        color = QColor(0x1f, 0xa2, 0x4a);
        break;
    case Badge::Sync:
        color = QColor(0xf0, 0x8c, 0x00);
        break;
    case Badge::Offline:
        color = QColor(0x5d, 0x66, 0x70);
        break;
    case Badge::Error:
        color = QColor(0xd9, 0x25, 0x25);
        break;
    case Badge::None:
        break;
    }
    const QPointF c(45, 45);
    const qreal r = 18.5;
    // A white ring separates the badge from the tile on any panel colour.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(c, r + 2.5, r + 2.5);
    p.setBrush(color);
    p.drawEllipse(c, r, r);

    QPen glyph(Qt::white, 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setBrush(Qt::NoBrush);
    p.setPen(glyph);
    switch (badge) {
    case Badge::Ok: {
        QPainterPath tick;
        tick.moveTo(36.5, 45.5);
        tick.lineTo(42.5, 51.5);
        tick.lineTo(53.5, 38.5);
        p.drawPath(tick);
        break;
    }
    case Badge::Sync: {
        // Two half circles with arrow heads, turning clockwise.
        const qreal ar = 9.5;
        const QRectF arc(c.x() - ar, c.y() - ar, 2 * ar, 2 * ar);
        glyph.setWidth(4.5);
        glyph.setCapStyle(Qt::FlatCap);
        p.setPen(glyph);
        p.drawArc(arc, 200 * 16, 120 * 16); // lower half, left to right
        p.drawArc(arc, 20 * 16, 120 * 16); // upper half, right to left
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        auto head = [&](qreal angleDeg, qreal dir) {
            const qreal a = qDegreesToRadians(angleDeg);
            const QPointF at(c.x() + ar * qCos(a), c.y() - ar * qSin(a));
            // direction of travel along the arc (counter-clockwise on screen for dir > 0)
            const QPointF t(-qSin(a) * dir, -qCos(a) * dir);
            const QPointF n(qCos(a), -qSin(a));
            QPolygonF tri;
            tri << at + t * 6.5 << at - n * 5.5 << at + n * 5.5;
            p.drawPolygon(tri);
        };
        head(320, 1); // end of the lower arc (right side), heading up
        head(140, 1); // end of the upper arc (left side), heading down
        break;
    }
    case Badge::Offline:
        p.drawLine(QPointF(37, 45), QPointF(53, 45));
        break;
    case Badge::Error:
        glyph.setWidth(6);
        p.setPen(glyph);
        p.drawLine(QPointF(45, 35.5), QPointF(45, 46));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(45, 53), 3.4, 3.4);
        break;
    case Badge::None:
        break;
    }
}

QImage render(int size, Badge badge, bool dimmed)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    QColor top = kBrandTop;
    QColor bottom = kBrandBottom;
    if (dimmed) {
        top = QColor(0x9a, 0xa7, 0xb5);
        bottom = QColor(0x6c, 0x7a, 0x89);
    }
    // With a badge the tile shrinks a little towards the upper left.
    if (badge == Badge::None) {
        drawTile(p, top, bottom, 2);
    } else {
        p.save();
        p.translate(-1, -1);
        drawTile(p, top, bottom, 2);
        p.restore();
    }
    drawBadge(p, badge);
    p.end();
    return image;
}

QImage grayscale(const QImage& source)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: makeicons OUTPUT_FOLDER\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    const int tray = 64;
    struct Item
    {
        const char* name;
        QImage image;
    };
    const Item items[] = {
        {"veltaro.png", render(256, Badge::None, false)},
        {"veltaro-24.png", render(24, Badge::None, false)},
        {"veltaro-48.png", render(48, Badge::None, false)},
        {"veltaro_ok.png", render(tray, Badge::Ok, false)},
        {"veltaro_sync.png", render(tray, Badge::Sync, false)},
        {"veltaro_offline.png", render(tray, Badge::Offline, true)},
        {"veltaro_offline_gray.png", grayscale(render(tray, Badge::Offline, true))},
        {"veltaro_error.png", render(tray, Badge::Error, false)},
    };
    int status = 0;
    for (const Item& item : items) {
        if (!item.image.save(out + QLatin1String(item.name), "PNG")) {
            err << "cannot write " << out << item.name << "\n";
            status = 1;
        }
    }
    // The desktop's icon theme: the brand mark at the sizes menus, panels and stores ask for.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = out + QStringLiteral("icons/hicolor/%1x%1/apps/").arg(size);
        const QString file = folder + QStringLiteral("veltaro.png");
        if (!QDir().mkpath(folder) || !render(size, Badge::None, false).save(file, "PNG")) {
            err << "cannot write " << file << "\n";
            status = 1;
        }
    }
    return status;
}
