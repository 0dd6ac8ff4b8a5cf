#pragma once
// Text objects: the memo with expressions in brackets, and the system memo (same model, its
// own class name in the stored form).
#include "platform/report/Component.h"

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
    QString DisplayFormatKind, DisplayFormatStr; // kept; fkNumeric "%2.2f"-style formats are applied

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
};

class SysMemoView : public MemoView {
public:
    SysMemoView() : MemoView(QStringLiteral("TfrxSysMemoView")) {}
};

} // namespace report
