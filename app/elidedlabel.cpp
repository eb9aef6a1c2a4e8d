/*
 * Takes over the label's painting only while the text is too wide, and lets layouts squeeze it
 * below its natural width.
 */
#include "app/elidedlabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    // A text narrower than the sample keeps its own smaller minimum.
    size.setWidth(qMin(size.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMM...")) + m.left() + m.right()));
    return size;
}

bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    if (!isElided()) {
        // Clears only a tip equal to the text, so a different one survives while the text fits.
        if (toolTip() == text())
            setToolTip(QString());
        QLabel::paintEvent(event);
        return;
    }
    setToolTip(text());
    QPainter painter(this);
    // QLabel's own painting is bypassed on this path, so the frame is drawn here.
    drawFrame(&painter);
    const QRect r = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, r, int(alignment()), option.palette, isEnabled(), shown, foregroundRole());
}
