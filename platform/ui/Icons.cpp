#include "platform/ui/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ui::Icons {

namespace {

const QColor kInk(0x34, 0x4A, 0x5E);
const QColor kGreen(0x2E, 0x9E, 0x5B);
const QColor kRed(0xD0, 0x45, 0x3A);
const QColor kBlue(0x2F, 0x6E, 0xBA);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kAmber(0xF2, 0xB1, 0x34);

// Every picture is drawn on a 16 x 16 grid and scaled.
void Draw(QPainter& p, Kind kind) {
    p.setRenderHint(QPainter::Antialiasing);
    auto triangle = [&](double tipX, double baseX) {
        QPainterPath t;
        t.moveTo(tipX, 8);
        t.lineTo(baseX, 3);
        t.lineTo(baseX, 13);
        t.closeSubpath();
        p.fillPath(t, kInk);
    };
    QPen pen(kInk, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (kind) {
    case First:
        p.fillRect(QRectF(3, 3, 2, 10), kInk);
        triangle(5.5, 12.5);
        break;
    case Prior:
        triangle(4.5, 11.5);
        break;
    case Next:
        triangle(11.5, 4.5);
        break;
    case Last:
        p.fillRect(QRectF(11, 3, 2, 10), kInk);
        triangle(10.5, 3.5);
        break;
    case Insert:
        p.fillRect(QRectF(7, 2.5, 2.2, 11), kGreen);
        p.fillRect(QRectF(2.5, 7, 11, 2.2), kGreen);
        break;
    case Delete:
        p.fillRect(QRectF(2.5, 7, 11, 2.2), kRed);
        break;
    case Edit: {
        p.translate(8, 8);
        p.rotate(45);
        p.fillRect(QRectF(-1.8, -6.5, 3.6, 9.5), kAmber);
        p.fillRect(QRectF(-1.8, -7.5, 3.6, 1.6), kInk);
        QPainterPath tip;
        tip.moveTo(-1.8, 3);
        tip.lineTo(1.8, 3);
        tip.lineTo(0, 6.5);
        tip.closeSubpath();
        p.fillPath(tip, kInk);
        break;
    }
    case Post:
        p.setPen(QPen(kGreen, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)}));
        break;
    case Cancel:
        p.setPen(QPen(kRed, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case Print:
        p.setPen(pen);
        p.setBrush(kPaper);
        p.drawRect(QRectF(4.5, 1.5, 7, 4.5));
        p.setBrush(kInk);
        p.drawRoundedRect(QRectF(1.5, 6, 13, 6), 1.2, 1.2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(4.5, 10, 7, 4.5));
        p.fillRect(QRectF(11.5, 7.5, 1.5, 1.2), kGreen);
        break;
    case Preview:
    case PageSetup: {
        p.setPen(pen);
        p.setBrush(kPaper);
        p.drawRect(QRectF(2.5, 1.5, 9, 12.5));
        p.setPen(QPen(kInk, 1));
        for (double y : {4.5, 6.5, 8.5})
            p.drawLine(QPointF(4.5, y), QPointF(9.5, y));
        if (kind == Preview) {
            p.setPen(QPen(kBlue, 1.8));
            p.setBrush(QColor(0xDD, 0xEA, 0xF8));
            p.drawEllipse(QPointF(10, 10), 3, 3);
            p.setPen(QPen(kBlue, 2.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(12.2, 12.2), QPointF(14.5, 14.5));
        } else {
            p.setPen(QPen(kBlue, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(9, 15), QPointF(15, 9));
            p.drawLine(QPointF(11, 15), QPointF(15, 11));
        }
        break;
    }
    case Notes: {
        QPainterPath sheet;
        sheet.moveTo(2.5, 2);
        sheet.lineTo(13.5, 2);
        sheet.lineTo(13.5, 10);
        sheet.lineTo(9.5, 14);
        sheet.lineTo(2.5, 14);
        sheet.closeSubpath();
        p.setPen(QPen(QColor(0xB8, 0x86, 0x0B), 1.2));
        p.setBrush(QColor(0xFF, 0xE0, 0x82));
        p.drawPath(sheet);
        QPainterPath fold;
        fold.moveTo(13.5, 10);
        fold.lineTo(9.5, 10);
        fold.lineTo(9.5, 14);
        p.drawPath(fold);
        p.setPen(QPen(kInk, 1));
        for (double y : {5.0, 7.5})
            p.drawLine(QPointF(4.5, y), QPointF(11.5, y));
        p.drawLine(QPointF(4.5, 10), QPointF(7.5, 10));
        break;
    }
    }
}

QPixmap Render(Kind kind, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.scale(size / 16.0, size / 16.0);
    Draw(p, kind);
    return pm;
}

} // namespace

QIcon Icon(Kind kind) {
    QIcon icon;
    for (int size : {16, 18, 24, 32, 48})
        icon.addPixmap(Render(kind, size));
    return icon;
}

} // namespace ui::Icons
