// Pictures as layouts and blob fields store them: each format, with and without the class-name
// prefix of older designers, metafiles as placeholders, frames, and blobs that are no picture.
#include "ReportFixtures.h"
#include "platform/report/PictureView.h"
#include "platform/report/RenderContext.h"
#include "platform/report/ReportError.h"

#include <QBuffer>
#include <QFile>

using namespace report;

namespace {

// Returns the first object of that name in page order, or null. The pointer leads into `r`, so it
// holds only while the report lives and its lists are left unchanged.
const PreparedObject* Find(const PreparedReport& r, const QString& name) {
    for (const PreparedPage& p : r.pages)
        for (const PreparedObject& o : p.objects)
            if (o.name == name) return &o;
    return nullptr;
}

// Every picture of the fixture is red on its left half and blue on its right.
void ExpectRedBlue(const QImage& img, const char* what) {
    // A failed ASSERT leaves only this helper; the calling test goes on. It still keeps the pixels
    // of a null image from being read.
    ASSERT_FALSE(img.isNull()) << what;
    EXPECT_EQ(img.size(), QSize(8, 6)) << what;
    // Columns 1 and 6 lie away from the edge between the colours at column 4, where JPEG mixes
    // them. The loose thresholds below allow for the same loss and for a reduced palette.
    const QColor left = img.pixelColor(1, 3), right = img.pixelColor(6, 3);
    EXPECT_GT(left.red(), 180) << what;
    EXPECT_LT(left.blue(), 80) << what;
    EXPECT_GT(right.blue(), 150) << what;
    EXPECT_LT(right.red(), 80) << what;
}

// Builds the stored form with a class name: one byte with the name's length, the name, optionally
// the data's length in four bytes, lowest first, and then the data. For TBitmap with 42 bytes that
// is 07, the seven letters, 2A 00 00 00 and the data.
QByteArray Prefixed(const QByteArray& cls, const QByteArray& data, bool length) {
    QByteArray b = char(cls.size()) + cls;
    if (length)
        for (int k = 0; k < 4; ++k)
            b += char((data.size() >> (8 * k)) & 0xFF);
    return b + data;
}

} // namespace

TEST(Pictures, EveryStoredFormatPrintsAndMetafilesAreFramedPlaceholders) {
    GuiApp app;
    Report r;
    r.LoadFromString(LayoutText("pictures.fr3"));
    const PreparedReport& out = r.Prepare();
    // Bare PNG; BMP and JPEG after their class name and length; GIF and PNG after the class name.
    for (const char* name : {"PicPng", "PicBmp", "PicJpeg", "PicGif", "PicPngPrefijo"}) {
        const PreparedObject* o = Find(out, name);
        // ASSERT, because the next lines go through the pointer. The checks after the loop use
        // Find without testing it, as the names they look up have been found here.
        ASSERT_TRUE(o) << name;
        EXPECT_EQ(o->kind, PreparedObject::Kind::Picture) << name;
        ExpectRedBlue(o->image, name);
    }
    EXPECT_EQ(Find(out, "PicBmp")->frameTyp, 15);
    EXPECT_EQ(Find(out, "PicGif")->frameTyp, 3);
    EXPECT_EQ(Find(out, "PicBmp")->frameColor, QColor(Qt::red));
    EXPECT_DOUBLE_EQ(Find(out, "PicBmp")->frameWidth, 2);
    const PreparedObject* meta = Find(out, "PicMeta");
    ASSERT_TRUE(meta);
    // A metafile is not decoded: it becomes an object that carries a text, and the one warning of
    // the run names it.
    EXPECT_EQ(meta->kind, PreparedObject::Kind::Custom);
    EXPECT_EQ(meta->content->Text(), "Metarchivo");
    ASSERT_EQ(out.warnings.size(), 1);
    EXPECT_TRUE(out.warnings[0].contains("'PicMeta'")) << out.warnings[0].toStdString();

    // The frame and the picture survive a save, byte for byte.
    const QString saved = r.SaveToString();
    EXPECT_TRUE(saved.contains("Frame.Typ=\"15\""));
    Report again;
    again.LoadFromString(saved);
    // Saving what was loaded from a save must give the same text, so a detail dropped or rewritten
    // on the way would show here.
    EXPECT_EQ(again.SaveToString(), saved);
}

TEST(Pictures, ABlobThatIsNoPictureCostsThatRowsPictureOnly) {
    GuiApp app;
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(Qt::blue);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x)
            img.setPixelColor(x, y, Qt::red);
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    // At full quality, so that the colours stay within the thresholds of ExpectRedBlue.
    img.save(&buf, "jpeg", 100);

    // A PNG whose header claims 100 000 x 100 000 pixels is refused before it is decoded.
    QByteArray png;
    QBuffer pbuf(&png);
    pbuf.open(QIODevice::WriteOnly);
    img.save(&pbuf, "png");
    QByteArray huge = png;
    // A PNG starts with 8 bytes of signature, then 4 of chunk length and 4 of chunk type, so width
    // and height begin at byte 16. Each takes four bytes, highest first, and 000186A0 is 100000.
    huge.replace(16, 8, QByteArray::fromHex("000186A0000186A0"));

    data::DataSet ds{QStringLiteral("T")};
    ds.AddField(QStringLiteral("FOTO"), wire::FieldType::ftBlob);
    ds.CreateDataSet();
    // The order is used below: blob 0 is row 1, so the text that is no picture is row 2, the null
    // is row 3 and the oversized PNG is row 4.
    const QList<QByteArray> blobs{Prefixed("TJPEGImage", jpeg, true), QByteArray("no es una imagen"),
                                  QByteArray(), huge};
    for (const QByteArray& b : blobs) {
        ds.Append();
        // The empty entry is never assigned, so that row's field stays null instead of holding an
        // empty value.
        if (!b.isEmpty()) ds.FieldByName(QStringLiteral("FOTO")).SetValue(b);
        ds.Post();
    }
    ReportDataSet q{QStringLiteral("frxQ"), QStringLiteral("Q"), &ds};
    Report r;
    r.LoadFromString(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"Page1\">"
        "<TfrxMasterData Name=\"MasterData1\" Height=\"40\" Width=\"718\" DataSetName=\"Q\">"
        "<TfrxPictureView Name=\"Foto\" Width=\"80\" Height=\"60\" DataSetName=\"Q\" DataField=\"FOTO\"/>"
        "</TfrxMasterData></TfrxReportPage></TfrxReport>"));
    // The report is given the address of `q`, which must outlive it; being declared earlier, `q`
    // is destroyed later.
    r.AddDataSet(&q);
    const PreparedReport& out = r.Prepare();
    QList<const PreparedObject*> fotos;
    for (const PreparedObject& o : out.pages[0].objects)
        if (o.name == "Foto") fotos.append(&o);
    // ASSERT, because the four entries are read by index. A bad blob must still leave an object in
    // its row, or the later rows would move up.
    ASSERT_EQ(fotos.size(), 4);
    ExpectRedBlue(fotos[0]->image, "JPEG with prefix from a field");
    EXPECT_EQ(fotos[1]->kind, PreparedObject::Kind::Custom);
    EXPECT_EQ(fotos[1]->content->Text(), "Imagen ilegible");
    EXPECT_EQ(fotos[2]->kind, PreparedObject::Kind::Picture)
        << "a null blob is an empty picture, not an error";
    EXPECT_TRUE(fotos[2]->image.isNull());
    EXPECT_EQ(fotos[3]->kind, PreparedObject::Kind::Custom);
    // Only the two unreadable blobs warn. The null row gives no warning but is still counted, so
    // the second one speaks of row 4.
    ASSERT_EQ(out.warnings.size(), 2) << out.warnings.join('\n').toStdString();
    EXPECT_TRUE(out.warnings[0].startsWith("'Foto', fila 2:")) << out.warnings[0].toStdString();
    EXPECT_TRUE(out.warnings[1].startsWith("'Foto', fila 4:")) << out.warnings[1].toStdString();
}

TEST(Pictures, StoredFormsAreToldApartBySignatureNotByClassName) {
    // Two letters and 40 zero bytes: enough to be recognised by its start, as nothing here decodes
    // the picture.
    const QByteArray bmp = "BM" + QByteArray(40, '\0');
    // An empty `cls` means the class name is not checked. Two rows claim more than they hold: the
    // byte 10 announces a name of 16 letters with 7 following, and FF FF FF 7F, lowest byte first,
    // is a length of 2147483647 with 42 bytes following.
    struct Case {
        QByteArray bytes;
        StoredPicture::Kind kind;
        const char* cls;
    } cases[] = {
        {Prefixed("TBitmap", bmp, true), StoredPicture::Kind::Bmp, "TBitmap"},
        {Prefixed("TBitmap", bmp, false), StoredPicture::Kind::Bmp, "TBitmap"},
        // A class name that does not match its data: the data decides.
        {Prefixed("TJPEGImage", bmp, true), StoredPicture::Kind::Bmp, "TJPEGImage"},
        {Prefixed("TPngImage", {}, false), StoredPicture::Kind::None, ""},
        {Prefixed("TMetafile", "\x01\x02\x03", true), StoredPicture::Kind::Metafile, "TMetafile"},
        {QByteArray::fromHex("D7CDC69A0000"), StoredPicture::Kind::Metafile, ""},
        {"GIF89a\x01\x00", StoredPicture::Kind::Gif, ""},
        {"\x10garbage", StoredPicture::Kind::Unknown, ""},
        // A length that claims more than there is is not followed.
        {Prefixed("TBitmap", "\xFF\xFF\xFF\x7F" + bmp, false), StoredPicture::Kind::Unknown, "TBitmap"},
    };
    for (const Case& c : cases) {
        const StoredPicture p = ReadStoredPicture(c.bytes);
        EXPECT_EQ(p.kind, c.kind) << c.bytes.toHex().toStdString();
        if (*c.cls) {
            EXPECT_EQ(p.className, QString::fromLatin1(c.cls)) << c.bytes.toHex().toStdString();
        }
    }
}

TEST(Pictures, TheDesignerDrawsAFieldPictureAsItsFrameNotAsAnError) {
    GuiApp app;
    // The least a view needs to be drawn without a report or data. A field gives its name in
    // brackets, a text where a picture is expected, and Designing() tells the view that this is no
    // broken blob.
    struct DesignerContext : RenderContext {
        QString Expand(const QString& t) override { return t; }
        QVariant Eval(const QString&) override { return {}; }
        QVariant FieldValue(const QString& ds, const QString& f) override { return "[" + ds + "." + f + "]"; }
        double TextHeight(const QString&, const FontSpec&, double, bool) override { return 0; }
        bool Designing() const override { return true; }
    } ctx;
    PictureView v;
    v.Name = "Logo";
    v.DataSetName = "QryGnEmpre";
    v.DataField = "BMP_REPO";
    QList<PreparedObject> out;
    v.Render(ctx, QRectF(0, 0, 100, 60), out);
    ASSERT_EQ(out.size(), 1);
    // Custom is the kind an unreadable picture gets, so Picture here means that the field's text
    // was not taken for one.
    EXPECT_EQ(out[0].kind, PreparedObject::Kind::Picture);
}
