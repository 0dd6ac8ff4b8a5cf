// A PDF written as the pages come: each page's content stream is composed directly (texts as
// glyph runs of embedded, subset TrueType fonts; frames, boxes and lines as path operators) and
// written out before the next page is made, so memory does not grow with the pages. What the
// element painters draw through QPainter (pictures, shapes, bar codes, charts, rich text) goes
// through a paint engine of our own that speaks the same operators.
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"
#include "platform/report/ReportError.h"
#include "platform/report/export/Export.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRawFont>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTextItem>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <zlib.h>

namespace report {

namespace {

// Deflate's fastest level: page streams of text shrink almost as much as at the default level
// in a fraction of the time.
constexpr int kDeflateLevel = 1;
// One mebibyte. Serves both as the level at which buffered output goes to the device and as the
// block size when Finish copies a temporary file. The level is tested after an append, so the
// buffer can pass it by one page.
constexpr qsizetype kFlushBytes = 1 << 20;

// Writes a number in the plain decimal form PDF wants, without exponent or locale. The value is
// rounded to hundredths as an integer, then its digits are produced backwards: 3.5 becomes 350 and
// prints "3.5", 0.05 becomes 5 and prints "0.05". A tiny negative such as -0.001 rounds to 0
// before the sign is tested, so "-0" does not appear.
void Num(QByteArray& out, double v) {
    // Two decimals of a 96-dpi pixel are far below what any device shows.
    if (!std::isfinite(v)) v = 0;
    long long n = std::llround(v * 100);
    if (n < 0) {
        out += '-';
        n = -n;
    }
    char buf[32];
    int len = 0;
    const long long ip = n / 100, fp = n % 100;
    long long x = ip;
    do {
        buf[len++] = char('0' + x % 10);
        x /= 10;
    } while (x);
    while (len)
        out += buf[--len];
    if (fp) {
        out += '.';
        out += char('0' + fp / 10);
        if (fp % 10) out += char('0' + fp % 10);
    }
}

// compressBound gives the worst-case size, so the output can be allocated once. compress2 then
// stores the real length in size, and the unused tail is cut off. The result has the zlib wrapping
// that /FlateDecode expects.
QByteArray Deflate(const QByteArray& in) {
    uLongf size = compressBound(uLong(in.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.constData()),
                  uLong(in.size()), kDeflateLevel) != Z_OK)
        throw EReportError(QStringLiteral("No se pudo comprimir una página del PDF"));
    out.truncate(qsizetype(size));
    return out;
}

// Uses the low 16 bits and drops the rest: 0x41 gives "0041". Glyph numbers in text runs and
// UTF-16 units in strings both go through here, so the four-digit width must stay fixed.
QByteArray Hex4(quint32 v) {
    static const char* digits = "0123456789ABCDEF";
    QByteArray out(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4)
        out[i] = digits[v & 15];
    return out;
}

QByteArray TextString(const QString& v) {
    QByteArray out = "<FEFF";
    for (const QChar c : v)
        out += Hex4(c.unicode());
    return out + '>';
}

// Big-endian read that yields 0 outside the table. Font tables that are missing or cut short
// therefore read as zeros instead of past the end, and the callers' size checks build on that.
quint16 U16(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 2 > b.size()) return 0;
    return quint16((uchar(b[at]) << 8) | uchar(b[at + 1]));
}
quint32 U32(const QByteArray& b, qsizetype at) {
    return (quint32(U16(b, at)) << 16) | U16(b, at + 2);
}
void Put16(QByteArray& b, quint16 v) {
    b += char(v >> 8);
    b += char(v & 0xFF);
}
void Put32(QByteArray& b, quint32 v) {
    Put16(b, quint16(v >> 16));
    Put16(b, quint16(v & 0xFFFF));
}
// Overwrites four bytes in place without a bounds check, so at + 4 must not exceed the array's
// size.
void Set32(QByteArray& b, qsizetype at, quint32 v) {
    b[at] = char(v >> 24);
    b[at + 1] = char((v >> 16) & 0xFF);
    b[at + 2] = char((v >> 8) & 0xFF);
    b[at + 3] = char(v & 0xFF);
}

// One face as the file embeds it: the glyphs drawn with it, their widths and characters.
struct Face {
    QRawFont raw; // at a pixel size of one em in font units
    QString psName;
    // First of five consecutive object numbers reserved by Intern; WriteFace finds the other four
    // by adding 1 to 4.
    int object = 0; // the Type0 font
    QByteArray resource;
    double upem = 1000;
    // Holds 65536 entries once Intern has filled it, so a lookup is a plain index. Glyph 0 is a
    // valid cached answer meaning the face lacks the character, which is why "not looked up" needs
    // -1.
    std::vector<qint32> bmp;         // glyph of each BMP character, -1 before it is looked up
    QHash<char32_t, quint32> astral; // and of the others
    // Filled as runs are written and read when the face is embedded: it decides the subset, the
    // width list and the map back to text. The first character seen for a glyph is kept when
    // several share it.
    std::map<quint32, QString> used; // glyph -> the text it stands for
    QHash<quint32, double> advances; // glyph -> advance in font units
    bool usable = true;              // a TrueType outline we can subset

    quint32 Glyph(char32_t c) {
        if (c < 0x10000) {
            qint32& g = bmp[c];
            if (g < 0) g = qint32(LookUp(c));
            return quint32(g);
        }
        auto it = astral.find(c);
        if (it == astral.end()) it = astral.insert(c, LookUp(c));
        return it.value();
    }
    // Returns 0, the missing-glyph number, when the lookup fails. Callers use that value to tell
    // that the face cannot draw the character. Above U+FFFF the character is passed to Qt as a
    // surrogate pair.
    quint32 LookUp(char32_t c) {
        QChar chars[2];
        int n = 0;
        if (QChar::requiresSurrogates(c)) {
            chars[0] = QChar::highSurrogate(c);
            chars[1] = QChar::lowSurrogate(c);
            n = 2;
        } else {
            chars[0] = QChar(char16_t(c));
            n = 1;
        }
        quint32 glyphs[2] = {0, 0};
        int count = 2;
        // count goes in as the room in glyphs and comes back as the number of glyphs found.
        if (!raw.glyphIndexesForChars(chars, n, glyphs, &count) || count < 1) return 0;
        return glyphs[0];
    }
    double Advance(quint32 g) {
        auto it = advances.find(g);
        if (it != advances.end()) return it.value();
        QPointF a;
        // Design metrics are the unhinted widths. As raw is sized at one pixel per font unit, the
        // x advance is already in font units.
        raw.advancesForGlyphIndexes(&g, &a, 1, QRawFont::UseDesignMetrics);
        advances.insert(g, a.x());
        return a.x();
    }
};

// A TrueType font of only the glyphs in `keep` (and the parts of composite glyphs): the other
// glyphs stay, empty, so glyph numbers do not change.
QByteArray SubsetTrueType(const QRawFont& raw, std::set<quint32> keep) {
    const QByteArray head = raw.fontTable("head"), loca = raw.fontTable("loca"), glyf = raw.fontTable("glyf"),
                     maxp = raw.fontTable("maxp");
    // The 54 bytes cover the head fields patched below, and 6 bytes of maxp reach the glyph count.
    // A font without glyf data, such as one with PostScript outlines, gives an empty result.
    if (head.size() < 54 || maxp.size() < 6 || glyf.isEmpty()) return QByteArray();
    const bool longLoca = U16(head, 50) != 0;
    const int numGlyphs = U16(maxp, 4);
    const auto offset = [&](int g) -> qsizetype {
        // The short form of loca stores half offsets, so a stored 100 means byte 200; the long
        // form stores the byte offset itself.
        return longLoca ? qsizetype(U32(loca, qsizetype(g) * 4)) : qsizetype(U16(loca, qsizetype(g) * 2)) * 2;
    };
    // There is one offset more than there are glyphs, because a glyph ends where the next one
    // starts and the last needs an end too.
    if (loca.size() < (longLoca ? 4 : 2) * qsizetype(numGlyphs + 1)) return QByteArray();
    // Glyph 0 is what a reader draws for a missing character, so a font has to have it even when
    // no text used it.
    keep.insert(0);
    // Composite glyphs draw others: those are kept too.
    std::vector<quint32> todo(keep.begin(), keep.end());
    while (!todo.empty()) {
        const quint32 g = todo.back();
        todo.pop_back();
        if (g >= quint32(numGlyphs)) continue;
        const qsizetype at = offset(int(g)), end = offset(int(g) + 1);
        // A glyph starts with a 10-byte header whose first field is the contour count. Zero or
        // more means a simple glyph with no parts to follow; a negative count marks a composite.
        if (end - at < 10 || end > glyf.size() || qint16(U16(glyf, at)) >= 0) continue;
        qsizetype p = at + 10;
        for (int guard = 0; guard < 256 && p + 4 <= end; ++guard) {
            const quint16 flags = U16(glyf, p), part = U16(glyf, p + 2);
            // A part is queued just when it is new to the set, so shared parts are walked once and
            // glyphs that refer to each other cannot loop forever.
            if (keep.insert(part).second) todo.push_back(part);
            // Steps over one part record of varying length: 4 bytes of flags and glyph number,
            // then 2 or 4 bytes of arguments, then 0, 2, 4 or 8 bytes of scaling. With flags 0x29
            // that is 4 + 4 + 2 = 10 bytes, and the 0x20 bit says another record follows.
            p += 4 + ((flags & 1) ? 4 : 2);
            if (flags & 8)
                p += 2;
            else if (flags & 0x40)
                p += 4;
            else if (flags & 0x80)
                p += 8;
            if (!(flags & 0x20)) break;
        }
    }
    QByteArray newGlyf, newLoca;
    for (int g = 0; g < numGlyphs; ++g) {
        // The offset is recorded before a dropped glyph is skipped, which gives that glyph zero
        // length. If glyph 0 takes 30 bytes, is padded to 32 and glyph 1 is dropped, the offsets
        // run 0, 32, 32.
        Put32(newLoca, quint32(newGlyf.size()));
        if (!keep.count(quint32(g))) continue;
        const qsizetype at = offset(g), end = offset(g + 1);
        if (end > at && end <= glyf.size()) newGlyf += glyf.mid(at, end - at);
        while (newGlyf.size() % 4)
            newGlyf += '\0';
    }
    Put32(newLoca, quint32(newGlyf.size()));
    QByteArray newHead = head;
    Set32(newHead, 8, 0); // checkSumAdjustment: readers do not check it
    // The new loca was written with 32-bit offsets whatever the source used, so the format field
    // in head must say so or readers would misread the table.
    newHead[50] = 0;
    newHead[51] = 1; // long offsets

    // The table directory must be in ascending tag order, and the map's sorting provides it for
    // the loop below.
    std::map<QByteArray, QByteArray> tables{
        {"head", newHead}, {"loca", newLoca}, {"glyf", newGlyf}, {"maxp", maxp}};
    // Metrics and hinting programs are copied unchanged, which works because glyph numbers did not
    // move. The character map is left out: the page text addresses glyphs by number.
    for (const char* tag : {"hhea", "hmtx", "cvt ", "fpgm", "prep"}) {
        const QByteArray t = raw.fontTable(tag);
        if (!t.isEmpty()) tables.emplace(QByteArray(tag), t);
    }
    QByteArray out;
    const quint16 n = quint16(tables.size());
    // Search fields of the font header, from the largest power of two that fits. With 9 tables pow
    // is 8 and log 3, so the fields are 128, 3 and 16.
    quint16 pow = 1, log = 0;
    while (pow * 2 <= n) {
        pow *= 2;
        ++log;
    }
    Put32(out, 0x00010000);
    Put16(out, n);
    Put16(out, quint16(pow * 16));
    Put16(out, log);
    Put16(out, quint16(n * 16 - pow * 16));
    // Table data starts after the 12-byte header and one 16-byte directory record for each table:
    // 156 for 9 tables.
    qsizetype dataAt = 12 + 16 * n;
    QByteArray data;
    for (const auto& [tag, t] : tables) {
        // The checksum runs over the padded table, as a sum of 32-bit words that may wrap, while
        // the directory records the length without padding.
        quint32 sum = 0;
        QByteArray padded = t;
        while (padded.size() % 4)
            padded += '\0';
        for (qsizetype i = 0; i < padded.size(); i += 4)
            sum += U32(padded, i);
        out += tag;
        Put32(out, sum);
        Put32(out, quint32(dataAt + data.size()));
        Put32(out, quint32(t.size()));
        data += padded;
    }
    return out + data;
}

class PdfFile;

// The face's PostScript name from its naming table; empty when it has none.
QString PostScriptName(const QRawFont& raw) {
    const QByteArray t = raw.fontTable("name");
    const int count = U16(t, 2), strings = U16(t, 4);
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 6 + qsizetype(i) * 12;
        const int platform = U16(t, at), id = U16(t, at + 6), length = U16(t, at + 8),
                  offset = U16(t, at + 10);
        const qsizetype from = qsizetype(strings) + offset;
        // Skips records other than the PostScript name and those whose text would run past the
        // table. A missing table has a count of 0, so the loop does not start.
        if (id != 6 || from + length > t.size()) continue;
        // These two platforms store UTF-16 big-endian, two bytes for a character; platform 1
        // stores single bytes, read here as Latin-1.
        if (platform == 3 || platform == 0) {
            QString name;
            for (qsizetype k = from; k + 1 < from + length; k += 2)
                name += QChar(U16(t, k));
            return name;
        }
        if (platform == 1) return QString::fromLatin1(t.mid(from, length));
    }
    return QString();
}

// PDF puts operands before the operator. Qt splits a curve into three elements, so the first two
// write just their coordinates and the third adds "c", giving "x1 y1 x2 y2 x3 y3 c". Nothing is
// painted here: the caller adds the operator that fills, strokes or clips.
void PathOperators(QByteArray& c, const QPainterPath& path) {
    const int n = path.elementCount();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        Num(c, e.x);
        c += ' ';
        Num(c, e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            c += " m ";
            break;
        case QPainterPath::LineToElement:
            c += " l ";
            break;
        case QPainterPath::CurveToElement:
            c += ' ';
            break;
        case QPainterPath::CurveToDataElement:
            // The second control point, then the end point, which closes the operator.
            c += (i + 1 < n && path.elementAt(i + 1).type == QPainterPath::CurveToDataElement) ? " " : " c ";
            break;
        }
    }
}

// What QPainter draws on a page, as content operators of the page being written.
class PdfPaintEngine : public QPaintEngine {
public:
    // Gradients, patterns and translucency are left to QPainter, which draws them as a picture.
    explicit PdfPaintEngine(PdfFile& file)
        : QPaintEngine(AllFeatures &
                       ~(LinearGradientFill | RadialGradientFill | ConicalGradientFill |
                         ObjectBoundingModeGradients | PatternBrush | PatternTransform | AlphaBlend |
                         PorterDuff | BlendModes | RasterOpModes | PerspectiveTransform | BrushStroke)),
          m_file(file) {}
    bool begin(QPaintDevice*) override {
        setActive(true);
        m_clip = false;
        return true;
    }
    bool end() override {
        setActive(false);
        return true;
    }
    Type type() const override { return QPaintEngine::User; }
    // The clip is mapped to page pixels at the moment it changes, with the transform in force
    // then. Later transform changes must not move it, and Open writes it before the transform for
    // the same reason.
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & (DirtyClipPath | DirtyClipRegion | DirtyClipEnabled)) {
            m_clip = painter()->hasClipping();
            m_clipPath = m_clip ? painter()->clipPath() * painter()->transform() : QPainterPath();
        }
    }
    void drawPath(const QPainterPath& path) override;
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawLines(const QLineF* lines, int count) override;
    void drawRects(const QRectF* rects, int count) override;
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override {
        drawImage(r, pm.toImage(), sr, Qt::AutoColor);
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override;
    void drawTextItem(const QPointF& p, const QTextItem& ti) override;

private:
    // Opens a group of operators under the painter's clip and transform.
    bool Open();
    // Ends the group begun by Open. It is called just when Open returned true, since a failed Open
    // has already closed its own group.
    void Close();
    bool Paint(bool& stroke, bool& fill);
    PdfFile& m_file;
    bool m_clip = false;
    QPainterPath m_clipPath;
};

// The device QPainter sees as a page. It reports 96 dpi and a pixel ratio of 1, so one painter
// unit is one page pixel and matches the coordinates DirectText writes. Its drawing goes to the
// engine, which appends to the file's current page content.
class PdfPageDevice : public QPaintDevice {
public:
    explicit PdfPageDevice(PdfFile& file) : m_engine(file) {}
    QPaintEngine* paintEngine() const override { return const_cast<PdfPaintEngine*>(&m_engine); }
    // AddPage sets this before painting; the default is 8.5 by 11 inches at 96 dpi.
    QSizeF sizePx{816, 1056};

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return int(sizePx.width());
        case PdmHeight:
            return int(sizePx.height());
        case PdmWidthMM:
            return int(PxToMm(sizePx.width()));
        case PdmHeightMM:
            return int(PxToMm(sizePx.height()));
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    PdfPaintEngine m_engine;
};

// Assembles the PDF in m_buffer and passes it to the device in blocks. Objects 1 to 3 are reserved
// at the start but written last, because pages refer to them before their contents are known. Page
// drawing collects in m_content, apart from m_buffer, so an image or other object can be written
// in the middle of a page. Call AddPage for the pages in order, then Finish once; Start begins a
// new document.
class PdfFile {
public:
    PdfFile(QIODevice& out, const PdfExportSettings& s, const QString& title)
        : m_out(out), m_settings(s), m_title(title), m_device(*this) {
        Start();
    }

    // Resets everything tied to object numbers or file positions, as those restart from zero. It
    // does not touch the device, so a caller that restarts must empty and rewind it first. Entry 0
    // of m_offsets belongs to no object.
    void Start() {
        m_offsets.assign(4, 0); // 1 catalog, 2 page tree, 3 resources
        m_pages.clear();
        m_faces.clear();
        m_faceOf.clear();
        m_sizedFaces.clear();
        m_images.clear();
        m_imageObjects.clear();
        m_buffer.clear();
        m_written = 0;
        // The four bytes above 127 in the comment line tell transfer tools that the file is
        // binary.
        m_buffer += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    }

    void AddPage(const PreparedPage& page) {
        const QSizeF px(MmToPx(page.paperMm.width()), MmToPx(page.paperMm.height()));
        m_content.clear();
        m_content.reserve(64 * 1024);
        // Page pixels, top down, under the page's points.
        m_content += "0.75 0 0 -0.75 0 ";
        // Together with the -0.75 scale this puts the origin at the top. A page 1056 pixels high
        // gives 792 here: pixel row 0 lands at 792 points and row 1056 at 0.
        Num(m_content, px.height() * 0.75);
        m_content += " cm\n";
        m_device.sizePx = px;
        QPainter painter;
        bool painting = false;
        PaintEnv env;
        // Direct text and painter output append to the same content in object order, so later
        // objects cover earlier ones. The engine wraps its output in q and Q, which keeps its clip
        // and transform away from direct text in between.
        for (const PreparedObject& o : page.objects) {
            if (DirectText(o)) continue;
            // The painter starts at the first object that needs it, so a page of simple texts does
            // without QPainter.
            if (!painting) {
                if (!painter.begin(&m_device))
                    throw EReportError(QStringLiteral("No se pudo dibujar la página del PDF"));
                painting = true;
            }
            PaintObject(painter, o, env);
        }
        if (painting) painter.end();

        const int contents = NewObject();
        const QByteArray packed = Deflate(m_content);
        Begin(contents);
        m_buffer += "<< /Length " + QByteArray::number(packed.size()) + " /Filter /FlateDecode >>\nstream\n";
        m_buffer += packed;
        m_buffer += "\nendstream\nendobj\n";
        const int pageObj = NewObject();
        Begin(pageObj);
        m_buffer += "<< /Type /Page /Parent 2 0 R /Resources 3 0 R /MediaBox [0 0 ";
        Num(m_buffer, px.width() * 0.75);
        m_buffer += ' ';
        Num(m_buffer, px.height() * 0.75);
        m_buffer += "] /Contents " + QByteArray::number(contents) + " 0 R >>\nendobj\n";
        m_pages.push_back(pageObj);
        if (m_buffer.size() > kFlushBytes) Flush();
    }

    void Finish() {
        // A page tree needs a page, so an empty report gets one blank page.
        if (m_pages.empty()) {
            PreparedPage blank;
            blank.paperMm = QSizeF(215.9, 279.4);
            AddPage(blank);
        }
        QByteArray fonts, xobjects;
        // Faces wait until the end because their subsets depend on the glyphs of all pages. Pages
        // name fonts through the shared resources object, so they could be written long before it.
        for (auto& f : m_faces)
            WriteFace(*f, fonts);
        for (int image : m_imageObjects)
            xobjects += "/Im" + QByteArray::number(image) + ' ' + QByteArray::number(image) + " 0 R ";
        Begin(3);
        m_buffer += "<< /ProcSet [/PDF /Text /ImageB /ImageC] /Font << " + fonts + ">> /XObject << " +
                    xobjects + ">> >>\nendobj\n";
        Begin(2);
        m_buffer += "<< /Type /Pages /Count " + QByteArray::number(qsizetype(m_pages.size())) + " /Kids [";
        for (size_t i = 0; i < m_pages.size(); ++i) {
            m_buffer += QByteArray::number(m_pages[i]) + " 0 R ";
            if (m_buffer.size() > kFlushBytes) Flush();
        }
        m_buffer += "] >>\nendobj\n";
        Begin(1);
        m_buffer += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
        const int info = NewObject();
        Begin(info);
        m_buffer += "<<";
        // Leaves out empty settings, so the information dictionary has no blank entries.
        const auto entry = [&](const char* key, const QString& v) {
            if (!v.isEmpty()) m_buffer += "\n/" + QByteArray(key) + ' ' + TextString(v);
        };
        entry("Title", m_settings.Title.isEmpty() ? m_title : m_settings.Title);
        entry("Author", m_settings.Author);
        entry("Subject", m_settings.Subject);
        entry("Creator", m_settings.Creator);
        entry("Producer", m_settings.Producer);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        m_buffer += "\n/CreationDate (D:" + now.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
                    "Z)\n>>\nendobj\n";
        // Taken before the table's first byte is added. It counts flushed and buffered bytes
        // together, so the flushes in the loop below do not change it.
        const qint64 xref = m_written + m_buffer.size();
        m_buffer += "xref\n0 " + QByteArray::number(qsizetype(m_offsets.size())) + "\n0000000000 65535 f \n";
        for (size_t i = 1; i < m_offsets.size(); ++i) {
            m_buffer += QByteArray::number(m_offsets[i]).rightJustified(10, '0') + " 00000 n \n";
            if (m_buffer.size() > kFlushBytes) Flush();
        }
        m_buffer += "trailer\n<< /Size " + QByteArray::number(qsizetype(m_offsets.size())) +
                    " /Root 1 0 R /Info " + QByteArray::number(info) + " 0 R >>\nstartxref\n" +
                    QByteArray::number(xref) + "\n%%EOF\n";
        Flush();
    }

    // --- for the paint engine ---
    QByteArray& Content() { return m_content; }
    // The font key changes with size and style, so several keys may lead to one face; Intern
    // merges them by name. The size is set to 100 for the lookup because the embedded face serves
    // all sizes.
    Face* FaceOf(const QFont& font) {
        const QString key = font.key();
        auto it = m_faceOf.find(key);
        if (it != m_faceOf.end()) return it.value();
        QFont f = font;
        f.setPixelSize(100);
        Face* face = Intern(QRawFont::fromFont(f));
        m_faceOf.insert(key, face);
        return face;
    }
    QByteArray ImageResource(const QImage& image);
    // A glyph run at `baseline` in the coordinates under the current operators: width spread
    // evenly when the run must fill `width` (negative: its own width).
    bool Glyphs(Face& face, double pixelSize, const QPointF& baseline, QStringView text, double width,
                const QColor& color) {
        if (!face.usable) return false;
        QByteArray run;
        run.reserve(text.size() * 4 + 2);
        run += '<';
        int n = 0;
        double natural = 0;
        const auto ucs = text.toUcs4();
        for (char32_t c : ucs) {
            const quint32 g = face.Glyph(c);
            if (!face.used.count(g)) face.used.emplace(g, QString::fromUcs4(&c, 1));
            natural += face.Advance(g);
            run += Hex4(g);
            ++n;
        }
        run += '>';
        // Converts font units to pixels: 1024 units of a 2048-unit em at 16 pixels are 8 pixels.
        natural *= pixelSize / face.upem;
        SetFill(color);
        m_content += "BT ";
        m_content += face.resource;
        m_content += ' ';
        Num(m_content, pixelSize);
        m_content += " Tf ";
        bool spaced = false;
        // Differences up to 0.05 pixel are ignored, which spares most runs the extra operators.
        // Otherwise the gap is shared between the glyphs: width 103, natural width 100 and 4
        // glyphs give 1 pixel after a glyph. A single glyph has no gap to widen.
        if (width >= 0 && n > 1 && std::abs(width - natural) > 0.05) {
            Num(m_content, (width - natural) / (n - 1));
            m_content += " Tc ";
            spaced = true;
        }
        // The page matrix points y downwards, which would turn the letters upside down; the -1
        // turns them back.
        m_content += "1 0 0 -1 ";
        Num(m_content, baseline.x());
        m_content += ' ';
        Num(m_content, baseline.y());
        m_content += " Tm ";
        m_content += run;
        m_content += " Tj ET\n";
        // The character spacing outlives ET.
        if (spaced) m_content += "0 Tc\n";
        return true;
    }
    // Writes the colour components and drops alpha, so callers test for fully transparent colours
    // themselves.
    void SetFill(const QColor& c) {
        Color(c);
        m_content += " rg ";
    }
    void SetStroke(const QColor& c) {
        Color(c);
        m_content += " RG ";
    }

private:
    void Color(const QColor& c) {
        Num(m_content, c.redF());
        m_content += ' ';
        Num(m_content, c.greenF());
        m_content += ' ';
        Num(m_content, c.blueF());
    }
    // Hands out the next number without writing anything. The offset stays 0 until Begin, so a
    // reserved number has to be begun before Finish writes the table.
    int NewObject() {
        m_offsets.push_back(0);
        return int(m_offsets.size() - 1);
    }
    // Records where the object starts, so it must come directly before the object's text, with no
    // other object begun until "endobj" is added.
    void Begin(int object) {
        m_offsets[size_t(object)] = m_written + m_buffer.size();
        m_buffer += QByteArray::number(object) + " 0 obj\n";
    }
    void Flush() {
        if (m_buffer.isEmpty()) return;
        // A short write counts as a failure, since later offsets would no longer match the file.
        if (m_out.write(m_buffer) != m_buffer.size())
            throw morvik::EInOutError(
                QStringLiteral("No se puede escribir el PDF: %1").arg(m_out.errorString()));
        m_written += m_buffer.size();
        m_buffer.clear();
    }

    // Faces with the same PostScript name share one embedded font. Without a name in the font,
    // family and style stand in for it.
    Face* Intern(const QRawFont& raw) {
        QString name = PostScriptName(raw);
        if (name.isEmpty()) name = raw.familyName() + QLatin1Char('-') + raw.styleName();
        for (auto& f : m_faces)
            if (f->psName == name) return f.get();
        auto face = std::make_unique<Face>();
        face->psName = name;
        face->upem = raw.unitsPerEm() > 0 ? raw.unitsPerEm() : 1000;
        face->raw = raw;
        face->raw.setPixelSize(face->upem);
        face->bmp.assign(0x10000, -1);
        face->usable = raw.isValid() && !raw.fontTable("glyf").isEmpty();
        // These five calls must stay together and in this order, because WriteFace works out the
        // last four numbers from the first.
        face->object = NewObject();
        NewObject(); // descendant font
        NewObject(); // descriptor
        NewObject(); // font program
        NewObject(); // characters
        face->resource = "/F" + QByteArray::number(face->object);
        // Faces are held by pointer so that their addresses survive the vector's growth; m_faceOf
        // and the sized faces keep plain pointers to them.
        m_faces.push_back(std::move(face));
        return m_faces.back().get();
    }

    // Whether `o` is a text this writer sets itself (one line, no markup, upright); it is then
    // in the page's content already. Qt lays such a text out the same way: one line of the
    // font's ascent and descent, aligned in the box within the text gaps, clipped to the box
    // only when it does not fit.
    bool DirectText(const PreparedObject& o) {
        // All tests come before anything is appended. A false return must leave the content
        // untouched, as AddPage then paints the whole object, frame included, through QPainter.
        if (o.kind != PreparedObject::Kind::Text || !o.markup.isEmpty() || o.rotation % 360 != 0)
            return false;
        if (o.font.style & (fsUnderline | fsStrikeOut)) return false;
        // Control characters, line breaks among them, surrogate pairs and right-to-left letters
        // need real text layout, so Qt gets them.
        for (const QChar c : o.text)
            if (c.unicode() < 0x20 || c.isSurrogate() || c.direction() == QChar::DirR ||
                c.direction() == QChar::DirAL)
                return false;
        SizedFace& sf = SizedFaceOf(o.font);
        Face& face = *sf.face;
        if (!face.usable) return false;
        double natural = 0;
        for (const QChar c : o.text) {
            const quint32 g = face.Glyph(c.unicode());
            if (g == 0) return false; // a fallback face would draw it
            natural += face.Advance(g);
        }
        natural *= sf.pixelSize / face.upem;
        const QRectF inner = o.rect.adjusted(kGapX, kGapY, -kGapX, -kGapY);
        // Qt would break it into lines where the text allows.
        if (o.wordWrap && natural > inner.width() + 0.01) return false;
        const double height = sf.ascent + sf.descent;
        // With an inner box from 10 to 110 and a text 40 wide, x is 10 for left, 70 for right and
        // 40 for centre. A text wider than the box starts left of it when right-aligned or
        // centred, and the clip cuts it.
        double x = inner.left(), y = inner.top();
        if (o.hAlign == HAlign::Right)
            x = inner.right() - natural;
        else if (o.hAlign == HAlign::Center)
            x = inner.left() + (inner.width() - natural) / 2;
        if (o.vAlign == VAlign::Bottom)
            y = inner.bottom() - height;
        else if (o.vAlign == VAlign::Center)
            y = inner.top() + (inner.height() - height) / 2;
        // Background and border go first so that the text lies on top; an empty text still gets
        // them.
        Frame(o);
        if (o.text.isEmpty()) return true;
        const bool clip = natural > inner.width() + 0.01 || height > inner.height() + 0.01;
        if (clip) {
            m_content += "q ";
            Rect(inner);
            m_content += " re W n\n";
        }
        // PDF places text by its baseline, hence the ascent added to the top of the line. The -1
        // keeps the natural width.
        Glyphs(face, sf.pixelSize, QPointF(x, y + sf.ascent), o.text, -1, o.font.color);
        if (clip) m_content += "Q\n";
        return true;
    }
    void Rect(const QRectF& r) {
        Num(m_content, r.x());
        m_content += ' ';
        Num(m_content, r.y());
        m_content += ' ';
        Num(m_content, r.width());
        m_content += ' ';
        Num(m_content, r.height());
    }
    void Point(const QPointF& p) {
        Num(m_content, p.x());
        m_content += ' ';
        Num(m_content, p.y());
    }
    // The fill is painted before the border lines, so they stay visible over it. The sides asked
    // for are gathered in one path and stroked together.
    void Frame(const PreparedObject& o) {
        if (o.fill.isValid() && o.fill.alpha() > 0) {
            SetFill(o.fill);
            Rect(o.rect);
            m_content += " re f\n";
        }
        if (!o.frameTyp) return;
        SetStroke(o.frameColor);
        Num(m_content, o.frameWidth);
        m_content += " w 0 J ";
        const QRectF& r = o.rect;
        const auto line = [&](const QPointF& a, const QPointF& b) {
            Point(a);
            m_content += " m ";
            Point(b);
            m_content += " l ";
        };
        if (o.frameTyp & ftLeft) line(r.topLeft(), r.bottomLeft());
        if (o.frameTyp & ftRight) line(r.topRight(), r.bottomRight());
        if (o.frameTyp & ftTop) line(r.topLeft(), r.topRight());
        if (o.frameTyp & ftBottom) line(r.bottomLeft(), r.bottomRight());
        m_content += "S\n";
    }

    struct SizedFace {
        Face* face;
        double pixelSize, ascent, descent;
    };
    // The embedded face and the metrics of a layout's font, worked out once for each font used.
    SizedFace& SizedFaceOf(const FontSpec& wanted) {
        for (auto& [s, f] : m_sizedFaces)
            if (s == wanted) return f;
        const QFont font = MakeFont(wanted, 1);
        const QFontMetricsF fm(font, &m_device);
        // A font set in points has no pixel size, so 12 points become 16 pixels at 96 dpi.
        const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96 / 72;
        if (m_sizedFaces.size() > 64) m_sizedFaces.clear();
        m_sizedFaces.push_back({wanted, SizedFace{FaceOf(font), px, fm.ascent(), fm.descent()}});
        return m_sizedFaces.back().second;
    }

    // Writes the five objects reserved by Intern: the composite font, its descendant, the
    // descriptor, the font program and the map to Unicode. It must run after the last page, when
    // f.used is complete.
    void WriteFace(Face& f, QByteArray& fonts) {
        fonts += f.resource + ' ' + QByteArray::number(f.object) + " 0 R ";
        const int cid = f.object + 1, desc = f.object + 2, file = f.object + 3, uni = f.object + 4;
        // A tag of six letters from the face's glyphs marks the program as a subset.
        QByteArray tag;
        // The hash is spelled in base 26, lowest digit first: 27 would give BBAAAA. Name and glyph
        // count feed it.
        quint32 h = quint32(qHash(f.psName)) ^ quint32(f.used.size() * 2654435761u);
        for (int i = 0; i < 6; ++i, h /= 26)
            tag += char('A' + h % 26);
        QByteArray base;
        // Keeps characters that can stand in a PDF name without escaping.
        for (const QChar c : f.psName)
            if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-'))
                base += char(c.unicode());
        base = tag + '+' + base;
        // PDF font metrics are in thousandths of an em. For 2048 units in the em, an advance of
        // 1024 becomes 500.
        const double k = 1000.0 / f.upem;
        Begin(f.object);
        m_buffer += "<< /Type /Font /Subtype /Type0 /BaseFont /" + base +
                    " /Encoding /Identity-H /DescendantFonts [" + QByteArray::number(cid) +
                    " 0 R] /ToUnicode " + QByteArray::number(uni) + " 0 R >>\nendobj\n";
        Begin(cid);
        m_buffer +=
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + base +
            " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
            QByteArray::number(desc) + " 0 R /CIDToGIDMap /Identity /W [";
        for (const auto& [g, text] : f.used) {
            m_buffer += QByteArray::number(g) + " [";
            Num(m_buffer, f.Advance(g) * k);
            m_buffer += "] ";
        }
        m_buffer += "] >>\nendobj\n";
        const QByteArray head = f.raw.fontTable("head");
        // The four bounding-box values are signed, so they are reinterpreted as qint16 before
        // scaling; a negative minimum would otherwise turn into a large positive number.
        const auto s16 = [&](qsizetype at) { return double(qint16(U16(head, at))) * k; };
        Begin(desc);
        m_buffer += "<< /Type /FontDescriptor /FontName /" + base + " /Flags " +
                    QByteArray::number(f.raw.style() == QFont::StyleNormal ? 32 : 96) + " /FontBBox [";
        for (qsizetype at : {36, 38, 40, 42}) {
            Num(m_buffer, s16(at));
            m_buffer += ' ';
        }
        m_buffer +=
            "] /ItalicAngle " + QByteArray(f.raw.style() == QFont::StyleNormal ? "0" : "-12") + " /Ascent ";
        Num(m_buffer, f.raw.ascent() * k);
        m_buffer += " /Descent ";
        // Qt gives the descent as a positive distance, while PDF wants it below the baseline as a
        // negative number.
        Num(m_buffer, -f.raw.descent() * k);
        m_buffer += " /CapHeight ";
        Num(m_buffer, f.raw.capHeight() * k);
        m_buffer += " /StemV 80 /FontFile2 " + QByteArray::number(file) + " 0 R >>\nendobj\n";
        std::set<quint32> keep;
        for (const auto& [g, text] : f.used)
            keep.insert(g);
        const QByteArray program = Deflate(SubsetTrueType(f.raw, keep));
        Begin(file);
        m_buffer += "<< /Length " + QByteArray::number(program.size()) +
                    " /Filter /FlateDecode >>\nstream\n" + program + "\nendstream\nendobj\n";
        QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                          "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        auto it = f.used.cbegin();
        while (it != f.used.cend()) {
            QByteArray chunk;
            int n = 0;
            // A CMap block may hold at most 100 entries and states its count first, so the lines
            // are gathered before the heading is written: 250 glyphs make blocks of 100, 100 and
            // 50.
            for (; it != f.used.cend() && n < 100; ++it, ++n) {
                chunk += '<' + Hex4(it->first) + "> <";
                for (const QChar c : it->second)
                    chunk += Hex4(c.unicode());
                chunk += ">\n";
            }
            cmap += QByteArray::number(n) + " beginbfchar\n" + chunk + "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        const QByteArray packed = Deflate(cmap);
        Begin(uni);
        m_buffer += "<< /Length " + QByteArray::number(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
                    packed + "\nendstream\nendobj\n";
        Flush();
    }

    // Not owned: the device must outlive this object.
    QIODevice& m_out;
    const PdfExportSettings m_settings;
    const QString m_title;
    PdfPageDevice m_device;
    // Indexed by object number; its size is also the next free number.
    std::vector<qint64> m_offsets;
    std::vector<int> m_pages;
    std::vector<std::unique_ptr<Face>> m_faces;
    QHash<QString, Face*> m_faceOf;
    std::vector<std::pair<FontSpec, SizedFace>> m_sizedFaces;
    QHash<qint64, int> m_images;     // image cache key -> its object
    std::vector<int> m_imageObjects; // every image written, for the resources
    QByteArray m_buffer, m_content;
    // Bytes already passed to the device. Added to the buffer's size it gives the current file
    // position, from which all offsets are taken.
    qint64 m_written = 0;
};

// Returns the resource name of the image, writing it on first use. The key identifies the image's
// contents in Qt, so a picture repeated on many pages is stored once while its key is cached.
QByteArray PdfFile::ImageResource(const QImage& source) {
    const qint64 key = source.cacheKey();
    if (auto it = m_images.constFind(key); it != m_images.cend())
        return "/Im" + QByteArray::number(it.value());
    // This format keeps colours unmultiplied by alpha, as needed when colour and transparency go
    // into separate streams. It also fixes the layout read through QRgb below.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    QByteArray rgb, alpha;
    rgb.reserve(qsizetype(w) * h * 3);
    bool hasAlpha = false;
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            rgb += char(qRed(line[x]));
            rgb += char(qGreen(line[x]));
            rgb += char(qBlue(line[x]));
            alpha += char(qAlpha(line[x]));
            if (qAlpha(line[x]) != 255) hasAlpha = true;
        }
    }
    // Zero can mean "no mask" because no object has that number. The mask is written first as an
    // object of its own, and the picture then refers to it; an opaque picture goes without.
    int mask = 0;
    if (hasAlpha) {
        const QByteArray packed = Deflate(alpha);
        mask = NewObject();
        Begin(mask);
        m_buffer += "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(w) + " /Height " +
                    QByteArray::number(h) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                    QByteArray::number(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
                    "\nendstream\nendobj\n";
    }
    const QByteArray packed = Deflate(rgb);
    const int object = NewObject();
    Begin(object);
    m_buffer += "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(w) + " /Height " +
                QByteArray::number(h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                QByteArray::number(packed.size()) + " /Filter /FlateDecode" +
                (mask ? " /SMask " + QByteArray::number(mask) + " 0 R" : QByteArray()) + " >>\nstream\n" +
                packed + "\nendstream\nendobj\n";
    // Keys of images drawn once would pile up over a long report: the cache is bounded.
    if (m_images.size() > 4096) m_images.clear();
    m_images.insert(key, object);
    m_imageObjects.push_back(object);
    Flush();
    return "/Im" + QByteArray::number(object);
}

// The order matters: save the state, clip, then transform. The clip path is already in page pixels
// and would be transformed twice if it came after the matrix.
bool PdfPaintEngine::Open() {
    QByteArray& c = m_file.Content();
    c += "q ";
    if (m_clip) {
        if (m_clipPath.isEmpty()) {
            c += "Q\n";
            return false; // clipped to nothing
        }
        PathOperators(c, m_clipPath);
        // W marks the path as a clip, and n ends it without painting it.
        c += m_clipPath.fillRule() == Qt::OddEvenFill ? "W* n\n" : "W n\n";
    }
    const QTransform t = painter()->transform();
    if (!t.isIdentity()) {
        Num(c, t.m11());
        c += ' ';
        Num(c, t.m12());
        c += ' ';
        Num(c, t.m21());
        c += ' ';
        Num(c, t.m22());
        c += ' ';
        Num(c, t.dx());
        c += ' ';
        Num(c, t.dy());
        c += " cm\n";
    }
    return true;
}

void PdfPaintEngine::Close() {
    m_file.Content() += "Q\n";
}

// Sets the pen and brush; false when neither paints.
bool PdfPaintEngine::Paint(bool& stroke, bool& fill) {
    const QPen pen = painter()->pen();
    const QBrush brush = painter()->brush();
    stroke = pen.style() != Qt::NoPen && pen.color().alpha() > 0;
    fill = brush.style() != Qt::NoBrush && brush.color().alpha() > 0;
    QByteArray& c = m_file.Content();
    if (stroke) {
        m_file.SetStroke(pen.color());
        // A pen of width 0 is Qt's thin cosmetic line, drawn here one pixel wide.
        Num(c, pen.widthF() > 0 ? pen.widthF() : 1);
        c += " w ";
        c += pen.capStyle() == Qt::RoundCap ? "1 J " : pen.capStyle() == Qt::SquareCap ? "2 J " : "0 J ";
        c += pen.joinStyle() == Qt::RoundJoin ? "1 j " : pen.joinStyle() == Qt::BevelJoin ? "2 j " : "0 j ";
        if (pen.style() != Qt::SolidLine) {
            c += '[';
            const double w = pen.widthF() > 0 ? pen.widthF() : 1;
            // Qt measures dashes in pen widths and PDF in user units: a pattern of 3 and 1 with a
            // pen 2 wide becomes 6 and 2.
            for (double d : pen.dashPattern()) {
                Num(c, d * w);
                c += ' ';
            }
            c += "] 0 d ";
        }
    }
    if (fill) m_file.SetFill(brush.color());
    return stroke || fill;
}

void PdfPaintEngine::drawPath(const QPainterPath& path) {
    bool stroke = false, fill = false;
    // The empty path is tested first, so the return comes either before a group is opened or after
    // Open has closed it.
    if (path.isEmpty() || !Open()) return;
    if (Paint(stroke, fill)) {
        QByteArray& c = m_file.Content();
        PathOperators(c, path);
        const bool evenOdd = path.fillRule() == Qt::OddEvenFill;
        // B fills and strokes, f fills and S strokes; the star selects the even-odd rule. Paint
        // has already set the colours and line style inside this same group.
        c += stroke && fill ? (evenOdd ? "B*\n" : "B\n") : fill ? (evenOdd ? "f*\n" : "f\n") : "S\n";
    }
    Close();
}

void PdfPaintEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) {
    if (count < 2) return;
    QPainterPath path;
    path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    path.moveTo(points[0]);
    for (int i = 1; i < count; ++i)
        path.lineTo(points[i]);
    if (mode != PolylineMode) {
        path.closeSubpath();
        drawPath(path);
        return;
    }
    // A polyline is stroked, never filled.
    const QBrush keep = painter()->brush();
    // Paint reads the brush from the painter, so it is removed there for the call and put back
    // afterwards.
    painter()->setBrush(Qt::NoBrush);
    drawPath(path);
    painter()->setBrush(keep);
}

void PdfPaintEngine::drawLines(const QLineF* lines, int count) {
    if (!Open()) return;
    const QBrush keep = painter()->brush();
    bool stroke = false, fill = false;
    // Lines enclose no area, so the brush is switched off and Paint sets up the pen alone. All the
    // lines then share one stroke operator.
    painter()->setBrush(Qt::NoBrush);
    if (Paint(stroke, fill) && stroke) {
        QByteArray& c = m_file.Content();
        for (int i = 0; i < count; ++i) {
            Num(c, lines[i].x1());
            c += ' ';
            Num(c, lines[i].y1());
            c += " m ";
            Num(c, lines[i].x2());
            c += ' ';
            Num(c, lines[i].y2());
            c += " l ";
        }
        c += "S\n";
    }
    painter()->setBrush(keep);
    Close();
}

void PdfPaintEngine::drawRects(const QRectF* rects, int count) {
    bool stroke = false, fill = false;
    if (!Open()) return;
    if (Paint(stroke, fill)) {
        QByteArray& c = m_file.Content();
        for (int i = 0; i < count; ++i) {
            Num(c, rects[i].x());
            c += ' ';
            Num(c, rects[i].y());
            c += ' ';
            Num(c, rects[i].width());
            c += ' ';
            Num(c, rects[i].height());
            c += " re ";
        }
        c += stroke && fill ? "B\n" : fill ? "f\n" : "S\n";
    }
    Close();
}

void PdfPaintEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                               Qt::ImageConversionFlags) {
    if (image.isNull() || r.isEmpty()) return;
    const QRect whole = image.rect();
    // Rounds outward to whole pixels and stays inside the image: a source from 0.5 to 10.2 takes
    // columns 0 to 10.
    const QRect part = sr.toAlignedRect().intersected(whole);
    if (part.isEmpty()) return;
    const QByteArray name = m_file.ImageResource(part == whole ? image : image.copy(part));
    if (!Open()) return;
    QByteArray& c = m_file.Content();
    Num(c, r.width());
    // PDF draws an image into a unit square with its top row at y = 1. As the page runs top down,
    // the negative height sends y = 1 to r.y() and y = 0 to the bottom edge, so the picture stands
    // upright.
    c += " 0 0 ";
    Num(c, -r.height());
    c += ' ';
    Num(c, r.x());
    c += ' ';
    Num(c, r.y() + r.height());
    c += " cm " + name + " Do\n";
    Close();
}

void PdfPaintEngine::drawTextItem(const QPointF& p, const QTextItem& ti) {
    const QString text = ti.text();
    if (text.isEmpty()) return;
    const QFont font = ti.font();
    Face* face = m_file.FaceOf(font);
    bool covered = face->usable;
    for (qsizetype i = 0; covered && i < text.size(); ++i)
        covered = text[i].isSurrogate() || text[i].unicode() < 0x20 || face->Glyph(text[i].unicode()) != 0;
    if (!covered) {
        // A face we cannot embed, or characters it lacks, which Qt takes from another face: drawn
        // as outlines, so they look as they would.
        QPainterPath path;
        path.addText(p, font, text);
        const QBrush keep = painter()->brush();
        const QPen pen = painter()->pen();
        // Glyph outlines are filled, not stroked, and text takes its colour from the pen, so the
        // pen's colour moves to the brush for this call.
        painter()->setBrush(pen.color());
        painter()->setPen(Qt::NoPen);
        drawPath(path);
        painter()->setPen(pen);
        painter()->setBrush(keep);
        return;
    }
    if (!Open()) return;
    const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96 / 72;
    // Passing Qt's width makes the run end where Qt's layout expects, so neighbouring items of a
    // line still meet.
    m_file.Glyphs(*face, px, p, text, ti.width(), painter()->pen().color());
    Close();
}

} // namespace

// The device is declared before the file, so it is destroyed after the PdfFile that refers to it.
// Of save, buffer and temp exactly one is set; it points to the object that device owns and tells
// Restart and Finish how to treat it.
struct PdfDocument::Impl {
    std::unique_ptr<QIODevice> device;
    QSaveFile* save = nullptr;
    QBuffer* buffer = nullptr;
    QTemporaryFile* temp = nullptr; // for a device, copied to it when complete
    std::unique_ptr<PdfFile> file;
    QString fileName;
};

PdfDocument::PdfDocument(const QString& fileName, const PdfExportSettings& s, const QString& title)
    : d(std::make_unique<Impl>()) {
    d->fileName = fileName;
    const QFileInfo fi(fileName);
    if (fi.exists() && !fi.isFile() && !fi.isDir()) {
        // A device, a pipe or a socket is written in place, once the file is complete: renaming
        // over it would replace /dev/null by a regular file.
        auto* temp = new QTemporaryFile;
        d->temp = temp;
        d->device.reset(temp);
    } else {
        auto* save = new QSaveFile(fileName);
        d->save = save;
        d->device.reset(save);
    }
    // The temporary file is opened for reading too, because Finish copies it back out to the
    // target.
    if (!d->device->open(d->temp ? QIODevice::ReadWrite : QIODevice::WriteOnly))
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el archivo %1: %2").arg(fileName, d->device->errorString()));
    d->file = std::make_unique<PdfFile>(*d->device, s, title);
}

PdfDocument::PdfDocument(const PdfExportSettings& s, const QString& title) : d(std::make_unique<Impl>()) {
    auto* buffer = new QBuffer;
    d->buffer = buffer;
    d->device.reset(buffer);
    d->device->open(QIODevice::WriteOnly);
    d->file = std::make_unique<PdfFile>(*d->device, s, title);
}

// Defined here because Impl is a complete type in this place. Without a commit in Finish,
// QSaveFile discards its data and leaves an existing target file as it was.
PdfDocument::~PdfDocument() = default;

void PdfDocument::Page(PreparedPage&& page) {
    d->file->AddPage(page);
}

void PdfDocument::Add(const PreparedPage& page) {
    d->file->AddPage(page);
}

// Throws away the pages added so far. The device is rewound and emptied before Start, which resets
// the counted file position to 0; the two must agree or the offsets would be wrong. It belongs
// before Finish, which commits or copies the result.
void PdfDocument::Restart() {
    d->device->seek(0);
    if (d->save) d->save->resize(0);
    if (d->temp) d->temp->resize(0);
    if (d->buffer) d->buffer->buffer().clear();
    d->file->Start();
}

// Returns the bytes for a document in memory and an empty array for one written to a file or
// device. A regular file appears under its name at the commit, after all of the PDF has been
// written.
QByteArray PdfDocument::Finish() {
    d->file->Finish();
    if (d->buffer) return d->buffer->data();
    if (d->save && !d->save->commit())
        throw morvik::EInOutError(QStringLiteral("No se puede escribir el archivo %1: %2")
                                      .arg(d->fileName, d->save->errorString()));
    if (d->temp) {
        QFile target(d->fileName);
        bool ok = d->temp->seek(0) && target.open(QIODevice::WriteOnly);
        while (ok && !d->temp->atEnd()) {
            const QByteArray chunk = d->temp->read(kFlushBytes);
            // An empty block before the end means that reading failed; treating it as an error
            // also keeps the loop from running forever.
            ok = !chunk.isEmpty() && target.write(chunk) == chunk.size();
        }
        // Data may still sit in QFile's own buffer, so the flush brings a late write error to
        // light while it can still be reported.
        if (!ok || !target.flush())
            throw morvik::EInOutError(
                QStringLiteral("No se puede escribir en %1: %2").arg(d->fileName, target.errorString()));
    }
    return QByteArray();
}

} // namespace report
