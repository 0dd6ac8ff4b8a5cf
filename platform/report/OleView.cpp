/*
 * Prepares an OLE object as a custom object whose content is a box with a caption. PaintObject
 * later calls that content's Paint, while PrepareWarning supplies the message that names the
 * object.
 */
#include "platform/report/OleView.h"

#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include <QPainter>

namespace report {

namespace {

// Holds nothing but its caption and does not change after construction, so prepared objects can
// share it through a const pointer.
class Placeholder : public PreparedContent {
public:
    explicit Placeholder(QString caption) : m_caption(std::move(caption)) {}
    void Paint(QPainter& p, const QRectF& rect, const PaintEnv& env) const override {
        QPen pen(QColor(0x80, 0x80, 0x80));
        pen.setWidthF(1);
        pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.setBrush(QColor(0xF4, 0xF4, 0xF4));
        p.drawRect(rect);
        p.drawLine(rect.topLeft(), rect.bottomRight());
        p.drawLine(rect.topRight(), rect.bottomLeft());
        FontSpec f;
        f.pointSize = 8;
        p.setFont(MakeFont(f, env.fontScale));
        p.setPen(QColor(0x40, 0x40, 0x40));
        // Clears a strip 16 pixels high across the middle, where the diagonals cross, so the
        // caption can be read. In a box from 0 to 100 it covers 42 to 58. It has to follow the
        // lines and precede the text.
        p.fillRect(QRectF(rect.left() + 2, rect.center().y() - 8, rect.width() - 4, 16),
                   QColor(0xF4, 0xF4, 0xF4));
        p.drawText(rect.adjusted(2, 2, -2, -2), Qt::AlignCenter | Qt::TextWordWrap, m_caption);
    }
    // Empty, so the caption is not offered as the object's text.
    QString Text() const override { return QString(); }

private:
    QString m_caption;
};

} // namespace

std::shared_ptr<const PreparedContent> PlaceholderContent(const QString& caption) {
    return std::make_shared<Placeholder>(caption);
}

void OleView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    PreparedObject o = CustomObject(ctx, rect);
    o.content = PlaceholderContent(QStringLiteral("Objeto OLE %1").arg(Name));
    out.append(std::move(o));
}

QString OleView::PrepareWarning() const {
    return QStringLiteral("El objeto OLE '%1' no se puede dibujar: se imprime un marco con su nombre")
        .arg(Name);
}

} // namespace report
