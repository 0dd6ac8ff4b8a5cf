#pragma once
// A picture, from a blob field or embedded in the layout, centred and scaled in its frame.
#include "platform/report/Component.h"

#include <QByteArray>

namespace report {

// A picture as layouts and blob fields hold it: the bare file, or (older designers) after a
// length-prefixed class name and possibly a 4-byte length. `data` is the picture's own bytes.
struct StoredPicture {
    enum class Kind { None, Png, Bmp, Jpeg, Gif, Metafile, Unknown };
    Kind kind = Kind::None;
    QString className; // the prefix's, when there is one
    QByteArray data;
};
StoredPicture ReadStoredPicture(const QByteArray& bytes);
// The image of a PNG, BMP, JPEG or GIF; null for another kind, a damaged one or one whose header
// claims more pixels than a page can show.
QImage DecodeStoredPicture(const StoredPicture& picture);

class PictureView : public View {
public:
    PictureView() : View(QStringLiteral("TfrxPictureView")) {}
    QString DataField, DataSetName;
    bool Center = false, Stretched = true, KeepAspectRatio = true, Transparent = false, HightQuality = false;
    QByteArray Picture; // embedded picture bytes (hex Picture.PropData in the stored form, kept as read)
    Frame FrameProps;

    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;
    // An embedded metafile prints as a framed box: said once.
    QString PrepareWarning() const override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;

private:
    QString m_pictureProp; // the hex text as read
};

} // namespace report
