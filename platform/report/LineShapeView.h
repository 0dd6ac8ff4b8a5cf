/*
 * Declares the layout models of lines and shapes; each reads and writes its attributes through the
 * View overrides and adds one PreparedObject per Render.
 */
#pragma once
// Lines and shapes: no content, only frame and fill.
#include "platform/report/Component.h"

namespace report {

class LineView : public View {
public:
    LineView() : View(QStringLiteral("TfrxLineView")) {}
    bool Diagonal = false;
    Frame FrameProps;
    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
};

// The numeric values matter: they index the stored names in LineShapeView.cpp and travel as an int
// in PreparedObject::shape, so reordering must be done in both places.
enum class ShapeKind { Rectangle, RoundRectangle, Ellipse, Triangle, Diamond, Diagonal1, Diagonal2 };

class ShapeView : public View {
public:
    ShapeView() : View(QStringLiteral("TfrxShapeView")) {}
    ShapeKind Shape = ShapeKind::Rectangle;
    qint64 Color = kClNone;
    Frame FrameProps;
    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
};

} // namespace report
