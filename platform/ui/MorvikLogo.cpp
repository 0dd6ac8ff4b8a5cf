#include "platform/ui/MorvikLogo.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ui {

QPixmap MorvikLogo(int height, bool withWord) {
    const qreal h = height;
    QFont font(QString::fromLatin1("DejaVu Sans")); // no literal: Qt's font cache outlives the module
    font.setBold(true);
    font.setPixelSize(int(h * 0.52));
    const QString word = QStringLiteral("MorviK");
    const qreal wordWidth = withWord ? QFontMetricsF(font).horizontalAdvance(word) + h * 0.25 : 0;
    QPixmap pm(int(h + wordWidth + 1), height);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    // The mark: a rounded tile with two rising bars and a spark, the company growing.
    const QRectF tile(h * 0.06, h * 0.06, h * 0.88, h * 0.88);
    QLinearGradient g(tile.topLeft(), tile.bottomRight());
    g.setColorAt(0, QColor(0x3B, 0x82, 0xD6));
    g.setColorAt(1, QColor(0x1D, 0x4E, 0x89));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(tile, h * 0.2, h * 0.2);
    QPainterPath m;
    const qreal x0 = tile.left() + tile.width() * 0.2, x1 = tile.right() - tile.width() * 0.2;
    const qreal top = tile.top() + tile.height() * 0.27, bottom = tile.bottom() - tile.height() * 0.22;
    m.moveTo(x0, bottom);
    m.lineTo(x0, top);
    m.lineTo((x0 + x1) / 2, top + (bottom - top) * 0.55);
    m.lineTo(x1, top);
    m.lineTo(x1, bottom);
    p.setPen(QPen(Qt::white, h * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(m);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF2, 0xB1, 0x34));
    p.drawEllipse(QPointF(x1, tile.top() + tile.height() * 0.14), h * 0.06, h * 0.06);

    if (withWord) {
        p.setFont(font);
        p.setPen(QColor(0x1D, 0x3A, 0x5F));
        p.drawText(QRectF(h * 1.08, 0, wordWidth, h), Qt::AlignVCenter | Qt::AlignLeft, word);
    }
    return pm;
}

} // namespace ui
