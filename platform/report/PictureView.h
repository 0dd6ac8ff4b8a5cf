#pragma once
// A picture, from a blob field or embedded in the layout, centred and scaled in its frame.
#include "platform/report/Component.h"

#include <QByteArray>

namespace report {

class PictureView : public View {
public:
    PictureView() : View(QStringLiteral("TfrxPictureView")) {}
    QString DataField, DataSetName;
    bool Center = false, Stretched = true, KeepAspectRatio = true, Transparent = false, HightQuality = false;
    QByteArray Picture; // embedded picture bytes (hex Picture.PropData in the stored form, kept as read)

    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;

private:
    QString m_pictureProp; // the hex text as read
};

} // namespace report
