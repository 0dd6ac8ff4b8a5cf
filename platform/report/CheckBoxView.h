#pragma once
// A check box: ticked from a field, an expression or the script, drawn as a box with its mark.
#include "platform/report/Component.h"

namespace report {

enum class CheckStyle { Cross, Check, LineCross, Plus, Minus, DotCross };

class CheckBoxView : public View {
public:
    CheckBoxView() : View(QStringLiteral("TfrxCheckBoxView")) {}
    bool Checked = true; // the stored form writes it when False
    CheckStyle Style = CheckStyle::Check;
    qint64 CheckColor = kClBlack;
    QString DataField, DataSetName, Expression;
    Frame FrameProps;

    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;
    void Expressions(QStringList&, QStringList& bare) const override {
        if (DataField.isEmpty() && !Expression.isEmpty()) bare.append(Expression);
    }

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
};

} // namespace report
