#include "platform/report/RichView.h"

#include "platform/report/Ansi.h"
#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

namespace report {

namespace {

struct RtfState {
    QTextCharFormat chr;
    Qt::Alignment align = Qt::AlignLeft;
    bool skip = false; // a destination we do not print (font table, pictures…)
    bool bullet = false;
    int ucSkip = 1;
};

bool IsHexDigits(const QString& v) {
    if (v.isEmpty() || v.size() % 2) return false;
    for (const QChar c : v)
        if (!isxdigit(c.toLatin1())) return false;
    return true;
}

} // namespace

void ReadRtf(const QByteArray& rtf, QTextDocument& doc,
             const std::function<QString(const QString&)>& expand) {
    doc.clear();
    QTextCursor cur(&doc);
    QList<RtfState> stack{RtfState{}};
    QStringList fonts;    // by index
    QList<QColor> colors; // an entry without components is the automatic colour
    bool colorSeen = false;
    enum class Table { None, Fonts, Colors } table = Table::None;
    int tableDepth = -1;
    QString pending;
    int colorR = 0, colorG = 0, colorB = 0;
    QString fontName;
    int fontIndex = -1;
    bool firstBlock = true;
    auto flush = [&] {
        if (pending.isEmpty()) return;
        RtfState& s = stack.last();
        cur.insertText(expand ? expand(pending) : pending, s.chr);
        pending.clear();
    };
    auto newParagraph = [&] {
        flush();
        QTextBlockFormat bf;
        bf.setAlignment(stack.last().align);
        cur.insertBlock(bf, stack.last().chr);
    };
    const qsizetype n = rtf.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = rtf[i];
        RtfState& s = stack.last();
        if (c == '{') {
            flush();
            if (stack.size() >= 64) return; // deeper than any text needs
            stack.append(stack.last());
            continue;
        }
        if (c == '}') {
            flush();
            if (table != Table::None && int(stack.size()) - 1 == tableDepth) table = Table::None;
            if (stack.size() > 1) stack.removeLast();
            continue;
        }
        if (c == '\r' || c == '\n') continue;
        if (c != '\\') {
            if (table == Table::Colors && c == ';') {
                colors.append(colorSeen ? QColor(colorR, colorG, colorB) : QColor());
                colorR = colorG = colorB = 0;
                colorSeen = false;
            } else if (table == Table::Fonts) {
                if (c == ';') {
                    while (fonts.size() <= fontIndex)
                        fonts.append(QString());
                    if (fontIndex >= 0) fonts[fontIndex] = fontName.trimmed();
                    fontName.clear();
                } else {
                    fontName += QLatin1Char(c);
                }
            } else if (!s.skip) {
                pending += FromWindows1252(QByteArray(1, c));
            }
            continue;
        }
        // A control word, symbol or escaped character.
        if (i + 1 >= n) break;
        const char d = rtf[i + 1];
        if (d == '\\' || d == '{' || d == '}') {
            if (!s.skip) pending += QLatin1Char(d);
            ++i;
            continue;
        }
        if (d == '\'') {
            if (i + 3 < n && !s.skip)
                pending += FromWindows1252(QByteArray(1, char(rtf.mid(i + 2, 2).toInt(nullptr, 16))));
            i += 3;
            continue;
        }
        if (d == '*') { // an optional destination we do not know
            s.skip = true;
            ++i;
            continue;
        }
        if (d == '~') {
            if (!s.skip) pending += QChar(0xA0);
            ++i;
            continue;
        }
        if (!isalpha(static_cast<unsigned char>(d))) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && isalpha(static_cast<unsigned char>(rtf[j])))
            ++j;
        const QByteArray word = rtf.mid(i + 1, j - i - 1);
        bool hasArg = false;
        int arg = 0;
        qsizetype k = j;
        if (k < n && (rtf[k] == '-' || isdigit(static_cast<unsigned char>(rtf[k])))) {
            qsizetype e = k + 1;
            while (e < n && isdigit(static_cast<unsigned char>(rtf[e])) && e - k < 10)
                ++e;
            arg = rtf.mid(k, e - k).toInt();
            hasArg = true;
            k = e;
        }
        if (k < n && rtf[k] == ' ') ++k;
        i = k - 1;
        if (word == "fonttbl") {
            table = Table::Fonts;
            tableDepth = int(stack.size()) - 1;
            continue;
        }
        if (word == "colortbl") {
            table = Table::Colors;
            tableDepth = int(stack.size()) - 1;
            continue;
        }
        if (table == Table::Colors) {
            if (word == "red") colorR = std::clamp(arg, 0, 255);
            if (word == "green") colorG = std::clamp(arg, 0, 255);
            if (word == "blue") colorB = std::clamp(arg, 0, 255);
            colorSeen = true;
            continue;
        }
        if (table == Table::Fonts) {
            if (word == "f") fontIndex = arg;
            continue;
        }
        if (word == "stylesheet" || word == "info" || word == "pict" || word == "object" ||
            word == "header" || word == "footer" || word == "pntext" || word == "listtable" ||
            word == "listoverridetable") {
            if (word == "pntext") s.bullet = true;
            s.skip = true;
            continue;
        }
        if (s.skip) continue;
        flush();
        QTextCharFormat& f = stack.last().chr;
        if (word == "par" || word == "line") {
            if (firstBlock) {
                QTextBlockFormat bf;
                bf.setAlignment(stack.last().align);
                cur.setBlockFormat(bf);
            }
            firstBlock = false;
            newParagraph();
        } else if (word == "pard") {
            stack.last().align = Qt::AlignLeft;
            stack.last().bullet = false;
            QTextBlockFormat bf = cur.blockFormat();
            bf.setAlignment(Qt::AlignLeft);
            cur.setBlockFormat(bf);
        } else if (word == "qc" || word == "qr" || word == "qj" || word == "ql") {
            stack.last().align = word == "qc"   ? Qt::AlignHCenter
                                 : word == "qr" ? Qt::AlignRight
                                 : word == "qj" ? Qt::AlignJustify
                                                : Qt::AlignLeft;
            QTextBlockFormat bf = cur.blockFormat();
            bf.setAlignment(stack.last().align);
            cur.setBlockFormat(bf);
        } else if (word == "plain") {
            f = QTextCharFormat();
        } else if (word == "b") {
            f.setFontWeight(hasArg && arg == 0 ? QFont::Normal : QFont::Bold);
        } else if (word == "i") {
            f.setFontItalic(!(hasArg && arg == 0));
        } else if (word == "ul") {
            f.setFontUnderline(!(hasArg && arg == 0));
        } else if (word == "ulnone") {
            f.setFontUnderline(false);
        } else if (word == "strike") {
            f.setFontStrikeOut(!(hasArg && arg == 0));
        } else if (word == "fs") {
            if (arg > 0 && arg <= 2000) f.setFontPointSize(arg / 2.0);
        } else if (word == "f") {
            if (arg >= 0 && arg < fonts.size() && !fonts[arg].isEmpty()) f.setFontFamilies({fonts[arg]});
        } else if (word == "cf") {
            if (arg >= 0 && arg < colors.size() && colors[arg].isValid()) f.setForeground(colors[arg]);
        } else if (word == "tab") {
            pending += QLatin1Char('\t');
        } else if (word == "bullet") {
            pending += QChar(0x2022);
        } else if (word == "uc") {
            stack.last().ucSkip = std::clamp(arg, 0, 4);
        } else if (word == "u") {
            pending += QChar(char16_t(arg < 0 ? arg + 65536 : arg));
            // The fallback characters after \uN are skipped.
            for (int skip = stack.last().ucSkip; skip > 0 && i + 1 < n; --skip) {
                if (rtf[i + 1] == '\\' && i + 2 < n && rtf[i + 2] == '\'')
                    i += 4;
                else if (rtf[i + 1] == '{' || rtf[i + 1] == '}')
                    break;
                else
                    ++i;
            }
        } else if (word == "emdash") {
            pending += QChar(0x2014);
        } else if (word == "endash") {
            pending += QChar(0x2013);
        } else if (word == "lquote" || word == "rquote") {
            pending += QChar(word == "lquote" ? 0x2018 : 0x2019);
        } else if (word == "ldblquote" || word == "rdblquote") {
            pending += QChar(word == "ldblquote" ? 0x201C : 0x201D);
        }
    }
    flush();
}

namespace {

class RichContent : public PreparedContent {
public:
    QString html;
    QString plain;
    QString Text() const override { return plain; }
    void Paint(QPainter& p, const QRectF& rect, const PaintEnv& env) const override {
        QTextDocument doc;
        doc.setHtml(html);
        doc.setDocumentMargin(2);
        doc.setTextWidth(rect.width());
        // Point sizes are resolved at the device like every other text of the page.
        QFont base = MakeFont(FontSpec{}, env.fontScale);
        doc.setDefaultFont(base);
        QTextCursor all(&doc);
        all.select(QTextCursor::Document);
        QTextCharFormat scale;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                QTextFragment frag = it.fragment();
                QTextCharFormat f = frag.charFormat();
                const double pt = f.fontPointSize() > 0 ? f.fontPointSize() : 10;
                f.setFontPointSize(pt * env.fontScale);
                QTextCursor c(&doc);
                c.setPosition(frag.position());
                c.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
                c.setCharFormat(f);
            }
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
    c->html = doc.toHtml();
    c->plain = doc.toPlainText();
    PreparedObject o = CustomObject(ctx, rect, &FrameProps, Color);
    o.content = c;
    out.append(std::move(o));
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
        // The stored text (whatever the attribute, hex or not) is read and kept as it came.
        if (key == QLatin1String("RichEdit") || key == QLatin1String("RichText") ||
            key == QLatin1String("PropData") || key == QLatin1String("Rtf")) {
            const QByteArray raw =
                IsHexDigits(value) ? QByteArray::fromHex(value.toLatin1()) : value.toLatin1();
            const qsizetype at = raw.indexOf("{\\rtf");
            if (at >= 0) Rtf = raw.mid(at);
        }
        return View::ReadAttr(key, value);
    }
    return true;
}

void RichView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (Color != kClNone) n.Set(QStringLiteral("Color"), QString::number(Color));
    if (!DataField.isEmpty()) n.Set(QStringLiteral("DataField"), DataField);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    WriteFrameAttrs(FrameProps, n);
}

} // namespace report
