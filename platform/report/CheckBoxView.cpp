#include "platform/report/CheckBoxView.h"

#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include <QPainter>
#include <QPainterPath>

namespace report {

namespace {
const char* const kStyles[] = {"csCross", "csCheck", "csLineCross", "csPlus", "csMinus", "csDotCross"};
}

bool CheckBoxView::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("Checked"))
        Checked = ParseBool(value, true);
    else if (key == QLatin1String("CheckStyle")) {
        for (int i = 0; i < 6; ++i)
            if (value == QLatin1String(kStyles[i])) Style = CheckStyle(i);
    } else if (key == QLatin1String("CheckColor"))
        CheckColor = ReadColor(key, value, kClBlack);
    else if (key == QLatin1String("DataField"))
        DataField = value;
    else if (key == QLatin1String("DataSetName"))
        DataSetName = value;
    else if (key == QLatin1String("Expression"))
        Expression = value;
    else if (ReadFrameAttr(FrameProps, key, value)) {
    } else
        return View::ReadAttr(key, value);
    return true;
}

void CheckBoxView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (CheckColor != kClBlack) n.Set(QStringLiteral("CheckColor"), QString::number(CheckColor));
    if (!Checked) n.Set(QStringLiteral("Checked"), FormatBool(false));
    if (Style != CheckStyle::Check) n.Set(QStringLiteral("CheckStyle"), QLatin1String(kStyles[int(Style)]));
    if (!DataField.isEmpty()) n.Set(QStringLiteral("DataField"), DataField);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    if (!Expression.isEmpty()) n.Set(QStringLiteral("Expression"), Expression);
    WriteFrameAttrs(FrameProps, n);
}

void CheckBoxView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    bool checked = Checked;
    if (!DataField.isEmpty())
        checked = VarToBool(ctx.FieldValue(DataSetName, DataField));
    else if (!Expression.isEmpty())
        checked = VarToBool(ctx.Eval(Expression));
    PreparedObject o;
    o.kind = PreparedObject::Kind::CheckBox;
    o.name = Name;
    o.band = ctx.bandName;
    o.rect = rect;
    o.checked = checked;
    o.checkStyle = int(Style);
    o.checkColor = ColorFromInt(CheckColor);
    o.frameTyp = FrameProps.Typ;
    o.frameColor = ColorFromInt(FrameProps.Color);
    o.frameWidth = FrameProps.Width;
    out.append(std::move(o));
}

// The box is a square as high as the object, centred in it.
QRectF CheckBoxSquare(const QRectF& r) {
    const double side = std::min(r.width(), r.height()) - 2;
    return {r.center().x() - side / 2, r.center().y() - side / 2, side, side};
}

void PaintCheckBox(QPainter& p, const PreparedObject& o) {
    PaintFrameAndFill(p, o);
    const QRectF box = CheckBoxSquare(o.rect);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen frame(Qt::black);
    frame.setWidthF(0.75);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    if (o.checked) {
        QPen mark(o.checkColor.isValid() ? o.checkColor : QColor(Qt::black));
        mark.setWidthF(std::max(1.0, box.width() / 7));
        mark.setCapStyle(Qt::RoundCap);
        p.setPen(mark);
        const QRectF in =
            box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2, -box.height() * 0.2);
        switch (CheckStyle(o.checkStyle)) {
        case CheckStyle::Check: {
            QPainterPath path(QPointF(in.left(), in.center().y()));
            path.lineTo(in.center().x() - in.width() * 0.1, in.bottom());
            path.lineTo(in.right(), in.top());
            p.drawPath(path);
            break;
        }
        case CheckStyle::Plus:
            p.drawLine(QPointF(in.center().x(), in.top()), QPointF(in.center().x(), in.bottom()));
            [[fallthrough]];
        case CheckStyle::Minus:
            p.drawLine(QPointF(in.left(), in.center().y()), QPointF(in.right(), in.center().y()));
            break;
        default:
            p.drawLine(in.topLeft(), in.bottomRight());
            p.drawLine(in.topRight(), in.bottomLeft());
        }
    }
    p.restore();
}

} // namespace report
