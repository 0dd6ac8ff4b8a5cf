/*
 * Turns stored picture bytes into an image and paints it in its frame. Render() takes the bytes of
 * the data field or the embedded ones, ReadStoredPicture() strips old prefixes and tells the
 * format by its leading bytes, and DecodeStoredPicture() has Qt read it. The prepared object then
 * carries the decoded image and the layout flags to PaintPicture(), which needs neither the field
 * nor the raw bytes. Metafiles and values that cannot be decoded become a box in the picture's
 * place.
 */
#include "platform/report/PictureView.h"

#include "platform/report/ErrorBox.h"
#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cctype>

namespace report {

namespace {

// More than a picture on the largest page needs; a header can claim any size.
constexpr qint64 kMaxPixels = 25'000'000;

using Kind = StoredPicture::Kind;

// Four bytes must exist from `at`; the callers test the size first. It runs from the highest byte
// down: 10 02 00 00 in hex gives 0x210, which is 528.
quint32 Le32(const QByteArray& b, qsizetype at) {
    quint32 v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | quint8(b[at + k]);
    return v;
}

// Looks at the leading bytes only, so a match does not mean that the rest is intact; that shows on
// decoding. Sizes are tested before bytes are indexed.
Kind SignatureOf(const QByteArray& b) {
    if (b.startsWith("\x89PNG\r\n\x1a\n")) return Kind::Png;
    if (b.startsWith("\xFF\xD8\xFF")) return Kind::Jpeg;
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a")) return Kind::Gif;
    if (b.startsWith("BM") && b.size() > 26) return Kind::Bmp;
    // Enhanced metafile (record 1 with " EMF" at 40), placeable and plain Windows metafiles.
    if (b.size() > 44 && Le32(b, 0) == 1 && b.mid(40, 4) == " EMF") return Kind::Metafile;
    if (b.startsWith("\xD7\xCD\xC6\x9A")) return Kind::Metafile;
    if (b.size() > 18 && (b[0] == 1 || b[0] == 2) && b[1] == 0 && b[2] == 9 && b[3] == 0)
        return Kind::Metafile;
    return Kind::None;
}

} // namespace

StoredPicture ReadStoredPicture(const QByteArray& bytes) {
    StoredPicture p;
    if (bytes.isEmpty()) return p;
    QByteArray b = bytes;
    // A class name: its length in one byte, then a Pascal identifier beginning with T.
    const int len = quint8(b[0]);
    // Bare files fail this test: the signatures sought start with a byte above 63 or with 1, or
    // have a 0 where the T should be. Example: a 7 followed by TBitmap takes 8 bytes off the
    // front.
    if (len >= 2 && len <= 63 && b.size() >= len + 1 && b[1] == 'T') {
        const QByteArray name = b.mid(1, len);
        if (std::all_of(name.begin(), name.end(),
                        [](char c) { return std::isalnum(quint8(c)) || c == '_'; })) {
            p.className = QString::fromLatin1(name);
            b = b.mid(1 + len);
        }
    }
    // A class name with nothing after it is an empty picture.
    if (b.isEmpty()) return p;
    p.kind = SignatureOf(b);
    if (p.kind == Kind::None && b.size() > 4) {
        // Some classes write their size first.
        const quint32 size = Le32(b, 0);
        // Taken as a size only when it fits in what is left and a known signature follows it.
        // Otherwise the four bytes stay as part of the data. Bytes beyond the stated size are
        // dropped.
        if (size > 0 && size <= quint32(b.size() - 4)) {
            const QByteArray rest = b.mid(4, qsizetype(size));
            if (const Kind k = SignatureOf(rest); k != Kind::None) {
                p.kind = k;
                b = rest;
            }
        }
    }
    // Without a signature the class name decides between a metafile and unknown data, so from here
    // on None is no longer possible.
    if (p.kind == Kind::None)
        p.kind = p.className.compare(QLatin1String("TMetafile"), Qt::CaseInsensitive) == 0 ? Kind::Metafile
                                                                                           : Kind::Unknown;
    p.data = b;
    return p;
}

QImage DecodeStoredPicture(const StoredPicture& picture) {
    const char* format = picture.kind == Kind::Png    ? "png"
                         : picture.kind == Kind::Bmp  ? "bmp"
                         : picture.kind == Kind::Jpeg ? "jpeg"
                         : picture.kind == Kind::Gif  ? "gif"
                                                      : nullptr;
    if (!format) return {};
    QByteArray data = picture.data;
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, format);
    const QSize size = reader.size();
    // The size comes from the header, so a huge claim is refused before read() allocates the
    // pixels. The product is taken in 64 bits; 5000 by 5000 is exactly the limit and passes.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxPixels) return {};
    return reader.read();
}

// ReadFrameAttr() does its work inside the condition, which is why its branch is empty. Keys not
// known here go on to View, whose answer is returned.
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
    else if (ReadFrameAttr(FrameProps, key, value)) {
    } else if (key == QLatin1String("Picture.PropData")) {
        // Kept as read; the picture inside is used when Qt can read it.
        m_pictureProp = value;
        // Both forms are kept: the decoded bytes for drawing and the text for writing back.
        Picture = QByteArray::fromHex(value.toLatin1());
    } else
        return View::ReadAttr(key, value);
    return true;
}

// Writes only what differs from the initial values in the class, so a default changed there must
// be changed here too, or a saved layout would read back differently.
void PictureView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (Center) n.Set(QStringLiteral("Center"), FormatBool(true));
    if (!DataField.isEmpty()) n.Set(QStringLiteral("DataField"), DataField);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    if (HightQuality) n.Set(QStringLiteral("HightQuality"), FormatBool(true));
    if (!KeepAspectRatio) n.Set(QStringLiteral("KeepAspectRatio"), FormatBool(false));
    if (!Stretched) n.Set(QStringLiteral("Stretched"), FormatBool(false));
    if (Transparent) n.Set(QStringLiteral("Transparent"), FormatBool(true));
    WriteFrameAttrs(FrameProps, n);
    // The hex text as read goes out unchanged; Picture is encoded only when there is no such text.
    if (!m_pictureProp.isEmpty())
        n.Set(QStringLiteral("Picture.PropData"), m_pictureProp);
    else if (!Picture.isEmpty())
        n.Set(QStringLiteral("Picture.PropData"), QString::fromLatin1(Picture.toHex().toUpper()));
}

void PictureView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    QByteArray bytes = Picture;
    // A data field replaces the embedded picture altogether: a null value, or drawing in the
    // designer, leaves an empty frame.
    if (!DataField.isEmpty()) {
        const QVariant v = ctx.Designing() ? QVariant() : ctx.FieldValue(DataSetName, DataField);
        bytes = VarIsNull(v) ? QByteArray() : v.toByteArray();
    }
    PreparedObject o;
    o.kind = PreparedObject::Kind::Picture;
    o.name = Name;
    o.band = ctx.bandName;
    o.rect = rect;
    o.frameTyp = FrameProps.Typ;
    o.frameColor = ColorFromInt(FrameProps.Color);
    o.frameWidth = FrameProps.Width;
    if (!bytes.isEmpty()) {
        const StoredPicture sp = ReadStoredPicture(bytes);
        // The box is appended in place of `o`. Only pictures from a field warn here, as
        // PrepareWarning() speaks for the embedded ones.
        if (sp.kind == Kind::Metafile) {
            // Not drawn here; a box of its place keeps the page as designed.
            if (!DataField.isEmpty())
                ctx.Warn(QStringLiteral("los metarchivos no se dibujan: se imprime un marco"));
            out.append(ErrorObject(ctx, Name, rect, QStringLiteral("Metarchivo"), false));
            return;
        }
        o.image = DecodeStoredPicture(sp);
        if (o.image.isNull()) {
            // One bad blob costs this picture, not the report.
            ctx.Warn(QStringLiteral("el valor no es una imagen que se pueda dibujar (PNG, BMP, JPEG o GIF)"));
            out.append(ErrorObject(ctx, Name, rect, QStringLiteral("Imagen ilegible")));
            return;
        }
    }
    o.center = Center;
    o.stretched = Stretched;
    o.keepAspect = KeepAspectRatio;
    // RGB32 has no alpha, so the picture is laid on white first: a black pixel at half opacity
    // turns mid grey.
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
        // Example: an image of 200 by 100 in a frame of 100 by 100 becomes 100 by 50 when
        // proportions are kept, and fills the frame when they are not.
        size = o.keepAspect ? img.scaled(o.rect.size(), Qt::KeepAspectRatio) : o.rect.size();
    }
    QPointF at = o.rect.topLeft();
    // In that example centring adds 25 at the top. An unscaled image larger than its frame gets a
    // negative offset, so its middle shows and PaintPicture() clips the rest.
    if (o.center) at += QPointF((o.rect.width() - size.width()) / 2, (o.rect.height() - size.height()) / 2);
    return {at, size};
}

void PaintPicture(QPainter& p, const PreparedObject& o) {
    if (!o.image.isNull()) {
        // The clip must be lifted before the frame is drawn, because the frame's lines straddle
        // the edges and would lose their outer half.
        p.save();
        p.setClipRect(o.rect);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(PictureTarget(o), o.image);
        p.restore();
    }
    // The frame over the picture, as the designer shows it.
    if (o.frameTyp) {
        p.save();
        PaintFrameAndFill(p, o);
        p.restore();
    }
}

QString PictureView::PrepareWarning() const {
    // A field's bytes are known only while rendering, so just the embedded picture is examined.
    if (!DataField.isEmpty() || ReadStoredPicture(Picture).kind != Kind::Metafile) return QString();
    return QStringLiteral(
               "La imagen '%1' es un metarchivo, que no se dibuja: se imprime un marco de su tamaño")
        .arg(Name);
}

} // namespace report
