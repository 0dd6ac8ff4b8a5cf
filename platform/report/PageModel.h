#pragma once
// The prepared report: pages of positioned, fully evaluated objects. Every output (preview,
// PDF, printer, images and the exports) reads this and nothing else.
#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QPainter;

namespace report {

// Lengths of the stored form are pixels at 96 dpi; paper sizes are millimetres.
constexpr double kPxPerMm = 96.0 / 25.4;
inline double MmToPx(double mm) {
    return mm * kPxPerMm;
}
inline double PxToMm(double px) {
    return px / kPxPerMm;
}

enum class HAlign { Left, Right, Center, Block };
enum class VAlign { Top, Center, Bottom };
enum FrameBits { ftLeft = 1, ftRight = 2, ftTop = 4, ftBottom = 8 };
enum FontStyleBits { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct FontSpec {
    QString name = QStringLiteral("Arial");
    double pointSize = 10; // points
    int style = 0;         // FontStyleBits
    QColor color = Qt::black;
    bool operator==(const FontSpec&) const = default;
};

struct PaintEnv;

// What an element type prints when it is none of the kinds below (bar codes, charts, cross-tabs,
// rich text, placeholders): it draws itself, and may say what text it holds for the text exports.
class PreparedContent {
public:
    virtual ~PreparedContent() = default;
    // Draws into `rect` (page pixels under the painter's scale).
    virtual void Paint(QPainter& p, const QRectF& rect, const PaintEnv& env) const = 0;
    virtual QString Text() const { return QString(); }
    // Text with its formatting, as an HTML fragment of paragraphs, for the exports that write
    // text (HTML, DOCX) rather than a picture of it; empty for content that is only drawn.
    virtual QString Html() const { return QString(); }
};

struct PreparedObject {
    enum class Kind { Text, Picture, CheckBox, Line, Shape, Custom };
    Kind kind = Kind::Text;
    QString name;      // the layout object it came from
    QRectF rect;       // pixels at 96 dpi from the paper's top left corner
    QString band;      // name of the band it was printed in
    int bandType = -1; // the band's BandType (Band.h); -1 outside bands
    int bandSeq = 0;   // which printing of a band: objects of one data row share it

    // frame and fill (text, shape)
    int frameTyp = 0;
    QColor frameColor = Qt::black;
    double frameWidth = 1;
    QColor fill; // invalid: none

    // text
    QString text;
    FontSpec font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    // The text with its <b> <i> <u> <s> <sub> <sup> <font color> tags, for the painters; `text`
    // holds it without them, for the exports of plain text. Empty when the object has none.
    QString markup;
    // The value a text shows when it is one number as the data holds it (a numeric field or
    // expression, printed without a display format): sheets store it as a number. A text that only
    // looks like one ("-2" as a name) has none.
    std::optional<double> number;
    // Quarter turns counter-clockwise, in degrees (0, 90, 180, 270); the painter turns the object
    // about its centre, so every painted output gets it.
    int rotation = 0;

    // picture
    QImage image;
    bool center = false, stretched = true, keepAspect = true;

    // check box
    bool checked = false;
    int checkStyle = 0; // CheckStyle
    QColor checkColor = Qt::black;

    // line (from the rect's top left to its bottom right; a zero width or height is straight) and shape
    int shape = 0; // ShapeKind

    // custom
    std::shared_ptr<const PreparedContent> content;
};

struct PreparedPage {
    QSizeF paperMm;                                                          // after orientation
    double leftMargin = 0, topMargin = 0, rightMargin = 0, bottomMargin = 0; // mm
    QList<PreparedObject> objects;
};

struct PreparedReport {
    // Every page, when the report was prepared to be kept (Report::Prepare); none when its pages
    // went to a sink as they were made (Report::PrepareTo), which `pageCount` then counts.
    QList<PreparedPage> pages;
    int pageCount = 0;
    QString title;
    // What the engine could not do as the layout asks, each said once (an object it cannot draw).
    QStringList warnings;
};

// Where finished pages go, one at a time, as the engine makes them; what a sink lets go of is
// never held again, so a report of any length prepares in the memory of one page.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual void Page(PreparedPage&& page) = 0;
    // Forgets the pages received so far: a layout that asks for the page count late is laid
    // out again from its first page.
    virtual void Restart() = 0;
};

} // namespace report
