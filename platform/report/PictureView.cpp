/*
 * Loads, stores, prepares and paints pictures. Render takes the bytes from a data field or from
 * the embedded picture, decodes them and puts the image in the prepared object. PaintPicture then
 * only places and clips that image, so painting needs no data access.
 */
#include "platform/report/PictureView.h"

#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include <QPainter>

namespace report {

bool PictureView::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("DataField"))
        DataField = value;
    else if (key == QLatin1String("DataSetName"))
        DataSetName = value;
    else if (key == QLatin1String("Center"))
        Center = ParseBool(value);
    else if (key == QLatin1String("Stretched"))
        Stretched = ParseBool(value, true);
    else if (key == QLatin1String("KeepAspectRatio"))
        KeepAspectRatio = ParseBool(value, true);
    else if (key == QLatin1String("Transparent"))
        Transparent = ParseBool(value);
    else if (key == QLatin1String("HightQuality"))
        HightQuality = ParseBool(value);
    else if (key == QLatin1String("Picture.PropData")) {
        // Kept as read; the picture inside is used when Qt can read it.
        m_pictureProp = value;
        // fromHex skips characters that are not hex digits, so Picture need not reproduce the
        // stored string; m_pictureProp keeps it exactly.
        Picture = QByteArray::fromHex(value.toLatin1());
    } else
        return View::ReadAttr(key, value);
    return true;
}

void PictureView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (Center) n.Set(QStringLiteral("Center"), FormatBool(true));
    if (!DataField.isEmpty()) n.Set(QStringLiteral("DataField"), DataField);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    if (HightQuality) n.Set(QStringLiteral("HightQuality"), FormatBool(true));
    if (!KeepAspectRatio) n.Set(QStringLiteral("KeepAspectRatio"), FormatBool(false));
    if (!Stretched) n.Set(QStringLiteral("Stretched"), FormatBool(false));
    if (Transparent) n.Set(QStringLiteral("Transparent"), FormatBool(true));
    // The string as read is preferred, so an untouched layout writes back the same data. Picture
    // is encoded only when no such string is held.
    if (!m_pictureProp.isEmpty())
        n.Set(QStringLiteral("Picture.PropData"), m_pictureProp);
    else if (!Picture.isEmpty())
        n.Set(QStringLiteral("Picture.PropData"), QString::fromLatin1(Picture.toHex().toUpper()));
}

void PictureView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    QByteArray bytes = Picture;
    // A set DataField replaces the embedded picture altogether. A null field does not fall back to
    // it: the bytes are empty, the image stays null and PaintPicture draws nothing.
    if (!DataField.isEmpty()) {
        const QVariant v = ctx.FieldValue(DataSetName, DataField);
        bytes = VarIsNull(v) ? QByteArray() : v.toByteArray();
    }
    PreparedObject o;
    o.kind = PreparedObject::Kind::Picture;
    o.name = Name;
    o.band = ctx.bandName;
    o.rect = rect;
    // A blob that is no picture prints an empty frame rather than stopping the report.
    if (!bytes.isEmpty() && !o.image.loadFromData(bytes)) {
        // Embedded pictures of the stored form may carry a class-name prefix before the data.
        const int at = int(bytes.indexOf("\x89PNG"));
        // Position 0 would only repeat the load that has just failed, and -1 means no PNG
        // signature was found. With a prefix of 10 bytes, decoding restarts at byte 10.
        if (at > 0) o.image.loadFromData(bytes.mid(at));
    }
    o.center = Center;
    o.stretched = Stretched;
    o.keepAspect = KeepAspectRatio;
    // Flattens the alpha channel onto white, so whatever lies beneath does not show through. The
    // fill is needed because a new QImage starts with undefined pixels.
    if (!Transparent && !o.image.isNull() && o.image.hasAlphaChannel()) {
        QImage opaque(o.image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter p(&opaque);
        p.drawImage(0, 0, o.image);
        p.end();
        o.image = opaque;
    }
    out.append(std::move(o));
}

// Scaled to the frame (keeping its proportions when asked) and centred when asked.
QRectF PictureTarget(const PreparedObject& o) {
    const QSizeF img = o.image.size();
    QSizeF size = img;
    if (o.stretched) {
        // An image of 200 by 100 in a frame of 100 by 100 becomes 100 by 50 with its proportions
        // kept, and centring moves it down by 25. Without stretching it keeps its pixel size, and
        // centring one larger than the frame gives a negative offset.
        size = o.keepAspect ? img.scaled(o.rect.size(), Qt::KeepAspectRatio) : o.rect.size();
    }
    QPointF at = o.rect.topLeft();
    if (o.center) at += QPointF((o.rect.width() - size.width()) / 2, (o.rect.height() - size.height()) / 2);
    return {at, size};
}

void PaintPicture(QPainter& p, const PreparedObject& o) {
    if (o.image.isNull()) return;
    p.save();
    // An unstretched image can be larger than its frame; the clip keeps it from covering its
    // neighbours, and restore lifts the clip again.
    p.setClipRect(o.rect);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(PictureTarget(o), o.image);
    p.restore();
}

} // namespace report
