/*
 * Turns a QTextDocument into RTF bytes, and separately scans existing RTF for features the editor
 * cannot hold. WriteRtf walks the document once, building the paragraphs in a buffer while two
 * lambdas collect fonts and colours in order of first use. Only then is the header written,
 * because its font and colour tables must list what the body refers to by number.
 * RtfSimplifications is independent of that path: it looks up control words in a fixed table and
 * returns the Spanish labels of those it finds.
 */
#include "platform/report/RtfWriter.h"

#include "platform/report/Ansi.h"

#include <QColor>
#include <QHash>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <cmath>

namespace report {

namespace {

// 1440 / 96 = 15, so a 48 px margin becomes 720 twips, half an inch.
constexpr double kTwipsPerPx = 15; // 1440 twips an inch, 96 pixels

// Text as RTF: the syntax characters escaped, windows-1252 as \'hh, the rest as \uN with '?'.
void AppendText(QByteArray& out, const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\t') {
            // The space ends the control word; without it a following letter would be read as part
            // of its name.
            out += "\\tab ";
        } else if (u == 0x2028 || u == '\n') {
            out += "\\line ";
        } else if (u == QChar::ObjectReplacementCharacter) {
            // an image of the document: the writer keeps none
        } else if (u >= 0x20 && u < 0x80) {
            out += char(u);
        } else if (u < 0x20) {
            // other control characters carry nothing
        } else {
            const QByteArray b = ToWindows1252(QString(c), '\0');
            if (b.size() == 1 && b[0] != '\0')
                out += "\\'" + QByteArray::number(uchar(b[0]), 16).rightJustified(2, '0');
            else
                out += "\\u" + QByteArray::number(qint16(u)) + '?';
        }
    }
}

QByteArray Twips(double px) {
    return QByteArray::number(qRound(px * kTwipsPerPx));
}

} // namespace

QByteArray WriteRtf(const QTextDocument& doc) {
    // Tables first: every face and colour the runs use.
    QStringList fonts{doc.defaultFont().family()};
    QList<QColor> colors;
    // Returns the position in `fonts`, adding the face if it is new. That position is the \fN
    // number, so entries must never be reordered or removed once the body has used them.
    auto fontIndex = [&](const QString& f) {
        qsizetype i = fonts.indexOf(f);
        if (i < 0) {
            fonts.append(f);
            i = fonts.size() - 1;
        }
        return i;
    };
    // Numbers start at 1 because the colour table opens with an empty entry 0, the automatic
    // colour. rgb() leaves out alpha, so colours differing only in transparency share an entry.
    auto colorIndex = [&](const QColor& c) {
        const QColor rgb = c.toRgb();
        for (qsizetype i = 0; i < colors.size(); ++i)
            if (colors[i].rgb() == rgb.rgb()) return i + 1;
        colors.append(rgb);
        return colors.size();
    };
    QByteArray body;
    // pointSizeF() is -1 for a font sized in pixels, in which case 10 points are assumed.
    const double defaultPt = doc.defaultFont().pointSizeF() > 0 ? doc.defaultFont().pointSizeF() : 10;
    bool first = true;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // \par separates paragraphs instead of ending each one, so no empty paragraph is added
        // after the last.
        if (!first) body += "\\par\n";
        first = false;
        const QTextBlockFormat bf = b.blockFormat();
        // Formatting carries over from one RTF paragraph to the next; \pard resets it, which is
        // why zero margins can be left out below.
        body += "\\pard";
        const Qt::Alignment a = bf.alignment() & Qt::AlignHorizontal_Mask;
        body += a & Qt::AlignHCenter   ? "\\qc"
                : a & Qt::AlignRight   ? "\\qr"
                : a & Qt::AlignJustify ? "\\qj"
                                       : "\\ql";
        double left = bf.leftMargin() + bf.indent() * doc.indentWidth();
        double firstLine = bf.textIndent();
        QTextList* list = b.textList();
        if (list) {
            // A hanging bullet: the text half an inch in, the bullet a quarter inch before it.
            left += 48 * (list->format().indent());
            // At list indent 1 with no other margin this gives \li720 and \fi-360.
            firstLine = -24;
        }
        if (left > 0) body += "\\li" + Twips(left);
        if (bf.rightMargin() > 0) body += "\\ri" + Twips(bf.rightMargin());
        if (firstLine != 0) body += "\\fi" + Twips(firstLine);
        body += ' ';
        // Byte b7 is the bullet in the Symbol face. Asking for the index here also puts Symbol in
        // the font table, so it is added on account of bullets only when the document has a list.
        if (list)
            body += "{\\pntext\\f" + QByteArray::number(fontIndex(QStringLiteral("Symbol"))) + "\\'b7\\tab}";
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid()) continue;
            const QTextCharFormat cf = frag.charFormat();
            const QFont font = cf.font();
            // A run without a face of its own keeps the default one (\f0).
            const bool ownFace =
                cf.hasProperty(QTextFormat::FontFamilies) || cf.hasProperty(QTextFormat::FontFamily);
            // Each run is a group of its own, so the closing brace ends its formatting and nothing
            // has to be switched off.
            QByteArray run = "{\\f" + QByteArray::number(ownFace ? fontIndex(font.family()) : 0);
            const double pt = cf.fontPointSize() > 0 ? cf.fontPointSize() : defaultPt;
            // \fs counts half points: 10.5 points are written as \fs21.
            run += "\\fs" + QByteArray::number(qRound(pt * 2));
            // A run without a foreground of its own gets no \cf and so keeps the automatic colour.
            if (cf.hasProperty(QTextFormat::ForegroundBrush) && cf.foreground().style() != Qt::NoBrush)
                run += "\\cf" + QByteArray::number(colorIndex(cf.foreground().color()));
            if (font.bold()) run += "\\b";
            if (font.italic()) run += "\\i";
            if (font.underline()) run += "\\ul";
            if (font.strikeOut()) run += "\\strike";
            run += ' ';
            AppendText(run, frag.text());
            run += '}';
            body += run;
        }
    }
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
    for (qsizetype i = 0; i < fonts.size(); ++i) {
        // Charset 2 marks Symbol as a symbol font, so its bytes are not read through the
        // windows-1252 code page.
        out += "{\\f" + QByteArray::number(i) +
               (fonts[i] == QLatin1String("Symbol") ? "\\ftech\\fcharset2 " : "\\fnil ");
        AppendText(out, fonts[i]);
        out += ";}";
    }
    out += "}\n{\\colortbl ;";
    for (const QColor& c : colors)
        out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue" +
               QByteArray::number(c.blue()) + ';';
    out += "}\n\\uc1 ";
    out += body;
    out += "\n}";
    return out;
}

QStringList RtfSimplifications(const QByteArray& rtf) {
    // Control words of what the editor does not hold, by what the user would call it.
    static const QHash<QByteArray, QString> lost{
        {"trowd", QStringLiteral("tablas")},
        {"pict", QStringLiteral("imágenes")},
        {"field", QStringLiteral("campos")},
        {"object", QStringLiteral("objetos incrustados")},
        {"super", QStringLiteral("superíndices y subíndices")},
        {"sub", QStringLiteral("superíndices y subíndices")},
        {"up", QStringLiteral("superíndices y subíndices")},
        {"dn", QStringLiteral("superíndices y subíndices")},
        {"highlight", QStringLiteral("el color de fondo del texto")},
        {"cb", QStringLiteral("el color de fondo del texto")},
        {"chcbpat", QStringLiteral("el color de fondo del texto")},
        {"sb", QStringLiteral("el espacio entre párrafos")},
        {"sa", QStringLiteral("el espacio entre párrafos")},
        {"sl", QStringLiteral("el interlineado")},
        {"tx", QStringLiteral("las tabulaciones propias")},
        {"header", QStringLiteral("encabezados y pies")},
        {"footer", QStringLiteral("encabezados y pies")},
        {"expndtw", QStringLiteral("el espaciado de los caracteres")},
        {"charscalex", QStringLiteral("el espaciado de los caracteres")},
        {"caps", QStringLiteral("las mayúsculas de formato")},
        {"scaps", QStringLiteral("las mayúsculas de formato")},
        {"shad", QStringLiteral("los efectos de la fuente")},
        {"outl", QStringLiteral("los efectos de la fuente")},
        {"embo", QStringLiteral("los efectos de la fuente")},
        {"impr", QStringLiteral("los efectos de la fuente")},
        {"brdrs", QStringLiteral("los bordes de párrafo")},
        {"shading", QStringLiteral("el sombreado de párrafo")},
        {"listtable", QStringLiteral("las listas numeradas")},
        {"pnlvlbody", QStringLiteral("las listas numeradas")},
        {"ulw", QStringLiteral("los subrayados especiales")},
        {"uld", QStringLiteral("los subrayados especiales")},
        {"uldb", QStringLiteral("los subrayados especiales")},
        {"ulwave", QStringLiteral("los subrayados especiales")},
    };
    QStringList out;
    const qsizetype n = rtf.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (rtf[i] != '\\') continue;
        // Skipping the symbol as well matters for an escaped backslash: in \\trowd the second
        // backslash must not start a control word.
        if (!std::isalpha(uchar(rtf[i + 1]))) {
            ++i; // an escaped character or symbol
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && std::isalpha(uchar(rtf[j])))
            ++j;
        // The word is letters only, without its numeric argument, and must match a key in full. So
        // \sb120 is looked up as "sb" and reported, \sb0 counts as off, and \sbkpage is another
        // word.
        const QByteArray word = rtf.mid(i + 1, j - i - 1);
        // A word with a zero argument switches the thing off: nothing is lost.
        const bool off = j + 1 < n && rtf[j] == '0' && !std::isdigit(uchar(rtf[j + 1]));
        // Several words share a label, so the check is on the label: \super followed by \sub is
        // reported once.
        if (const auto it = lost.constFind(word); it != lost.constEnd() && !off && !out.contains(*it))
            out.append(*it);
        // The loop's ++i then lands on the first character after the word, which may be the
        // backslash of the next one.
        i = j - 1;
    }
    return out;
}

} // namespace report
