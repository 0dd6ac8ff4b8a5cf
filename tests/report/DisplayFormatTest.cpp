// Display formats, tags and rotation of text objects: in the prepared text every export writes,
// and in the painted page.
#include "ReportFixtures.h"
#include "platform/report/Expr.h"
#include "platform/report/export/Export.h"
#include "platform/rt/FormatSettings.h"

#include <QDateTime>
#include <QFile>
#include <QImage>

using namespace report;

TEST(DisplayFormat, EachKindWritesTheValueAsAuthorsExpect) {
    // The separators are session-wide settings, fixed here so that the cases with empty separators
    // give the same text whatever ran before.
    morvik::SetDecimalSeparator(u'.');
    morvik::SetThousandSeparator(u',');
    const QDateTime date(QDate(2020, 2, 1), QTime(8, 5));
    // The n form groups thousands and the f form does not, %d rounds 2.5 up to 3, and a mask's
    // second section serves negative numbers. A value that does not fit its kind, such as abc as a
    // number, comes back unchanged, and a null gives an empty text. The text 01/02/2020 is read
    // day first, hence febrero. Kind fkText ignores the format.
    const struct {
        QVariant value;
        const char* kind;
        const char* format;
        const char* decimal; // the format's own separators, "" for the session's
        const char* thousands;
        const char* want;
    } cases[] = {
        {2345678.9, "fkNumeric", "%2.2n", "", "", "2,345,678.90"},
        {2345678.9, "fkNumeric", "%2.2f", "", "", "2345678.90"},
        {2345678.9, "fkNumeric", "%2.2n", ",", ".", "2.345.678,90"},
        {2345678.9, "fkNumeric", "#,##0.00", "", "", "2,345,678.90"},
        {2345678.9, "fkNumeric", "#,##0.00", ",", ".", "2.345.678,90"},
        {-5, "fkNumeric", "#,##0.00;(#,##0.00)", "", "", "(5.00)"},
        {2.5, "fkNumeric", "%d", "", "", "3"},
        {1234.5678, "fkNumeric", "%g", "", "", "1234.5678"},
        {QStringLiteral("abc"), "fkNumeric", "%2.2n", "", "", "abc"},
        {QVariant(), "fkNumeric", "%2.2n", "", "", ""},
        {date, "fkDateTime", "dd 'de' mmmm 'de' yyyy", "", "", "01 de febrero de 2020"},
        {date, "fkDateTime", "dddd d/mm/yy hh:nn", "", "", "sábado 1/02/20 08:05"},
        {QStringLiteral("01/02/2020"), "fkDateTime", "mmmm", "", "", "febrero"},
        {QStringLiteral("mañana"), "fkDateTime", "mmmm", "", "", "mañana"},
        {true, "fkBoolean", "Sí,No", "", "", "Sí"},
        {0, "fkBoolean", "Sí,No", "", "", "No"},
        {QStringLiteral("quizá"), "fkBoolean", "Sí,No", "", "", "quizá"},
        {2345678.9, "fkText", "%2.2n", "", "", "2345678.9"},
        {2345678.9, "fkNumeric", "", "", "", "2345678.9"},
    };
    for (const auto& c : cases) {
        // An empty string becomes a null QChar, which stands for the session's separator.
        // Otherwise the first character is taken.
        const QString d = QString::fromUtf8(c.decimal), t = QString::fromUtf8(c.thousands);
        EXPECT_EQ(FormatDisplayValue(c.value, c.kind, QString::fromUtf8(c.format),
                                     d.isEmpty() ? QChar() : d[0], t.isEmpty() ? QChar() : t[0])
                      .toStdString(),
                  c.want)
            << c.kind << " " << c.format;
    }
}

TEST(DisplayFormat, TagsAreFormattingNotLetters) {
    // The digits inside sub and sup stay as ordinary text, br becomes a line break and entities
    // are decoded. The p tag is not among the known ones, so it remains as written.
    EXPECT_EQ(StripHtmlTags("<b>a</b> <I>b</I> <u>c</u><s>d</s> H<sub>2</sub>O x<sup>2</sup> "
                            "<font color=\"#FF0000\">r</font><br>3 &lt; 4 &amp; <p>"),
              "a b cd H2O x2 r\n3 < 4 & <p>");
    // Unclosed, unbalanced and unknown tags are text or nothing, never a fault.
    EXPECT_EQ(StripHtmlTags("</b></font><font color=zzz>x<img src=\"/etc/passwd\">"),
              "x<img src=\"/etc/passwd\">");
}

TEST(DisplayFormat, ALayoutPrintsItsFormatsTagsAndTurnedTexts) {
    GuiApp app;
    morvik::SetDecimalSeparator(u'.');
    morvik::SetThousandSeparator(u',');
    Report r;
    r.LoadFromString(LayoutText("formatos.fr3"));
    const PreparedReport& p = r.Prepare();
    ASSERT_EQ(p.pages.size(), 1);
    QHash<QString, PreparedObject> by;
    // Objects are looked up by name from here on. That works because the report has one page and
    // these names are expected once; a repeated name would keep just its last object.
    for (const PreparedObject& o : p.pages[0].objects)
        by.insert(o.name, o);
    EXPECT_EQ(by["Numero"].text, "Sueldo: 2,345,678.90");
    EXPECT_EQ(by["Mascara"].text, "2.345.678,90");
    EXPECT_EQ(by["Fecha"].text, "Bogotá, 01 de febrero de 2020");
    EXPECT_EQ(by["Logico"].text, "Activo: Sí / No");
    EXPECT_EQ(by["Texto"].text, "2345678.9");
    EXPECT_EQ(by["Marcas"].text, "Negrita cursiva subrayado tachado H2O x2 rojo 3 < 4");
    // The stripped text goes beside the markup and does not replace it: text is for plain output,
    // while markup still carries the bold run for the painter.
    EXPECT_TRUE(by["Marcas"].markup.startsWith("<b>Negrita</b>"));
    EXPECT_EQ(by["Giro90"].rotation, 90);
    EXPECT_EQ(by["Giro180"].rotation, 180);

    // The painted page: the red run is red, and a text turned a quarter is taller than wide.
    const int dpi = 96;
    // At 96 dpi one layout unit is one pixel, so the rectangles of the prepared objects can be
    // used directly as pixel coordinates in the image.
    const QImage img = RenderPageImage(p.pages[0], dpi);
    ASSERT_FALSE(img.isNull());
    // Returns the smallest rectangle around the pixels that satisfy the test, or an empty one with
    // width 0 if there are none. The scan stays 2 px inside the object's edges, which keeps a
    // border line out of the measure.
    const auto ink = [&](const QRectF& r, auto&& is) {
        QRect box;
        for (int y = int(r.top()) + 2; y < int(r.bottom()) - 2; ++y)
            for (int x = int(r.left()) + 2; x < int(r.right()) - 2; ++x)
                if (is(img.pixelColor(x, y))) box |= QRect(x, y, 1, 1);
        return box;
    };
    // The colour limits are loose because smoothed letter edges mix red with the background.
    const QRect red =
        ink(by["Marcas"].rect, [](QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; });
    EXPECT_GT(red.width(), 10) << "the <font color> run";
    const QRect turned = ink(by["Giro90"].rect, [](QColor c) { return c.lightness() < 100; });
    EXPECT_GT(turned.height(), 3 * turned.width()) << turned.width() << "x" << turned.height();
    // Turned, the memo's stored form keeps its angle.
    EXPECT_TRUE(r.SaveToString().contains("Rotation=\"90\""));
    EXPECT_TRUE(r.SaveToString().contains("DisplayFormat.DecimalSeparator=\",\""));
}
