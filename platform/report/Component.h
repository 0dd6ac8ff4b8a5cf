#pragma once
// The base of every element of a layout: its class name, its name, the attributes and child
// elements it does not understand (kept and written back as they came), and the size in pixels.
#include "platform/report/PageModel.h"
#include "platform/report/XmlNode.h"

#include <QColor>
#include <cmath>
#include <memory>
#include <vector>

namespace report {

class Report;
class Band;
class RenderContext;

// Numbers of the stored form: decimal commas are accepted, a point is written. Text that is
// no finite number gives `def`.
double ParseNumber(const QString& text, double def = 0);
// Checked readers of attribute `key`: text that is no number gives `def`; a number outside
// [min, max], infinite, NaN or (for integers) with a fraction raises EReportError naming the
// attribute, so that no hostile value reaches a cast or an allocation.
double ReadFloat(const QString& key, const QString& text, double def, double min, double max);
qint64 ReadInt(const QString& key, const QString& text, qint64 def, qint64 min, qint64 max);
// Colours as signed 32-bit values; unsigned spellings of system colours are folded.
qint64 ReadColor(const QString& key, const QString& text, qint64 def);
// Positions and sizes in pixels: within this of zero (about 260 m).
constexpr double kMaxLengthPx = 1e6;
inline double ReadLength(const QString& key, const QString& text, double def = 0) {
    return ReadFloat(key, text, def, -kMaxLengthPx, kMaxLengthPx);
}
// Left, Top, Width or Height into the matching one of the four; false for another key.
bool ReadPlace(const QString& key, const QString& text, double& left, double& top, double& width,
               double& height);
QString FormatNumber(double v);
bool ParseBool(const QString& text, bool def = false);
inline QString FormatBool(bool v) {
    return v ? QStringLiteral("True") : QStringLiteral("False");
}
// Colours are 0x00BBGGRR; negative values are system colours, 536870911 is none.
QColor ColorFromInt(qint64 v);
constexpr qint64 kClNone = 536870911;
constexpr qint64 kClWindowText = -16777208;
constexpr qint64 kClBlack = 0;
constexpr qint64 kClSilver = 0xC0C0C0;

class Component {
public:
    explicit Component(QString className) : m_className(std::move(className)) {}
    virtual ~Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    const QString& ClassName() const { return m_className; }
    QString Name;

    // Reads the element; attributes that ReadAttr does not take are kept.
    void Read(const XmlNode& node);
    virtual XmlNode Write() const;

protected:
    // Returns false for an attribute the class does not know.
    virtual bool ReadAttr(const QString& key, const QString& value);
    // Known attributes that differ from their defaults.
    virtual void WriteAttrs(XmlNode& node) const;
    // Returns false for a child element the class does not know (kept raw).
    virtual bool ReadChild(const XmlNode& child) { return false; }
    virtual void WriteChildren(XmlNode& node) const {}

    QString m_className;
    QList<QPair<QString, QString>> m_extraAttrs;
    QList<XmlNode> m_extraChildren;
};

// Anything with a place on the page.
struct Frame;

class View : public Component {
public:
    using Component::Component;
    double Left = 0, Top = 0, Width = 0, Height = 0; // pixels
    bool Visible = true;
    QString OnBeforePrint, OnAfterPrint; // script procedures

    void SetMm(double left, double top, double width, double height);
    QRectF Rect() const { return {Left, Top, Width, Height}; }

    // Adds what the object prints in `rect` (page pixels, after stretching and shifting) to the
    // page. The base class prints nothing (an element we only keep).
    virtual void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {}
    // The height the content needs (stretching objects); evaluated once per band pass.
    virtual double Measure(RenderContext& ctx) { return Height; }
    virtual bool Stretches() const { return false; }
    // The texts with [expressions] and the bare expressions the object evaluates, for the
    // checks made before a report prepares.
    virtual void Expressions(QStringList& templates, QStringList& bare) const {}
    // What the report must say once when it prepares (an object it cannot draw); empty: nothing.
    virtual QString PrepareWarning() const { return QString(); }

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
    // The printed object of a type that draws its own content (bar codes, charts…) in `rect`;
    // with a frame, that frame and the fill `color` around it.
    PreparedObject CustomObject(const RenderContext& ctx, const QRectF& rect, const Frame* frame = nullptr,
                                qint64 color = 0) const;
};

// An element whose class we do not know: kept whole and written back unchanged.
class UnknownView : public View {
public:
    explicit UnknownView(const XmlNode& raw);
    const XmlNode& Raw() const { return m_raw; }
    XmlNode Write() const override { return m_raw; }
    QString PrepareWarning() const override;

private:
    XmlNode m_raw;
};

struct Frame {
    int Typ = 0;
    qint64 Color = kClBlack;
    double Width = 1;
    bool operator==(const Frame&) const = default;
};

struct FontProps {
    QString Name = QStringLiteral("Arial");
    int Height = -13; // minus the pixel height: points = -Height * 72 / 96
    int Style = 0;
    qint64 Color = kClBlack;
    int Charset = 1;
    bool operator==(const FontProps&) const = default;
    // Whole points, as the height was made from them (at least one: a zero height is no font).
    double Points() const { return std::max(1.0, std::round(std::abs(Height) * 72.0 / 96.0)); }
    void SetPoints(double pt) { Height = -int(std::lround(pt * 96.0 / 72.0)); }
    FontSpec Face() const;
};

// Reads and writes the Font.* and Frame.* groups shared by several classes.
bool ReadFontAttr(FontProps& f, const QString& key, const QString& value);
void WriteFontAttrs(const FontProps& f, XmlNode& node, bool always = false);
bool ReadFrameAttr(Frame& f, const QString& key, const QString& value);
void WriteFrameAttrs(const Frame& f, XmlNode& node);

// Creates the element for a class name (unknown classes give UnknownView).
std::unique_ptr<View> CreateView(const XmlNode& node);

} // namespace report
