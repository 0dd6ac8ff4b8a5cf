/*
 * Draws prepared objects with QPainter in 96-dpi page pixels. PaintPage() scales the painter once
 * and hands the objects in list order to PaintObject(), so later ones cover earlier ones.
 * PaintObject() deals with rotation by calling itself on an upright copy, then picks the painter
 * for the object's kind; RenderObjectImage() takes the same path on an image of its own. The
 * fontScale in PaintEnv travels along so that point sizes come out right under the painter's
 * scale.
 */
#include "platform/report/Painter.h"

#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>

namespace report {

// Finds the body by plain text search, from the end of the first opening body tag to the last
// closing one, and carries the tag's style over to the new block. Missing or misplaced tags give a
// null string.
QString HtmlBodyFragment(const QString& html) {
    const qsizetype open = html.indexOf(QLatin1String("<body"));
    const qsizetype start = open < 0 ? -1 : html.indexOf(QLatin1Char('>'), open);
    const qsizetype end = html.lastIndexOf(QLatin1String("</body>"));
    if (start < 0 || end <= start) return QString();
    // The line breaks Qt puts between paragraphs would show where blanks are kept.
    QString style;
    static const QRegularExpression bodyStyle(QStringLiteral("style=\"([^\"]*)\""));
    if (const auto m = bodyStyle.match(html.mid(open, start - open)); m.hasMatch()) style = m.captured(1);
    QString body = html.mid(start + 1, end - start - 1);
    // Only blanks that include a line break go; a plain space between two tags is text and stays.
    static const QRegularExpression between(QStringLiteral(">\\s*\n\\s*<"));
    body.replace(between, QStringLiteral("><"));
    // Both values go in one arg() call, so a %1 or %2 within the report's text is not taken for a
    // place marker.
    return QStringLiteral("<div style=\"white-space:normal;%1\">%2</div>").arg(style, body.trimmed());
}

// Searches a small list for the same description and scale and builds the font on a miss. The
// first call also registers the substitutions, before any font is built here.
QFont MakeFont(const FontSpec& face, double fontScale) {
    struct Key {
        FontSpec face;
        double scale;
        bool operator==(const Key& o) const { return face == o.face && scale == o.scale; }
    };
    static QList<QPair<Key, QFont>> cache;
    static const bool substituted = [] {
        // Layouts name Windows faces. Where one is missing, its metric-compatible free face keeps
        // every line breaking where the author's did; a face of close width is the last resort.
        // The table is Qt's and outlives the module: its names must not be literals of ours.
        struct Alias {
            const char* windows;
            const char* faces[2];
        };
        static const Alias aliases[] = {
            {"Arial", {"Liberation Sans", "DejaVu Sans Condensed"}},
            {"Helvetica", {"Liberation Sans", "DejaVu Sans Condensed"}},
            {"Arial Narrow", {"Liberation Sans Narrow", "DejaVu Sans Condensed"}},
            {"Times New Roman", {"Liberation Serif", "DejaVu Serif"}},
            {"Courier New", {"Liberation Mono", "DejaVu Sans Mono"}},
            {"Calibri", {"Carlito", nullptr}},
            {"Cambria", {"Caladea", nullptr}},
        };
        const QStringList families = QFontDatabase::families();
        for (const Alias& a : aliases) {
            const QString windows = QString::fromLatin1(a.windows);
            // An installed face is used as it is. Otherwise the first candidate present is
            // registered, and with none Qt makes its own choice.
            if (families.contains(windows)) continue;
            for (const char* face : a.faces)
                if (face && families.contains(QString::fromLatin1(face))) {
                    QFont::insertSubstitution(windows, QString::fromLatin1(face));
                    break;
                }
        }
        return true;
    }();
    (void)substituted;
    for (const auto& e : cache)
        if (e.first == Key{face, fontScale}) return e.second;
    QFont f(face.name);
    // Ligatures would turn "fi" into one glyph and break searching and copying the text.
    f.setStyleStrategy(QFont::PreferNoShaping);
    f.setPointSizeF(face.pointSize * fontScale);
    f.setBold(face.style & fsBold);
    f.setItalic(face.style & fsItalic);
    f.setUnderline(face.style & fsUnderline);
    f.setStrikeOut(face.style & fsStrikeOut);
    // The list is emptied whole once it holds 65 fonts, which keeps the linear search short.
    if (cache.size() > 64) cache.clear();
    cache.append({Key{face, fontScale}, f});
    return f;
}

int TextFlags(const PreparedObject& o) {
    int flags = 0;
    switch (o.hAlign) {
    case HAlign::Left:
        flags |= Qt::AlignLeft;
        break;
    case HAlign::Right:
        flags |= Qt::AlignRight;
        break;
    case HAlign::Center:
        flags |= Qt::AlignHCenter;
        break;
    case HAlign::Block:
        flags |= Qt::AlignJustify;
        break;
    }
    switch (o.vAlign) {
    case VAlign::Top:
        flags |= Qt::AlignTop;
        break;
    case VAlign::Center:
        flags |= Qt::AlignVCenter;
        break;
    case VAlign::Bottom:
        flags |= Qt::AlignBottom;
        break;
    }
    if (o.wordWrap) flags |= Qt::TextWordWrap;
    return flags;
}

// The fill goes first so that the sides lie over it; an invalid colour means no fill. Lines are
// centred on the rectangle's edges, so half their width falls outside. The pen stays set on the
// painter afterwards.
void PaintFrameAndFill(QPainter& p, const PreparedObject& o) {
    if (o.fill.isValid()) p.fillRect(o.rect, o.fill);
    if (!o.frameTyp) return;
    QPen pen(o.frameColor);
    pen.setWidthF(o.frameWidth);
    p.setPen(pen);
    const QRectF& r = o.rect;
    if (o.frameTyp & ftLeft) p.drawLine(r.topLeft(), r.bottomLeft());
    if (o.frameTyp & ftRight) p.drawLine(r.topRight(), r.bottomRight());
    if (o.frameTyp & ftTop) p.drawLine(r.topLeft(), r.topRight());
    if (o.frameTyp & ftBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
}

void PaintObject(QPainter& p, const PreparedObject& o, const PaintEnv& env) {
    if (o.rotation % 360 != 0 && o.rect.isValid()) {
        // Turned about its centre: the object is painted upright in a box of its turned size.
        PreparedObject upright = o;
        upright.rotation = 0;
        // The object's rectangle is the box after turning. For 90 or 270 degrees the sides are
        // swapped: a box of 100 by 40 is painted upright as 40 by 100 around the origin, and the
        // turn brings it back to 100 by 40.
        const QSizeF size = o.rotation % 180 ? o.rect.size().transposed() : o.rect.size();
        upright.rect = QRectF(QPointF(-size.width() / 2, -size.height() / 2), size);
        p.save();
        p.translate(o.rect.center());
        // QPainter turns clockwise for positive angles; the minus makes the object's angle
        // anticlockwise.
        p.rotate(-o.rotation);
        PaintObject(p, upright, env);
        p.restore();
        return;
    }
    switch (o.kind) {
    case PreparedObject::Kind::Text:
        PaintText(p, o, env);
        break;
    case PreparedObject::Kind::Picture:
        PaintPicture(p, o);
        break;
    case PreparedObject::Kind::CheckBox:
        PaintCheckBox(p, o);
        break;
    case PreparedObject::Kind::Line:
        PaintLine(p, o);
        break;
    case PreparedObject::Kind::Shape:
        PaintShape(p, o);
        break;
    case PreparedObject::Kind::Custom:
        PaintFrameAndFill(p, o);
        if (o.content) {
            // Whatever the custom drawing does to pen, clip or transform ends here and does not
            // reach the next object.
            p.save();
            o.content->Paint(p, o.rect, env);
            p.restore();
        }
        break;
    }
}

QImage RenderObjectImage(const PreparedObject& o, int dpi) {
    const double scale = dpi / 96.0;
    const QSize size(std::max(1, int(std::ceil(o.rect.width() * scale))),
                     std::max(1, int(std::ceil(o.rect.height() * scale))));
    // Multiplied as double, since the product of two large sides could overflow an int. At 192 dpi
    // an object of 960 by 480 becomes 1920 by 960, about 1.8 million pixels.
    if (double(size.width()) * size.height() > 16e6) return QImage();
    QImage img(size, QImage::Format_RGB32);
    if (img.isNull()) return img;
    // Point sizes depend on the image's own resolution, so it must agree with the dpi used for
    // fontScale below. 192 dpi is 7559 dots per metre.
    img.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    // Applied after the scale, so the shift is in page pixels and brings the object's corner to
    // the image's origin.
    p.translate(-o.rect.topLeft());
    PaintEnv env;
    env.fontScale = 96.0 / dpi;
    PaintObject(p, o, env);
    p.end();
    return img;
}

void PaintPage(QPainter& p, const PreparedPage& page, double scale) {
    p.save();
    p.scale(scale, scale);
    PaintEnv env;
    const int dpi = p.device() ? p.device()->logicalDpiY() : 96;
    // Point sizes are resolved at the device's dpi and then scaled again by the painter.
    env.fontScale = 96.0 / dpi;
    for (const PreparedObject& o : page.objects)
        PaintObject(p, o, env);
    p.restore();
}

} // namespace report
