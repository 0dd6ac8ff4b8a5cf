#include "platform/report/Styles.h"

#include "platform/report/ElementTypes.h"
#include "platform/report/Report.h"
#include "platform/report/ReportError.h"

namespace report {

namespace {

const QString kStyles = QStringLiteral("Styles");

bool ReadBool(const QString& v) {
    return v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || v == QLatin1String("1");
}

// A known attribute is written when it differs from its default or was there when read, so an
// untouched style comes back as it was.
void Put(XmlNode& n, const XmlNode& raw, const QString& key, const QString& value, const QString& def) {
    if (value != def || raw.Has(key))
        n.Set(key, value);
    else
        n.Remove(key);
}

} // namespace

ReportStyle ReportStyle::Read(const XmlNode& item) {
    ReportStyle s;
    s.Raw = item;
    for (const auto& [key, value] : item.attrs) {
        // A value it cannot read leaves the default: a style only offers what to copy.
        try {
            s.ReadAttr(key, value);
        } catch (const EReportError&) {
        }
    }
    return s;
}

void ReportStyle::ReadAttr(const QString& key, const QString& value) {
    ReportStyle& s = *this;
    {
        if (key == QLatin1String("Name"))
            s.Name = value;
        else if (key == QLatin1String("Color"))
            s.Fill = ReadColor(key, value, kClNone);
        else if (key == QLatin1String("ApplyFont"))
            s.ApplyFont = ReadBool(value);
        else if (key == QLatin1String("ApplyFrame"))
            s.ApplyFrame = ReadBool(value);
        else if (key == QLatin1String("ApplyFill"))
            s.ApplyFill = ReadBool(value);
        else if (!ReadFontAttr(s.Font, key, value))
            ReadFrameAttr(s.FrameProps, key, value);
    }
}

XmlNode ReportStyle::Write() const {
    XmlNode n = Raw;
    n.name = QStringLiteral("item");
    n.Set(QStringLiteral("Name"), Name);
    const FontProps df;
    const Frame dfr;
    Put(n, Raw, QStringLiteral("Font.Charset"), QString::number(Font.Charset), QString::number(df.Charset));
    Put(n, Raw, QStringLiteral("Font.Color"), QString::number(Font.Color), QString::number(df.Color));
    Put(n, Raw, QStringLiteral("Font.Height"), QString::number(Font.Height), QString::number(df.Height));
    Put(n, Raw, QStringLiteral("Font.Name"), Font.Name, df.Name);
    Put(n, Raw, QStringLiteral("Font.Style"), QString::number(Font.Style), QString::number(df.Style));
    Put(n, Raw, QStringLiteral("Frame.Color"), QString::number(FrameProps.Color), QString::number(dfr.Color));
    Put(n, Raw, QStringLiteral("Frame.Typ"), QString::number(FrameProps.Typ), QString::number(dfr.Typ));
    Put(n, Raw, QStringLiteral("Frame.Width"), FormatNumber(FrameProps.Width), FormatNumber(dfr.Width));
    Put(n, Raw, QStringLiteral("Color"), QString::number(Fill), QString::number(kClNone));
    Put(n, Raw, QStringLiteral("ApplyFont"), FormatBool(ApplyFont), FormatBool(true));
    Put(n, Raw, QStringLiteral("ApplyFrame"), FormatBool(ApplyFrame), FormatBool(true));
    Put(n, Raw, QStringLiteral("ApplyFill"), FormatBool(ApplyFill), FormatBool(true));
    return n;
}

QList<QPair<QString, QString>> ReportStyle::AttributesFor(const QString& className) const {
    QSet<QString> keys;
    for (const PropertyDef& d : PropertiesOf(className))
        keys.insert(d.Key);
    QList<QPair<QString, QString>> out;
    auto add = [&](const char* key, const QString& value) {
        if (keys.contains(QLatin1String(key))) out.append({QString::fromLatin1(key), value});
    };
    if (ApplyFont) {
        add("ParentFont", FormatBool(false));
        add("Font.Name", Font.Name);
        add("Font.Height", QString::number(Font.Height));
        add("Font.Style", QString::number(Font.Style));
        add("Font.Color", QString::number(Font.Color));
        add("Font.Charset", QString::number(Font.Charset));
    }
    if (ApplyFrame) {
        add("Frame.Typ", QString::number(FrameProps.Typ));
        add("Frame.Color", QString::number(FrameProps.Color));
        add("Frame.Width", FormatNumber(FrameProps.Width));
    }
    if (ApplyFill) add("Color", QString::number(Fill));
    out.append({QStringLiteral("Style"), Name});
    return out;
}

QList<ReportStyle> Report::Styles() const {
    QList<ReportStyle> out;
    for (const XmlNode& c : m_extraChildren)
        if (c.name == kStyles) {
            for (const XmlNode& item : c.children)
                if (item.name == QLatin1String("item")) out.append(ReportStyle::Read(item));
            break;
        }
    return out;
}

void Report::SetStyles(const QList<ReportStyle>& styles) {
    auto it = std::find_if(m_extraChildren.begin(), m_extraChildren.end(),
                           [](const XmlNode& c) { return c.name == kStyles; });
    if (styles.isEmpty() && it == m_extraChildren.end()) return;
    if (it == m_extraChildren.end()) {
        XmlNode n;
        n.name = kStyles;
        n.Set(QStringLiteral("Name"), QStringLiteral("Estilos"));
        m_extraChildren.prepend(n);
        it = m_extraChildren.begin();
    }
    // Elements other than the styles stay, after them.
    QList<XmlNode> others;
    for (const XmlNode& c : it->children)
        if (c.name != QLatin1String("item")) others.append(c);
    it->children.clear();
    for (const ReportStyle& s : styles)
        it->children.append(s.Write());
    it->children.append(others);
    // Nothing left but the element's name: no styles at all.
    if (it->children.isEmpty() && it->attrs.size() <= 1) m_extraChildren.erase(it);
}

} // namespace report
