/*
 * Builds a page object whose content is a coloured frame around a message: ErrorObject fills in
 * the content, and Paint draws the box first and the text only where there is room for it.
 */
#include "platform/report/ErrorBox.h"

#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include <QPainter>

namespace report {

namespace {

class ErrorContent : public PreparedContent {
public:
    QString message;
    bool error = true;
    QString Text() const override { return message; }
    void Paint(QPainter& p, const QRectF& rect, const PaintEnv& env) const override {
        QPen pen(error ? QColor(0xC0, 0x00, 0x00) : QColor(0x80, 0x80, 0x80));
        pen.setWidthF(1);
        if (!error) pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.setBrush(error ? QColor(0xFF, 0xF0, 0xF0) : QColor(0xF4, 0xF4, 0xF4));
        // Half a unit inward on each side, because the pen is 1 wide and centred on the outline.
        const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRect(box);
        if (box.width() < 8 || box.height() < 6) return;
        FontSpec f;
        // With 96 units and 72 points to the inch, a box 20 high is 15 points, and 15 / 2.5 gives
        // a 6 point font.
        f.pointSize = std::clamp(box.height() * 72.0 / 96.0 / 2.5, 4.0, 8.0);
        f.color = pen.color();
        p.setFont(MakeFont(f, env.fontScale));
        p.setClipRect(box);
        p.drawText(box.adjusted(2, 1, -2, -1), Qt::AlignCenter | Qt::TextWordWrap, message);
    }
};

} // namespace

PreparedObject ErrorObject(const RenderContext& ctx, const QString& name, const QRectF& rect,
                           const QString& message, bool error) {
    PreparedObject o;
    o.kind = PreparedObject::Kind::Custom;
    o.name = name;
    o.band = ctx.bandName;
    o.rect = rect;
    auto c = std::make_shared<ErrorContent>();
    c->message = message;
    c->error = error;
    o.content = std::move(c);
    return o;
}

} // namespace report
