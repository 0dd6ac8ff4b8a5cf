#pragma once
// Text objects: the memo with expressions in brackets, and the system memo (same model, its
// own class name in the stored form).
#include "platform/report/Component.h"

#include <optional>

namespace report {

enum class StretchMode { DontStretch, ActualHeight, MaxHeight };
enum class ShiftMode { DontShift, Always, WhenOverlapped };

class MemoView : public View {
public:
    explicit MemoView(QString className = QStringLiteral("TfrxMemoView")) : View(std::move(className)) {}
    QString Text;
    FontProps Font;
    HAlign HAlignment = HAlign::Left;
    VAlign VAlignment = VAlign::Top;
    Frame FrameProps;
    qint64 Color = kClNone;
    StretchMode Stretch = StretchMode::DontStretch;
    ShiftMode Shift = ShiftMode::Always;
    bool ParentFont = true;
    bool WordWrap = true;
    bool AllowExpressions = true;
    QString DataField, DataSetName;
    // fkText (none), fkNumeric, fkDateTime, fkBoolean; applied to the data field or to each
    // expression of the text. The separators override the session's when set.
    QString DisplayFormatKind, DisplayFormatStr, DisplayDecimalSeparator, DisplayThousandSeparator;
    bool AllowHTMLTags = false;
    int Rotation = 0; // degrees counter-clockwise: 0, 90, 180, 270

    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;
    double Measure(RenderContext& ctx) override;
    bool Stretches() const override { return Stretch != StretchMode::DontStretch; }
    void Expressions(QStringList& templates, QStringList&) const override {
        if (DataField.isEmpty() && AllowExpressions) templates.append(Text);
    }

    // The text with its expressions evaluated (data field when DataField is set).
    QString Evaluated(RenderContext& ctx);

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;

private:
    QString EvaluatedRaw(RenderContext& ctx);
    QString m_lastText; // of the last Measure, reused by Render in the same band pass
    bool m_haveLast = false;
    std::optional<double> m_lastNumber; // of the last evaluation: the value when it is one number
};

// A value as a display format writes it: `kind` fkNumeric with `format` in the Format style
// ("%2.2n") or a FormatFloat mask ("#,##0.00"), fkDateTime with FormatDateTime letters,
// fkBoolean "text for true,text for false"; anything else, and a value the format cannot take, as
// plain text. Null separators are the session's.
QString FormatDisplayValue(const QVariant& v, const QString& kind, const QString& format,
                           QChar decimal = QChar(), QChar thousands = QChar());

// The tags of an AllowHTMLTags text taken out; `&lt;` `&gt;` `&amp;` `&quot;` `&nbsp;` read.
QString StripHtmlTags(const QString& markup);
// A memo's text with its tags as an HTML fragment Qt writes from our own reading of the tags, for
// the exports that keep formatting (HTML, DOCX); empty when the object has no tags.
QString MarkupHtml(const PreparedObject& o);

class SysMemoView : public MemoView {
public:
    SysMemoView() : MemoView(QStringLiteral("TfrxSysMemoView")) {}
};

} // namespace report
