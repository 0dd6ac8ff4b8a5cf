#include "platform/report/BarCodeView.h"

#include "platform/report/ErrorBox.h"
#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"
#include "platform/report/ReportError.h"

#include <QPainter>
#include <QRegularExpression>
#include <zint.h>

namespace report {

namespace {

struct Symbology {
    const char* name;
    int zint;
    bool twoD;
};

const Symbology kTypes[] = {
    {"bcCode39", BARCODE_CODE39, false},
    {"bcCode39Extended", BARCODE_EXCODE39, false},
    {"bcCode128", BARCODE_CODE128, false},
    {"bcCode128A", BARCODE_CODE128, false},
    {"bcCode128B", BARCODE_CODE128B, false},
    {"bcCode128C", BARCODE_CODE128, false},
    {"bcCodeEAN13", BARCODE_EANX, false},
    {"bcCodeEAN8", BARCODE_EANX, false},
    {"bcCodeUPC_A", BARCODE_UPCA, false},
    {"bcCodeUPC_E0", BARCODE_UPCE, false},
    {"bcCode2_5_interleaved", BARCODE_C25INTER, false},
    {"bcCodeCodabar", BARCODE_CODABAR, false},
    {"bcCode93", BARCODE_CODE93, false},
    {"bcCodeMSI", BARCODE_MSI_PLESSEY, false},
    {"bcCodeQR", BARCODE_QRCODE, true},
    {"bcCodeDataMatrix", BARCODE_DATAMATRIX, true},
    {"bcCodePdf417", BARCODE_PDF417, true},
};

// zint's reason for refusing a value, in Spanish where it is one a user meets every day.
QString Reason(const char* errtxt) {
    const QString t = QString::fromLatin1(errtxt);
    static const QRegularExpression check(QStringLiteral("check digit '(.)', expecting '(.)'"));
    if (const auto m = check.match(t); m.hasMatch())
        return QStringLiteral("dígito de control '%1' incorrecto, se esperaba '%2'")
            .arg(m.captured(1), m.captured(2));
    return t;
}

const Symbology* Find(const QString& type) {
    for (const Symbology& s : kTypes)
        if (type.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

// The symbol in zint's units, fitted into the object's box when painted: linear codes fill it,
// two-dimensional ones keep square modules.
class BarCodeContent : public PreparedContent {
public:
    struct Str {
        QPointF at; // baseline centre
        double size;
        QString text;
    };
    QList<QRectF> bars;
    QList<QPair<QPointF, double>> dots; // centre, diameter (MaxiCode and the like)
    QList<Str> strings;
    QSizeF size;
    int rotation = 0;
    bool square = false;
    FontSpec font;
    QString value;

    QString Text() const override { return value; }

    void Paint(QPainter& p, const QRectF& rect, const PaintEnv& env) const override {
        if (size.isEmpty()) return;
        p.translate(rect.center());
        p.rotate(rotation);
        const bool quarter = rotation == 90 || rotation == 270;
        const QSizeF box = quarter ? rect.size().transposed() : rect.size();
        double sx = box.width() / size.width(), sy = box.height() / size.height();
        if (square) sx = sy = std::min(sx, sy);
        p.translate(-size.width() * sx / 2, -size.height() * sy / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (const QRectF& r : bars)
            p.drawRect(QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy));
        for (const auto& d : dots)
            p.drawEllipse(QPointF(d.first.x() * sx, d.first.y() * sy), d.second * sx / 2, d.second * sy / 2);
        if (strings.isEmpty()) return;
        p.setPen(Qt::black);
        for (const Str& s : strings) {
            FontSpec f = font;
            // zint sizes the text to its symbol; it follows the box's height as the bars do.
            f.pointSize = std::max(1.0, s.size * sy * 72.0 / 96.0);
            const QFont qf = MakeFont(f, env.fontScale);
            p.setFont(qf);
            const QPointF at(s.at.x() * sx, s.at.y() * sy);
            const double w = QFontMetricsF(qf, p.device()).horizontalAdvance(s.text);
            p.drawText(QPointF(at.x() - w / 2, at.y()), s.text);
        }
    }
};

} // namespace

std::shared_ptr<const PreparedContent> EncodeBarCode(const QString& object, const QString& type,
                                                     const QString& value, bool showText, int rotation,
                                                     const FontSpec& font) {
    const Symbology* s = Find(type);
    if (!s)
        throw EReportError(
            QStringLiteral("'%1': tipo de código de barras no admitido: %2").arg(object, type));
    if (value.size() > 4000)
        throw EReportError(
            QStringLiteral("'%1': el valor del código de barras es demasiado largo").arg(object));
    struct Deleter {
        void operator()(zint_symbol* z) const { ZBarcode_Delete(z); }
    };
    std::unique_ptr<zint_symbol, Deleter> z(ZBarcode_Create());
    if (!z) throw EReportError(QStringLiteral("No hay memoria para el código de barras"));
    z->symbology = s->zint;
    z->input_mode = UNICODE_MODE;
    z->show_hrt = showText ? 1 : 0;
    const QByteArray utf8 = value.toUtf8();
    const int rc =
        ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(utf8.constData()), int(utf8.size()));
    if (rc >= ZINT_ERROR)
        throw EReportError(QStringLiteral("'%1': el código %2 no admite el valor '%3' (%4)")
                               .arg(object, QLatin1String(s->name), value.left(60), Reason(z->errtxt)));
    if (ZBarcode_Buffer_Vector(z.get(), 0) >= ZINT_ERROR || !z->vector)
        throw EReportError(QStringLiteral("'%1': no se pudo dibujar el código de barras (%2)")
                               .arg(object, QString::fromLatin1(z->errtxt)));
    auto c = std::make_shared<BarCodeContent>();
    c->size = QSizeF(z->vector->width, z->vector->height);
    for (const zint_vector_rect* r = z->vector->rectangles; r; r = r->next)
        if (r->colour == -1 || r->colour == 7) c->bars.append(QRectF(r->x, r->y, r->width, r->height));
    for (const zint_vector_hexagon* h = z->vector->hexagons; h; h = h->next)
        c->dots.append({QPointF(h->x, h->y), h->diameter});
    for (const zint_vector_circle* ci = z->vector->circles; ci; ci = ci->next)
        if (!ci->colour) c->dots.append({QPointF(ci->x, ci->y), ci->diameter});
    for (const zint_vector_string* str = z->vector->strings; str; str = str->next)
        c->strings.append({QPointF(str->x, str->y), str->fsize,
                           QString::fromUtf8(reinterpret_cast<const char*>(str->text), str->length)});
    c->rotation = ((rotation % 360) + 360) % 360 / 90 * 90;
    c->square = s->twoD;
    c->font = font;
    c->value = value;
    return c;
}

QString BarCodeView::EffectiveType() const {
    if (!BarType.isEmpty()) return BarType;
    return TwoD() ? QStringLiteral("bcCodeQR") : QStringLiteral("bcCode39");
}

QString BarCodeView::Value(RenderContext& ctx) const {
    if (!DataField.isEmpty()) return VarToStr(ctx.FieldValue(DataSetName, DataField));
    if (!Expression.trimmed().isEmpty()) return VarToStr(ctx.Eval(Expression));
    return ctx.Expand(Text);
}

void BarCodeView::Expressions(QStringList& templates, QStringList& bare) const {
    if (!DataField.isEmpty()) return;
    if (!Expression.trimmed().isEmpty())
        bare.append(Expression);
    else
        templates.append(Text);
}

void BarCodeView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    PreparedObject o = CustomObject(ctx, rect, &FrameProps, Color);
    const QString value = Value(ctx);
    // An empty value prints nothing, as an empty field prints an empty text.
    if (!value.isEmpty()) {
        // A type we do not know is the layout's fault and stops it; a value the code cannot take
        // is one row's, and costs this object only.
        if (!Find(EffectiveType()))
            throw EReportError(
                QStringLiteral("'%1': tipo de código de barras no admitido: %2").arg(Name, EffectiveType()));
        try {
            o.content = EncodeBarCode(Name, EffectiveType(), value, ShowText, Rotation, Font.Face());
        } catch (const EReportError& e) {
            QString why = e.Message();
            if (why.startsWith(QLatin1Char('\'') + Name + QLatin1String("': ")))
                why = why.mid(Name.size() + 4);
            ctx.Warn(why);
            out.append(ErrorObject(ctx, Name, rect, QStringLiteral("Código de barras inválido")));
            return;
        }
    }
    out.append(std::move(o));
}

bool BarCodeView::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("BarType"))
        BarType = value;
    else if (key == QLatin1String("Text"))
        Text = value;
    else if (key == QLatin1String("Expression"))
        Expression = value;
    else if (key == QLatin1String("DataField"))
        DataField = value;
    else if (key == QLatin1String("DataSetName"))
        DataSetName = value;
    else if (key == QLatin1String("Rotation"))
        Rotation = int(ReadInt(key, value, 0, -3600, 3600));
    else if (key == QLatin1String("ShowText"))
        ShowText = ParseBool(value, true);
    else if (key == QLatin1String("Zoom"))
        Zoom = ReadFloat(key, value, 1, 0, 1000);
    else if (key == QLatin1String("Color"))
        Color = ReadColor(key, value, kClNone);
    else if (ReadFontAttr(Font, key, value) || ReadFrameAttr(FrameProps, key, value)) {
    } else
        return View::ReadAttr(key, value);
    return true;
}

void BarCodeView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (!BarType.isEmpty()) n.Set(QStringLiteral("BarType"), BarType);
    if (Color != kClNone) n.Set(QStringLiteral("Color"), QString::number(Color));
    if (!DataField.isEmpty()) n.Set(QStringLiteral("DataField"), DataField);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    if (!Expression.isEmpty()) n.Set(QStringLiteral("Expression"), Expression);
    WriteFontAttrs(Font, n);
    WriteFrameAttrs(FrameProps, n);
    if (Rotation) n.Set(QStringLiteral("Rotation"), QString::number(Rotation));
    if (!ShowText) n.Set(QStringLiteral("ShowText"), FormatBool(false));
    n.Set(QStringLiteral("Text"), Text);
    if (Zoom != 1) n.Set(QStringLiteral("Zoom"), FormatNumber(Zoom));
}

} // namespace report
