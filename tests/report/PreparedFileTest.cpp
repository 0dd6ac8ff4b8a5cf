// The prepared report's own file: every field comes back, drawn content as its picture, and a
// file that is not one is refused with a clear error.
#include "platform/report/PreparedFile.h"
#include "ReportFixtures.h"
#include "platform/report/Painter.h"
#include "platform/report/ReportError.h"
#include "platform/report/export/Export.h"

#include <QPainter>
#include <QtEndian>

using namespace report;

namespace {

// A drawn content whose colour and text are both known, so one round trip can check the two things
// kept of it: the picture by its pixels and the text as a string.
struct RedBox : PreparedContent {
    void Paint(QPainter& p, const QRectF& rect, const PaintEnv&) const override { p.fillRect(rect, Qt::red); }
    QString Text() const override { return QStringLiteral("123456"); }
};

// Builds a report of two pages, the first holding one object of each kind the tests look at.
// Neighbouring fields get different values (margins 10, 11, 12, 13), so a writer and reader that
// disagree on the order of fields cannot pass by luck.
PreparedReport Sample() {
    PreparedReport r;
    // The accent matters: this title has 15 characters but 16 bytes in UTF-8, so a length counted
    // in characters would misplace everything after it.
    r.title = QStringLiteral("Nómina de enero");
    r.warnings = {QStringLiteral("aviso")};
    PreparedPage p;
    p.paperMm = QSizeF(210, 297);
    p.leftMargin = 10, p.topMargin = 11, p.rightMargin = 12, p.bottomMargin = 13;
    PreparedObject t;
    t.name = QStringLiteral("Memo1");
    t.rect = QRectF(20.5, 30, 200, 40);
    t.band = QStringLiteral("MasterData1");
    t.bandType = 3;
    t.bandSeq = 7;
    t.frameTyp = ftLeft | ftBottom;
    t.frameColor = QColor(1, 2, 3);
    t.frameWidth = 2.5;
    // Half transparent, so the alpha must survive along with the three colours.
    t.fill = QColor(200, 210, 220, 128);
    // Text and markup are separate fields with different contents. The line break and the ñ check
    // that neither is trimmed or re-encoded on the way.
    t.text = QStringLiteral("Salto\nde línea ñ");
    t.markup = QStringLiteral("<b>Salto</b>\nde línea ñ");
    t.font = {QStringLiteral("Liberation Serif"), 12.5, fsBold | fsItalic, QColor(9, 8, 7)};
    t.hAlign = HAlign::Block;
    t.vAlign = VAlign::Bottom;
    t.wordWrap = false;
    // Negative and with a fraction, yet exact in binary, so the test can compare it with plain
    // equality.
    t.number = -2.75;
    t.rotation = 90;
    p.objects.append(t);
    PreparedObject pic;
    pic.kind = PreparedObject::Kind::Picture;
    pic.rect = QRectF(0, 100, 50, 30);
    pic.image = QImage(5, 3, QImage::Format_ARGB32);
    pic.image.fill(QColor(10, 200, 30));
    pic.center = true, pic.stretched = false, pic.keepAspect = false;
    p.objects.append(pic);
    PreparedObject cb;
    cb.kind = PreparedObject::Kind::CheckBox;
    cb.rect = QRectF(0, 140, 16, 16);
    cb.checked = true, cb.checkStyle = 2, cb.checkColor = Qt::blue;
    p.objects.append(cb);
    // This object gets neither a number nor a fill: the test uses it to check that an unset value
    // comes back unset, not as zero or black.
    PreparedObject sh;
    sh.kind = PreparedObject::Kind::Shape;
    sh.rect = QRectF(60, 140, 40, 20);
    sh.shape = 3;
    p.objects.append(sh);
    PreparedObject bar;
    bar.kind = PreparedObject::Kind::Custom;
    bar.rect = QRectF(100, 200, 60, 20);
    // The content is code behind an interface, which a file cannot hold. It has to be drawn when
    // the report is written.
    bar.content = std::make_shared<RedBox>();
    p.objects.append(bar);
    r.pages.append(p);
    // A page with no objects, wider than tall and with fractional sizes: an empty page must still
    // be counted and keep its paper.
    PreparedPage landscape;
    landscape.paperMm = QSizeF(279.4, 215.9);
    r.pages.append(landscape);
    return r;
}

} // namespace

// Writes the sample to bytes, reads it back and compares the fields one by one. The last check
// compares the drawn pages, which would also show a lost field that has no line of its own here.
TEST(PreparedFile, EveryFieldComesBackAndDrawnContentAsItsPicture) {
    GuiApp app;
    const PreparedReport src = Sample();
    const PreparedReport back = ReadPreparedReport(WritePreparedReport(src));
    EXPECT_EQ(back.title, src.title);
    EXPECT_EQ(back.warnings, src.warnings);
    // Fatal on purpose, like the object count below: the indexing that follows needs these sizes.
    ASSERT_EQ(back.pages.size(), 2);
    EXPECT_EQ(back.pages[1].paperMm, QSizeF(279.4, 215.9));
    const PreparedPage& p = back.pages[0];
    EXPECT_EQ(p.paperMm, QSizeF(210, 297));
    EXPECT_EQ(p.bottomMargin, 13);
    ASSERT_EQ(p.objects.size(), 5);
    const PreparedObject &t = p.objects[0], &s = src.pages[0].objects[0];
    EXPECT_EQ(t.name, s.name);
    EXPECT_EQ(t.rect, s.rect);
    EXPECT_EQ(t.band, s.band);
    EXPECT_EQ(t.bandType, 3);
    EXPECT_EQ(t.bandSeq, 7);
    EXPECT_EQ(t.frameTyp, s.frameTyp);
    EXPECT_EQ(t.frameColor, s.frameColor);
    EXPECT_EQ(t.frameWidth, 2.5);
    EXPECT_EQ(t.fill, s.fill);
    EXPECT_EQ(t.text, s.text);
    EXPECT_EQ(t.markup, s.markup);
    EXPECT_EQ(t.font, s.font);
    EXPECT_EQ(t.hAlign, HAlign::Block);
    EXPECT_EQ(t.vAlign, VAlign::Bottom);
    EXPECT_FALSE(t.wordWrap);
    EXPECT_EQ(t.number, -2.75);
    EXPECT_EQ(t.rotation, 90);
    // "No number" must stay distinct from a number of 0.
    EXPECT_FALSE(p.objects[3].number.has_value());
    const PreparedObject& pic = p.objects[1];
    EXPECT_EQ(pic.kind, PreparedObject::Kind::Picture);
    EXPECT_EQ(pic.image.size(), QSize(5, 3));
    EXPECT_EQ(pic.image.pixelColor(2, 1), QColor(10, 200, 30));
    EXPECT_TRUE(pic.center);
    EXPECT_FALSE(pic.stretched);
    EXPECT_TRUE(p.objects[2].checked);
    EXPECT_EQ(p.objects[2].checkStyle, 2);
    EXPECT_EQ(p.objects[2].checkColor, QColor(Qt::blue));
    EXPECT_EQ(p.objects[3].shape, 3);
    EXPECT_FALSE(p.objects[3].fill.isValid());
    const PreparedObject& bar = p.objects[4];
    // The one kind that changes on the way: a custom object comes back as a picture, with its
    // words kept beside it as text.
    EXPECT_EQ(bar.kind, PreparedObject::Kind::Picture);
    EXPECT_EQ(bar.text, "123456");
    EXPECT_EQ(bar.image.size(), QSize(120, 40)); // 192 dpi
    // The middle of the 120 by 40 picture, away from edges that scaling might blend.
    EXPECT_EQ(bar.image.pixelColor(60, 20), QColor(Qt::red));
    // The page draws as it did.
    EXPECT_EQ(RenderPageImage(back.pages[0], 96), RenderPageImage(src.pages[0], 96));
}

// Damages a good file in known places and checks that the reader refuses it with its own error
// type and a message naming the cause.
TEST(PreparedFile, ABrokenFileIsRefusedWithAClearError) {
    GuiApp app;
    const QByteArray good = WritePreparedReport(Sample());
    // Overwrites bytes in a copy of the good file. The length stays the same, so the offsets after
    // the patch still hold and only the patched field is wrong.
    auto patched = [&](int at, QByteArray bytes) {
        QByteArray b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    // The file's numbers have their high byte first, so a patched length must be written the same
    // way on any machine.
    auto be32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToBigEndian(v, b.data());
        return b;
    };
    // magic (4) version (2) title length (4) title, warnings...
    const int titleLen = int(QStringLiteral("Nómina de enero").toUtf8().size());
    // The title takes 16 bytes after the 10 bytes before it, so the count of warnings starts at
    // offset 26.
    const int warnCount = 10 + titleLen;
    // Two of these lengths fail for different reasons: 0xFFFFFFF0 is over the reader's limit,
    // while the file's own size is an allowed length that runs out of bytes, because the string
    // starts at offset 10. Byte strings with a zero inside give their length explicitly, or they
    // would end at the zero.
    struct Case {
        const char* name;
        QByteArray data;
        const char* says;
    } cases[] = {
        {"empty", QByteArray(), "incompleto"},
        {"another format", QByteArray("%PDF-1.7 ......"), "marca"},
        {"newer version", patched(4, QByteArray("\x00\x02", 2)), "versión 2"},
        {"truncated", good.left(good.size() - 7), "incompleto"},
        {"cut in the header", good.left(8), "incompleto"},
        {"huge string", patched(6, be32(0xFFFFFFF0)), "límite"},
        {"string past the end", patched(6, be32(quint32(good.size()))), "incompleto"},
        {"huge warning count", patched(warnCount, be32(4000000000u)), "demasiados"},
        {"trailing bytes", good + QByteArray("x"), "de más"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand and not with EXPECT_THROW, because the message is checked too: a common
        // opening, then the words of the case.
        try {
            ReadPreparedReport(c.data);
            ADD_FAILURE() << "accepted";
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().startsWith("El archivo no es un reporte preparado válido"))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.says))) << e.Message().toStdString();
        }
    }
    // Every cut of a good file is refused, never read past or crashed on.
    for (int n = 0; n < good.size(); n += 13)
        EXPECT_THROW(ReadPreparedReport(good.left(n)), EReportError) << n;
    // Flipped bytes are refused or read, never a crash.
    for (int at = 0; at < good.size(); at += 7) {
        // XOR with a value other than zero changes the byte whatever it was, so no step tests the
        // good file by accident.
        QByteArray b = good;
        b[at] = char(b[at] ^ 0xA5);
        try {
            ReadPreparedReport(b);
        } catch (const EReportError&) {
        }
    }
}
