#include "wire/StoredLayout.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace wire {

namespace {

StoredLayoutText Decoded(QStringConverter::Encoding enc, const QByteArray& bytes) {
    // Stateless: a sequence cut short at the end is an error, not something kept for more bytes.
    QStringDecoder dec(enc, QStringConverter::Flag::Stateless);
    StoredLayoutText t;
    t.text = dec.decode(bytes);
    t.decodeError = dec.hasError();
    return t;
}

// The encoding named in an 8-bit text's XML declaration, lower case; empty when none.
QString DeclaredEncoding(const QByteArray& bytes) {
    if (!bytes.startsWith("<?xml")) return QString();
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0 || end > 200) return QString();
    static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    return re.match(QString::fromLatin1(bytes.left(end))).captured(1).toLower();
}

} // namespace

StoredLayoutText DecodeStoredLayout(const QByteArray& b) {
    using E = QStringConverter::Encoding;
    if (b.startsWith("\xEF\xBB\xBF")) return Decoded(E::Utf8, b.mid(3));
    if (b.startsWith(QByteArray("\xFF\xFE\0\0", 4))) return Decoded(E::Utf32LE, b.mid(4));
    if (b.startsWith(QByteArray("\0\0\xFE\xFF", 4))) return Decoded(E::Utf32BE, b.mid(4));
    if (b.startsWith("\xFF\xFE")) return Decoded(E::Utf16LE, b.mid(2));
    if (b.startsWith("\xFE\xFF")) return Decoded(E::Utf16BE, b.mid(2));
    // UTF-16 without a mark shows itself by the zero bytes around the declaration's "<?".
    if (b.startsWith(QByteArray("<\0?\0", 4))) return Decoded(E::Utf16LE, b);
    if (b.startsWith(QByteArray("\0<\0?", 4))) return Decoded(E::Utf16BE, b);
    StoredLayoutText cp1252;
    cp1252.windows1252 = true;
    const QString declared = DeclaredEncoding(b);
    if (!declared.isEmpty() && declared != QLatin1String("utf-8") && declared != QLatin1String("utf8")) {
        // What writers that say Latin-1 put in 0x80-0x9F is windows-1252.
        if (declared == QLatin1String("windows-1252") || declared == QLatin1String("cp1252") ||
            declared == QLatin1String("iso-8859-1") || declared == QLatin1String("latin1") ||
            declared == QLatin1String("us-ascii") || declared == QLatin1String("ascii"))
            return cp1252;
        QStringDecoder dec(declared.toLatin1().constData());
        if (dec.isValid()) {
            StoredLayoutText t;
            t.text = dec.decode(b);
            if (!dec.hasError()) return t;
        }
    }
    StoredLayoutText utf8 = Decoded(E::Utf8, b);
    if (!utf8.decodeError) return utf8;
    return cp1252;
}

QString StoredLayoutProblem(const QByteArray& bytes, qint64 maxBytes) {
    if (bytes.size() > maxBytes)
        return QStringLiteral("el diseño ocupa %1 bytes y el límite es %2").arg(bytes.size()).arg(maxBytes);
    const StoredLayoutText t = DecodeStoredLayout(bytes);
    if (t.decodeError) return QStringLiteral("el texto no está bien codificado (UTF-8, UTF-16 o UTF-32)");
    if (t.windows1252 ? bytes.trimmed().isEmpty() : t.text.trimmed().isEmpty())
        return QStringLiteral("no es un diseño de reporte (está vacío)");
    // Windows-1252 differs from Latin-1 only in letters and signs, never in markup: the structure
    // reads the same.
    QXmlStreamReader r(t.windows1252 ? QString::fromLatin1(bytes) : t.text);
    int depth = 0;
    bool root = false;
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType tok = r.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            if (!root) {
                if (r.name() != QLatin1String("TfrxReport"))
                    return QStringLiteral("no es un diseño de reporte (elemento raíz '%1')")
                        .arg(r.name().left(100));
                root = true;
            }
            if (++depth > kMaxLayoutDepth)
                return QStringLiteral("demasiados niveles anidados (línea %1)").arg(r.lineNumber());
        } else if (tok == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (r.hasError()) {
        if (!root) return QStringLiteral("no es un diseño de reporte (no es XML)");
        return QStringLiteral("el XML no es válido (línea %1, columna %2): %3")
            .arg(r.lineNumber())
            .arg(r.columnNumber())
            .arg(r.errorString());
    }
    if (!root) return QStringLiteral("no es un diseño de reporte (está vacío)");
    return QString();
}

} // namespace wire
