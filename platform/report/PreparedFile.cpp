/*
 * Writes prepared reports and single pages as a binary stream and reads them back, checking
 * counts, sizes and numbers on the way. A report is a head (mark, version, title, warnings, page
 * count) followed by its pages, each with its objects; a page alone has no head. Nothing in the
 * stream labels a field, so each Write function and its Read partner must handle the same fields
 * in the same order. Reports pass whole through memory, or a page at a time through a callback on
 * saving and a PageSink on loading.
 */
#include "platform/report/PreparedFile.h"

#include "platform/report/Painter.h"
#include "platform/report/ReportError.h"
#include "platform/rt/Errors.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <cmath>
#include <functional>

namespace report {

namespace {

constexpr quint32 kMagic = 0x4D565052; // "MVPR"
// ReadHead() accepts this value alone, so a change in the fields or their order needs a new
// number.
constexpr quint16 kVersion = 1;

// A file is another user's output: every count and size is bounded before it is allocated.
constexpr qint64 kMaxFileBytes = 512LL * 1024 * 1024;
constexpr quint32 kMaxPages = 100000;
constexpr quint32 kMaxObjectsPerPage = 100000;
// Bounds the sum over all pages, since many pages could each keep within the limit for one.
constexpr qint64 kMaxObjects = 5000000;
constexpr quint32 kMaxWarnings = 10000;
constexpr quint32 kMaxStringBytes = 16 * 1024 * 1024;
constexpr quint32 kMaxImageBytes = 64 * 1024 * 1024;
constexpr int kMaxImageSide = 20000;
// Needed beside the limit on the sides: 20000 by 20000 has permitted sides but 400 million pixels.
constexpr qint64 kMaxImagePixels = 64LL * 1000 * 1000;
constexpr double kMaxCoordinate = 1e6; // pixels; paper sizes in mm far below it

// Knows only the reason; the loading functions catch the error and put the file name in front.
[[noreturn]] void Malformed(const QString& why) {
    throw EReportError(QStringLiteral("El archivo no es un reporte preparado válido: %1").arg(why));
}

class Writer {
public:
    // Writes straight into the caller's array, which must outlive the Writer. The stream settings
    // are fixed so that the bytes do not follow Qt's defaults, and must equal those in
    // Reader::Setup().
    explicit Writer(QByteArray* out) : m_buf(out), s(&m_buf) {
        m_buf.open(QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_6_0);
        s.setByteOrder(QDataStream::BigEndian);
        s.setFloatingPointPrecision(QDataStream::DoublePrecision);
    }
    void U8(int v) { s << quint8(v); }
    void I32(int v) { s << qint32(v); }
    void U32(quint32 v) { s << v; }
    void F(double v) { s << v; }
    void Bool(bool v) { s << quint8(v ? 1 : 0); }
    // The length comes first, then the raw bytes. A null array and an empty one are both written
    // as length 0.
    void Bytes(const QByteArray& b) {
        s << quint32(b.size());
        s.writeRawData(b.constData(), int(b.size()));
    }
    // The length is that of the UTF-8 form, not the number of characters: "año" counts 4.
    void Str(const QString& t) { Bytes(t.toUtf8()); }
    // The flag is needed because an invalid colour, meaning none, and fully transparent black
    // would both be 0.
    void Color(const QColor& c) {
        Bool(c.isValid());
        U32(c.isValid() ? c.rgba() : 0);
    }
    void Rect(const QRectF& r) {
        F(r.x());
        F(r.y());
        F(r.width());
        F(r.height());
    }
    // A null image is written as length 0, which Reader::Image() turns back into a null image. PNG
    // keeps the pixels without loss.
    void Image(const QImage& img) {
        QByteArray png;
        if (!img.isNull()) {
            QBuffer b(&png);
            b.open(QIODevice::WriteOnly);
            img.save(&b, "PNG");
        }
        Bytes(png);
    }
    QDataStream& Stream() { return s; }

private:
    QBuffer m_buf;
    QDataStream s;
};

class Reader {
public:
    // Keeps its own QByteArray, so the buffer under the stream stays valid as long as the Reader
    // does.
    explicit Reader(const QByteArray& data) : m_data(data), m_buf(&m_data), m_dev(&m_buf), s(&m_buf) {
        m_buf.open(QIODevice::ReadOnly);
        Setup();
    }
    // Reads straight from an open device, a page at a time.
    explicit Reader(QIODevice& dev) : m_dev(&dev), s(&dev) { Setup(); }
    void Setup() {
        s.setVersion(QDataStream::Qt_6_0);
        s.setByteOrder(QDataStream::BigEndian);
        s.setFloatingPointPrecision(QDataStream::DoublePrecision);
    }
    // QDataStream does not throw on a short read; it sets its status. The basic reads call this
    // before handing out a value, so a cut stream stops at the first missing field.
    void Check() {
        if (s.status() != QDataStream::Ok) Malformed(QStringLiteral("está incompleto"));
    }
    // Counts from the device's position, so it serves a buffer and a file alike, but needs a
    // device that knows its size.
    qint64 Remaining() const { return m_dev->size() - m_dev->pos(); }
    int U8() {
        quint8 v = 0;
        s >> v;
        Check();
        return v;
    }
    // `max` is the last valid value, itself included. The test comes before the caller's cast,
    // which would otherwise yield an enumerator that does not exist.
    int Enum(int max, const char* what) {
        const int v = U8();
        if (v > max) Malformed(QStringLiteral("valor fuera de rango en %1").arg(QLatin1String(what)));
        return v;
    }
    bool Bool() { return Enum(1, "un valor lógico") != 0; }
    int I32() {
        qint32 v = 0;
        s >> v;
        Check();
        return v;
    }
    quint32 U32() {
        quint32 v = 0;
        s >> v;
        Check();
        return v;
    }
    quint32 Count(quint32 max, const char* what) {
        const quint32 n = U32();
        if (n > max)
            Malformed(QStringLiteral("demasiados elementos en %1 (%2)").arg(QLatin1String(what)).arg(n));
        return n;
    }
    // NaN needs the isfinite() test: comparing it with maxAbs gives false and would let it
    // through.
    double F(double maxAbs = kMaxCoordinate) {
        double v = 0;
        s >> v;
        Check();
        if (!std::isfinite(v) || std::abs(v) > maxAbs) Malformed(QStringLiteral("número fuera de rango"));
        return v;
    }
    // Tests the limit, then what the stream still holds, and only then allocates. A length of 16
    // million in a stream of 200 bytes is below the string limit but is refused by the second test
    // without reserving the memory.
    QByteArray Bytes(quint32 max) {
        const quint32 n = U32();
        if (n > max) Malformed(QStringLiteral("un dato de %1 bytes excede el límite").arg(n));
        if (qint64(n) > Remaining()) Malformed(QStringLiteral("está incompleto"));
        QByteArray b(qsizetype(n), Qt::Uninitialized);
        if (n && s.readRawData(b.data(), int(n)) != int(n)) Malformed(QStringLiteral("está incompleto"));
        return b;
    }
    QString Str() {
        const QByteArray b = Bytes(kMaxStringBytes);
        return QString::fromUtf8(b);
    }
    QColor Color() {
        const bool valid = Bool();
        const quint32 rgba = U32();
        return valid ? QColor::fromRgba(rgba) : QColor();
    }
    QRectF Rect() {
        // Separate declarators are evaluated in order, so the fields are read as Rect() wrote
        // them. As arguments of one call their order would be unspecified.
        const double x = F(), y = F(), w = F(), h = F();
        return QRectF(x, y, w, h);
    }
    QImage Image() {
        QByteArray png = Bytes(kMaxImageBytes);
        if (png.isEmpty()) return QImage();
        QBuffer b(&png);
        b.open(QIODevice::ReadOnly);
        QImageReader r(&b, "PNG");
        // Asks the PNG header for the size, so that the limits apply before any pixels are
        // decoded.
        const QSize size = r.size();
        if (!size.isValid() || size.width() > kMaxImageSide || size.height() > kMaxImageSide ||
            qint64(size.width()) * size.height() > kMaxImagePixels)
            Malformed(QStringLiteral("una imagen tiene un tamaño no válido"));
        QImage img = r.read();
        if (img.isNull()) Malformed(QStringLiteral("una imagen no se puede leer"));
        return img;
    }

private:
    // The order of these members matters: the buffer is built on the data, and the stream on the
    // buffer.
    QByteArray m_data;
    QBuffer m_buf;
    QIODevice* m_dev;
    QDataStream s;
};

void WriteFont(Writer& w, const FontSpec& f) {
    w.Str(f.name);
    w.F(f.pointSize);
    w.I32(f.style);
    w.Color(f.color);
}

FontSpec ReadFont(Reader& r) {
    FontSpec f;
    f.name = r.Str();
    f.pointSize = r.F(10000);
    // Unknown style bits are dropped instead of refusing the file; ReadObject() does the same with
    // the frame's sides.
    f.style = r.I32() & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
    f.color = r.Color();
    return f;
}

void WriteObject(Writer& w, const PreparedObject& src) {
    PreparedObject o = src;
    // Works on a copy, so the caller's object keeps its content.
    if (o.kind == PreparedObject::Kind::Custom) {
        // Its drawing is code of this program: the file keeps what it drew.
        o.kind = PreparedObject::Kind::Picture;
        o.text = src.content ? src.content->Text() : QString();
        // At 192 dpi the image has twice the page's pixels each way: 100 by 50 becomes 200 by 100.
        // It already shows the turn, frame and fill, so these are cleared below or they would be
        // applied twice. Stretching without regard to proportions fits it back exactly into the
        // object's rectangle.
        o.image = RenderObjectImage(src, 192);
        o.stretched = true;
        o.keepAspect = false;
        o.center = false;
        o.rotation = 0;
        o.frameTyp = 0;
        o.fill = QColor();
    }
    w.U8(int(o.kind));
    w.Str(o.name);
    w.Rect(o.rect);
    w.Str(o.band);
    w.I32(o.bandType);
    w.I32(o.bandSeq);
    w.I32(o.frameTyp);
    w.Color(o.frameColor);
    w.F(o.frameWidth);
    w.Color(o.fill);
    w.Str(o.text);
    WriteFont(w, o.font);
    w.U8(int(o.hAlign));
    w.U8(int(o.vAlign));
    w.Bool(o.wordWrap);
    w.Str(o.markup);
    w.Bool(o.number.has_value());
    // Written even when there is no number, as 0, so that an object has the same fields whatever
    // the flag says.
    w.F(o.number.value_or(0));
    w.I32(o.rotation);
    w.Image(o.image);
    w.Bool(o.center);
    w.Bool(o.stretched);
    w.Bool(o.keepAspect);
    w.Bool(o.checked);
    w.I32(o.checkStyle);
    w.Color(o.checkColor);
    w.I32(o.shape);
}

PreparedObject ReadObject(Reader& r) {
    PreparedObject o;
    o.kind = PreparedObject::Kind(r.Enum(int(PreparedObject::Kind::Shape), "el tipo de objeto"));
    o.name = r.Str();
    o.rect = r.Rect();
    o.band = r.Str();
    o.bandType = r.I32();
    o.bandSeq = r.I32();
    o.frameTyp = r.I32() & (ftLeft | ftRight | ftTop | ftBottom);
    o.frameColor = r.Color();
    o.frameWidth = r.F(1000);
    o.fill = r.Color();
    o.text = r.Str();
    o.font = ReadFont(r);
    o.hAlign = HAlign(r.Enum(int(HAlign::Block), "la alineación"));
    o.vAlign = VAlign(r.Enum(int(VAlign::Bottom), "la alineación"));
    o.wordWrap = r.Bool();
    o.markup = r.Str();
    const bool hasNumber = r.Bool();
    const double number = r.F(1e300); // any finite value a field may hold
    // The value is always read, to keep the stream in step, but stored only when the flag is set;
    // a missing number thus stays distinct from 0.
    if (hasNumber) o.number = number;
    o.rotation = r.I32();
    // PaintObject() either swaps the sides of the box or leaves them, which suits quarter turns
    // only, so an angle such as 45 is refused.
    if (o.rotation != 0 && o.rotation != 90 && o.rotation != 180 && o.rotation != 270)
        Malformed(QStringLiteral("giro no válido (%1)").arg(o.rotation));
    o.image = r.Image();
    o.center = r.Bool();
    o.stretched = r.Bool();
    o.keepAspect = r.Bool();
    o.checked = r.Bool();
    o.checkStyle = r.I32();
    o.checkColor = r.Color();
    o.shape = r.I32();
    return o;
}

void WritePage(Writer& w, const PreparedPage& p) {
    w.F(p.paperMm.width());
    w.F(p.paperMm.height());
    w.F(p.leftMargin);
    w.F(p.topMargin);
    w.F(p.rightMargin);
    w.F(p.bottomMargin);
    w.U32(quint32(p.objects.size()));
    for (const PreparedObject& o : p.objects)
        WriteObject(w, o);
}

// `total` counts the objects of the file so far.
PreparedPage ReadPage(Reader& r, qint64& total) {
    PreparedPage p;
    // Two declarators again keep width before height. Zero is refused as well as a negative size.
    const double w = r.F(10000), h = r.F(10000);
    if (w <= 0 || h <= 0) Malformed(QStringLiteral("una página no tiene tamaño"));
    p.paperMm = QSizeF(w, h);
    p.leftMargin = r.F(10000);
    p.topMargin = r.F(10000);
    p.rightMargin = r.F(10000);
    p.bottomMargin = r.F(10000);
    const quint32 no = r.Count(kMaxObjectsPerPage, "los objetos de una página");
    // Added before the objects are read, so a file over the total limit stops here and not after
    // decoding them.
    total += no;
    if (total > kMaxObjects) Malformed(QStringLiteral("tiene demasiados objetos"));
    // Each object takes well over 64 bytes; a count the rest of the file cannot hold is a lie.
    if (qint64(no) * 64 > r.Remaining()) Malformed(QStringLiteral("está incompleto"));
    // The tests above must come first, as reserve() allocates on the count alone. An object with
    // empty strings and no image takes 137 bytes; a count of 1000 with 50000 bytes left has
    // already been refused, since 64000 are asked for.
    p.objects.reserve(no);
    for (quint32 k = 0; k < no; ++k)
        p.objects.append(ReadObject(r));
    return p;
}

// The page count goes out before any page, so the caller must then write exactly that many: the
// reader trusts the count to know where the pages end.
void WriteHead(Writer& w, const QString& title, const QStringList& warnings, quint32 pages) {
    w.U32(kMagic);
    w.Stream() << kVersion;
    w.Str(title);
    w.U32(quint32(warnings.size()));
    for (const QString& t : warnings)
        w.Str(t);
    w.U32(pages);
}

// The mark, the version, the title and the warnings.
PreparedReport ReadHead(Reader& r) {
    // Four bytes of mark and two of version; anything shorter gets a clearer message than a failed
    // read would give.
    if (r.Remaining() < 6) Malformed(QStringLiteral("está vacío o incompleto"));
    const quint32 magic = r.U32();
    if (magic != kMagic) Malformed(QStringLiteral("no tiene la marca de este formato"));
    // The version was written as one big-endian 16-bit value, so the high byte comes first: 00 01
    // gives 1. It is tested before the title because the layout of what follows depends on it.
    const int hi = r.U8();
    const quint16 version = quint16((hi << 8) | r.U8());
    if (version != kVersion)
        Malformed(QStringLiteral("es de la versión %1 del formato, y este programa lee la %2")
                      .arg(version)
                      .arg(kVersion));
    PreparedReport rep;
    rep.title = r.Str();
    const quint32 nw = r.Count(kMaxWarnings, "los avisos");
    for (quint32 i = 0; i < nw; ++i)
        rep.warnings.append(r.Str());
    return rep;
}

} // namespace

QByteArray WritePreparedReport(const PreparedReport& rep) {
    QByteArray out;
    {
        // The inner scope ends the Writer, and with it the buffer on `out`, before the array is
        // returned.
        Writer w(&out);
        WriteHead(w, rep.title, rep.warnings, quint32(rep.pages.size()));
        for (const PreparedPage& p : rep.pages)
            WritePage(w, p);
    }
    return out;
}

PreparedReport ReadPreparedReport(const QByteArray& data) {
    if (data.size() > kMaxFileBytes) Malformed(QStringLiteral("es demasiado grande"));
    Reader r(data);
    PreparedReport rep = ReadHead(r);
    const quint32 np = r.Count(kMaxPages, "las páginas");
    qint64 total = 0;
    // No space is reserved for the claimed pages: a false count fails at the first page that is
    // not there.
    for (quint32 i = 0; i < np; ++i)
        rep.pages.append(ReadPage(r, total));
    // Bytes left over mean that the count and the content disagree, so the report is refused and
    // not returned in part.
    if (r.Remaining() != 0) Malformed(QStringLiteral("tiene datos de más al final"));
    rep.pageCount = rep.pages.size();
    return rep;
}

QByteArray WritePreparedPage(const PreparedPage& page) {
    QByteArray out;
    {
        Writer w(&out);
        WritePage(w, page);
    }
    return out;
}

// Applies the same limits as for a file, so a page read back from the scratch file can also raise
// EReportError. The object total starts at 0 here and covers this page alone.
PreparedPage ReadPreparedPage(const QByteArray& data) {
    Reader r(data);
    qint64 total = 0;
    PreparedPage p = ReadPage(r, total);
    if (r.Remaining() != 0) Malformed(QStringLiteral("tiene datos de más al final"));
    return p;
}

// Asks `page` for numbers 0 to pageCount - 1, once each and in order, and holds one page at a
// time, so the report need not fit in memory.
void SavePreparedPages(const QString& title, const QStringList& warnings, int pageCount,
                       const std::function<PreparedPage(int)>& page, const QString& fileName) {
    // What the reader would refuse is not written.
    const auto tooBig = [&] {
        return EReportError(
            QStringLiteral("El reporte es demasiado grande para guardarlo como reporte preparado (%1)")
                .arg(fileName));
    };
    // Tested before the file is opened, so a refused report creates nothing. The sign is tested
    // first because a negative count would turn into a huge unsigned one.
    if (pageCount < 0 || quint32(pageCount) > kMaxPages) throw tooBig();
    // QSaveFile writes to a temporary file and commit() puts it in the target's place. Any
    // exception before that, including one from the callback, leaves an earlier file of this name
    // as it was.
    QSaveFile f(fileName);
    const auto failed = [&] {
        return morvik::EInOutError(
            QStringLiteral("No se puede escribir el archivo %1: %2").arg(fileName, f.errorString()));
    };
    if (!f.open(QIODevice::WriteOnly)) throw failed();
    QByteArray head;
    {
        Writer w(&head);
        WriteHead(w, title, warnings, quint32(pageCount));
    }
    if (f.write(head) != head.size()) throw failed();
    qint64 objects = 0;
    for (int i = 0; i < pageCount; ++i) {
        const PreparedPage p = page(i);
        objects += p.objects.size();
        if (objects > kMaxObjects || quint32(p.objects.size()) > kMaxObjectsPerPage) throw tooBig();
        const QByteArray bytes = WritePreparedPage(p);
        // The file's size already includes the head, and the test comes before the write, so the
        // total cannot pass the reader's limit.
        if (f.size() + bytes.size() > kMaxFileBytes) throw tooBig();
        if (f.write(bytes) != bytes.size()) throw failed();
    }
    if (!f.commit()) throw failed();
}

// The returned report has the title, the warnings and the page count but no pages, as those go to
// the sink. They are handed over as they are read, so after an error further on the sink may
// already hold the earlier ones.
PreparedReport LoadPreparedReport(const QString& fileName, PageSink& sink) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw morvik::EInOutError(
            QStringLiteral("No se puede abrir el archivo %1: %2").arg(fileName, f.errorString()));
    if (f.size() > kMaxFileBytes)
        throw EReportError(
            QStringLiteral("El archivo %1 es demasiado grande para un reporte preparado").arg(fileName));
    try {
        Reader r(f);
        PreparedReport head = ReadHead(r);
        const quint32 np = r.Count(kMaxPages, "las páginas");
        qint64 total = 0;
        for (quint32 i = 0; i < np; ++i)
            sink.Page(ReadPage(r, total));
        if (r.Remaining() != 0) Malformed(QStringLiteral("tiene datos de más al final"));
        head.pageCount = int(np);
        return head;
    } catch (const EReportError& e) {
        throw EReportError(QStringLiteral("%1: %2").arg(fileName, e.Message()));
    }
}

void SavePreparedReport(const PreparedReport& r, const QString& fileName) {
    const QByteArray bytes = WritePreparedReport(r);
    QSaveFile f(fileName);
    // The conditions run left to right, so commit() is reached only after a complete write and a
    // failure leaves the old file in place.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el archivo %1: %2").arg(fileName, f.errorString()));
}

// Holds the file's bytes and all the decoded pages in memory together, unlike the form that takes
// a sink.
PreparedReport LoadPreparedReport(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw morvik::EInOutError(
            QStringLiteral("No se puede abrir el archivo %1: %2").arg(fileName, f.errorString()));
    if (f.size() > kMaxFileBytes)
        throw EReportError(
            QStringLiteral("El archivo %1 es demasiado grande para un reporte preparado").arg(fileName));
    // Asks for one byte more than the limit: if the file grew after its size was tested,
    // ReadPreparedReport() sees too many bytes and refuses it, where an exact limit would give it
    // a cut piece.
    const QByteArray data = f.read(kMaxFileBytes + 1);
    try {
        return ReadPreparedReport(data);
    } catch (const EReportError& e) {
        throw EReportError(QStringLiteral("%1: %2").arg(fileName, e.Message()));
    }
}

} // namespace report
