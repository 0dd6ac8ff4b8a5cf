#pragma once
// An OLE object: the document of another program embedded in the layout. Nothing here can draw
// it, so it prints as a framed box with its name, the report says so once when it prepares, and
// the stored form keeps everything it holds.
#include "platform/report/Component.h"

namespace report {

class OleView : public View {
public:
    OleView() : View(QStringLiteral("TfrxOLEView")) {}
    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;
    QString PrepareWarning() const override;
};

// A framed box with a caption, for what cannot be drawn.
std::shared_ptr<const PreparedContent> PlaceholderContent(const QString& caption);

} // namespace report
