/*
 * Evaluates text objects, measures them, and paints the result. The text comes from a data field,
 * from the literal Text, or from Text with its bracketed expressions evaluated, and its line ends
 * are reduced to LF. Measure keeps the text it evaluated and the next Render uses it up, so what
 * is printed is what was measured. PaintText needs only the prepared object and insets the text by
 * the same gaps that Measure allowed for.
 */
#include "platform/report/MemoView.h"

#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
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

// Numeric display formats in the platform's Format style ("%2.2f", "%g", "%n", "%d").
QString ApplyFormat(const QString& kind, const QString& fmt, const QVariant& v) {
    // Null leaves here as an empty text, so an empty field does not print as a formatted zero.
    if (kind != QLatin1String("fkNumeric") || fmt.isEmpty() || VarIsNull(v)) return VarToStr(v);
    // Captures width, precision and conversion; the width is accepted but has no effect on the
    // result. The pattern is anchored at both ends, so a format with words around it does not
    // match and the value is printed unformatted.
    static const QRegularExpression re(QStringLiteral("^%(\\d*)(?:\\.(\\d+))?([dfgnm])$"));
    const auto m = re.match(fmt);
    if (!m.hasMatch()) return VarToStr(v);
    double d;
    try {
        d = double(VarToExtended(v));
    } catch (...) {
        // A value that is no number, such as a word in a text field, prints as it stands.
        return VarToStr(v);
    }
    // Without a precision two decimals are used: 1234.5 gives 1234.50 under both "%f" and "%2.2f".
    const int prec = m.captured(2).isEmpty() ? 2 : m.captured(2).toInt();
    const QChar c = m.captured(3).at(0);
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (c == QLatin1Char('d')) return QString::number(qlonglong(std::llround(d)));
    if (c == QLatin1Char('g')) return FormatFloatGeneral(d);
    // These two follow the system locale's separators, while the last return writes a point
    // whatever the locale.
    if (c == QLatin1Char('n') || c == QLatin1Char('m')) return QLocale::system().toString(d, 'f', prec);
    return QString::number(d, 'f', prec);
}

} // namespace

// Four keys feed the same Text, so the last one read wins; WriteAttrs stores it under "Text"
// alone. The font and frame helpers are tried next and take their own keys, which is why that
// branch has no body.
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
    else
        return View::ReadAttr(key, value);
    return true;
}

// Leaves out most values that equal the member defaults in MemoView.h. Changing a default there
// changes what stored layouts without the attribute mean, so both sides must move together.
void MemoView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (!DataField.isEmpty()) n.Set(QStringLiteral("DataField"), DataField);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    if (!DisplayFormatKind.isEmpty()) n.Set(QStringLiteral("DisplayFormat.Kind"), DisplayFormatKind);
    if (!DisplayFormatStr.isEmpty()) n.Set(QStringLiteral("DisplayFormat.FormatStr"), DisplayFormatStr);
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
    // Written even when empty, unlike the attributes above.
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
    // A data field takes precedence: Text is not looked at when DataField is set.
    if (!DataField.isEmpty())
        return ApplyFormat(DisplayFormatKind, DisplayFormatStr, ctx.FieldValue(DataSetName, DataField));
    if (!AllowExpressions) return Text;
    // When the whole text is one bracketed expression, its value goes to ApplyFormat before being
    // turned into text. "[Total]" has 7 characters, so mid(1, 5) evaluates "Total". Text such as
    // "[A] [B]" has two opening brackets and goes through Expand instead, without the display
    // format being applied here.
    if (DisplayFormatKind == QLatin1String("fkNumeric") && Text.startsWith(QLatin1Char('[')) &&
        Text.endsWith(QLatin1Char(']')) && Text.count(QLatin1Char('[')) == 1)
        return ApplyFormat(DisplayFormatKind, DisplayFormatStr, ctx.Eval(Text.mid(1, Text.size() - 2)));
    return ctx.Expand(Text);
}

// Evaluates and keeps the text even when the object does not stretch, because Render relies on it.
// A stretching object grows but never shrinks: with Height 18, a need of 32 returns 32 and a need
// of 12 returns 18.
double MemoView::Measure(RenderContext& ctx) {
    m_lastText = Evaluated(ctx);
    m_haveLast = true;
    if (Stretch == StretchMode::DontStretch) return Height;
    // The gaps come off both sides of the width and are added back to the height, matching the
    // inner rectangle in PaintText. If the two differed, lines could wrap differently from how
    // they were measured.
    const double need = ctx.TextHeight(m_lastText, Font.Face(), Width - 2 * kGapX, WordWrap) + 2 * kGapY;
    return std::max(Height, need);
}

void MemoView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    PreparedObject o;
    o.kind = PreparedObject::Kind::Text;
    o.name = Name;
    o.band = ctx.bandName;
    o.rect = rect;
    // Falls back to evaluating now when no Measure came before. The flag is cleared right after,
    // or the next printing could repeat the text of an earlier row.
    o.text = m_haveLast ? m_lastText : Evaluated(ctx);
    m_haveLast = false;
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

// Fill and frame come first so the text lies on top, and they are drawn even when the text is
// empty.
void PaintText(QPainter& p, const PreparedObject& o, const PaintEnv& env) {
    PaintFrameAndFill(p, o);
    if (o.text.isEmpty()) return;
    p.setFont(MakeFont(o.font, env.fontScale));
    p.setPen(o.font.color);
    const QRectF inner = o.rect.adjusted(kGapX, kGapY, -kGapX, -kGapY);
    p.drawText(inner, TextFlags(o), o.text);
}

} // namespace report
