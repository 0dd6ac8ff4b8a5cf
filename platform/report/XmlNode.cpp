#include "platform/report/XmlNode.h"

#include "platform/report/ReportError.h"

#include <QXmlStreamReader>

namespace report {

QString XmlNode::Attr(const QString& key, const QString& def) const {
    for (const auto& a : attrs)
        if (a.first == key) return a.second;
    return def;
}

bool XmlNode::Has(const QString& key) const {
    for (const auto& a : attrs)
        if (a.first == key) return true;
    return false;
}

void XmlNode::Set(const QString& key, const QString& value) {
    for (auto& a : attrs)
        if (a.first == key) {
            a.second = value;
            return;
        }
    attrs.append({key, value});
}

void XmlNode::Remove(const QString& key) {
    for (int i = 0; i < attrs.size(); ++i)
        if (attrs[i].first == key) {
            attrs.removeAt(i);
            return;
        }
}

XmlNode XmlNode::Parse(const QString& text) {
    if (text.trimmed().isEmpty()) throw EReportError(QStringLiteral("El diseño del reporte está vacío"));
    QXmlStreamReader r(text);
    QList<XmlNode> stack;
    XmlNode root;
    bool haveRoot = false;
    // A layout repeats a few dozen names thousands of times: each is made once and shared. The
    // first ones only, so that a text of endless distinct names costs no more than without.
    QList<QString> names;
    auto shared = [&names](QStringView v) {
        for (const QString& n : names)
            if (n == v) return n;
        if (names.size() >= 96) return v.toString();
        names.append(v.toString());
        return names.last();
    };
    while (!r.atEnd()) {
        const auto tok = r.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            // Layouts nest a few levels; a deeper text is no layout and would exhaust the stack
            // of the recursive reader and writer.
            if (stack.size() >= 64)
                throw EReportError(
                    QStringLiteral(
                        "El diseño del reporte no es válido (línea %1): demasiados niveles anidados")
                        .arg(r.lineNumber()));
            XmlNode n;
            n.name = shared(r.name());
            const QXmlStreamAttributes attrs = r.attributes();
            n.attrs.reserve(attrs.size());
            for (const auto& a : attrs)
                n.attrs.append({shared(a.qualifiedName()), a.value().toString()});
            stack.append(std::move(n));
        } else if (tok == QXmlStreamReader::EndElement) {
            XmlNode n = stack.takeLast();
            if (stack.isEmpty()) {
                root = std::move(n);
                haveRoot = true;
            } else {
                stack.last().children.append(std::move(n));
            }
        }
    }
    if (r.hasError())
        throw EReportError(QStringLiteral("El diseño del reporte no es válido (línea %1, columna %2): %3")
                               .arg(r.lineNumber())
                               .arg(r.columnNumber())
                               .arg(r.errorString()));
    if (!haveRoot) throw EReportError(QStringLiteral("El diseño del reporte está vacío"));
    return root;
}

static void Escape(QString& out, const QString& v) {
    for (const QChar c : v) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&#38;");
            break;
        case '"':
            out += QLatin1String("&#34;");
            break;
        case '<':
            out += QLatin1String("&#60;");
            break;
        case '>':
            out += QLatin1String("&#62;");
            break;
        case '\r':
            out += QLatin1String("&#13;");
            break;
        case '\n':
            out += QLatin1String("&#10;");
            break;
        case '\t':
            out += QLatin1String("&#9;");
            break;
        default:
            out += c;
        }
    }
}

QString XmlNode::AttrText() const {
    QString out;
    for (const auto& a : attrs) {
        out += QLatin1Char(' ');
        out += a.first;
        out += QLatin1String("=\"");
        Escape(out, a.second);
        out += QLatin1Char('"');
    }
    return out;
}

static void Write(QString& out, const XmlNode& n, int depth) {
    // One element a line, indented: layouts are read and compared by people too.
    out += QLatin1String("\r\n");
    out += QString(depth * 2, QLatin1Char(' '));
    out += QLatin1Char('<');
    out += n.name;
    out += n.AttrText();
    if (n.children.isEmpty()) {
        out += QLatin1String("/>");
        return;
    }
    out += QLatin1Char('>');
    for (const XmlNode& c : n.children)
        Write(out, c, depth + 1);
    out += QLatin1String("\r\n");
    out += QString(depth * 2, QLatin1Char(' '));
    out += QLatin1String("</");
    out += n.name;
    out += QLatin1Char('>');
}

QString XmlNode::Serialize() const {
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    Write(out, *this, 0);
    out += QLatin1String("\r\n");
    return out;
}

} // namespace report
