#include "platform/report/MemoView.h"

#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include "platform/report/Functions.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

namespace report {

namespace {

// Unknown names read as Left, the default that WriteAttrs leaves out.
HAlign HAlignOf(const QString& v) {
    if (v == QLatin1String("haRight")) return HAlign::Right;
    if (v == QLatin1String("haCenter")) return HAlign::Center;
    if (v == QLatin1String("haBlock")) return HAlign::Block;
    return HAlign::Left;
}
QString HAlignName(HAlign a) {
    switch (a) {
    case HAlign::Right:
        return QStringLiteral("haRight");
    case HAlign::Center:
        return QStringLiteral("haCenter");
    case HAlign::Block:
        return QStringLiteral("haBlock");
    default:
        return QStringLiteral("haLeft");
    }
}
VAlign VAlignOf(const QString& v) {
    if (v == QLatin1String("vaCenter")) return VAlign::Center;
    if (v == QLatin1String("vaBottom")) return VAlign::Bottom;
    return VAlign::Top;
}
QString VAlignName(VAlign a) {
    return a == VAlign::Center   ? QStringLiteral("vaCenter")
           : a == VAlign::Bottom ? QStringLiteral("vaBottom")
                                 : QStringLiteral("vaTop");
}

// Tags of AllowHTMLTags texts, as runs of one format each.
struct Run {
    QString text;
    int bold = 0, italic = 0, underline = 0, strike = 0, sub = 0, sup = 0;
    QColor color; // invalid: the font's
};

QList<Run> ParseMarkup(const QString& s) {
    QList<Run> runs;
    Run cur;
    QList<QColor> colors;
    const auto flush = [&] {
        if (!cur.text.isEmpty()) runs.append(cur);
        cur.text.clear();
    };
    static const QRegularExpression tag(
        QStringLiteral(
            "^<(/?)(b|i|u|s|sub|sup|br|font)(?:\\s+color\\s*=\\s*[\"']?([#A-Za-z0-9]+)[\"']?)?\\s*/?>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QList<QPair<QString, QChar>> entities{{QStringLiteral("&lt;"), QLatin1Char('<')},
                                                       {QStringLiteral("&gt;"), QLatin1Char('>')},
                                                       {QStringLiteral("&amp;"), QLatin1Char('&')},
                                                       {QStringLiteral("&quot;"), QLatin1Char('"')},
                                                       {QStringLiteral("&nbsp;"), QChar(0xA0)}};
    for (qsizetype i = 0; i < s.size();) {
        if (s[i] == QLatin1Char('<')) {
            const auto m = tag.match(QStringView(s).mid(i, 64));
            if (m.hasMatch()) {
                const bool close = !m.captured(1).isEmpty();
                const QString name = m.captured(2).toLower();
                flush();
                const int step = close ? -1 : 1;
                const auto bump = [&](int& n) { n = std::max(0, n + step); };
                if (name == QLatin1String("b"))
                    bump(cur.bold);
                else if (name == QLatin1String("i"))
                    bump(cur.italic);
                else if (name == QLatin1String("u"))
                    bump(cur.underline);
                else if (name == QLatin1String("s"))
                    bump(cur.strike);
                else if (name == QLatin1String("sub"))
                    bump(cur.sub);
                else if (name == QLatin1String("sup"))
                    bump(cur.sup);
                else if (name == QLatin1String("br"))
                    cur.text += QLatin1Char('\n');
                else if (close) {
                    if (!colors.isEmpty()) colors.removeLast();
                    cur.color = colors.isEmpty() ? QColor() : colors.last();
                } else {
                    QColor c = QColor::fromString(m.captured(3));
                    if (!c.isValid()) c = cur.color; // an unknown colour keeps the one in force
                    colors.append(c);
                    cur.color = c;
                }
                i += m.capturedLength();
                continue;
            }
        } else if (s[i] == QLatin1Char('&')) {
            bool done = false;
            for (const auto& [name, ch] : entities)
                if (QStringView(s).mid(i, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
                    cur.text += ch;
                    i += name.size();
                    done = true;
                    break;
                }
            if (done) continue;
        }
        cur.text += s[i++];
    }
    flush();
    return runs;
}

} // namespace

QString StripHtmlTags(const QString& markup) {
    QString out;
    for (const Run& r : ParseMarkup(markup))
        out += r.text;
    return out;
}

QString FormatDisplayValue(const QVariant& v, const QString& kind, const QString& format, QChar decimal,
                           QChar thousands) {
    if (VarIsNull(v)) return QString();
    if (format.isEmpty()) return VarToStr(v);
    try {
        if (kind == QLatin1String("fkNumeric")) {
            if (v.typeId() == QMetaType::QString) return VarToStr(v); // a text the format cannot take
            const long double d = VarToExtended(v);
            if (!format.contains(QLatin1Char('%')))
                return FormatFloatMask(format, double(d), decimal, thousands);
            // Whole-number conversions print the value rounded, as the platform's display does.
            const QChar type = format.trimmed().back().toLower();
            const bool whole =
                type == QLatin1Char('d') || type == QLatin1Char('u') || type == QLatin1Char('x');
            const QVariant arg = whole ? QVariant(qlonglong(std::llround(double(d)))) : QVariant(double(d));
            return FormatText(format, {arg}, decimal, thousands);
        }
        if (kind == QLatin1String("fkDateTime")) return FormatDateTimeText(format, VarToDateTime(v));
        if (kind == QLatin1String("fkBoolean")) {
            const qsizetype comma = format.indexOf(QLatin1Char(','));
            const bool b = VarToBool(v);
            return comma < 0 ? (b ? format : QString()) : (b ? format.left(comma) : format.mid(comma + 1));
        }
    } catch (const morvik::Exception&) {
        // What the format cannot read prints as it is.
    }
    return VarToStr(v);
}

bool MemoView::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("Text") || key == QLatin1String("Memo.Text") ||
        key == QLatin1String("Memo.UTF8W") || key == QLatin1String("Memo.UTF8"))
        Text = value;
    else if (ReadFontAttr(Font, key, value) || ReadFrameAttr(FrameProps, key, value)) {
    } else if (key == QLatin1String("HAlign"))
        HAlignment = HAlignOf(value);
    else if (key == QLatin1String("VAlign"))
        VAlignment = VAlignOf(value);
    else if (key == QLatin1String("Color"))
        Color = ReadColor(key, value, kClNone);
    else if (key == QLatin1String("StretchMode"))
        Stretch = value == QLatin1String("smActualHeight") ? StretchMode::ActualHeight
                  : value == QLatin1String("smMaxHeight")  ? StretchMode::MaxHeight
                                                           : StretchMode::DontStretch;
    else if (key == QLatin1String("ShiftMode"))
        Shift = value == QLatin1String("smDontShift")        ? ShiftMode::DontShift
                : value == QLatin1String("smWhenOverlapped") ? ShiftMode::WhenOverlapped
                                                             : ShiftMode::Always;
    else if (key == QLatin1String("ParentFont"))
        ParentFont = ParseBool(value, true);
    else if (key == QLatin1String("WordWrap"))
        WordWrap = ParseBool(value, true);
    else if (key == QLatin1String("AllowExpressions"))
        AllowExpressions = ParseBool(value, true);
    else if (key == QLatin1String("DataField"))
        DataField = value;
    else if (key == QLatin1String("DataSetName"))
        DataSetName = value;
    else if (key == QLatin1String("DisplayFormat.Kind"))
        DisplayFormatKind = value;
    else if (key == QLatin1String("DisplayFormat.FormatStr"))
        DisplayFormatStr = value;
    else if (key == QLatin1String("DisplayFormat.DecimalSeparator"))
        DisplayDecimalSeparator = value;
    else if (key == QLatin1String("DisplayFormat.ThousandSeparator"))
        DisplayThousandSeparator = value;
    else if (key == QLatin1String("AllowHTMLTags"))
        AllowHTMLTags = ParseBool(value, false);
    else if (key == QLatin1String("Rotation")) {
        const qint64 r = ReadInt(key, value, 0, -3600, 3600);
        // Quarter turns only: other angles are kept as the nearest.
        Rotation = int(((std::llround(double(r) / 90.0) % 4) + 4) % 4) * 90;
    } else
        return View::ReadAttr(key, value);
    return true;
}

void MemoView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (!DataField.isEmpty()) n.Set(QStringLiteral("DataField"), DataField);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    if (!DisplayFormatKind.isEmpty()) n.Set(QStringLiteral("DisplayFormat.Kind"), DisplayFormatKind);
    if (!DisplayFormatStr.isEmpty()) n.Set(QStringLiteral("DisplayFormat.FormatStr"), DisplayFormatStr);
    if (!DisplayDecimalSeparator.isEmpty())
        n.Set(QStringLiteral("DisplayFormat.DecimalSeparator"), DisplayDecimalSeparator);
    if (!DisplayThousandSeparator.isEmpty())
        n.Set(QStringLiteral("DisplayFormat.ThousandSeparator"), DisplayThousandSeparator);
    if (AllowHTMLTags) n.Set(QStringLiteral("AllowHTMLTags"), FormatBool(true));
    if (Rotation) n.Set(QStringLiteral("Rotation"), QString::number(Rotation));
    if (!AllowExpressions) n.Set(QStringLiteral("AllowExpressions"), FormatBool(false));
    if (Color != kClNone) n.Set(QStringLiteral("Color"), QString::number(Color));
    WriteFontAttrs(Font, n, !ParentFont);
    WriteFrameAttrs(FrameProps, n);
    if (HAlignment != HAlign::Left) n.Set(QStringLiteral("HAlign"), HAlignName(HAlignment));
    if (!ParentFont) n.Set(QStringLiteral("ParentFont"), FormatBool(false));
    if (Shift != ShiftMode::Always)
        n.Set(QStringLiteral("ShiftMode"), Shift == ShiftMode::DontShift
                                               ? QStringLiteral("smDontShift")
                                               : QStringLiteral("smWhenOverlapped"));
    if (Stretch != StretchMode::DontStretch)
        n.Set(QStringLiteral("StretchMode"), Stretch == StretchMode::ActualHeight
                                                 ? QStringLiteral("smActualHeight")
                                                 : QStringLiteral("smMaxHeight"));
    if (VAlignment != VAlign::Top) n.Set(QStringLiteral("VAlign"), VAlignName(VAlignment));
    if (!WordWrap) n.Set(QStringLiteral("WordWrap"), FormatBool(false));
    n.Set(QStringLiteral("Text"), Text);
}

// CR LF pairs are replaced before lone CRs. In the other order "a", CR, LF, "b" would end up with
// two line breaks instead of one.
QString MemoView::Evaluated(RenderContext& ctx) {
    QString text = EvaluatedRaw(ctx);
    // Stored texts end their lines in CR LF; the painters and exports break lines at LF.
    if (text.contains(QLatin1Char('\r')))
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
            .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString MemoView::EvaluatedRaw(RenderContext& ctx) {
    const QChar decimal = DisplayDecimalSeparator.isEmpty() ? QChar() : DisplayDecimalSeparator[0];
    const QChar thousands = DisplayThousandSeparator.isEmpty() ? QChar() : DisplayThousandSeparator[0];
    const auto format = [&](const QVariant& v) {
        return FormatDisplayValue(v, DisplayFormatKind, DisplayFormatStr, decimal, thousands);
    };
    m_lastNumber.reset();
    const bool formatted = !DisplayFormatStr.isEmpty() && !DisplayFormatKind.isEmpty() &&
                           DisplayFormatKind != QLatin1String("fkText");
    const auto numberOf = [](const QVariant& v) -> std::optional<double> {
        if (VarIsNumber(v) && std::isfinite(v.toDouble())) return v.toDouble();
        return std::nullopt;
    };
    if (!DataField.isEmpty()) {
        const QVariant v = ctx.FieldValue(DataSetName, DataField);
        if (!formatted) m_lastNumber = numberOf(v);
        return format(v);
    }
    if (!AllowExpressions) return Text;
    if (formatted) return ctx.ExpandFormatted(Text, format);
    // A text that is one expression and nothing else is the value's own: its type says whether
    // it is a number.
    int values = 0;
    QVariant only;
    const QString text = ctx.ExpandFormatted(Text, [&](const QVariant& v) {
        ++values;
        only = v;
        return VarToStr(v);
    });
    if (values == 1 && text == VarToStr(only)) m_lastNumber = numberOf(only);
    return text;
}

double MemoView::Measure(RenderContext& ctx) {
    m_lastText = Evaluated(ctx);
    m_haveLast = true;
    if (Stretch == StretchMode::DontStretch) return Height;
    const QString shown = AllowHTMLTags ? StripHtmlTags(m_lastText) : m_lastText;
    const double need =
        ctx.TextHeight(shown, Font.Face(), (Rotation % 180 ? Height : Width) - 2 * kGapX, WordWrap) +
        2 * kGapY;
    return std::max(Height, need);
}

void MemoView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    PreparedObject o;
    o.kind = PreparedObject::Kind::Text;
    o.name = Name;
    o.band = ctx.bandName;
    o.rect = rect;
    o.text = m_haveLast ? m_lastText : Evaluated(ctx);
    m_haveLast = false;
    o.number = m_lastNumber;
    if (AllowHTMLTags) {
        o.markup = o.text;
        o.text = StripHtmlTags(o.markup);
        if (o.text == o.markup) o.markup.clear();
    }
    o.rotation = Rotation;
    o.font = Font.Face();
    o.hAlign = HAlignment;
    o.vAlign = VAlignment;
    o.wordWrap = WordWrap;
    o.fill = ColorFromInt(Color);
    o.frameTyp = FrameProps.Typ;
    o.frameColor = ColorFromInt(FrameProps.Color);
    o.frameWidth = FrameProps.Width;
    out.append(std::move(o));
}

namespace {
// Text with tags as a document built run by run: the markup never reaches an HTML reader, so a
// layout's text cannot name pictures or files for it to load.
void FillMarkup(QTextDocument& doc, const PreparedObject& o, double fontScale) {
    doc.setDocumentMargin(0);
    doc.setDefaultFont(MakeFont(o.font, fontScale));
    QTextOption opt;
    opt.setWrapMode(o.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    doc.setDefaultTextOption(opt);
    QTextCursor c(&doc);
    QTextBlockFormat block;
    block.setAlignment(o.hAlign == HAlign::Right    ? Qt::AlignRight
                       : o.hAlign == HAlign::Center ? Qt::AlignHCenter
                       : o.hAlign == HAlign::Block  ? Qt::AlignJustify
                                                    : Qt::AlignLeft);
    c.setBlockFormat(block);
    for (const Run& r : ParseMarkup(o.markup)) {
        QTextCharFormat f;
        f.setFont(doc.defaultFont());
        if (r.bold) f.setFontWeight(QFont::Bold);
        if (r.italic) f.setFontItalic(true);
        if (r.underline) f.setFontUnderline(true);
        if (r.strike) f.setFontStrikeOut(true);
        if (r.sup)
            f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        else if (r.sub)
            f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        f.setForeground(r.color.isValid() ? r.color : o.font.color);
        c.insertText(r.text, f);
    }
}

void PaintMarkup(QPainter& p, const PreparedObject& o, const PaintEnv& env, const QRectF& inner) {
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(p.device());
    FillMarkup(doc, o, env.fontScale);
    if (o.wordWrap) doc.setTextWidth(std::max(1.0, inner.width()));
    if (!o.wordWrap) doc.setTextWidth(-1);
    const double h = doc.size().height();
    double dy = 0;
    if (o.vAlign == VAlign::Center) dy = (inner.height() - h) / 2;
    if (o.vAlign == VAlign::Bottom) dy = inner.height() - h;
    double dx = 0;
    if (!o.wordWrap) {
        const double w = doc.idealWidth();
        if (o.hAlign == HAlign::Right) dx = inner.width() - w;
        if (o.hAlign == HAlign::Center) dx = (inner.width() - w) / 2;
    }
    p.save();
    p.translate(inner.left() + dx, inner.top() + dy);
    doc.drawContents(&p);
    p.restore();
}
} // namespace

QString MarkupHtml(const PreparedObject& o) {
    if (o.markup.isEmpty()) return QString();
    QTextDocument doc;
    FillMarkup(doc, o, 1);
    return HtmlBodyFragment(doc.toHtml());
}

void PaintText(QPainter& p, const PreparedObject& o, const PaintEnv& env) {
    PaintFrameAndFill(p, o);
    if (!o.markup.isEmpty()) {
        PaintMarkup(p, o, env, o.rect.adjusted(kGapX, kGapY, -kGapX, -kGapY));
        return;
    }
    if (o.text.isEmpty()) return;
    p.setFont(MakeFont(o.font, env.fontScale));
    p.setPen(o.font.color);
    const QRectF inner = o.rect.adjusted(kGapX, kGapY, -kGapX, -kGapY);
    p.drawText(inner, TextFlags(o), o.text);
}

} // namespace report
