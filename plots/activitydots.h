#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QVector>

#include <qwt_plot_item.h>

// The dots of one channel of the activity plot as one plot item: a 3 x 3 ellipse per occupied
// slot, in the channel colour with the slot's opacity. On screen and in images the dots are
// blended into a cached picture; PDF and SVG get one ellipse each.
class ActivityDots : public QwtPlotItem
{
public:
    struct Dot
    {
        double x;
        double y;
        int alpha;
    };
    static constexpr int Rtti = QwtPlotItem::Rtti_PlotUserItem + 120;

    ActivityDots(const QString &title, const QColor &colour);
    int rtti() const override { return Rtti; }

    // The dots and, for each, the key it is updated by.
    void setDots(const QVector<Dot> &dots, const QVector<int> &keys);
    // Changes the opacity of the dot of key, or adds the dot.
    void setDot(int key, const Dot &dot);
    const QVector<Dot> &dots() const { return m_dots; }
    // The opacity of the dot at (x, y), -1 when there is none.
    int alphaAt(double x, double y) const;
    QColor colour() const { return m_colour; }

    void draw(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
              const QRectF &canvasRect) const override;

private:
    void blendInto(QImage &image, const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QPointF &origin) const;

    QColor m_colour;
    QVector<Dot> m_dots;
    QHash<int, int> m_byKey;
    quint64 m_revision = 0;

    // The picture of the last raster draw and what it was drawn for.
    mutable QImage m_cache;
    mutable quint64 m_cacheRevision = ~quint64(0);
    mutable QVector<double> m_cacheMaps;
};
