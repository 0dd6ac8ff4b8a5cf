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
    // Said once at prepare time when the text holds pictures that print as boxes.
    QString PrepareWarning() const override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;

private:
    QByteArray m_storedRtf; // as the layout held it: written back untouched while Rtf is
};

// The image name of a picture ReadRtf draws as a framed box: this and a number.
inline constexpr char kRtfPlaceholderScheme[] = "rtfbox:";

struct RtfReadResult {
    int placeholders = 0; // pictures that cannot be drawn here (metafiles), shown as framed boxes
};

// Reads RTF into `doc`; `expand` turns each run of text into what prints (expressions).
// Tables become text tables; PNG, JPEG and bitmap pictures images, and metafiles framed boxes
// of their size. What it does not understand (fields, objects) it leaves out. At most 64
// nested groups.
RtfReadResult ReadRtf(const QByteArray& rtf, QTextDocument& doc,
                      const std::function<QString(const QString&)>& expand = {});

} // namespace report
