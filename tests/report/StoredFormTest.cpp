/*
 * Checks that a report's stored XML is read, written and refused as it should be. Most tests load
 * a text into a Report, look at the objects it made, save it and load the result again; the second
 * save must equal the first, since the first may put numbers and attributes into the engine's own
 * form. Other tests cover number parsing, byte encodings, error messages and the list of data
 * sets. The last one compares the table of property defaults with what freshly created objects
 * write.
 */
#include "ReportFixtures.h"
#include "platform/report/Component.h"
#include "platform/report/ElementTypes.h"
#include "platform/report/PictureView.h"
#include "platform/report/ReportError.h"
#include "platform/report/XmlNode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <cmath>

using namespace report;

namespace {

// A layout as other tools write it: decimal commas, older attribute names, elements and
// attributes this engine does not know.
const char* const kSample = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="5.1.5" DotMatrixReport="False" IniFile="\Software\Fast Reports" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Default" PrintOptions.PrintOnSheet="0" ReportOptions.CreateDate="41234,5678" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end." StoreInDFM="False">
  <Datasets>
    <item DataSet="frxDBDataset1" DataSetName="Nombre"/>
  </Datasets>
  <Variables>
    <item Name=" Globales"/>
    <item Name="gStCodUsua" Value=""/>
  </Variables>
  <Styles Name="Estilos"><item Name="Titulo" Color="16777215"/></Styles>
  <TfrxDataPage Name="Data" Height="1000" Left="0" Top="0" Width="1000">
    <TfrxADOQuery Name="ADOQuery1" UserName="ADOQuery1" CloseDataSource="True" SQL.Text="select 1" CommandTimeout="30" LockType="ltOptimistic" PropData="0544617461090A0000000000"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="209,97" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" ColumnWidth="0" HGuides.Text="">
    <TfrxReportTitle Name="ReportTitle1" Height="22,67718" Left="0" Top="18,89765" Width="740,409">
      <TfrxMemoView Name="Memo1" Left="3,77953" Top="0" Width="200" Height="18,89765" Memo.UTF8W="Hola [Date]" Font.Height="-16" Font.Name="Tahoma" Font.Style="1" ParentFont="False" Highlight.Font.Color="255"/>
      <TfrxBarCodeView Name="BarCode1" Left="300" Top="0" Width="79" Height="52" BarType="bcCode39" Expression="'123'" Text="12345678"><Font Name="x"/></TfrxBarCodeView>
    </TfrxReportTitle>
    <TfrxGroupHeader Name="GroupHeader1" Height="20" Top="60" Width="740" Condition="x"/>
  </TfrxReportPage>
</TfrxReport>)";

} // namespace

// The values expected here are the ones in the sample, with its decimal commas read as points:
// "22,67718" must give 22.67718, not 22 or the default.
TEST(StoredForm, SampleFromOtherToolsIsReadWithDecimalCommas) {
    Report r;
    r.LoadFromString(QString::fromUtf8(kSample));
    // The sample also has a data page, which is not counted here: only report pages are in this
    // list.
    ASSERT_EQ(r.Pages.size(), 1u);
    const ReportPage& p = *r.Pages[0];
    EXPECT_DOUBLE_EQ(p.PaperWidth, 209.97);
    auto* title = p.FindBand(QStringLiteral("ReportTitle1"));
    ASSERT_TRUE(title);
    EXPECT_DOUBLE_EQ(title->Height, 22.67718);
    auto* memo = dynamic_cast<MemoView*>(title->FindObject(QStringLiteral("Memo1")));
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->Text, "Hola [Date]");
    EXPECT_EQ(memo->Font.Name, "Tahoma");
    // A negative font height is in pixels: 16 pixels at 96 per inch are 16 * 72 / 96 = 12 points.
    EXPECT_EQ(memo->Font.Points(), 12);
    EXPECT_DOUBLE_EQ(memo->Left, 3.77953);
    EXPECT_EQ(r.DataSets.size(), 1);
    EXPECT_EQ(r.DataSets[0].DataSet, "frxDBDataset1");
    EXPECT_EQ(r.Variables.size(), 2);
    // A variable whose name starts with a space is a category heading. The one after it is a plain
    // variable, and both share the list.
    EXPECT_TRUE(r.Variables[0].Category);
    EXPECT_DOUBLE_EQ(r.CreateDate, 41234.5678);
}

// Stored numbers are read by a quick path for plain decimals and the locale's reader for the
// rest: both must give what the locale's reader alone gave.
TEST(StoredForm, NumbersReadTheSameByEitherPath) {
    // Covers signs, leading zeros, blanks around the number, an exponent, a missing whole part and
    // texts that only begin like a number, such as "12a". The two long ones have more digits than
    // a 64-bit integer can hold, so a path that gathers digits in one must not overflow.
    const struct {
        const char* text;
        double value; // NaN: not a number (the default comes back)
    } cases[] = {
        {"12.5", 12.5},
        {"12,5", 12.5},
        {"-3", -3},
        {"0", 0},
        {"007", 7},
        {"740,409", 740.409},
        {"18.89765", 18.89765},
        {" 4.5 ", 4.5},
        {"1e3", 1000},
        {"-0,25", -0.25},
        {"+2", 2},
        {".5", 0.5},
        {"1.2.3", NAN},
        {"1,2,3", NAN},
        {"-", NAN},
        {"", NAN},
        {"abc", NAN},
        {"12a", NAN},
        {"--1", NAN},
        {"1-", NAN},
        {"12345678901234567890,5", 12345678901234567890.5},
        {"123456789012345678901234567890123", 1.2345678901234568e32},
    };
    for (const auto& c : cases) {
        // The default of -999 is none of the values in the table, so getting it back can only mean
        // the text was refused.
        const double got = ParseNumber(QString::fromLatin1(c.text), -999);
        // NaN is not equal to anything, itself included, so it has to be recognised this way and
        // not with a comparison.
        if (std::isnan(c.value))
            EXPECT_EQ(got, -999) << c.text;
        else
            EXPECT_DOUBLE_EQ(got, c.value) << c.text;
    }
}

// A layout opened and saved here must still work in the tool that made it, so elements and
// attributes the engine does not use are carried through.
TEST(StoredForm, WhatTheReaderDoesNotKnowIsWrittenBackUnchanged) {
    Report r;
    r.LoadFromString(QString::fromUtf8(kSample));
    const QString out = r.SaveToString();
    // The fragments follow the order of writing. The query keeps its attributes as they came,
    // while the group header gets its place first, as Left, Top, Width, Height, although the
    // sample has Height first and no Left.
    for (const char* kept :
         {"StoreInDFM=\"False\"", "PrintOptions.PrintOnSheet=\"0\"", "<Styles Name=\"Estilos\">",
          "<item Name=\"Titulo\" Color=\"16777215\"/>",
          "<TfrxADOQuery Name=\"ADOQuery1\" UserName=\"ADOQuery1\" CloseDataSource=\"True\" "
          "SQL.Text=\"select 1\" CommandTimeout=\"30\" "
          "LockType=\"ltOptimistic\" PropData=\"0544617461090A0000000000\"/>",
          "<TfrxBarCodeView Name=\"BarCode1\" Left=\"300\" Top=\"0\" Width=\"79\" Height=\"52\" "
          "BarType=\"bcCode39\" "
          "Expression=\"'123'\"",
          "<Font Name=\"x\"/>", "Highlight.Font.Color=\"255\"", "ColumnWidth=\"0\"", "HGuides.Text=\"\"",
          "<TfrxGroupHeader Name=\"GroupHeader1\" Left=\"0\" Top=\"60\" Width=\"740\" Height=\"20\" "
          "Condition=\"x\""}) {
        EXPECT_TRUE(out.contains(QString::fromUtf8(kept))) << kept;
    }
    EXPECT_TRUE(out.contains("PaperWidth=\"209.97\"")); // written with a point
    // Reading what was written gives the same layout again.
    Report again;
    again.LoadFromString(out);
    // Compared with the first save, not with the sample: the sample's commas and attribute order
    // are gone after one save, but from then on nothing may change.
    EXPECT_EQ(again.SaveToString(), out);
}

// Takes a stored layout through reading, saving and preparing, so a value that is read well but
// saved badly, or saved well but not usable, is found.
TEST(StoredForm, OlderLayoutKeepsItsContentThroughARoundTrip) {
    GuiApp app;
    QFile f(qEnvironmentVariable("PLANTILLAS_SOURCE") + "/tests/report/layouts/legacy.fr3");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    Report r;
    r.LoadFromStream(f);
    const ReportPage& p = *r.Pages[0];
    EXPECT_TRUE(p.Landscape);
    // A landscape sheet gives its longer side as the width.
    EXPECT_EQ(p.PaperMm(), QSizeF(297, 210));
    EXPECT_DOUBLE_EQ(p.LeftMargin, 12.5);
    auto* memo = dynamic_cast<MemoView*>(p.FindObject("Memo1"));
    ASSERT_TRUE(memo);
    // In the layout the lines end in CR LF. The prepared text further down has a plain LF in the
    // same place.
    EXPECT_EQ(memo->Text, "Línea uno\r\nLínea \"dos\" & [Total]");
    EXPECT_EQ(memo->FrameProps.Typ, 15);
    EXPECT_DOUBLE_EQ(memo->FrameProps.Width, 0.5);
    EXPECT_EQ(memo->HAlignment, HAlign::Block);
    EXPECT_FALSE(memo->WordWrap);
    EXPECT_EQ(r.ScriptText.size(), 3);
    const QString out = r.SaveToString();
    // The engine does not build dialog pages from this element here; what is checked is that the
    // page and its button are still in the saved text.
    EXPECT_TRUE(out.contains(
        "<TfrxDialogPage Name=\"DialogPage1\" Caption=\"Filtro\" Height=\"200\" Width=\"300\">"));
    EXPECT_TRUE(out.contains("<TfrxButtonControl Name=\"Button1\" Caption=\"OK\"/>"));
    // Line ends, quotes and the ampersand are written as decimal character references, so an XML
    // reader does not turn the line ends inside an attribute into blanks.
    EXPECT_TRUE(out.contains("Text=\"Línea uno&#13;&#10;Línea &#34;dos&#34; &#38; [Total]\""));
    EXPECT_TRUE(out.contains("Picture.PropData=\"0A54504E474F626A656374\""));
    Report again;
    again.LoadFromString(out);
    EXPECT_EQ(again.SaveToString(), out);
    // It also prepares: the script's main block runs, the variable's expression is evaluated.
    const PreparedReport& prepared = again.Prepare();
    ASSERT_EQ(prepared.pages.size(), 1);
    EXPECT_EQ(prepared.pages[0].paperMm, QSizeF(297, 210));
    // Without this flag the loop would pass silently if the memo were not printed at all.
    bool sawMemo = false;
    for (const PreparedObject& o : prepared.pages[0].objects)
        if (o.name == "Memo1") {
            sawMemo = true;
            // The expression in brackets has been replaced by its value, 3, and the rest of the
            // text is untouched.
            EXPECT_EQ(o.text, "Línea uno\nLínea \"dos\" & 3");
        }
    EXPECT_TRUE(sawMemo);
}

// Starts from a report built in code, so what is written comes from the objects alone and not from
// attributes remembered from a file.
TEST(StoredForm, BuiltReportRoundTripsWithDefaultsLeftOut) {
    GuiApp app;
    Report r(QStringLiteral("R"));
    data::DataSet ds(QStringLiteral("T"));
    ReportDataSet q(QStringLiteral("frxQ"), QStringLiteral("Q"), &ds);
    BuildList(r, q);
    r.AddCategory(QStringLiteral(" Globales"));
    r.AddVariable(QStringLiteral("gStCodUsua"));
    // Only the field name is set on this picture. Its other properties keep their defaults, which
    // gives the checks below something to leave out.
    auto& pic = r.Pages[0]->FindBand(QStringLiteral("PageHeader1"))->Add<PictureView>(QStringLiteral("Pic"));
    pic.DataField = QStringLiteral("BMP");
    const QString text = r.SaveToString();
    EXPECT_FALSE(text.contains("WordWrap")) << "defaults are not written";
    EXPECT_FALSE(text.contains("Stretched=\"True\"")) << "defaults are not written";
    // BuildList sets this to False, and it must be written: left out, the box would come back with
    // the default.
    EXPECT_TRUE(text.contains("Checked=\"False\""));
    EXPECT_TRUE(text.contains("ReprintOnNewPage=\"True\""));
    EXPECT_TRUE(text.contains("Text=\"[Q.&#34;COD_PPLA&#34;]\""));
    EXPECT_TRUE(text.contains("&#13;&#10;")); // script lines
    Report back(QStringLiteral("R"));
    // The stored text holds only the data set's names. Registering the object before the load lets
    // the report link those names to it, which the last line checks by address.
    back.RegisterDataSet(&q);
    back.LoadFromString(text);
    EXPECT_EQ(back.SaveToString(), text);
    EXPECT_EQ(back.ScriptText, r.ScriptText);
    EXPECT_TRUE(back.DataSetByUserName(QStringLiteral("Q")) == &q);
}

// Each text fails at a different stage: nothing there, XML that is not closed, sound XML with the
// wrong root, and nesting too deep. The last has 100000 open elements, and a reader that went down
// into them without a limit could run out of stack.
TEST(StoredForm, TextThatIsNoLayoutGetsAClearError) {
    struct Case {
        QString text;
        const char* message;
    } cases[] = {{"", "vacío"},
                 {"<TfrxReport><TfrxReportPage>", "no es válido"},
                 {"<html/>", "no es un diseño"},
                 {"<TfrxReport>" + QString("<a>").repeated(100000), "niveles"}};
    for (const Case& c : cases) {
        Report r;
        // Gives the report something to lose: if a refused load cleared it first, the count below
        // would be 0.
        r.AddPage();
        try {
            r.LoadFromString(c.text);
            ADD_FAILURE() << c.text.left(40).toStdString();
        } catch (const EReportError& e) {
            // Only a telling part of the message is compared, so the rest of the wording may
            // change.
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.message))) << e.Message().toStdString();
        }
        EXPECT_EQ(r.Pages.size(), 1u) << "a refused load leaves the report as it was";
    }
}

// The list is searched by two different names: FindDataSet and RemoveDataSet take the component
// name, "frxA", and DataSetByUserName takes the user name, "A".
TEST(StoredForm, DataSetListIsFoundAddedAndRemovedByName) {
    Report r;
    ReportDataSet a(QStringLiteral("frxA"), QStringLiteral("A")),
        b(QStringLiteral("frxB"), QStringLiteral("B"));
    r.AddDataSet(&a);
    r.AddDataSet(&b);
    // Adding the same data set again changes nothing: the count stays at 2.
    r.AddDataSet(&a);
    EXPECT_EQ(r.DataSets.size(), 2);
    EXPECT_EQ(r.FindDataSet(QStringLiteral("frxB")), 1);
    // A disabled data set stays in the list but is not found by its user name.
    b.Enabled = false;
    EXPECT_EQ(r.DataSetByUserName(QStringLiteral("B")), nullptr);
    r.RemoveDataSet(QStringLiteral("frxA"));
    // -1 means not found.
    EXPECT_EQ(r.FindDataSet(QStringLiteral("frxA")), -1);
    EXPECT_EQ(r.DataSets.size(), 1);
}

// The same layout in nine byte forms must give the same memo text. The reader has to go by the
// byte order mark, the declaration and the bytes themselves, because these can be missing or
// disagree.
TEST(StoredForm, LayoutsLoadInTheEncodingTheyCameIn) {
    // The dash and the euro sign are the useful characters here: windows-1252 puts them at 0x97
    // and 0x80, where Latin-1 has control codes, so reading the bytes as Latin-1 would show.
    const QString text = QStringLiteral(
        "<TfrxReport><TfrxReportPage Name=\"Page1\"><TfrxMasterData Name=\"M\" Height=\"20\" RowCount=\"1\">"
        "<TfrxMemoView Name=\"Memo1\" Width=\"200\" Height=\"18\" Text=\"Módulo — Año 5 € ñ\"/>"
        "</TfrxMasterData></TfrxReportPage></TfrxReport>");
    const QString utf8Decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    // These encoders write no byte order mark by default, so the cases that need one put it in
    // front by hand.
    QStringEncoder le(QStringEncoder::Utf16LE), be(QStringEncoder::Utf16BE), u32(QStringEncoder::Utf32LE);
    QStringEncoder w1252("windows-1252");
    auto ansi = [](const QString& s) {
        // windows-1252 by hand, so the test does not depend on the codecs Qt was built with.
        QByteArray out;
        // The dash and the euro sign are mapped by hand. The other characters in these texts have
        // the same code in windows-1252 as in Unicode, so their low byte is enough: ñ is U+00F1
        // and becomes 0xF1.
        for (const QChar c : s)
            out += c == QChar(0x20AC) ? '\x80' : c == QChar(0x2014) ? '\x97' : char(c.unicode());
        return out;
    };
    // Two cases are easy to break. The UTF-32LE mark begins with the two bytes of the UTF-16LE
    // mark, so the longer one must be looked for first. And in the text that declares UTF-8 but is
    // not, the ó is a lone 0xF3 followed by a plain letter, which is not valid UTF-8 and gives the
    // mistake away.
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8", (utf8Decl + text).toUtf8()},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + (utf8Decl + text).toUtf8()},
        {"UTF-16LE with mark",
         "\xFF\xFE" + QByteArray(le.encode("<?xml version=\"1.0\" encoding=\"utf-16\"?>" + text))},
        {"UTF-16BE with mark",
         "\xFE\xFF" + QByteArray(be.encode("<?xml version=\"1.0\" encoding=\"utf-16\"?>" + text))},
        {"UTF-16LE without mark",
         QByteArray(le.encode("<?xml version=\"1.0\" encoding=\"utf-16\"?>" + text))},
        {"UTF-32LE with mark", QByteArray("\xFF\xFE\0\0", 4) + QByteArray(u32.encode(text))},
        {"declared windows-1252", ansi("<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + text)},
        {"declared UTF-8, written in windows-1252", ansi(utf8Decl + text)},
        {"no declaration, windows-1252", ansi(text)},
    };
    for (const Case& c : cases) {
        Report r;
        try {
            r.LoadFromBytes(c.bytes);
        } catch (const EReportError& e) {
            ADD_FAILURE() << c.what << ": " << e.Message().toStdString();
            // Goes on to the next encoding, so one run shows all those that fail.
            continue;
        }
        auto* memo = dynamic_cast<MemoView*>(r.FindObject("Memo1"));
        ASSERT_TRUE(memo) << c.what;
        EXPECT_EQ(memo->Text, QStringLiteral("Módulo — Año 5 € ñ")) << c.what;
        // Whatever came in, the saved text declares UTF-8.
        EXPECT_TRUE(r.SaveToString().startsWith(utf8Decl)) << "written in the standard form";
    }
    // The check on raw bytes must accept other encodings too; this is the UTF-16LE case with its
    // mark.
    EXPECT_NO_THROW(CheckStoredForm(cases[2].bytes));
    // Nothing at all, binary data, and readable XML that is not a layout. The second gives its
    // length because it starts with a zero byte.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("\x00\x01\x02garbage\xFF", 11), QByteArray("<html/>")})
        EXPECT_THROW(CheckStoredForm(bad), EReportError);
}

// Every property's default is stated twice: in the element table (what the designer shows and
// the reader supplies) and in the class itself. A new object leaves each out, or writes the
// table's value where the format always carries it (the place and size), and reading the table's
// default gives the same: the two agree for every type and property.
TEST(StoredForm, EveryPropertysDefaultIsTheClassesOwn) {
    // Tells whether what was written agrees with the table. A missing attribute does, since it
    // stands for the default. If both values are numbers they are compared as such, so "0,5"
    // equals "0.5"; otherwise as text without regard to case, so "true" equals "True".
    const auto same = [](const XmlNode& n, const PropertyDef& p) {
        if (!n.Has(p.Key)) return true;
        bool a = false, b = false;
        const double x = QString(n.Attr(p.Key)).replace(',', '.').toDouble(&a);
        const double y = QString(p.Default).replace(',', '.').toDouble(&b);
        return a && b ? x == y : n.Attr(p.Key).compare(p.Default, Qt::CaseInsensitive) == 0;
    };
    int checked = 0;
    for (const ElementType& type : ElementTypes()) {
        // Types that cannot be created have no object to compare with the table.
        if (!type.Create) continue;
        for (const PropertyDef& p : PropertiesOf(type.ClassName)) {
            // An empty default gives nothing to compare.
            if (p.Default.isEmpty()) continue;
            // A new object for each property, so nothing set for one can affect the next.
            std::unique_ptr<View> fresh = type.Create();
            const XmlNode written = fresh->Write();
            EXPECT_TRUE(same(written, p))
                << type.ClassName.toStdString() << "." << p.Key.toStdString() << ": a new object writes "
                << written.Attr(p.Key).toStdString() << ", the table says " << p.Default.toStdString();
            // Second half of the check: the default is now stated outright in the stored form.
            // Reading it must leave the object as if it had not been there, so the attribute is
            // written again only if the new object wrote it too.
            XmlNode stored = written;
            stored.Set(p.Key, p.Default);
            std::unique_ptr<View> read = type.Create();
            read->Read(stored);
            const XmlNode again = read->Write();
            // A bar code's type is written back as a layout names it, its default included.
            const bool keepsWhatItRead = p.Key == QLatin1String("BarType");
            EXPECT_TRUE((keepsWhatItRead || again.Has(p.Key) == written.Has(p.Key)) && same(again, p))
                << type.ClassName.toStdString() << "." << p.Key.toStdString()
                << " read as its default is written as " << again.Attr(p.Key).toStdString();
            ++checked;
        }
    }
    // Guards against a loop that checks nothing, for instance if the table came back empty or the
    // types could no longer be created.
    EXPECT_GT(checked, 40);
}
