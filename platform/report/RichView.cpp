#include "platform/report/RichView.h"

#include "platform/report/Ansi.h"
#include "platform/report/ComponentStream.h"
#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"
#include "platform/report/ReportError.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextObjectInterface>
#include <QTextTable>
#include <QUrl>
#include <optional>
#include <utility>

namespace report {

namespace {

bool IsHexDigits(const QString& v) {
    if (v.isEmpty() || v.size() % 2) return false;
    for (const QChar c : v)
        if (!isxdigit(c.toLatin1())) return false;
    return true;
}

// The RichEdit property of a PropData stream; nullopt when the bytes are no stream or lack it.
std::optional<QByteArray> RichEditOf(const QByteArray& stream) {
    try {
        for (const auto& p : ReadStreamProps(stream))
            if (p.first == QLatin1String("RichEdit") && p.second.type == StreamValue::Type::Binary)
                return p.second.bin;
    } catch (const EReportError&) {
    }
    return std::nullopt;
}

} // namespace

namespace {

// Draws the document's pictures: images from its resources, and the pictures that cannot be
// drawn here as framed boxes (in the page's pixels, so the frame is the same at any scale).
class PictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& f) override {
        const QTextImageFormat i = f.toImageFormat();
        return {std::max(i.width(), 1.0), std::max(i.height(), 1.0)};
    }
    void drawObject(QPainter* p, const QRectF& r, QTextDocument* doc, int, const QTextFormat& f) override {
        const QString name = f.toImageFormat().name();
        if (!name.startsWith(QLatin1String(kRtfPlaceholderScheme))) {
            const QImage img = doc->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
            if (!img.isNull()) p->drawImage(r, img);
            return;
        }
        p->save();
        QPen pen(QColor(0x80, 0x80, 0x80));
        pen.setWidthF(1);
        pen.setStyle(Qt::DashLine);
        p->setPen(pen);
        p->setBrush(QColor(0xF4, 0xF4, 0xF4));
        const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
        p->drawRect(box);
        p->drawLine(box.topLeft(), box.bottomRight());
        p->drawLine(box.topRight(), box.bottomLeft());
        p->restore();
    }
};

// A hanging first line (a bullet, a number) tabs to its paragraph's indent, as its writer set
// it; the html the content travels in keeps the indents but not tab stops.
void HangingTabs(QTextDocument& doc) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        if (bf.textIndent() >= 0 || bf.leftMargin() <= 0) continue;
        bf.setTabPositions({QTextOption::Tab(-bf.textIndent(), QTextOption::LeftTab)});
        QTextCursor(b).setBlockFormat(bf);
    }
}

class RichContent : public PreparedContent {
public:
    QString html;
    QString plain;
    QList<QPair<QUrl, QImage>> images; // the pictures the html names
    QString Text() const override { return plain; }
    QString Html() const override {
        // The body of the document Qt wrote from our own reading of the RTF; its pictures travel
        // inside it, so the fragment names no file.
        QString body = HtmlBodyFragment(html);
        if (body.isEmpty()) return body;
        for (const auto& [url, img] : images) {
            QByteArray png;
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            img.save(&buf, "PNG");
            body.replace(
                QStringLiteral("src=\"%1\"").arg(url.toString().toHtmlEscaped()),
                QStringLiteral("src=\"data:image/png;base64,%1\"").arg(QString::fromLatin1(png.toBase64())));
        }
        return body;
    }
    void Paint(QPainter& p, const QRectF& rect, const PaintEnv&) const override {
        QTextDocument doc;
        doc.setHtml(html);
        HangingTabs(doc);
        for (const auto& [url, img] : images)
            doc.addResource(QTextDocument::ImageResource, url, img);
        doc.setDocumentMargin(2);
        doc.setTextWidth(rect.width());
        // The document is laid out in page pixels (96 dpi) and the painter's scale takes it to the
        // device, so its point sizes stay as the text states them: text without a size is 10 pt.
        doc.setDefaultFont(MakeFont(FontSpec{}, 1));
        PictureHandler pictures;
        doc.documentLayout()->registerHandler(QTextFormat::ImageObject, &pictures);
        p.translate(rect.topLeft());
        p.setClipRect(QRectF(QPointF(0, 0), rect.size()));
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette.setColor(QPalette::Text, Qt::black);
        doc.documentLayout()->draw(&p, ctx);
    }
};

} // namespace

void RichView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    QByteArray rtf = Rtf;
    if (!DataField.isEmpty()) {
        const QVariant v = ctx.FieldValue(DataSetName, DataField);
        rtf = VarIsNull(v) ? QByteArray() : v.toByteArray();
    }
    QTextDocument doc;
    ReadRtf(rtf, doc, [&](const QString& t) { return t.contains(QLatin1Char('[')) ? ctx.Expand(t) : t; });
    auto c = std::make_shared<RichContent>();
    doc.setDefaultFont(MakeFont(FontSpec{}, 1)); // text without a face or size of its own: Arial 10
    c->html = doc.toHtml();
    c->plain = doc.toPlainText().remove(QChar::ObjectReplacementCharacter); // pictures are no text
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat()) continue;
            const QUrl url(f.toImageFormat().name());
            c->images.append({url, doc.resource(QTextDocument::ImageResource, url).value<QImage>()});
        }
    PreparedObject o = CustomObject(ctx, rect, &FrameProps, Color);
    o.content = c;
    out.append(std::move(o));
}

QString RichView::PrepareWarning() const {
    if (!DataField.isEmpty() || !Rtf.contains("\\pict")) return QString();
    QTextDocument doc;
    if (ReadRtf(Rtf, doc).placeholders == 0) return QString();
    return QStringLiteral("El texto enriquecido '%1' tiene imágenes que no se pueden dibujar (metarchivos): "
                          "se imprime un marco de su tamaño")
        .arg(Name);
}

bool RichView::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("DataField"))
        DataField = value;
    else if (key == QLatin1String("DataSetName"))
        DataSetName = value;
    else if (key == QLatin1String("Color"))
        Color = ReadColor(key, value, kClNone);
    else if (ReadFrameAttr(FrameProps, key, value)) {
    } else {
        // The stored text is read and its attribute kept as it came.
        if (key == QLatin1String("PropData") || key == QLatin1String("RichEdit") ||
            key == QLatin1String("RichText") || key == QLatin1String("Rtf")) {
            const QByteArray raw =
                IsHexDigits(value) ? QByteArray::fromHex(value.toLatin1()) : value.toLatin1();
            std::optional<QByteArray> rtf;
            if (key == QLatin1String("PropData")) rtf = RichEditOf(raw);
            if (!rtf) {
                // Not a stream we follow: the text from its opening on.
                const qsizetype at = raw.indexOf("{\\rtf");
                if (at >= 0) rtf = raw.mid(at);
            }
            if (rtf) Rtf = m_storedRtf = *rtf;
        }
        return View::ReadAttr(key, value);
    }
    return true;
}

XmlNode RichView::Write() const {
    XmlNode n = View::Write();
    if (Rtf == m_storedRtf) return n;
    for (const char* legacy : {"RichEdit", "RichText", "Rtf"})
        n.Remove(QLatin1String(legacy));
    StreamProps add;
    if (!Rtf.isEmpty()) {
        StreamValue v;
        v.type = StreamValue::Type::Binary;
        v.bin = Rtf;
        add.append({QStringLiteral("RichEdit"), v});
    }
    QByteArray out;
    const QByteArray old = QByteArray::fromHex(n.Attr(QStringLiteral("PropData")).toLatin1());
    try {
        out = ReplaceStreamProps(
            old, [](const QString& name) { return name == QLatin1String("RichEdit"); }, add);
    } catch (const EReportError&) {
        out = WriteStreamProps(add); // it was only read for the text it held
    }
    if (out.isEmpty())
        n.Remove(QStringLiteral("PropData"));
    else
        n.Set(QStringLiteral("PropData"), QString::fromLatin1(out.toHex().toUpper()));
    return n;
}

void RichView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (Color != kClNone) n.Set(QStringLiteral("Color"), QString::number(Color));
    if (!DataField.isEmpty()) n.Set(QStringLiteral("DataField"), DataField);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    WriteFrameAttrs(FrameProps, n);
}

} // namespace report

#include "RichView.moc"
