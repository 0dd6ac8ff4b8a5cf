#include "platform/report/export/Export.h"
#include "ReportFixtures.h"
#include "platform/report/BarCodeView.h"
#include "platform/report/PictureView.h"
#include "platform/report/ReportError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

using namespace report;

namespace {

QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    if (exitCode) *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool Have(const char* tool) {
    return !QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty();
}

QByteArray Read(const QString& name) {
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillTemplates(ds, 70, 3);
        ds.First();
        ds.Edit();
        ds.FieldByName(QStringLiteral("NOM_PPLA"))
            .SetValue(QStringLiteral("Certificado, \"laboral\" & <año>"));
        ds.Post();
        BuildList(r, q);
        prepared = r.Prepare();
        ASSERT_EQ(prepared.pages.size(), 2);
    }
    QString Path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    GuiApp app;
    QTemporaryDir dir;
    data::DataSet ds{QStringLiteral("T")};
    ReportDataSet q{QStringLiteral("frxQ"), QStringLiteral("Q"), &ds};
    Report r{QStringLiteral("Listado")};
    PreparedReport prepared;
};

TEST_F(ExportTest, PdfCarriesTextAndTheDocumentInformation) {
    PdfExportSettings s;
    s.Author = QStringLiteral("Tesvar");
    s.Subject = QStringLiteral("Plantillas Dinámicas Morvik by Selvara V14.0");
    s.Creator = QStringLiteral("Tesvar");
    ExportPdf(prepared, Path("l.pdf"), s);
    if (!Have("pdfinfo")) GTEST_SKIP() << "poppler not installed";
    const QString info = RunTool("pdfinfo", {Path("l.pdf")});
    EXPECT_TRUE(info.contains(QRegularExpression("Author:\\s+Tesvar\n"))) << info.toStdString();
    EXPECT_TRUE(
        info.contains(QRegularExpression("Subject:\\s+Plantillas Dinámicas Morvik by Selvara V14.0\n")));
    EXPECT_TRUE(info.contains(QRegularExpression("Creator:\\s+Tesvar\n")));
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+2\n")));
    EXPECT_TRUE(info.contains("letter"));
    const QString text = RunTool("pdftotext", {Path("l.pdf"), "-"});
    EXPECT_TRUE(text.contains("Certificado, \"laboral\" & <año>"));
    EXPECT_TRUE(text.contains("Página 2 de 2"));
    EXPECT_TRUE(text.contains("Plantilla 70"));
}

TEST_F(ExportTest, PdfInfoUpdateKeepsAValidFile) {
    const QByteArray base = RenderPdf(prepared);
    const QByteArray updated = AddPdfInfo(base, {{"Author", "Ñandú"}});
    EXPECT_TRUE(updated.startsWith(base)) << "an incremental update only appends";
    EXPECT_TRUE(updated.contains("/Prev "));
    EXPECT_THROW(AddPdfInfo("not a pdf", {{"Author", "x"}}), EReportError);
    if (!Have("pdfinfo")) GTEST_SKIP();
    QFile f(Path("u.pdf"));
    f.open(QIODevice::WriteOnly);
    f.write(updated);
    f.close();
    int rc = 0;
    const QString info = RunTool("pdfinfo", {Path("u.pdf")}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(info.contains(QRegularExpression("Author:\\s+Ñandú\n"))) << info.toStdString();
}

TEST_F(ExportTest, CsvAndHtmlHoldTheRows) {
    ExportCsv(prepared, Path("l.csv"));
    const QString csv = QString::fromLatin1(Read(Path("l.csv")));
    EXPECT_TRUE(csv.contains("1,\"Certificado, \"\"laboral\"\" & <año>\",\r\n"))
        << csv.left(400).toStdString();
    EXPECT_TRUE(csv.contains("3,Plantilla 3,X\r\n"));
    EXPECT_TRUE(csv.contains("CÓDIGO\r\n"));
    CsvExportSettings utf8;
    utf8.UTF8 = true;
    utf8.Separator = ";";
    ExportCsv(prepared, Path("u.csv"), utf8);
    EXPECT_TRUE(Read(Path("u.csv")).startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(QString::fromUtf8(Read(Path("u.csv"))).contains("3;Plantilla 3;X"));

    ExportHtml(prepared, Path("l.html"));
    const QString html = QString::fromUtf8(Read(Path("l.html")));
    EXPECT_TRUE(html.contains("Certificado, &quot;laboral&quot; &amp; &lt;año&gt;"));
    EXPECT_EQ(html.count("<div class=\"page "), 2);
    EXPECT_EQ(html.count("&#9746;"), 23); // every third template has a layout
    if (Have("xmllint")) {
        int rc = 0;
        RunTool("xmllint", {"--html", "--noout", Path("l.html")}, &rc);
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(ExportTest, OfficeFilesAreWellFormedPackages) {
    ExportXlsx(prepared, Path("l.xlsx"));
    ExportDocx(prepared, Path("l.docx"));
    ExportXml(prepared, Path("l.xml"));
    if (!Have("unzip") || !Have("xmllint")) GTEST_SKIP() << "unzip / xmllint not installed";
    int rc = 0;
    RunTool("xmllint", {"--noout", Path("l.xml")}, &rc);
    EXPECT_EQ(rc, 0) << "XML spreadsheet";
    EXPECT_TRUE(QString::fromUtf8(Read(Path("l.xml"))).contains("Plantilla 70"));
    struct Part {
        const char* file;
        const char* part;
        const char* text;
    } parts[] = {{"l.xlsx", "xl/sharedStrings.xml", "Plantilla 70"},
                 {"l.xlsx", "xl/workbook.xml", "Hoja1"},
                 {"l.docx", "word/document.xml", "Plantilla 70"},
                 {"l.docx", "[[]Content_Types].xml", "wordprocessingml"},
                 {"l.docx", "_rels/.rels", "officeDocument"}};
    for (const Part& p : parts) {
        const QString out =
            dir.filePath(QStringLiteral("x_") + QString::fromLatin1(p.part).replace('/', '_'));
        const QString content = RunTool("unzip", {"-p", Path(p.file), p.part});
        EXPECT_TRUE(content.contains(QString::fromUtf8(p.text))) << p.file << " " << p.part;
        QFile f(out);
        f.open(QIODevice::WriteOnly);
        f.write(content.toUtf8());
        f.close();
        RunTool("xmllint", {"--noout", out}, &rc);
        EXPECT_EQ(rc, 0) << p.file << " " << p.part;
    }
    RunTool("unzip", {"-tq", Path("l.docx")}, &rc);
    EXPECT_EQ(rc, 0);
}

TEST_F(ExportTest, ImagesAndDotMatrixText) {
    const QStringList files = ExportImages(prepared, Path("p.png"));
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[1].endsWith("p.2.png"));
    QImage img(files[0]);
    EXPECT_EQ(img.width(), 816); // 8.5 in at 96 dpi
    EXPECT_EQ(img.height(), 1056);
    ImageExportSettings jpg;
    jpg.SeparateFiles = false;
    EXPECT_EQ(ExportImages(prepared, Path("p.jpg"), jpg).size(), 1);
    EXPECT_FALSE(QImage(Path("p.jpg")).isNull());
    EXPECT_EQ(ExportImages(prepared, Path("p.bmp")).size(), 2);
    EXPECT_FALSE(QImage(Path("p.bmp")).isNull());

    const QString text = QString::fromLatin1(RenderDotMatrix(prepared));
    EXPECT_EQ(text.count('\f'), 1);
    EXPECT_TRUE(text.contains("Plantilla 3")) << text.left(300).toStdString();
    for (const QString& line : text.split("\r\n")) {
        if (line.contains("Plantilla 3 ")) {
            EXPECT_TRUE(line.trimmed().endsWith("X")) << line.toStdString();
        }
        if (line.contains("Plantilla 2 ")) {
            EXPECT_TRUE(line.trimmed().endsWith("_")) << line.toStdString();
        }
    }
    DotMatrixExportSettings toFile;
    toFile.SendToPrinter = false;
    ExportDotMatrix(prepared, Path("l.txt"), toFile);
    EXPECT_EQ(Read(Path("l.txt")), RenderDotMatrix(prepared));
}

TEST_F(ExportTest, FormatComesFromTheExtension) {
    for (const char* name :
         {"a.pdf", "a.html", "a.csv", "a.xlsx", "a.docx", "a.xml", "a.png", "a.bmp", "a.jpg", "a.txt"}) {
        ExportByExtension(prepared, Path(name));
        EXPECT_TRUE(QFile::exists(Path(name))) << name;
    }
    EXPECT_THROW(ExportByExtension(prepared, Path("a.odt")), EReportError);
    EXPECT_THROW(ExportPdf(prepared, dir.filePath("no/such/folder/a.pdf")), morvik::EInOutError);
}

TEST_F(ExportTest, DevicesAndPipesAreWrittenInPlaceNeverReplaced) {
    if (!Have("mkfifo") || !Have("cat")) GTEST_SKIP();
    const QString fifo = Path("salida");
    ASSERT_EQ(QProcess::execute("mkfifo", {fifo}), 0);
    QProcess reader;
    reader.start("cat", {fifo});
    ASSERT_TRUE(reader.waitForStarted());
    WriteFileAtomically(fifo, "contenido");
    EXPECT_TRUE(reader.waitForFinished(10000));
    EXPECT_EQ(reader.readAllStandardOutput(), "contenido");
    const QFileInfo fi(fifo);
    EXPECT_TRUE(fi.exists() && !fi.isFile()) << "the pipe is still a pipe";
    if (reader.state() != QProcess::NotRunning) reader.kill();
    // A character device too (writing to /dev/null changes nothing; replacing it would need root).
    EXPECT_NO_THROW(ExportCsv(prepared, "/dev/null"));
    EXPECT_FALSE(QFileInfo("/dev/null").isFile());
}

TEST_F(ExportTest, AnImageExportThatFailsLeavesNoPageBehind) {
    ASSERT_TRUE(QDir().mkpath(Path("p.2.png"))) << "page 2 cannot be written: a folder has its name";
    EXPECT_THROW(ExportImages(prepared, Path("p.png")), morvik::EInOutError);
    EXPECT_FALSE(QFile::exists(Path("p.png")));
}

namespace {

// A list whose names carry what breaks exports: characters outside the code page, formulas,
// tabs, a name that wraps; and a narrow "NIT:" label before its value, as the list's header has.
class HostileExportTest : public ExportTest {
protected:
    void SetUp() override {
        FillTemplates(ds, 40, 3);
        const QStringList names{
            QStringLiteral("Año € — «fin» ő"),
            "=HYPERLINK(\"http://x\")",
            "+57 carta",
            "-5",
            "Nómina\tcon tabulador",
            "Sueldo; bonos, y más",
            "Constancia de trabajo para trámites bancarios y de crédito con un nombre largo "
            "que de ninguna manera cabe"};
        int i = 0;
        for (ds.First(); !ds.Eof() && i < names.size(); ds.Next(), ++i) {
            ds.Edit();
            ds.FieldByName("NOM_PPLA").SetValue(names[i]);
            ds.Post();
        }
        BuildList(r, q);
        Band* ph = r.Pages[0]->FindBand("PageHeader1");
        AddMemo(*ph, "NitLabel", 120, 5, 7, 4, "NIT:");
        AddMemo(*ph, "Nit", 127, 5, 33, 4, "900123456");
        dynamic_cast<MemoView*>(r.FindObject("Nom"))->Stretch = StretchMode::ActualHeight;
        r.Pages[0]->FindBand("MasterData1")->Stretched = true;
        prepared = r.Prepare();
    }
    QByteArray Unzip(const char* file, const char* part) {
        QProcess p;
        p.start("unzip", {"-p", Path(file), part});
        p.waitForFinished(30000);
        return p.readAllStandardOutput();
    }
};

} // namespace

TEST_F(HostileExportTest, CsvKeepsEveryEncodableCharacterAndDefusesFormulas) {
    ExportCsv(prepared, Path("l.csv"));
    const QByteArray csv = Read(Path("l.csv"));
    EXPECT_TRUE(csv.contains("A\xF1o \x80 \x97 \xAB"
                             "fin\xBB ?"))
        << "only the character outside windows-1252 is lost";
    EXPECT_TRUE(csv.contains("\"'=HYPERLINK(\"\"http://x\"\")\"")) << csv.left(400).toStdString();
    EXPECT_TRUE(csv.contains("\"'+57 carta\""));
    EXPECT_TRUE(csv.contains(",-5,")) << "a number stays a number";
}

// Opened with the separators a spreadsheet preselects (comma, semicolon, tab), every line
// splits into the fields it has with the comma alone.
TEST_F(HostileExportTest, CsvSplitsAlikeOnAnySeparatorASpreadsheetGuesses) {
    ExportCsv(prepared, Path("l.csv"));
    const QString csv = QString::fromLatin1(Read(Path("l.csv")));
    const auto split = [](const QString& text, const QString& separators) {
        QList<QStringList> records{{QString()}};
        bool quoted = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('"')) {
                quoted = !quoted;
                records.last().last() += c;
            } else if (!quoted && separators.contains(c)) {
                records.last().append(QString());
            } else if (!quoted && c == QLatin1Char('\r') && text.mid(i, 2) == QLatin1String("\r\n")) {
                records.append({QString()});
                ++i;
            } else {
                records.last().last() += c;
            }
        }
        return records;
    };
    const QList<QStringList> byComma = split(csv, QStringLiteral(","));
    EXPECT_EQ(split(csv, QStringLiteral(",;\t")), byComma);
    EXPECT_GT(byComma.size(), 40);
    EXPECT_TRUE(csv.contains(QStringLiteral("\"Sueldo; bonos, y m\u00e1s\""))) << csv.left(600).toStdString();
    EXPECT_TRUE(csv.contains(QStringLiteral("\"N\u00f3mina\tcon tabulador\"")));
}

TEST_F(HostileExportTest, DotMatrixKeepsEachRowOnItsLineAndEveryLineOfAText) {
    const QByteArray bytes = RenderDotMatrix(prepared);
    const QString text = QString::fromLatin1(bytes);
    EXPECT_TRUE(text.contains("NIT: 900123456")) << "a label wider than its box pushes its neighbour";
    EXPECT_TRUE(bytes.contains("\x80 \x97")) << "euro and dash in the code page";
    EXPECT_TRUE(text.contains("manera cabe")) << "the wrapped name's last words";
    for (const QString& line : text.split("\r\n")) {
        static const QRegularExpression row(QStringLiteral("^\\s*(\\d+)\\s{2,}\\S"));
        const auto m = row.match(line);
        if (!m.hasMatch() || line.contains("Pie")) continue;
        const int code = m.captured(1).toInt();
        // The box of every third template is crossed, on the line of its code.
        EXPECT_TRUE(line.trimmed().endsWith(code % 3 == 0 ? "X" : "_")) << line.toStdString();
    }
}

// A footer's place on the form is fixed: a text wider than its box stays on its line, the text
// after it moving right into blank cells, and is cut only at the paper's edge. The last text of
// a line moves left from the edge instead.
TEST_F(HostileExportTest, DotMatrixKeepsAWideFooterTextOnItsLine) {
    AddMemo(*r.Pages[0]->FindBand("PageHeader1"), "Fecha", 170, 0, 25, 4, "Fecha: 24/12/2026");
    Band* pf = r.Pages[0]->FindBand("PageFooter1");
    AddMemo(*pf, "Fmt", 105, 0, 45, 4, "");
    AddMemo(*pf, "Marca", 160, 0, 20, 4, "Tesvar");
    const QString longText = "Formato de Fecha: " + QString(80, 'x');
    for (const QString& text : {QStringLiteral("Formato de Fecha: dd/MM/yyyy"), longText}) {
        SCOPED_TRACE(text.toStdString());
        dynamic_cast<MemoView*>(r.FindObject("Fmt"))->Text = text;
        prepared = r.Prepare();
        const QString out = QString::fromLatin1(RenderDotMatrix(prepared));
        EXPECT_TRUE(out.contains(QRegularExpression("Página 1 de 1 +Fecha: 24/12/2026\r\n")));
        int footers = 0;
        for (const QString& line : out.split("\r\n")) {
            if (!line.contains("Formato") && !line.contains("Tesvar") && !line.contains("yyyy")) continue;
            ++footers;
            EXPECT_TRUE(line.contains("Pie ")) << "one line with the footer's others: " << line.toStdString();
            EXPECT_TRUE(line.endsWith(" Tesvar")) << line.toStdString();
            EXPECT_LE(line.size(), 85) << "8.5 in at 10 characters an inch";
            if (text != longText) {
                EXPECT_TRUE(line.contains(text + " Tesvar")) << line.toStdString();
            }
        }
        EXPECT_EQ(footers, int(prepared.pages.size()));
    }
}

// A sheet is the report as its pages show it: the title and header lines once above the table,
// the table, the footer lines once below; numbers where the data holds numbers (the codes), texts
// however they look (the name "-5").
TEST_F(HostileExportTest, SheetsAreTablesWithTitlesNumbersAndThePaper) {
    const ReportTable t = TableOf(prepared);
    ASSERT_FALSE(t.above.isEmpty());
    ASSERT_FALSE(t.below.isEmpty());
    const auto all = [](const QList<QStringList>& lines) {
        QStringList texts;
        for (const QStringList& l : lines)
            texts += l;
        return texts.join(' ');
    };
    EXPECT_TRUE(all(t.above).contains("NIT:"));
    EXPECT_FALSE(all(t.below).trimmed().isEmpty());
    const int extra = int(t.above.size() + t.below.size());
    ASSERT_EQ(t.titles.size(), 3);
    EXPECT_EQ(t.titles[0], "CÓDIGO");
    EXPECT_EQ(t.rows.size(), 40) << "one row per template, no headers or footers among them";
    for (const QStringList& row : t.rows)
        EXPECT_EQ(row.size(), 3);
    EXPECT_EQ(t.rows[2][2], "X");
    EXPECT_FALSE(CellNumber("007")) << "a code with leading zeros stays text";
    EXPECT_EQ(CellNumber("-5").value_or(0), -5);

    ExportXml(prepared, Path("l.xml"));
    const QString xml = QString::fromUtf8(Read(Path("l.xml")));
    EXPECT_EQ(xml.count("<Row>"), 41 + extra);
    EXPECT_EQ(xml.count("<Column "), 3);
    EXPECT_EQ(xml.count("ss:Type=\"Number\">"), 40) << "the codes; the -5 name is a text";
    EXPECT_TRUE(xml.contains("<Data ss:Type=\"String\">-5</Data>"));
    EXPECT_TRUE(xml.contains("x:Orientation=\"Portrait\""));
    EXPECT_TRUE(xml.contains("<PaperSizeIndex>1</PaperSizeIndex>"));
    EXPECT_EQ(xml.count("Página"), 1) << "the page header once, above the table";

    if (!Have("unzip")) GTEST_SKIP() << "unzip";
    ExportXlsx(prepared, Path("l.xlsx"));
    const QString sheet = QString::fromUtf8(Unzip("l.xlsx", "xl/worksheets/sheet1.xml"));
    EXPECT_EQ(sheet.count("<row "), 41 + extra);
    EXPECT_EQ(sheet.count("<col "), 3);
    EXPECT_TRUE(sheet.contains("<pageSetup paperSize=\"1\"")) << sheet.right(600).toStdString();
    const int titleRow = int(t.above.size()) + 2; // after the header lines and a blank row
    EXPECT_TRUE(
        sheet.contains(QStringLiteral("<autoFilter ref=\"A%1:C%2\"").arg(titleRow).arg(titleRow + 40)))
        << sheet.right(900).toStdString();
    EXPECT_TRUE(sheet.contains(
        QRegularExpression(QStringLiteral("<c r=\"A%1\" s=\"\\d+\"><v>1</v></c>").arg(titleRow + 1))))
        << "the first code a number";
    EXPECT_FALSE(sheet.contains("<f>")) << "no formulas";
    const QString strings = QString::fromUtf8(Unzip("l.xlsx", "xl/sharedStrings.xml"));
    EXPECT_TRUE(strings.contains("=HYPERLINK")) << "a text, never a formula";
    EXPECT_EQ(strings.count("Página"), 1);
    EXPECT_TRUE(strings.contains("<t>-5</t>")) << "a name that looks like a number stays a text";
}

// A logo beside the page header's text and a bar code on every row sit in the sheet where they
// print: the header's line and the row of their data, under the column they start in.
TEST_F(HostileExportTest, XlsxAnchorsPicturesAndBarCodesAtTheirCells) {
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(Qt::red);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    logo.save(&buf, "PNG");
    Band* ph = r.Pages[0]->FindBand("PageHeader1");
    ph->Height = MmToPx(20);
    auto& pic = ph->Add<PictureView>("Logo");
    pic.SetMm(110, 0, 40, 20);
    pic.Picture = png;
    auto& bc = r.Pages[0]->FindBand("MasterData1")->Add<BarCodeView>("Bc");
    bc.SetMm(160, 0, 30, 5);
    bc.BarType = "bcCode128";
    bc.DataSetName = "Q";
    bc.DataField = "COD_PPLA";
    bc.ShowText = false;
    prepared = r.Prepare();

    const ReportTable t = TableOf(prepared);
    ASSERT_EQ(t.pictures.size(), 41) << "the logo and a bar code a row";
    QList<int> rows;
    for (const auto& p : t.pictures) {
        if (p.part == ReportTable::Picture::Part::Above) {
            EXPECT_EQ(p.line, 0) << "beside the header's first line";
            EXPECT_EQ(p.col, 1) << "under the name column it starts in";
            EXPECT_NEAR(p.offset.x(), MmToPx(80), 1);
            EXPECT_NEAR(p.size.height(), MmToPx(20), 1);
            EXPECT_EQ(p.lines, 2) << "it reaches down over the NIT's line";
            continue;
        }
        ASSERT_EQ(p.part, ReportTable::Picture::Part::Rows);
        EXPECT_EQ(p.col, 2);
        EXPECT_NEAR(p.offset.x(), MmToPx(10), 1);
        EXPECT_NEAR(p.offset.y(), 0, 1);
        rows.append(p.line);
    }
    ASSERT_EQ(rows.size(), 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(rows[i], i);

    if (!Have("unzip")) GTEST_SKIP() << "unzip";
    ExportXlsx(prepared, Path("p.xlsx"));
    const QString drawing = QString::fromUtf8(Unzip("p.xlsx", "xl/drawings/drawing1.xml"));
    const int firstRow = int(t.above.size()) + 2; // zero-based: the header lines, a blank row, the titles
    EXPECT_EQ(drawing.count("<xdr:pic>"), 41);
    EXPECT_TRUE(drawing.contains("<xdr:from><xdr:col>1</xdr:col>")) << "the logo";
    EXPECT_TRUE(drawing.contains(QRegularExpression(
        QStringLiteral("<xdr:from><xdr:col>\\d</xdr:col><xdr:colOff>\\d+</xdr:colOff><xdr:row>%1</xdr:row>")
            .arg(firstRow))))
        << "the first bar code on the first data row";
    const QString sheet = QString::fromUtf8(Unzip("p.xlsx", "xl/worksheets/sheet1.xml"));
    // 20 mm are 75.6 px: the header's two lines of 20 px and 35.6 px more on the second.
    EXPECT_TRUE(sheet.contains(QRegularExpression("<row r=\"2\"[^>]* ht=\"42\\.\\d+\" customHeight=\"1\"")))
        << "the header's lines as tall as the logo";
}

// The list on Letter, then an annex of its own on A4 turned: each paper a worksheet that prints on
// it, its filter and frozen titles on its own table's title row.
TEST_F(ExportTest, SheetsGiveEachPaperAWorksheet) {
    ReportPage& annex = r.AddPage();
    annex.Landscape = true;
    Band& title = annex.AddBand(QStringLiteral("TfrxReportTitle"), QStringLiteral("AnnexTitle"));
    title.Height = MmToPx(10);
    AddMemo(title, QStringLiteral("AnnexText"), 0, 0, 100, 5, QStringLiteral("Anexo"));
    prepared = r.Prepare();
    ASSERT_EQ(prepared.pages.size(), 3);
    ASSERT_EQ(PaperRuns(prepared).size(), 2);

    ExportXml(prepared, Path("m.xml"));
    QXmlStreamReader xml(Read(Path("m.xml")));
    QStringList sheets, layouts, papers, filters, splits;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto a = xml.attributes();
        if (xml.name() == u"Worksheet") sheets.append(a.value("ss:Name").toString());
        if (xml.name() == u"Layout") layouts.append(a.value("x:Orientation").toString());
        if (xml.name() == u"PaperSizeIndex") papers.append(xml.readElementText());
        if (xml.name() == u"AutoFilter") filters.append(a.value("x:Range").toString());
        if (xml.name() == u"SplitHorizontal") splits.append(xml.readElementText());
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(sheets, (QStringList{"Hoja1", "Hoja2"}));
    EXPECT_EQ(layouts, (QStringList{"Portrait", "Landscape"}));
    EXPECT_EQ(papers, (QStringList{"1", "9"}));
    // The page header's line, a blank row, then the titles on row 3 over the 70 templates.
    EXPECT_EQ(filters, QStringList{"R3C1:R73C3"}) << "the annex has no table";
    EXPECT_EQ(splits, QStringList{"3"});
    EXPECT_TRUE(QString::fromUtf8(Read(Path("m.xml"))).contains(">Anexo<"));

    if (!Have("unzip")) GTEST_SKIP() << "unzip";
    ExportXlsx(prepared, Path("m.xlsx"));
    QProcess unzip;
    unzip.start("unzip", {"-p", Path("m.xlsx"), "xl/worksheets/sheet2.xml"});
    unzip.waitForFinished(30000);
    const QString second = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_TRUE(
        second.contains(QRegularExpression("<pageSetup paperSize=\"9\"[^>]* orientation=\"landscape\"")))
        << second.toStdString();
    EXPECT_TRUE(second.contains("<c r=\"A1\"")) << "the annex's text";
}

// A certificate has no table: its sheet shows the page, each text across the columns to its
// right edge, wrapped, on a row as tall as the text; each paper its own worksheet.
TEST(SheetsWithoutATable, ShowTheCertificateAsItsPageDoes) {
    GuiApp app;
    QTemporaryDir dir;
    Report r;
    r.LoadFromString(LayoutText("papeles-mixtos.fr3"));
    const PreparedReport prepared = r.Prepare();
    const QList<PreparedReport> runs = PaperRuns(prepared);
    ASSERT_EQ(runs.size(), 3);
    const SheetPage s = SheetOf(runs[0]);
    ASSERT_EQ(s.widthsMm.size(), 2) << "the page's left edge and the signatory's";
    EXPECT_NEAR(s.widthsMm[0], PxToMm(180), 0.1);
    QHash<QString, SheetPage::Cell> byText;
    for (const SheetPage::Cell& c : s.cells)
        byText.insert(c.text.left(12), c);
    ASSERT_TRUE(byText.contains("EMPRESA DE P"));
    EXPECT_EQ(byText["EMPRESA DE P"].cols, 2) << "across the page";
    EXPECT_EQ(byText["EMPRESA DE P"].align, HAlign::Center);
    EXPECT_TRUE(byText["EMPRESA DE P"].bold);
    ASSERT_TRUE(byText.contains("Director de "));
    EXPECT_EQ(byText["Director de "].col, 1);
    const SheetPage::Cell body = byText["    Que el s"];
    EXPECT_EQ(body.cols, 2);
    EXPECT_NEAR(s.heightsPx[body.row], 120, 0.5) << "as tall as the body";

    if (!Have("unzip")) GTEST_SKIP() << "unzip";
    ExportXlsx(prepared, dir.filePath("c.xlsx"));
    QProcess unzip;
    unzip.start("unzip", {"-p", dir.filePath("c.xlsx"), "xl/worksheets/sheet1.xml"});
    unzip.waitForFinished(30000);
    const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_EQ(sheet.count("<mergeCell ref=\"A"), 6) << "every text but the signatory's across the page";
    EXPECT_TRUE(sheet.contains(QRegularExpression(
        QStringLiteral("<row r=\"%1\"[^>]* ht=\"90\" customHeight=\"1\"").arg(body.row + 1))));
}

// Rich text is words in the text exports too, not left out with the pictures.
TEST(SheetsWithoutATable, KeepRichTextsWords) {
    GuiApp app;
    QTemporaryDir dir;
    Report r;
    r.LoadFromString(LayoutText("texto-enriquecido.fr3"));
    const PreparedReport prepared = r.Prepare();
    CsvExportSettings utf8;
    utf8.UTF8 = true;
    ExportCsv(prepared, dir.filePath("t.csv"), utf8);
    EXPECT_TRUE(
        QString::fromUtf8(Read(dir.filePath("t.csv"))).contains("Certificamos que la persona trabaja"));
    const SheetPage s = SheetOf(prepared);
    ASSERT_FALSE(s.cells.isEmpty());
    EXPECT_TRUE(s.cells.first().text.startsWith("Certificamos")) << s.cells.first().text.toStdString();
    EXPECT_TRUE(s.pictures.isEmpty()) << "its words, not a picture of them";
}

// Word processors draw a row no shorter than its text, and LibreOffice's check box mark, in a
// fallback font, as tall as the text's line: a page of the document must hold its report page
// by its own measures, with room to spare, or its footer goes on to a page alone.
TEST_F(HostileExportTest, DocxPagesHoldTheirReportPages) {
    if (!Have("unzip")) GTEST_SKIP() << "unzip";
    ExportDocx(prepared, Path("l.docx"));
    QXmlStreamReader xml(Unzip("l.docx", "word/document.xml"));
    QList<qlonglong> pages{0}; // twips of rows and gaps a page
    qlonglong textHeight = 0;
    int depth = 0, marks = 0, exactMarks = 0, gaps = 0, exactGaps = 0; // gaps: paragraphs between tables
    bool exact = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token == QXmlStreamReader::Characters && (xml.text() == u"\u2610" || xml.text() == u"\u2612")) {
            ++marks;
            exactMarks += exact;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        ++depth;
        const auto a = xml.attributes();
        const auto n = xml.name();
        if (depth == 3 && n == u"p") ++gaps; // document > body > p
        if (n == u"pageBreakBefore") pages.append(0);
        if (n == u"trHeight") pages.last() += a.value("w:val").toLongLong();
        if (n == u"spacing") {
            exact = a.value("w:lineRule") == u"exact";
            if (depth == 5) { // body > p > pPr > spacing
                pages.last() += a.value("w:line").toLongLong();
                exactGaps += exact;
            }
        }
        if (n == u"pgSz") textHeight += a.value("w:h").toLongLong();
        if (n == u"pgMar") textHeight -= a.value("w:top").toLongLong() + a.value("w:bottom").toLongLong();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    ASSERT_EQ(pages.size(), prepared.pages.size());
    for (int i = 0; i < pages.size(); ++i)
        EXPECT_LE(pages[i], textHeight - 5 * 1440 / 25.4 + 20) // a point of rows rounded to whole twips
            << "page " << i + 1 << ", with 5 mm to spare";
    EXPECT_EQ(exactGaps, gaps) << "no paragraph of the body as tall as a line of text, the last included";
    EXPECT_EQ(exactMarks, marks) << "every check box mark on a line of its box's height";
    EXPECT_EQ(marks, 40);
}

// LibreOffice reads from this sheet the column widths, weights and borders, but neither its
// fonts nor its page set-up, and it carries a style's borders on to the styles after it that
// name none: the sheet has to open right there all the same.
TEST_F(HostileExportTest, XmlSheetFitsTheReadersPageAndRulesOnlyItsTitles) {
    // A name column so wide that the table is wider than the letter page itself.
    r.FindObject("Nom")->SetMm(30, 0, 165, 5);
    r.FindObject("Chk")->SetMm(195, 0, 5, 5);
    prepared = r.Prepare();
    ExportXml(prepared, Path("l.xml"));
    QXmlStreamReader xml(Read(Path("l.xml")));
    double widthPt = 0;
    int columns = 0;
    QStringList styles, ruled; // in the order they are defined; those with borders
    QString style;
    QHash<QString, QString> across; // style → horizontal alignment
    QSet<QString> checkColumn;      // the alignments of the check box column's cells
    int rows = 0, col = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto a = xml.attributes();
        if (xml.name() == u"Style") styles.append(style = a.value("ss:ID").toString());
        if (xml.name() == u"Border") ruled.append(style);
        if (xml.name() == u"Alignment") across[style] = a.value("ss:Horizontal").toString();
        if (xml.name() == u"Row") {
            ++rows;
            col = 0;
        }
        if (xml.name() == u"Cell" && col++ == 2 && rows > 1)
            checkColumn.insert(across.value(a.value("ss:StyleID").toString()));
        if (xml.name() == u"Column") {
            ++columns;
            widthPt += a.value("ss:Width").toDouble();
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    ASSERT_EQ(columns, 3);
    // A4 less the 2 cm margins LibreOffice prints with: 170 mm, 482 pt.
    EXPECT_LE(widthPt, 170 / 25.4 * 72) << "every column on the first page";
    EXPECT_GT(widthPt, 160 / 25.4 * 72) << "narrowed no more than needed";
    ASSERT_EQ(ruled, QStringList{"sh"});
    EXPECT_EQ(styles.last(), "sh") << "no style without a rule after the ruled one";
    EXPECT_TRUE(styles.contains("Default")) << "the sheet's font for cells of no style";
    EXPECT_EQ(checkColumn, QSet<QString>{"Center"}) << "the check marks centred as in the report";
}

TEST_F(HostileExportTest, HtmlAndDocxFlowInTablesWithTheReportsFonts) {
    ExportHtml(prepared, Path("l.html"));
    const QString html = QString::fromUtf8(Read(Path("l.html")));
    EXPECT_FALSE(html.contains("position:absolute"));
    EXPECT_EQ(html.count("<div class=\"page "), int(prepared.pages.size()));
    EXPECT_GT(html.count("<table"), 40);
    EXPECT_TRUE(html.contains("de ninguna manera cabe"));
    EXPECT_TRUE(html.contains("font-family:'Arial'"));
    // Without it LibreOffice lays the letter pages out on A4 and cuts off the check boxes. It reads
    // this first rule alone, margins included, and no rule inside @media: the page's block has its
    // margins there, or Writer would set every page off by its margins twice.
    EXPECT_TRUE(html.contains("@page{size:215.9mm 279.4mm;margin:10mm 10mm 1mm 10mm}"));
    EXPECT_TRUE(html.contains(
        QRegularExpression("@media print,screen\\{\\n\\.p2159x2794m[0-9x]+\\{width:816px;min-height:1056px;"
                           "padding:37\\.8px 37\\.8px 0 37\\.8px\\}")));
    EXPECT_FALSE(html.contains(
        "<div class=\"page p2159x2794m100x100x100\" id=\"page1\" style=\"page:p2159x2794;width"))
        << "no margins on the block itself";

    if (!Have("unzip")) GTEST_SKIP() << "unzip";
    ExportDocx(prepared, Path("l.docx"));
    const QString doc = QString::fromUtf8(Unzip("l.docx", "word/document.xml"));
    EXPECT_GT(doc.count("<w:tbl>"), 40);
    EXPECT_TRUE(doc.contains("w:ascii=\"Arial\""));
    EXPECT_FALSE(doc.contains("<w:tab/>")) << "a tab in a name stays in its cell";
    EXPECT_TRUE(doc.contains("Nómina con tabulador"));
    EXPECT_EQ(doc.count("<w:pageBreakBefore/>"), int(prepared.pages.size()) - 1);
}

// A certificate on A4 with a signature line, then a page of Letter landscape: the flowing
// exports keep the line as a rule and give each paper its own page size.
TEST(FlowingExports, KeepStraightLinesAndEachPagesPaper) {
    GuiApp app;
    QTemporaryDir dir;
    auto page = [](QSizeF paper) {
        PreparedPage p;
        p.paperMm = paper;
        p.leftMargin = p.rightMargin = p.topMargin = p.bottomMargin = 10;
        PreparedObject memo;
        memo.name = "Cuerpo";
        memo.text = "  Certificamos que  trabaja aquí";
        memo.rect = QRectF(40, 40, 500, 30);
        memo.bandSeq = 1;
        p.objects.append(memo);
        PreparedObject line;
        line.kind = PreparedObject::Kind::Line;
        line.name = "Firma";
        line.rect = QRectF(100, 200, 250, 0);
        line.frameWidth = 0.5;
        line.bandSeq = 2;
        p.objects.append(line);
        return p;
    };
    PreparedReport r;
    r.pages = {page({210, 297}), page({279.4, 215.9}), page({279.4, 215.9})};

    ExportHtml(r, dir.filePath("c.html"));
    const QString html = QString::fromUtf8(Read(dir.filePath("c.html")));
    EXPECT_TRUE(html.contains("@page p2100x2970{size:210mm 297mm;margin:0}")) << html.left(900).toStdString();
    EXPECT_TRUE(html.contains("@page p2794x2159{size:279.4mm 215.9mm;margin:0}"));
    EXPECT_EQ(html.count("page:p2794x2159;"), 2);
    EXPECT_EQ(html.count("border-top:1px solid"), 3) << "the signature line of each page";
    EXPECT_TRUE(html.contains("white-space:pre-wrap"));
    EXPECT_EQ(html.count("page-break-before:always"), 2) << "Writer breaks pages before a table only";
    // Writer drops table margins: the 130 px between the body and the signature line is a table
    // of its own, on every page, and nothing is spaced by a margin.
    EXPECT_EQ(html.count("<table class=\"gap\""), 6) << "above the body and above the line, each page";
    EXPECT_EQ(html.count("<td height=\"130.0\""), 3);
    EXPECT_FALSE(html.contains(QRegularExpression("<table[^>]*margin:[1-9]"))) << "no gap as a margin";
    EXPECT_TRUE(html.contains("@media print{body{margin:0}")) << "no page wider than its paper in print";

    if (!Have("unzip")) GTEST_SKIP() << "unzip";
    ExportDocx(r, dir.filePath("c.docx"));
    QProcess unzip;
    unzip.start("unzip", {"-p", dir.filePath("c.docx"), "word/document.xml"});
    unzip.waitForFinished(30000);
    const QString doc = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_EQ(doc.count("<w:sectPr>"), 2) << "one section per paper";
    EXPECT_TRUE(doc.contains("<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"));
    EXPECT_TRUE(doc.contains("<w:pgSz w:w=\"15840\" w:h=\"12240\" w:orient=\"landscape\"/>"));
    EXPECT_EQ(doc.count("<w:pageBreakBefore/>"), 1) << "the new section starts the second page";
    EXPECT_EQ(doc.count("<w:top w:val=\"single\""), 3);
}

// A check box a little shorter than the texts of its row leaves a row a few pixels high, which
// Writer would draw a line tall: the cells above reach over it, unless a frame of theirs would
// then show in the wrong place.
TEST(FlowingExports, FoldRowsTooThinForAWordProcessor) {
    GuiApp app;
    QTemporaryDir dir;
    PreparedPage p;
    p.paperMm = {215.9, 279.4};
    int seq = 0;
    const auto row = [&](double top, bool framedMark) {
        ++seq;
        PreparedObject name;
        name.text = QStringLiteral("Fila %1").arg(seq);
        name.rect = QRectF(40, top, 300, 18.9);
        name.bandSeq = seq;
        PreparedObject mark;
        mark.kind = PreparedObject::Kind::CheckBox;
        mark.rect = QRectF(400, top, 15.1, 15.1);
        mark.bandSeq = seq;
        mark.frameTyp = framedMark ? 15 : 0;
        p.objects << name << mark;
    };
    row(40, false);
    row(58.9, true);
    PreparedReport r;
    r.pages = {p};
    ExportHtml(r, dir.filePath("f.html"));
    const QString html = QString::fromUtf8(Read(dir.filePath("f.html")));
    EXPECT_EQ(html.count("<tr style=\"height:3.8px\"></tr>"), 1) << "the first row's, not the framed mark's";
    EXPECT_EQ(html.count(QRegularExpression("<td rowspan=\"2\" width=\"15.1\" height=\"18.9\"")), 1);
    EXPECT_EQ(html.count("<td width=\"15.1\" height=\"15.1\" style=\"border-left"), 1);
}

// Text turned by quarters keeps its turn in the flowing exports, and a memo's tags are formatting.
TEST(FlowingExports, TurnTextAsThePageDoes) {
    GuiApp app;
    QTemporaryDir dir;
    PreparedPage p;
    p.paperMm = {210, 297};
    int seq = 0;
    for (int turn : {90, 180, 270}) {
        PreparedObject o;
        o.name = QStringLiteral("Giro%1").arg(turn);
        o.text = QStringLiteral("Girado %1").arg(turn);
        o.rotation = turn;
        o.rect = QRectF(40 + seq * 100, 40, 30, 120);
        o.bandSeq = ++seq;
        p.objects.append(o);
    }
    PreparedObject tagged;
    tagged.name = "Etiquetas";
    tagged.markup = "<b>Negrita</b> y normal";
    tagged.text = "Negrita y normal";
    tagged.rect = QRectF(40, 300, 300, 20);
    tagged.bandSeq = ++seq;
    p.objects.append(tagged);
    PreparedReport r;
    r.pages = {p};
    ExportHtml(r, dir.filePath("g.html"));
    const QString html = QString::fromUtf8(Read(dir.filePath("g.html")));
    EXPECT_TRUE(html.contains("writing-mode:vertical-rl;transform:rotate(180deg)\">Girado 90"));
    EXPECT_TRUE(html.contains("transform:rotate(180deg)\">Girado 180"));
    EXPECT_TRUE(html.contains("writing-mode:vertical-rl\">Girado 270"));
    EXPECT_TRUE(html.contains(QRegularExpression("font-weight:[67]00;[^\"]*\">Negrita</span>")))
        << "tags as formatting";
    EXPECT_FALSE(html.contains("&lt;b&gt;"));
    if (!Have("unzip")) GTEST_SKIP() << "unzip";
    ExportDocx(r, dir.filePath("g.docx"));
    QProcess unzip;
    unzip.start("unzip", {"-p", dir.filePath("g.docx"), "word/document.xml"});
    unzip.waitForFinished(30000);
    const QString doc = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_EQ(doc.count("<w:textDirection w:val=\"btLr\"/>"), 1);
    EXPECT_EQ(doc.count("<w:textDirection w:val=\"tbRl\"/>"), 1);
    EXPECT_TRUE(
        doc.contains(QRegularExpression("<w:b/>(<[^>]*>)*<w:t xml:space=\"preserve\">Negrita</w:t>")));
}

// Rows of a list on consecutive lines, whatever their pitch on the page; the author's blanks
// (leading, doubled, a tab) as written.
TEST(DotMatrixText, KeepsRowsTogetherAndTheAuthorsBlanks) {
    GuiApp app;
    PreparedPage p;
    p.paperMm = {215.9, 279.4};
    const auto text = [&](const QString& t, double top, int seq, HAlign align = HAlign::Left) {
        PreparedObject o;
        o.text = t;
        o.rect = QRectF(40, top, 400, 18.9);
        o.bandSeq = seq;
        o.bandType = int(BandType::MasterData);
        o.hAlign = align;
        p.objects.append(o);
    };
    for (int i = 0; i < 20; ++i)
        text(QStringLiteral("Fila %1").arg(i + 1), 100 + i * 18.9, i + 1);
    text(QStringLiteral("   tres blancos delante"), 600, 30);
    text(QStringLiteral("CIENTO  VEINTITRES"), 640, 31, HAlign::Center);
    text(QStringLiteral("\tTabulado"), 680, 32);
    PreparedReport r;
    r.pages = {p};
    const QStringList lines = QString::fromLatin1(RenderDotMatrix(r)).split(QStringLiteral("\r\n"));
    const qsizetype first = lines.indexOf(QRegularExpression(" *Fila 1$"));
    ASSERT_GE(first, 0) << lines.join('\n').toStdString();
    for (int i = 1; i < 20; ++i)
        EXPECT_TRUE(lines.value(first + i).trimmed() == QStringLiteral("Fila %1").arg(i + 1))
            << "row " << i + 1
            << " on the line after the one before: " << lines.value(first + i).toStdString();
    const auto find = [&](const char* t) {
        for (const QString& l : lines)
            if (l.contains(QLatin1String(t))) return l;
        return QString();
    };
    const QString lead = find("tres blancos delante"), centred = find("VEINTITRES"), tab = find("Tabulado");
    EXPECT_TRUE(lead.contains(QStringLiteral("   tres blancos"))) << lead.toStdString();
    EXPECT_TRUE(centred.contains(QStringLiteral("CIENTO  VEINTITRES"))) << centred.toStdString();
    const qsizetype col = find("Fila 1").indexOf(QLatin1Char('F'));
    EXPECT_EQ(tab.indexOf(QLatin1Char('T')), col + 8) << tab.toStdString();
}

namespace {

// Something the writer does not set itself: it is drawn through the painter.
struct Ring : PreparedContent {
    void Paint(QPainter& p, const QRectF& rect, const PaintEnv&) const override {
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(rect.adjusted(2, 2, -2, -2));
    }
};

// A gradient and a translucent fill, which the writer leaves to QPainter.
struct Shade : PreparedContent {
    void Paint(QPainter& p, const QRectF& rect, const PaintEnv&) const override {
        QLinearGradient g(rect.topLeft(), rect.topRight());
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, Qt::white);
        p.fillRect(rect.adjusted(0, 0, 0, -rect.height() / 2), g);
        p.fillRect(rect.adjusted(0, rect.height() / 2, 0, 0), QColor(0, 0, 0, 200));
    }
};

PreparedObject TextAt(const QString& text, const QRectF& rect, HAlign h = HAlign::Left) {
    PreparedObject o;
    o.kind = PreparedObject::Kind::Text;
    o.rect = rect;
    o.text = text;
    o.hAlign = h;
    o.font.pointSize = 14;
    return o;
}

// Dark pixels inside `r` (page pixels at 96 dpi) of a gray picture at `dpi`.
int Ink(const QImage& img, const QRectF& r, int dpi) {
    const double k = dpi / 96.0;
    const QRect box =
        QRectF(r.x() * k, r.y() * k, r.width() * k, r.height() * k).toAlignedRect() & img.rect();
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            n += qGray(img.pixel(x, y)) < 128;
    return n;
}

} // namespace

// Every kind of object, set directly or drawn through the painter, looks in the PDF as the page
// painter draws it, keeps its text for a reader and embeds its faces as subsets.
TEST(PdfWriter, EveryObjectKindLooksAsPaintedAndKeepsItsText) {
    GuiApp app;
    PreparedReport r;
    r.title = QStringLiteral("Muestra");
    PreparedPage page;
    page.paperMm = QSizeF(210, 297);
    QList<PreparedObject>& objs = page.objects;
    objs << TextAt("Izquierda ñandú", QRectF(40, 40, 300, 30))
         << TextAt("Derecha", QRectF(400, 40, 300, 30), HAlign::Right)
         << TextAt("Centrado", QRectF(40, 90, 300, 30), HAlign::Center);
    PreparedObject clipped = TextAt("Un texto que no cabe en su caja", QRectF(400, 90, 80, 30));
    clipped.wordWrap = false;
    PreparedObject wrapped = TextAt("Un texto largo que se parte en varias líneas", QRectF(40, 140, 160, 90));
    PreparedObject bold = TextAt(QStringLiteral("Negrita"), QRectF(400, 140, 200, 30));
    bold.markup = QStringLiteral("<b>Negrita</b>");
    PreparedObject turned = TextAt("Girado", QRectF(600, 300, 30, 120));
    turned.rotation = 90;
    PreparedObject underlined = TextAt("Subrayado", QRectF(400, 190, 200, 30));
    underlined.font.style = fsUnderline;
    PreparedObject framed = TextAt("Con marco", QRectF(40, 250, 200, 30));
    framed.frameTyp = ftLeft | ftRight | ftTop | ftBottom;
    framed.fill = QColor(230, 230, 230);
    objs << clipped << wrapped << bold << turned << underlined << framed;
    PreparedObject box;
    box.kind = PreparedObject::Kind::CheckBox;
    box.rect = QRectF(300, 250, 20, 20);
    box.checked = true;
    PreparedObject line;
    line.kind = PreparedObject::Kind::Line;
    line.rect = QRectF(40, 300, 500, 0);
    line.frameWidth = 3;
    PreparedObject picture;
    picture.kind = PreparedObject::Kind::Picture;
    picture.rect = QRectF(40, 330, 100, 100);
    picture.image = QImage(20, 20, QImage::Format_ARGB32);
    picture.image.fill(Qt::transparent);
    for (int i = 0; i < 20; ++i)
        for (int j = 8; j < 12; ++j)
            picture.image.setPixel(j, i, qRgba(0, 0, 0, 255)),
                picture.image.setPixel(i, j, qRgba(0, 0, 0, 255));
    PreparedObject ring;
    ring.kind = PreparedObject::Kind::Custom;
    ring.rect = QRectF(200, 330, 100, 100);
    ring.content = std::make_shared<Ring>();
    PreparedObject shade;
    shade.kind = PreparedObject::Kind::Custom;
    shade.rect = QRectF(350, 330, 200, 100);
    shade.content = std::make_shared<Shade>();
    objs << box << line << picture << ring << shade;
    r.pages = {page, page};
    r.pages[1].objects = {TextAt("Segunda", QRectF(40, 40, 300, 30))};
    r.pageCount = 2;

    QTemporaryDir dir;
    const QString pdf = dir.filePath("w.pdf");
    PdfExportSettings s;
    s.Author = QStringLiteral("Tesvar");
    ExportPdf(r, pdf, s);
    if (!Have("pdftoppm") || !Have("pdffonts")) GTEST_SKIP() << "poppler not installed";
    const QString info = RunTool("pdfinfo", {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression("Title:\\s+Muestra\n"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Author:\\s+Tesvar\n")));
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+2\n")));
    const QString text = RunTool("pdftotext", {pdf, "-"}).simplified();
    for (const char* t : {"Izquierda ñandú", "Derecha", "Centrado", "Negrita", "Subrayado", "Con marco",
                          "Segunda", "Un texto largo que se parte en varias líneas", "Girado"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t << " in " << text.toStdString();
    const QStringList fonts = RunTool("pdffonts", {pdf}).split('\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(fonts.isEmpty());
    for (const QString& f : fonts)
        EXPECT_TRUE(f.contains(QRegularExpression("CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes")))
            << f.toStdString();

    // The same ink where each object is as in Qt's own PDF writer (which PDF/A still uses),
    // through the same rasteriser, within a little for the edges.
    PdfExportSettings qt;
    qt.PdfA = true;
    ExportPdf(r, dir.filePath("qt.pdf"), qt);
    if (qEnvironmentVariableIsSet("PLANTILLAS_KEEP_PDF")) {
        QFile::copy(pdf, qEnvironmentVariable("PLANTILLAS_KEEP_PDF"));
        QFile::copy(dir.filePath("qt.pdf"), qEnvironmentVariable("PLANTILLAS_KEEP_PDF") + ".qt.pdf");
    }
    QImage pictures[2];
    for (int i = 0; i < 2; ++i) {
        int rc = -1;
        const QString file = dir.filePath(i ? "qt.pdf" : "w.pdf");
        RunTool("pdftoppm", {"-r", "96", "-gray", "-f", "1", "-l", "1", file, dir.filePath(i ? "q" : "p")},
                &rc);
        ASSERT_EQ(rc, 0);
        pictures[i] = QImage(dir.filePath(i ? "q-1.pgm" : "p-1.pgm"));
        ASSERT_FALSE(pictures[i].isNull());
    }
    for (const PreparedObject& o : page.objects) {
        const QRectF area = o.rect.adjusted(-3, -3, 3, 3);
        const int ours = Ink(pictures[0], area, 96), theirs = Ink(pictures[1], area, 96);
        EXPECT_GT(ours, 0) << o.text.toStdString();
        EXPECT_NEAR(ours, theirs, std::max(25.0, theirs * 0.25))
            << o.text.toStdString() << " kind " << int(o.kind);
    }
}

// A prepare that fails part way leaves nothing under the file's name, and the pages a layout
// asks for the page count of late come out once.
TEST_F(ExportTest, AStreamedPdfIsCompleteOrAbsent) {
    const QString pdf = Path("s.pdf");
    const PreparedReport head = PrepareAndExport(r, pdf);
    EXPECT_EQ(head.pageCount, 2);
    EXPECT_TRUE(head.pages.isEmpty());
    if (Have("pdftotext")) {
        const QString text = RunTool("pdftotext", {pdf, "-"});
        EXPECT_TRUE(text.contains("Página 2 de 2"));
        EXPECT_EQ(text.count("Plantilla 70"), 1);
    }
    // Asked for late, by a text the script makes: the pages written so far are written again.
    auto* title = dynamic_cast<MemoView*>(r.FindObject(QStringLiteral("Title")));
    ASSERT_TRUE(title);
    title->Text = QStringLiteral("x");
    const QStringList script = r.ScriptText;
    r.ScriptText.replace(r.ScriptText.size() - 2,
                         QStringLiteral("begin Title.Text := 'Hoja [PAGE#] de [TOTALPAGES#]';"));
    EXPECT_EQ(PrepareAndExport(r, pdf).pageCount, 2);
    if (Have("pdftotext")) {
        const QString text = RunTool("pdftotext", {pdf, "-"});
        EXPECT_TRUE(text.contains("Hoja 2 de 2")) << text.toStdString();
        EXPECT_EQ(text.count("Plantilla 70"), 1);
    }
    const QString pipe = Path("tubo.pdf");
    if (Have("mkfifo") && Have("pdftotext") && QProcess::execute("mkfifo", {pipe}) == 0) {
        QProcess reader;
        reader.start("cat", {pipe});
        ASSERT_TRUE(reader.waitForStarted());
        EXPECT_EQ(PrepareAndExport(r, pipe).pageCount, 2);
        ASSERT_TRUE(reader.waitForFinished(10000));
        QFile copy(Path("copia.pdf"));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(reader.readAllStandardOutput());
        copy.close();
        const QString text = RunTool("pdftotext", {Path("copia.pdf"), "-"});
        EXPECT_TRUE(text.contains("Hoja 2 de 2")) << text.toStdString();
        EXPECT_EQ(text.count("Plantilla 70"), 1);
        EXPECT_FALSE(QFileInfo(pipe).isFile()) << "the pipe is still a pipe";
    }
    r.ScriptText = script;

    QFile::remove(pdf);
    r.ScriptText = {QStringLiteral("procedure MasterData1OnBeforePrint(Sender: TfrxComponent);"),
                    QStringLiteral("begin"),
                    QStringLiteral("  Chk.Checked := 10 div (<Q.\"COD_PPLA\"> - 60) > 0;"),
                    QStringLiteral("end;"),
                    QStringLiteral("begin"),
                    QStringLiteral("end.")};
    EXPECT_ANY_THROW(PrepareAndExport(r, pdf));
    EXPECT_FALSE(QFileInfo::exists(pdf));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter("s.pdf"), QStringList());
}

// A grouped list's headings and totals stand between its rows in the sheets, in print order.
TEST(ReportTableTest, AGroupsHeadingAndTotalsAreRowsBetweenItsRows) {
    PreparedPage page;
    int seq = 0;
    const auto add = [&](BandType band, const char* name, const char* text, double left, bool newBand) {
        if (newBand) ++seq;
        PreparedObject o;
        o.kind = PreparedObject::Kind::Text;
        o.name = QString::fromLatin1(name);
        o.text = QString::fromUtf8(text);
        o.rect = QRectF(left, 20.0 * seq, 80, 18);
        o.bandType = int(band);
        o.bandSeq = seq;
        page.objects.append(o);
    };
    add(BandType::Header, "T1", "Número", 0, true);
    add(BandType::Header, "T2", "Empleado", 100, false);
    for (const char* estado : {"Activos", "Inactivos"}) {
        add(BandType::GroupHeader, "G", (std::string("Estado: ") + estado).c_str(), 0, true);
        for (int i = 0; i < 2; ++i) {
            add(BandType::MasterData, "Num", "1", 0, true);
            add(BandType::MasterData, "Nom", "Ana", 100, false);
        }
        add(BandType::GroupFooter, "F1", "Contratos: 2", 0, true);
        add(BandType::GroupFooter, "F2", "Suma: 3", 100, false);
    }
    PreparedReport r;
    r.pages.append(page);
    const ReportTable t = TableOf(r);
    ASSERT_EQ(t.titles, (QStringList{"Número", "Empleado"}));
    const QList<QStringList> want = {
        {"Estado: Activos", ""},   {"1", "Ana"}, {"1", "Ana"}, {"Contratos: 2", "Suma: 3"},
        {"Estado: Inactivos", ""}, {"1", "Ana"}, {"1", "Ana"}, {"Contratos: 2", "Suma: 3"}};
    EXPECT_EQ(t.rows, want);
}
