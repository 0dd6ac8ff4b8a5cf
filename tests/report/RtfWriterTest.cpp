// Rich text written back: what the editor holds comes out as RTF the reader gives back the same,
// and what would be simplified by an edit is named.
#include "platform/report/RtfWriter.h"
#include "platform/report/RichView.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

using namespace report;

namespace {

// Searches the fragments in document order and returns the format of the first that contains the
// text, so callers pass words found in only one place. A miss is recorded as a failure and gives
// an empty format, and the test goes on.
QTextCharFormat FormatOf(const QTextDocument& doc, const QString& text) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text)) return it.fragment().charFormat();
    ADD_FAILURE() << "no fragment " << text.toStdString();
    return {};
}

} // namespace

// Builds a document the way an editor would, writes it as RTF, reads that into a second document
// and compares text and formatting. It checks writer and reader together, apart from the header,
// which is checked in the bytes.
TEST(RtfWriter, WhatTheEditorHoldsIsReadBackTheSame) {
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat plain;
    plain.setFontFamilies({QStringLiteral("Arial")});
    plain.setFontPointSize(10);
    c.insertText("Normal ", plain);
    QTextCharFormat bold = plain;
    bold.setFontWeight(QFont::Bold);
    c.insertText("negrita ", bold);
    QTextCharFormat rest = plain;
    rest.setFontItalic(true);
    rest.setFontUnderline(true);
    rest.setForeground(QColor(0xC0, 0x10, 0x20));
    rest.setFontFamilies({QStringLiteral("Courier New")});
    rest.setFontPointSize(14);
    // Braces and the backslash are syntax in RTF and must be escaped; the euro sign and the
    // Chinese character lie outside Latin-1 and need escapes of another kind. The tab must stay a
    // tab.
    c.insertText("cursiva {llaves} \\ año € \u4E2D\tfin", rest);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    c.insertBlock(centred, plain);
    c.insertText("Centrado", plain);
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    c.insertBlock(right, plain);
    c.insertText("Derecha", plain);
    // A fresh block format, so the list does not inherit the right alignment of the paragraph
    // before.
    c.insertBlock(QTextBlockFormat(), plain);
    c.createList(QTextListFormat::ListDisc);
    c.insertText("uno", plain);
    // Without a format the new block takes over the current one's, and so becomes the second item
    // of the same list.
    c.insertBlock();
    c.insertText("dos", plain);

    const QByteArray rtf = WriteRtf(doc);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi"));
    QTextDocument back;
    ReadRtf(rtf, back);
    // Accepts either Qt's paragraph separator or a line feed between paragraphs. Five are
    // expected: the mixed line, the centred one, the one on the right and two list items.
    const QStringList paragraphs = back.toPlainText().split(QChar(0x2029)).join("\n").split("\n");
    ASSERT_EQ(paragraphs.size(), 5) << back.toPlainText().toStdString();
    EXPECT_EQ(paragraphs[0], QString::fromUtf8("Normal negrita cursiva {llaves} \\ año € \u4E2D\tfin"));
    EXPECT_EQ(paragraphs[3], QString(QChar(0x2022)) + "\tuno"); // as the reader keeps a bullet
    // The first run must not pick up the bold of the run that follows it.
    EXPECT_FALSE(FormatOf(back, "Normal").font().bold());
    EXPECT_TRUE(FormatOf(back, "negrita").font().bold());
    const QTextCharFormat f = FormatOf(back, "cursiva");
    EXPECT_TRUE(f.fontItalic());
    EXPECT_TRUE(f.fontUnderline());
    EXPECT_EQ(f.foreground().color(), QColor(0xC0, 0x10, 0x20));
    EXPECT_EQ(f.font().family(), "Courier New");
    EXPECT_EQ(f.fontPointSize(), 14);
    EXPECT_EQ(FormatOf(back, "Normal").fontPointSize(), 10);
    QTextBlock b = back.begin().next();
    EXPECT_TRUE(b.blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(b.next().blockFormat().alignment() & Qt::AlignRight);
    // The bullet hangs: the text stands at the indent, the bullet before it.
    const QTextBlockFormat bullet = b.next().next().blockFormat();
    EXPECT_GT(bullet.leftMargin(), 0);
    EXPECT_LT(bullet.textIndent(), 0);
}

// Before an edit, the user is told what the editor cannot keep. Each kind of loss is named once,
// however often it occurs: the case with two table rows gives a single "tablas".
TEST(RtfWriter, WhatAnEditWouldSimplifyIsNamedOnce) {
    const struct {
        const char* rtf;
        QStringList lost;
    } cases[] = {
        {R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0\fs20\b negrita\b0\i x\i0\ul s\ulnone\qc c\par})", {}},
        {R"({\rtf1\ansi\trowd\cellx1000 a\cell\row\trowd\cellx1000 b\cell\row})", {"tablas"}},
        {R"({\rtf1{\pict\pngblip 89504e47}{\field{\*\fldinst PAGE}{\fldrslt 1}}})", {"imágenes", "campos"}},
        {R"({\rtf1\super 2\nosupersub\sub x\highlight3 y\highlight0})",
         {"superíndices y subíndices", "el color de fondo del texto"}},
        {R"({\rtf1\sa200\sl276\slmult1 texto\par})", {"el espacio entre párrafos", "el interlineado"}},
        {R"({\rtf1\highlight0\up0 nada\\sub no es palabra})", {}},
    };
    // Whole lists are compared, so an extra name or another order fails as well.
    for (const auto& c : cases)
        EXPECT_EQ(RtfSimplifications(QByteArray(c.rtf)), c.lost) << c.rtf;
}
