// Rich text as report authors store it: colours that end, bullets and numbers, indents, super-
// and subscript, and the control words that reset them.
#include "ReportFixtures.h"
#include "platform/report/RichView.h"
#include "platform/report/export/Export.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

using namespace report;

namespace {

QTextBlock BlockStarting(const QTextDocument& doc, const QString& start) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(start)) return b;
    return {};
}

// The format of the first fragment of `block` whose text is `text`.
QTextCharFormat FormatOf(const QTextBlock& block, const QString& text) {
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().text().contains(text)) return it.fragment().charFormat();
    ADD_FAILURE() << "no fragment " << text.toStdString() << " in " << block.text().toStdString();
    return {};
}

} // namespace

TEST(RichText, ColoursEndAtCf0AndBulletsIndentsAndScriptsAreDrawn) {
    GuiApp app;
    Report r;
    r.LoadFromString(LayoutText("texto-enriquecido.fr3"));
    auto* rich = dynamic_cast<RichView*>(r.FindObject("Rich1"));
    ASSERT_TRUE(rich);
    QTextDocument doc;
    ReadRtf(rich->Rtf, doc);

    const QTextBlock red = BlockStarting(doc, "Este texto es rojo");
    ASSERT_TRUE(red.isValid()) << doc.toPlainText().toStdString();
    EXPECT_EQ(FormatOf(red, "Este texto").foreground().color(), QColor(200, 0, 0));
    EXPECT_FALSE(FormatOf(red, "vuelve").hasProperty(QTextFormat::ForegroundBrush))
        << "\\cf0: the text's colour";
    // A group's colour ends with the group.
    const QTextBlock first = doc.begin();
    EXPECT_TRUE(FormatOf(first, "la persona").hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_FALSE(FormatOf(first, "trabaja").hasProperty(QTextFormat::ForegroundBrush));

    // Bullets and numbers as the writer laid them out, hanging in the paragraph's indent.
    const struct {
        const char* text;
        double left, right, indent;
    } paragraphs[] = {
        {"\u2022\tSalario básico", 48, 0, -24},
        {"\u2022\tAuxilio de transporte", 48, 0, -24},
        {"1.\tPrimer punto", 48, 0, -24},
        {"2.\tSegundo punto", 48, 0, -24},
        {"Un párrafo con sangría", 96, 48, 0},
        // \pard: back to no indent.
        {"Superficie de 25 m", 0, 0, 0},
    };
    for (const auto& p : paragraphs) {
        const QTextBlock b = BlockStarting(doc, QString::fromUtf8(p.text));
        ASSERT_TRUE(b.isValid()) << p.text << "\n" << doc.toPlainText().toStdString();
        EXPECT_DOUBLE_EQ(b.blockFormat().leftMargin(), p.left) << p.text;
        EXPECT_DOUBLE_EQ(b.blockFormat().rightMargin(), p.right) << p.text;
        EXPECT_DOUBLE_EQ(b.blockFormat().textIndent(), p.indent) << p.text;
    }
    EXPECT_FALSE(doc.toPlainText().contains("\u00B7")) << "the symbol font's bullet is a bullet";

    const QTextBlock scripts = BlockStarting(doc, "Superficie");
    EXPECT_EQ(scripts.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QList<QTextCharFormat::VerticalAlignment> seen;
    for (auto it = scripts.begin(); !it.atEnd(); ++it)
        seen.append(it.fragment().charFormat().verticalAlignment());
    EXPECT_TRUE(seen.contains(QTextCharFormat::AlignSuperScript));
    EXPECT_TRUE(seen.contains(QTextCharFormat::AlignSubScript));
    EXPECT_EQ(FormatOf(scripts, "y fin").verticalAlignment(), QTextCharFormat::AlignNormal) << "\\nosupersub";
    EXPECT_EQ(FormatOf(BlockStarting(doc, "Después"), "texto sin formato").fontPointSize(), 0) << "\\plain";

    // Printed, the bullets and numbers are text too (the text exports).
    const PreparedReport& out = r.Prepare();
    ASSERT_EQ(out.pages.size(), 1);
    const PreparedObject* printed = nullptr;
    for (const PreparedObject& o : out.pages[0].objects)
        if (o.name == "Rich1") printed = &o;
    ASSERT_TRUE(printed && printed->content);
    EXPECT_TRUE(printed->content->Text().contains(QString::fromUtf8("\u2022\tSalario básico")));
    EXPECT_TRUE(out.warnings.isEmpty());
}

// The flowing exports write rich text as its words with their formatting, not as a picture: a
// reader finds them, and Word and a browser lay them out.
TEST(RichText, HtmlAndDocxCarryItsWordsAndFormatting) {
    GuiApp app;
    Report r;
    r.LoadFromString(LayoutText("texto-enriquecido.fr3"));
    const PreparedReport& prepared = r.Prepare();
    QTemporaryDir dir;
    ExportHtml(prepared, dir.filePath("t.html"));
    QFile h(dir.filePath("t.html"));
    ASSERT_TRUE(h.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(h.readAll());
    EXPECT_TRUE(html.contains("Certificamos que ")) << html.left(2000).toStdString();
    EXPECT_TRUE(html.contains("Primer punto"));
    EXPECT_FALSE(html.contains("<img")) << "no picture of the text";
    EXPECT_FALSE(html.contains("file:")) << "nothing outside the document";

    ExportDocx(prepared, dir.filePath("t.docx"));
    QProcess unzip;
    unzip.start("unzip", {"-p", dir.filePath("t.docx"), "word/document.xml"});
    if (!unzip.waitForStarted(5000)) GTEST_SKIP() << "unzip";
    unzip.waitForFinished(30000);
    const QString doc = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_TRUE(
        doc.contains(QRegularExpression("<w:b/>[^<]*(<[^>]*>)*<w:t xml:space=\"preserve\">la persona</w:t>")))
        << "a bold run";
    EXPECT_TRUE(doc.contains("<w:vertAlign w:val=\"superscript\"/>"));
    EXPECT_TRUE(doc.contains("w:hanging=\"360\"")) << "bullets hang in their indent";
    EXPECT_FALSE(doc.contains("<w:drawing>")) << "no picture of the text";
}
