/*
 * Draws small round dots of one colour and varying opacity on a plot. Changes to the dots raise a
 * revision number and request a repaint. On a raster device draw blends precomputed dot pixels
 * into a cached image, rebuilt only when the revision, the scales or the canvas area change; on
 * other devices it paints each dot as an ellipse. The key index lets a single dot be updated
 * without passing the whole set again.
 */
#include "plots/activitydots.h"

#include <QPaintEngine>
#include <QPainter>

#include <qwt_scale_map.h>

#include <cmath>

namespace {

// Coverage of a 3 x 3 ellipse centred on the middle pixel of a 5 x 5 block, as the painter's
// antialiasing draws it.
const QVector<quint8> &ellipseCoverage()
{
    // Drawn once on first use and then shared by all dots, which makes a dot cost a few pixel
    // blends instead of a painter call.
    static const QVector<quint8> mask = [] {
        QImage block(5, 5, QImage::Format_ARGB32_Premultiplied);
        block.fill(Qt::transparent);
        QPainter p(&block);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1.0, 1.0, 3.0, 3.0));
        p.end();
        QVector<quint8> m(25);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                m[y * 5 + x] = quint8(qAlpha(block.pixel(x, y)));
        return m;
    }();
    return mask;
}

} // namespace

ActivityDots::ActivityDots(const QString &title, const QColor &colour) : QwtPlotItem(QwtText(title)), m_colour(colour)
{
    setItemAttribute(QwtPlotItem::Legend, false);
    setRenderHint(QwtPlotItem::RenderAntialiased, true);
    setZ(30.0);
}

void ActivityDots::setDots(const QVector<Dot> &dots, const QVector<int> &keys)
{
    m_dots = dots;
    m_byKey.clear();
    // Keys and dots are paired by position. A dot beyond the end of keys is drawn but cannot be
    // reached through setDot.
    for (int i = 0; i < keys.size() && i < dots.size(); ++i)
        m_byKey.insert(keys.at(i), i);
    ++m_revision;
    itemChanged();
}

void ActivityDots::setDot(int key, const Dot &dot)
{
    const auto it = m_byKey.constFind(key);
    if (it != m_byKey.cend()) {
        // Only the opacity of a known key changes; the position in the passed dot is ignored.
        m_dots[*it].alpha = dot.alpha;
    } else {
        // The size before appending is the index the new dot will get, so the insertion must come
        // first.
        m_byKey.insert(key, m_dots.size());
        m_dots.append(dot);
    }
    ++m_revision;
    itemChanged();
}

int ActivityDots::alphaAt(double x, double y) const
{
    for (const Dot &d : m_dots) {
        // The comparison is exact, so callers must pass the very values the dot was stored with;
        // -1 means that no dot is there.
        if (d.x == x && d.y == y)
            return d.alpha;
    }
    return -1;
}

void ActivityDots::blendInto(QImage &image, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                             const QPointF &origin) const
{
    const QVector<quint8> &mask = ellipseCoverage();
    const int w = image.width();
    const int h = image.height();
    const int red = m_colour.red(), green = m_colour.green(), blue = m_colour.blue();
    for (const Dot &d : m_dots) {
        const double px = xMap.transform(d.x) - origin.x();
        const double py = yMap.transform(d.y) - origin.y();
        // The 3-pixel margin keeps dots whose edge still reaches into the image. Written as a
        // negated range test, it also skips NaN positions, for which every comparison is false,
        // before they are converted to int.
        if (!(px > -3 && py > -3 && px < w + 3 && py < h + 3))
            continue;
        // The block starts two pixels before the dot's own pixel: px = 10.4 gives cx = 8, so
        // columns 8 to 12 are visited with 10 in the middle. Dots thus snap to whole pixels.
        const int cx = int(std::floor(px)) - 2;
        const int cy = int(std::floor(py)) - 2;
        for (int my = 0; my < 5; ++my) {
            const int yy = cy + my;
            if (yy < 0 || yy >= h)
                continue;
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(yy));
            for (int mx = 0; mx < 5; ++mx) {
                const int xx = cx + mx;
                const int coverage = mask[my * 5 + mx];
                if (xx < 0 || xx >= w || coverage == 0)
                    continue;
                // Opacity is scaled by coverage: alpha 200 at coverage 128 gives 200 * 128 / 255 =
                // 100.
                const int a = d.alpha * coverage / 255;
                if (a == 0)
                    continue;
                const QRgb dst = line[xx];
                const int keep = 255 - a;
                // Source-over blending in premultiplied form: the colour is multiplied by its
                // alpha, and what was there keeps the remaining share. The image must therefore
                // have the premultiplied format that draw gives it.
                line[xx] = qRgba(red * a / 255 + qRed(dst) * keep / 255, green * a / 255 + qGreen(dst) * keep / 255,
                                 blue * a / 255 + qBlue(dst) * keep / 255, a + qAlpha(dst) * keep / 255);
            }
        }
    }
}

void ActivityDots::draw(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                        const QRectF &canvasRect) const
{
    if (m_dots.isEmpty())
        return;
    const QPaintEngine *engine = painter->paintEngine();
    // The cached image holds device pixels, so it fits only a painter without scaling, rotation or
    // shift. Other targets, such as vector output, get real ellipses.
    const bool raster = engine && engine->type() == QPaintEngine::Raster && painter->transform().isIdentity();
    if (!raster) {
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setRenderHint(QPainter::Antialiasing, true);
        for (const Dot &d : m_dots) {
            QColor c = m_colour;
            c.setAlpha(d.alpha);
            painter->setBrush(c);
            painter->drawEllipse(QPointF(xMap.transform(d.x), yMap.transform(d.y)), 1.5, 1.5);
        }
        painter->restore();
        return;
    }
    const QRect area = canvasRect.toAlignedRect();
    // These values are all that the pixel positions depend on besides the dots, so equal lists
    // mean that the cached image still fits after a plain repaint.
    const QVector<double> maps{xMap.s1(), xMap.s2(), xMap.p1(), xMap.p2(), yMap.s1(), yMap.s2(), yMap.p1(),
                               yMap.p2(), double(area.x()), double(area.y()), double(area.width()),
                               double(area.height())};
    if (m_cacheRevision != m_revision || m_cacheMaps != maps || m_cache.size() != area.size()) {
        m_cache = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
        m_cache.fill(Qt::transparent);
        // The area's corner is subtracted from each position because the image starts at 0, 0;
        // drawImage below adds it back.
        blendInto(m_cache, xMap, yMap, area.topLeft());
        m_cacheRevision = m_revision;
        m_cacheMaps = maps;
    }
    painter->drawImage(area.topLeft(), m_cache);
}
