#pragma once
// Bar codes, linear (Code 39, Code 128, EAN, UPC, interleaved 2 of 5, Codabar, Code 93) and
// two-dimensional (QR, Data Matrix, PDF417), drawn from their value with zint; the text below
// or not, turned by quarter turns. The value comes from a field, an expression or the text.
#include "platform/report/Component.h"

namespace report {

class BarCodeView : public View {
public:
    explicit BarCodeView(QString className = QStringLiteral("TfrxBarCodeView"))
        : View(std::move(className)) {}
    bool TwoD() const { return m_className == QLatin1String("TfrxBarCode2DView"); }
    QString
        BarType; // bcCode39, bcCode128, bcCodeEAN13, bcCodeQR, bcCodeDataMatrix…; empty: the class's default
    QString Text = QStringLiteral("12345678");
    QString Expression, DataField, DataSetName;
    int Rotation = 0; // degrees, a multiple of 90
    bool ShowText = true;
    double Zoom = 1;
    FontProps Font;
    Frame FrameProps;
    qint64 Color = kClNone;

    QString EffectiveType() const;
    // The value to encode for this row.
    QString Value(RenderContext& ctx) const;

    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;
    void Expressions(QStringList& templates, QStringList& bare) const override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
};

// The bar code of `value` as drawable content; raises EReportError naming `object` when the
// type does not take the value (letters in an EAN-13, say).
std::shared_ptr<const PreparedContent> EncodeBarCode(const QString& object, const QString& type,
                                                     const QString& value, bool showText, int rotation,
                                                     const FontSpec& font);

} // namespace report
