/*
 * Loads, stores, prepares and paints lines and shapes. ReadAttr and WriteAttrs move attributes
 * between the stored form and the view, and Render copies the view's values into a PreparedObject.
 * PaintLine and PaintShape later work from that copy alone, without the view. The kind of shape
 * travels as a plain int, so ShapeKind, kShapes and the switch in PaintShape have to agree.
 */
#include "platform/report/LineShapeView.h"

#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include <QPainter>

namespace report {

// Returns true once a key is taken. The empty branch is deliberate: ReadFrameAttr has already
// dealt with the value when it returns true, and other keys go on to the base class.
bool LineView::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("Diagonal"))
        Diagonal = ParseBool(value);
    else if (ReadFrameAttr(FrameProps, key, value)) {
    } else
        return View::ReadAttr(key, value);
    return true;
}

void LineView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    // Written only when it differs from the default, so a missing attribute reads back as false.
    if (Diagonal) n.Set(QStringLiteral("Diagonal"), FormatBool(true));
    WriteFrameAttrs(FrameProps, n);
}

void LineView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    PreparedObject o;
    o.kind = PreparedObject::Kind::Line;
    o.name = Name;
    o.band = ctx.bandName;
    // Tests the layout's own Width and Height, not the size of the rect passed in. Width 0 forces
    // a vertical line whatever the rect's width: left 100, top 20 and height 40 give a line from
    // (100, 20) to (100, 60). Height 0 forces a horizontal one in the same way.
    o.rect =
        Diagonal
            ? rect
            : (Width == 0 ? QRectF(rect.left(), rect.top(), 0, rect.height())
                          : QRectF(rect.left(), rect.top(), rect.width(), Height == 0 ? 0 : rect.height()));
    o.frameColor = ColorFromInt(FrameProps.Color);
    o.frameWidth = FrameProps.Width;
    out.append(std::move(o));
}

void PaintLine(QPainter& p, const PreparedObject& o) {
    QPen pen(o.frameColor.isValid() ? o.frameColor : QColor(Qt::black));
    pen.setWidthF(o.frameWidth);
    p.setPen(pen);
    p.drawLine(o.rect.topLeft(), o.rect.bottomRight());
}

namespace {
// Indexed by ShapeKind in both directions, so the order must match the enum. A new name also needs
// the loop bound in ReadAttr raised.
const char* const kShapes[] = {"skRectangle", "skRoundRectangle", "skEllipse",  "skTriangle",
                               "skDiamond",   "skDiagonal1",      "skDiagonal2"};
}

bool ShapeView::ReadAttr(const QString& key, const QString& value) {
    // An unknown name leaves Shape as it was, yet the key still counts as read.
    if (key == QLatin1String("Shape")) {
        for (int i = 0; i < 7; ++i)
            if (value == QLatin1String(kShapes[i])) Shape = ShapeKind(i);
    } else if (key == QLatin1String("Color"))
        Color = ReadColor(key, value, kClNone);
    else if (ReadFrameAttr(FrameProps, key, value)) {
    } else
        return View::ReadAttr(key, value);
    return true;
}

void ShapeView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (Color != kClNone) n.Set(QStringLiteral("Color"), QString::number(Color));
    WriteFrameAttrs(FrameProps, n);
    if (Shape != ShapeKind::Rectangle) n.Set(QStringLiteral("Shape"), QLatin1String(kShapes[int(Shape)]));
}

void ShapeView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    PreparedObject o;
    o.kind = PreparedObject::Kind::Shape;
    o.name = Name;
    o.band = ctx.bandName;
    o.rect = rect;
    o.shape = int(Shape);
    o.fill = ColorFromInt(Color);
    o.frameColor = ColorFromInt(FrameProps.Color);
    o.frameWidth = FrameProps.Width;
    out.append(std::move(o));
}

// Pen and brush are changed here, so the painter's state is saved and restored; otherwise the
// brush would carry over to objects painted later.
void PaintShape(QPainter& p, const PreparedObject& o) {
    p.save();
    QPen pen(o.frameColor.isValid() ? o.frameColor : QColor(Qt::black));
    pen.setWidthF(o.frameWidth);
    p.setPen(pen);
    p.setBrush(o.fill.isValid() ? QBrush(o.fill) : QBrush(Qt::NoBrush));
    const QRectF& r = o.rect;
    switch (ShapeKind(o.shape)) {
    case ShapeKind::RoundRectangle:
        // Each radius follows its own side: a box of 80 by 40 gets corners of 10 by 5.
        p.drawRoundedRect(r, r.width() / 8, r.height() / 8);
        break;
    case ShapeKind::Ellipse:
        p.drawEllipse(r);
        break;
    case ShapeKind::Triangle: {
        const QPointF pts[] = {{r.center().x(), r.top()}, r.bottomRight(), r.bottomLeft()};
        p.drawPolygon(pts, 3);
        break;
    }
    case ShapeKind::Diamond: {
        const QPointF pts[] = {{r.center().x(), r.top()},
                               {r.right(), r.center().y()},
                               {r.center().x(), r.bottom()},
                               {r.left(), r.center().y()}};
        p.drawPolygon(pts, 4);
        break;
    }
    case ShapeKind::Diagonal1:
        p.drawLine(r.bottomLeft(), r.topRight());
        break;
    case ShapeKind::Diagonal2:
        p.drawLine(r.topLeft(), r.bottomRight());
        break;
    // Takes Rectangle and also any number outside the enum.
    default:
        p.drawRect(r);
    }
    p.restore();
}

} // namespace report
