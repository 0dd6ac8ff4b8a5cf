#pragma once
// Rich text: the RTF a rich-text object stores, read into a Qt text document (paragraphs, bold,
// italic, underline, font face and size, colour, alignment, tabs, bullets) and laid out in the
// object's box, with [expressions] in its text evaluated. The RTF itself is kept as it came.
#include "platform/report/Component.h"

class QTextDocument;

namespace report {

class RichView : public View {
public:
    RichView() : View(QStringLiteral("TfrxRichView")) {}
    QByteArray Rtf;
    QString DataField, DataSetName;
    Frame FrameProps;
    qint64 Color = kClNone;

    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;
    // The RTF goes in PropData as the property RichEdit, beside what else PropData holds.
    XmlNode Write() const override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;

private:
    QByteArray m_storedRtf; // as the layout held it: written back untouched while Rtf is
};

// Reads RTF into `doc`; `expand` turns each run of text into what prints (expressions).
// Tables become text tables and PNG or JPEG pictures images; what it does not understand
// (fields, other picture kinds, objects) it leaves out. At most 64 nested groups.
void ReadRtf(const QByteArray& rtf, QTextDocument& doc,
             const std::function<QString(const QString&)>& expand = {});

} // namespace report
