#include "platform/report/Component.h"

#include "platform/report/ElementTypes.h"
#include "platform/report/RenderContext.h"

#include "platform/report/ReportError.h"

#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace report {

namespace {

// Most stored numbers are plain decimals ("12.5", "-3", "0,75"): read those without the
// copies and the locale machinery, which cost a large share of opening a big layout.
std::optional<double> PlainDecimal(const QString& text) {
    char buf[32];
    const qsizetype n = text.size();
    if (n == 0 || n >= qsizetype(sizeof buf)) return std::nullopt;
    bool digit = false, point = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            digit = true;
            buf[i] = char(c);
        } else if ((c == u'.' || c == u',') && !point && digit) {
            point = true;
            buf[i] = '.';
        } else if (c == u'-' && i == 0) {
            buf[i] = '-';
        } else {
            return std::nullopt;
        }
    }
    if (buf[n - 1] == '.') return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(buf, buf + n, v);
    if (ec != std::errc() || end != buf + n) return std::nullopt;
    return v;
}

std::optional<double> ToNumber(const QString& text) {
    if (const auto v = PlainDecimal(text)) return v;
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok) return std::nullopt;
    return v;
}

[[noreturn]] void BadValue(const QString& key, const QString& text, const QString& what) {
    throw EReportError(
        QStringLiteral("El diseño del reporte no es válido: %1=\"%2\" %3").arg(key, text.left(40), what));
}

} // namespace

double ParseNumber(const QString& text, double def) {
    const auto v = ToNumber(text);
    return v && std::isfinite(*v) ? *v : def;
}

double ReadFloat(const QString& key, const QString& text, double def, double min, double max) {
    const auto v = ToNumber(text);
    if (!v) return def;
    if (!std::isfinite(*v) || *v < min || *v > max)
        BadValue(key, text, QStringLiteral("no es un número entre %1 y %2").arg(min).arg(max));
    return *v;
}

qint64 ReadInt(const QString& key, const QString& text, qint64 def, qint64 min, qint64 max) {
    const auto v = ToNumber(text);
    if (!v) return def;
    if (!std::isfinite(*v) || *v != std::floor(*v) || *v < double(min) || *v > double(max))
        BadValue(key, text, QStringLiteral("no es un número entero entre %1 y %2").arg(min).arg(max));
    return qint64(*v);
}

qint64 ReadColor(const QString& key, const QString& text, qint64 def) {
    const qint64 v = ReadInt(key, text, def, INT32_MIN, UINT32_MAX);
    return v > INT32_MAX ? v - (qint64(1) << 32) : v;
}

QString FormatNumber(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return QString::number(qlonglong(v));
    QString s = QString::number(v, 'f', 10);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

bool ParseBool(const QString& text, bool def) {
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    return def;
}

QColor ColorFromInt(qint64 v) {
    if (v == kClNone) return QColor();
    if (v < 0) {
        // System colours: the ones layouts use, the rest as window text.
        switch (v & 0xFF) {
        case 5:
            return Qt::white; // window
        case 15:
            return QColor(0xF0, 0xF0, 0xF0); // button face
        case 16:
            return QColor(0xA0, 0xA0, 0xA0); // button shadow
        default:
            return Qt::black;
        }
    }
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

FontSpec FontProps::Face() const {
    FontSpec f;
    f.name = Name;
    f.pointSize = Points();
    f.style = Style;
    f.color = ColorFromInt(Color);
    if (!f.color.isValid()) f.color = Qt::black;
    return f;
}

bool ReadFontAttr(FontProps& f, const QString& key, const QString& value) {
    if (key == QLatin1String("Font.Name"))
        f.Name = value;
    else if (key == QLatin1String("Font.Height"))
        f.Height = int(ReadInt(key, value, -13, -2000, 2000));
    else if (key == QLatin1String("Font.Style"))
        f.Style = int(ReadInt(key, value, 0, 0, 255));
    else if (key == QLatin1String("Font.Color"))
        f.Color = ReadColor(key, value, kClBlack);
    else if (key == QLatin1String("Font.Charset"))
        f.Charset = int(ReadInt(key, value, 1, 0, 255));
    else
        return false;
    return true;
}

void WriteFontAttrs(const FontProps& f, XmlNode& n, bool always) {
    const FontProps d;
    if (always || f.Charset != d.Charset) n.Set(QStringLiteral("Font.Charset"), QString::number(f.Charset));
    if (always || f.Color != d.Color) n.Set(QStringLiteral("Font.Color"), QString::number(f.Color));
    if (always || f.Height != d.Height) n.Set(QStringLiteral("Font.Height"), QString::number(f.Height));
    if (always || f.Name != d.Name) n.Set(QStringLiteral("Font.Name"), f.Name);
    if (always || f.Style != d.Style) n.Set(QStringLiteral("Font.Style"), QString::number(f.Style));
}

bool ReadFrameAttr(Frame& f, const QString& key, const QString& value) {
    if (key == QLatin1String("Frame.Typ"))
        f.Typ = int(ReadInt(key, value, 0, 0, 255));
    else if (key == QLatin1String("Frame.Color"))
        f.Color = ReadColor(key, value, kClBlack);
    else if (key == QLatin1String("Frame.Width"))
        f.Width = ReadFloat(key, value, 1, 0, 1000);
    else
        return false;
    return true;
}

void WriteFrameAttrs(const Frame& f, XmlNode& n) {
    const Frame d;
    if (f.Color != d.Color) n.Set(QStringLiteral("Frame.Color"), QString::number(f.Color));
    if (f.Typ != d.Typ) n.Set(QStringLiteral("Frame.Typ"), QString::number(f.Typ));
    if (f.Width != d.Width) n.Set(QStringLiteral("Frame.Width"), FormatNumber(f.Width));
}

// --- Component ---------------------------------------------------------------------------

void Component::Read(const XmlNode& node) {
    m_extraAttrs.clear();
    m_extraChildren.clear();
    try {
        for (const auto& a : node.attrs)
            if (!ReadAttr(a.first, a.second)) m_extraAttrs.append(a);
    } catch (const EReportError& e) {
        const QString name = node.Attr(QStringLiteral("Name"));
        if (name.isEmpty()) throw;
        throw EReportError(QStringLiteral("%1: %2").arg(name, e.Message()));
    }
    for (const XmlNode& c : node.children)
        if (!ReadChild(c)) m_extraChildren.append(c);
}

XmlNode Component::Write() const {
    XmlNode n;
    n.name = m_className;
    WriteAttrs(n);
    for (const auto& a : m_extraAttrs)
        n.Set(a.first, a.second);
    WriteChildren(n);
    n.children.append(m_extraChildren);
    return n;
}

bool Component::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("Name")) {
        Name = value;
        return true;
    }
    return false;
}

void Component::WriteAttrs(XmlNode& n) const {
    if (!Name.isEmpty()) n.Set(QStringLiteral("Name"), Name);
}

// --- View --------------------------------------------------------------------------------

void View::SetMm(double left, double top, double width, double height) {
    Left = MmToPx(left);
    Top = MmToPx(top);
    Width = MmToPx(width);
    Height = MmToPx(height);
}

PreparedObject View::CustomObject(const RenderContext& ctx, const QRectF& rect, const Frame* frame,
                                  qint64 color) const {
    PreparedObject o;
    o.kind = PreparedObject::Kind::Custom;
    o.name = Name;
    o.band = ctx.bandName;
    o.rect = rect;
    if (frame) {
        o.fill = ColorFromInt(color);
        o.frameTyp = frame->Typ;
        o.frameColor = ColorFromInt(frame->Color);
        o.frameWidth = frame->Width;
    }
    return o;
}

bool ReadPlace(const QString& key, const QString& text, double& left, double& top, double& width,
               double& height) {
    double* target = key == QLatin1String("Left")     ? &left
                     : key == QLatin1String("Top")    ? &top
                     : key == QLatin1String("Width")  ? &width
                     : key == QLatin1String("Height") ? &height
                                                      : nullptr;
    if (!target) return false;
    *target = ReadLength(key, text);
    return true;
}

bool View::ReadAttr(const QString& key, const QString& value) {
    if (ReadPlace(key, value, Left, Top, Width, Height)) return true;
    if (key == QLatin1String("Visible"))
        Visible = ParseBool(value, true);
    else if (key == QLatin1String("OnBeforePrint"))
        OnBeforePrint = value;
    else if (key == QLatin1String("OnAfterPrint"))
        OnAfterPrint = value;
    else
        return Component::ReadAttr(key, value);
    return true;
}

void View::WriteAttrs(XmlNode& n) const {
    Component::WriteAttrs(n);
    n.Set(QStringLiteral("Left"), FormatNumber(Left));
    n.Set(QStringLiteral("Top"), FormatNumber(Top));
    n.Set(QStringLiteral("Width"), FormatNumber(Width));
    n.Set(QStringLiteral("Height"), FormatNumber(Height));
    if (!Visible) n.Set(QStringLiteral("Visible"), FormatBool(false));
    if (!OnBeforePrint.isEmpty()) n.Set(QStringLiteral("OnBeforePrint"), OnBeforePrint);
    if (!OnAfterPrint.isEmpty()) n.Set(QStringLiteral("OnAfterPrint"), OnAfterPrint);
}

UnknownView::UnknownView(const XmlNode& raw) : View(raw.name), m_raw(raw) {
    Name = raw.Attr(QStringLiteral("Name"));
    Left = ParseNumber(raw.Attr(QStringLiteral("Left")));
    Top = ParseNumber(raw.Attr(QStringLiteral("Top")));
    Width = ParseNumber(raw.Attr(QStringLiteral("Width")));
    Height = ParseNumber(raw.Attr(QStringLiteral("Height")));
}

QString UnknownView::PrepareWarning() const {
    return QStringLiteral(
               "El objeto '%1' (%2) no se imprime: el motor no conoce esa clase; se conserva en el diseño")
        .arg(Name, m_className);
}

std::unique_ptr<View> CreateView(const XmlNode& node) {
    const ElementType* t = FindElementType(node.name);
    if (!t) return std::make_unique<UnknownView>(node);
    std::unique_ptr<View> v = t->Create();
    v->Read(node);
    return v;
}

} // namespace report
