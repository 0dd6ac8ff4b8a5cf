// The element types beyond text, pictures and boxes: each read, written back, prepared and drawn.
#include "ReportFixtures.h"
#include "platform/report/BarCodeView.h"
#include "platform/report/Painter.h"
#include "platform/report/ReportError.h"
#include "platform/report/RichView.h"
#include "platform/report/export/Export.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/FormatSettings.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>

using namespace report;

namespace {

QString Page(const QString& objects, const QString& script = "begin&#13;&#10;end.") {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ScriptLanguage=\"PascalScript\" "
               "ScriptText.Text=\"%2\"><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" "
               "LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">"
               "<TfrxReportTitle Name=\"ReportTitle1\" Height=\"900\" Width=\"718\">%1</TfrxReportTitle>"
               "</TfrxReportPage></TfrxReport>")
        .arg(objects, script);
}

const PreparedObject* Find(const PreparedReport& r, const QString& name) {
    for (const PreparedPage& p : r.pages)
        for (const PreparedObject& o : p.objects)
            if (o.name == name) return &o;
    return nullptr;
}

// What a bar code reader makes of the object, drawn alone at 300 dpi; empty without zbarimg.
QString Decode(const PreparedObject& o, const QString& dir) {
    if (QStandardPaths::findExecutable("zbarimg").isEmpty()) return QString();
    QImage img = RenderObjectImage(o, 300);
    // A quiet zone around the symbol, as printed on paper.
    QImage framed(img.width() + 80, img.height() + 80, QImage::Format_RGB32);
    framed.fill(Qt::white);
    QPainter p(&framed);
    p.drawImage(40, 40, img);
    p.end();
    const QString file = dir + "/" + o.name + ".png";
    framed.save(file);
    QProcess z;
    z.start("zbarimg", {"--raw", "-q", file});
    z.waitForFinished(30000);
    return QString::fromUtf8(z.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(Elements, BarCodesEncodeTheirValueAndAReaderReadsItBack) {
    GuiApp app;
    QTemporaryDir dir;
    Report r;
    r.AddVariable("vCodigo", "'PLA-' + '2026-001'");
    r.LoadFromString(Page(
        "<TfrxBarCodeView Name=\"C128\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"80\" "
        "BarType=\"bcCode128\" "
        "Expression=\"'PLA-' + '2026-001'\" Text=\"x\"/>"
        "<TfrxBarCodeView Name=\"C39\" Left=\"0\" Top=\"100\" Width=\"300\" Height=\"80\" Text=\"ABC123\"/>"
        "<TfrxBarCodeView Name=\"EAN\" Left=\"0\" Top=\"200\" Width=\"300\" Height=\"100\" "
        "BarType=\"bcCodeEAN13\" "
        "Text=\"590123412345\" ShowText=\"False\"/>"
        "<TfrxBarCodeView Name=\"Turned\" Left=\"400\" Top=\"0\" Width=\"80\" Height=\"300\" "
        "BarType=\"bcCode128\" "
        "Rotation=\"90\" Text=\"[1+2]-GIRADO\"/>"
        "<TfrxBarCode2DView Name=\"QR\" Left=\"0\" Top=\"320\" Width=\"200\" Height=\"200\" "
        "BarType=\"bcCodeQR\" "
        "Text=\"Plantillas Dinámicas €\" Zoom=\"2\" Unknown.Prop=\"kept\"/>"
        "<TfrxBarCode2DView Name=\"DM\" Left=\"250\" Top=\"320\" Width=\"150\" Height=\"150\" "
        "BarType=\"bcCodeDataMatrix\" Text=\"DM-42\"/>"));
    const PreparedReport& out = r.Prepare();
    struct Case {
        const char* name;
        QString value;
    } cases[] = {{"C128", "PLA-2026-001"},
                 {"C39", "ABC123"},
                 {"EAN", "5901234123457"},
                 {"Turned", "3-GIRADO"},
                 {"QR", "Plantillas Dinámicas €"}};
    for (const Case& c : cases) {
        const PreparedObject* o = Find(out, c.name);
        ASSERT_TRUE(o && o->content) << c.name;
        EXPECT_EQ(o->kind, PreparedObject::Kind::Custom);
        const QString read = Decode(*o, dir.path());
        if (read.isEmpty() && QStandardPaths::findExecutable("zbarimg").isEmpty()) continue;
        EXPECT_EQ(read, c.value) << c.name;
    }
    const PreparedObject* dm = Find(out, "DM");
    ASSERT_TRUE(dm && dm->content);
    const QImage dmImage = RenderObjectImage(*dm, 96);
    EXPECT_LT(dmImage.pixelColor(dmImage.width() / 2, dmImage.height() - 3).lightness(), 128)
        << "a Data Matrix has a solid bottom edge";
    const QString saved = r.SaveToString();
    EXPECT_TRUE(saved.contains("Unknown.Prop=\"kept\""));
    EXPECT_TRUE(saved.contains("Rotation=\"90\""));
    EXPECT_TRUE(saved.contains("ShowText=\"False\""));
    Report again;
    again.LoadFromString(saved);
    EXPECT_EQ(again.SaveToString(), saved);
}

TEST(Elements, ABarCodeThatCannotTakeItsValueCostsThatObjectOnly) {
    GuiApp app;
    // One row with a wrong check digit among good ones: a framed error in its place, a warning
    // naming the object and the row, and every other row printed.
    data::DataSet ds{QStringLiteral("T")};
    ds.AddField(QStringLiteral("EAN"), wire::FieldType::ftString, 20);
    ds.CreateDataSet();
    for (const char* v : {"5901234123457", "5901234123450", "4006381333931"}) {
        ds.Append();
        ds.FieldByName(QStringLiteral("EAN")).SetValue(QString::fromLatin1(v));
        ds.Post();
    }
    ReportDataSet q{QStringLiteral("frxQ"), QStringLiteral("Q"), &ds};
    Report r;
    r.LoadFromString(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"Page1\">"
        "<TfrxMasterData Name=\"MasterData1\" Height=\"70\" Width=\"718\" DataSetName=\"Q\">"
        "<TfrxBarCodeView Name=\"Ean\" Width=\"200\" Height=\"60\" BarType=\"bcCodeEAN13\" "
        "DataSetName=\"Q\" DataField=\"EAN\"/>"
        "<TfrxMemoView Name=\"Valor\" Left=\"300\" Width=\"200\" Height=\"20\" Text=\"[Q.&#34;EAN&#34;]\"/>"
        "</TfrxMasterData></TfrxReportPage></TfrxReport>"));
    r.AddDataSet(&q);
    const PreparedReport& out = r.Prepare();
    ASSERT_EQ(out.pages.size(), 1);
    QList<const PreparedObject*> codes;
    for (const PreparedObject& o : out.pages[0].objects)
        if (o.name == "Ean") codes.append(&o);
    ASSERT_EQ(codes.size(), 3);
    EXPECT_EQ(codes[0]->content->Text(), "5901234123457");
    EXPECT_EQ(codes[1]->content->Text(), QString::fromUtf8("Código de barras inválido"));
    EXPECT_EQ(codes[2]->content->Text(), "4006381333931");
    EXPECT_EQ(TextsOf(out.pages[0], "Valor").size(), 3);
    ASSERT_EQ(out.warnings.size(), 1) << out.warnings.join('\n').toStdString();
    const QString w = out.warnings[0];
    EXPECT_TRUE(w.startsWith("'Ean', fila 2:")) << w.toStdString();
    EXPECT_TRUE(w.contains(QString::fromUtf8("dígito de control '0' incorrecto, se esperaba '7'")))
        << w.toStdString();

    // A type the engine does not know is the layout's fault: that stops the report.
    Report bad;
    bad.LoadFromString(Page("<TfrxBarCodeView Name=\"Raro\" Width=\"200\" Height=\"60\" BarType=\"bcNada\" "
                            "Text=\"1\"/>"));
    EXPECT_THROW(bad.Prepare(), EReportError);
}

TEST(Elements, WhatCannotBeDrawnIsAFramedPlaceholderAndAWarningOnce) {
    GuiApp app;
    Report r;
    r.LoadFromString(
        Page("<TfrxOLEView Name=\"Hoja\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"100\" "
             "OLEData=\"0102\"/><TfrxGradientView Name=\"Degradado\" Width=\"10\" Height=\"10\"/>"));
    const PreparedReport& out = r.Prepare();
    ASSERT_EQ(out.warnings.size(), 2) << out.warnings.join("\n").toStdString();
    EXPECT_TRUE(out.warnings[0].contains("Hoja"));
    EXPECT_TRUE(out.warnings[1].contains("TfrxGradientView"));
    const PreparedObject* o = Find(out, "Hoja");
    ASSERT_TRUE(o && o->content);
    const QImage img = RenderObjectImage(*o, 96);
    EXPECT_NE(img.pixelColor(img.width() / 2, img.height() / 2), QColor(Qt::white)) << "drawn, not blank";
    EXPECT_TRUE(r.SaveToString().contains("OLEData=\"0102\"")) << "kept";
}

TEST(Elements, ChartsDrawTheirDatasetsSeriesAndKeepTheirStoredForm) {
    GuiApp app;
    data::DataSet ds{QStringLiteral("T")};
    ds.AddField("MES", wire::FieldType::ftString, 10);
    ds.AddField("INGRESOS", wire::FieldType::ftFloat);
    ds.AddField("GASTOS", wire::FieldType::ftFloat);
    ds.CreateDataSet();
    const double ingresos[] = {120, 90, 150, 30}, gastos[] = {80, 100, 60, 20};
    for (int i = 0; i < 4; ++i) {
        ds.Append();
        ds.FieldByName("MES").SetValue(QStringList{"Ene", "Feb", "Mar", "Abr"}[i]);
        ds.FieldByName("INGRESOS").SetValue(ingresos[i]);
        ds.FieldByName("GASTOS").SetValue(gastos[i]);
        ds.Post();
    }
    ds.SetRecNo(3);
    ReportDataSet q(QStringLiteral("frxQ"), QStringLiteral("Q"), &ds);
    QString charts;
    int i = 0;
    for (const char* kind : {"ckBar", "ckLine", "ckArea", "ckPie"}) {
        charts +=
            QStringLiteral("<TfrxChartView Name=\"G%1\" Left=\"%2\" Top=\"%3\" Width=\"340\" Height=\"220\" "
                           "ChartKind=\"%4\" DataSetName=\"Q\" CategoryField=\"MES\" "
                           "ValueFields=\"INGRESOS;GASTOS\" Title=\"Resultado [1+1]\" Chart.Data=\"0A0B\"/>")
                .arg(i)
                .arg((i % 2) * 360)
                .arg((i / 2) * 240)
                .arg(QLatin1String(kind));
        ++i;
    }
    charts += "<TfrxChartView Name=\"Ajeno\" Top=\"500\" Width=\"200\" Height=\"100\" Chart.Data=\"0A0B\"/>";
    // Another tool's chart: its series by class in the stored chart, its data in series items.
    const QByteArray chart = QByteArray("TPF0") + '\x06' + "TChart" + '\x06' + "Chart1" + '\0' + '\x0A' +
                             "TPieSeries" + '\x07' + "Series1" + QByteArray(3, '\0');
    const QByteArray propData =
        QByteArray("\x05") + "Chart" + '\x0A' + char(chart.size()) + QByteArray(3, '\0') + chart;
    const QString foreign =
        QStringLiteral(
            "<TfrxChartView Name=\"Otro\" Top=\"620\" Width=\"200\" Height=\"150\" PropData=\"%1\">"
            "<SeriesData><item DataType=\"dtDBData\" DataSetName=\"Q\" XType=\"xtText\" "
            "Source1=\"Q.&#34;MES&#34;\" Source2=\"Q.&#34;INGRESOS&#34;\" XSource=\"Q.&#34;MES&#34;\" "
            "YSource=\"Q.&#34;INGRESOS&#34;\"/></SeriesData></TfrxChartView>")
            .arg(QString::fromLatin1(propData.toHex().toUpper()));
    charts += foreign;
    charts += "<TfrxChartView Name=\"Propio\" Top=\"780\" Width=\"200\" Height=\"150\" ChartKind=\"ckPie\" "
              "DataSetName=\"Q\" CategoryField=\"MES\" ValueFields=\"INGRESOS\"/>";
    Report r;
    r.AddDataSet(&q);
    r.LoadFromString(Page(charts));
    r.AddDataSet(&q);
    const PreparedReport& out = r.Prepare();
    EXPECT_EQ(ds.RecNo(), 3) << "the dataset's row comes back";
    ASSERT_TRUE(Find(out, "G0") && Find(out, "G0")->content);
    EXPECT_EQ(Find(out, "G0")->content->Text(), "Resultado 2");
    // A bar of the first series in its colour, on a white page.
    const QImage bar = RenderObjectImage(*Find(out, "G0"), 96);
    int coloured = 0;
    for (int y = 0; y < bar.height(); ++y)
        for (int x = 0; x < bar.width(); ++x)
            coloured += bar.pixelColor(x, y) == QColor(0x2E, 0x6F, 0xB4);
    EXPECT_GT(coloured, 500);
    EXPECT_EQ(out.warnings.size(), 1) << "the chart of another tool without its data, drawn as a placeholder";
    ASSERT_TRUE(Find(out, "Otro") && Find(out, "Propio"));
    EXPECT_EQ(RenderObjectImage(*Find(out, "Otro"), 96), RenderObjectImage(*Find(out, "Propio"), 96))
        << "drawn as the pie of its series";
    const QString saved = r.SaveToString();
    EXPECT_TRUE(saved.contains("Chart.Data=\"0A0B\""));
    EXPECT_TRUE(saved.contains("ValueFields=\"INGRESOS;GASTOS\""));
    EXPECT_TRUE(saved.contains("ChartKind=\"ckPie\""));
    const qsizetype at = saved.indexOf("<TfrxChartView Name=\"Otro\"");
    EXPECT_EQ(saved.mid(at, saved.indexOf("</TfrxChartView>", at) - at).count("CategoryField"), 0)
        << "another tool's chart is written as it came";
    EXPECT_TRUE(saved.contains(QString::fromLatin1(propData.toHex().toUpper())));
    EXPECT_TRUE(saved.contains("YSource=\"Q.&#34;INGRESOS&#34;\""));
    if (qEnvironmentVariableIsSet("PLANTILLAS_KEEP_PNG"))
        RenderPageImage(out.pages[0], 96).save(qEnvironmentVariable("PLANTILLAS_KEEP_PNG"));
}

namespace {

// Records of areas ("Área 001"…) by months, `each` a cell, VALOR `value(month, k)` for the k-th.
void FillAreas(data::DataSet& ds, int areas, int months, int each, double (*value)(int month, int k)) {
    ds.AddField("AREA", wire::FieldType::ftString, 20);
    ds.AddField("MES", wire::FieldType::ftInteger);
    ds.AddField("VALOR", wire::FieldType::ftFloat);
    ds.CreateDataSet();
    for (int a = 1; a <= areas; ++a)
        for (int m = 1; m <= months; ++m)
            for (int k = 1; k <= each; ++k) {
                ds.Append();
                ds.FieldByName("AREA").SetValue(QStringLiteral("Área %1").arg(a, 3, 10, QLatin1Char('0')));
                ds.FieldByName("MES").SetValue(m);
                ds.FieldByName("VALOR").SetValue(value(m, k));
                ds.Post();
            }
}

// A cross-tab of areas by months over "Q" at the top of an A4 page (718 px between margins).
QString CrossPage(const QString& attrs) {
    return Page("<TfrxDBCrossView Name=\"Cruce\" Left=\"0\" Top=\"0\" Width=\"400\" Height=\"60\" "
                "DataSetName=\"Q\" RowFields=\"AREA\" ColumnFields=\"MES\" " +
                attrs + "/>")
        .replace("Height=\"900\"", "Height=\"80\"");
}

} // namespace

TEST(Elements, CrossTabsAggregateWithTotalsAndGoOnOverPagesUnderTheirTitles) {
    GuiApp app;
    data::DataSet ds{QStringLiteral("T")};
    // 120 areas × 3 months, two rows each: values 1 and 2 for every cell.
    FillAreas(ds, 120, 3, 2, [](int, int k) { return double(k); });
    ReportDataSet q(QStringLiteral("frxQ"), QStringLiteral("Q"), &ds);
    Report r;
    r.LoadFromString(CrossPage("CellFields=\"VALOR;VALOR\" CellFunctions=\"Sum;Max\" Kept=\"1\""));
    r.AddDataSet(&q);
    const PreparedReport& out = r.Prepare();
    ASSERT_GT(out.pages.size(), 2) << "122 rows of 18 px do not fit one page";
    QList<QStringList> rows; // every printed row's texts, per page
    for (const PreparedPage& p : out.pages) {
        QMap<double, QStringList> byTop;
        for (const PreparedObject& o : p.objects)
            if (o.name == "Cruce") byTop[o.rect.top()].append(o.text);
        EXPECT_EQ(byTop.first().value(0), "AREA") << "the titles again on every page";
        for (const QStringList& row : byTop)
            rows.append(row);
    }
    const QStringList first = rows[2]; // after the two title rows
    EXPECT_EQ(first, (QStringList{"Área 001", "3", "2", "3", "2", "3", "2", "9", "2"}));
    EXPECT_EQ(rows.last(), (QStringList{"Total", "360", "2", "360", "2", "360", "2", "1080", "2"}));
    EXPECT_TRUE(r.SaveToString().contains("Kept=\"1\""));
    EXPECT_TRUE(r.SaveToString().contains("CellFunctions=\"Sum;Max\""));
    if (qEnvironmentVariableIsSet("PLANTILLAS_KEEP_PNG"))
        RenderPageImage(out.pages[1], 96).save(qEnvironmentVariable("PLANTILLAS_KEEP_PNG"));
}

TEST(Elements, CrossTabsWiderThanThePageGoOnSidewaysUnderTheirRowTitles) {
    GuiApp app;
    data::DataSet ds{QStringLiteral("T")};
    // 70 areas × 12 months, the value of each cell its month.
    FillAreas(ds, 70, 12, 1, [](int m, int) { return double(m); });
    ReportDataSet q(QStringLiteral("frxQ"), QStringLiteral("Q"), &ds);
    Report r;
    // 110 px of row titles and 13 columns of 75 px (the months and the total) on 718 px of paper.
    r.LoadFromString(CrossPage("CellFields=\"VALOR\""));
    r.AddDataSet(&q);
    const PreparedReport& out = r.Prepare();
    ASSERT_EQ(out.pages.size(), 4) << "72 rows take two pages, and the columns two parts";
    const double right = MmToPx(210 - 10);
    QStringList titles;               // the column titles of each part's first page, in order
    QList<QStringList> rowsOfPart[2]; // every data row's texts, per part
    for (int pi = 0; pi < out.pages.size(); ++pi) {
        QMap<double, QMap<double, QString>> byTop; // row → left → text
        for (const PreparedObject& o : out.pages[pi].objects)
            if (o.name == "Cruce") {
                EXPECT_LE(o.rect.right(), right + 0.5) << "page " << pi + 1 << ": " << o.text.toStdString();
                byTop[o.rect.top()][o.rect.left()] = o.text;
            }
        ASSERT_FALSE(byTop.isEmpty());
        const QStringList head = byTop.first().values();
        EXPECT_EQ(head.first(), "AREA") << "the titles again on page " << pi + 1;
        if (pi % 2 == 0) titles += head.mid(1);
        for (auto it = std::next(byTop.begin()); it != byTop.end(); ++it)
            rowsOfPart[pi / 2].append(it->values());
    }
    QStringList all;
    for (int m = 1; m <= 12; ++m)
        all << QString::number(m);
    all << "Total";
    EXPECT_EQ(titles, all) << "every column once, in order";
    for (const auto& rows : rowsOfPart) {
        ASSERT_EQ(rows.size(), 71) << "every row in each part";
        EXPECT_EQ(rows.first().first(), "Área 001") << "the row titles again";
        EXPECT_EQ(rows.last().first(), "Total");
    }
    EXPECT_EQ(rowsOfPart[0][0], (QStringList{"Área 001", "1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(rowsOfPart[1][0], (QStringList{"Área 001", "9", "10", "11", "12", "78"}));
    EXPECT_EQ(rowsOfPart[1].last(), (QStringList{"Total", "630", "700", "770", "840", "5460"}));
    if (qEnvironmentVariableIsSet("PLANTILLAS_KEEP_PNG")) {
        const QString keep = qEnvironmentVariable("PLANTILLAS_KEEP_PNG");
        RenderPageImage(out.pages[0], 96).save(keep);
        RenderPageImage(out.pages[2], 96).save(QString(keep).replace(".png", ".3.png"));
        ExportPdf(out, QString(keep).replace(".png", ".pdf"));
    }
}

TEST(Elements, DialogPagesAreAnsweredThroughTheDialogsServiceBeforeThePrepare) {
    GuiApp app;
    const QString layout = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ScriptLanguage=\"PascalScript\" "
        "ScriptText.Text=\"begin&#13;&#10;  if Solo.Checked then Memo2.Text := 'solo "
        "activas';&#13;&#10;end.\">"
        "<TfrxDialogPage Name=\"DialogPage1\" Caption=\"Filtro\" Width=\"300\" Height=\"200\">"
        "<TfrxLabelControl Name=\"L\" Left=\"8\" Top=\"8\" Width=\"80\" Height=\"16\" Caption=\"Nombre\"/>"
        "<TfrxEditControl Name=\"Nombre\" Left=\"90\" Top=\"8\" Width=\"150\" Height=\"20\" Text=\"x\"/>"
        "<TfrxComboBoxControl Name=\"Tipo\" Left=\"90\" Top=\"32\" Width=\"150\" Height=\"20\" "
        "Items.Text=\"Carta&#13;&#10;Contrato\" ItemIndex=\"0\"/>"
        "<TfrxCheckBoxControl Name=\"Solo\" Left=\"8\" Top=\"60\" Width=\"150\" Height=\"20\" Caption=\"Solo "
        "activas\"/>"
        "<TfrxDateEditControl Name=\"Desde\" Left=\"8\" Top=\"90\" Width=\"100\" Height=\"20\" "
        "Date=\"46000\"/>"
        "<TfrxButtonControl Name=\"Ok\" Left=\"200\" Top=\"150\" Width=\"80\" Height=\"25\" "
        "Caption=\"Aceptar\" "
        "ModalResult=\"1\" Extra=\"kept\"/></TfrxDialogPage>"
        "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\"><TfrxReportTitle Name=\"T\" "
        "Height=\"60\" Width=\"700\"><TfrxMemoView Name=\"Memo1\" Width=\"500\" Height=\"18\" "
        "Text=\"[Nombre.Text] [Tipo.Text] [Tipo.ItemIndex] [Desde.Date]\"/><TfrxMemoView Name=\"Memo2\" "
        "Top=\"20\" "
        "Width=\"500\" Height=\"18\" Text=\"todas\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>");
    Report r;
    r.LoadFromString(layout);
    ASSERT_EQ(r.DialogPages.size(), 1u);
    EXPECT_TRUE(r.SaveToString().contains("Extra=\"kept\""));
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope(&dialogs);
    dialogs.onModal = [](const QString& name, QObject* answers) {
        if (name != "DialogPage1") return 0;
        EXPECT_EQ(answers->property("Nombre").toString(), "x") << "the page's own values to start from";
        answers->setProperty("Nombre", "Juan");
        answers->setProperty("Tipo", "Contrato");
        answers->setProperty("Solo", true);
        answers->setProperty("Desde", QDate(2026, 1, 15));
        return 1;
    };
    const PreparedReport& out = r.Prepare();
    EXPECT_EQ(TextsOf(out.pages[0], "Memo1"), QStringList("Juan Contrato 1 15/01/2026"));
    EXPECT_EQ(TextsOf(out.pages[0], "Memo2"), QStringList("solo activas"));
    EXPECT_EQ(dialogs.modalsShown, QStringList("DialogPage1"));
    EXPECT_EQ(r.SaveToString(), [&] {
        Report fresh;
        fresh.LoadFromString(layout);
        return fresh.SaveToString();
    }()) << "the answers are not written into the layout";
    dialogs.onModal = [](const QString&, QObject*) { return 0; };
    EXPECT_THROW(r.Prepare(), morvik::EAbort) << "cancelled: nothing prepared";
}

TEST(Elements, ADateEditsStoredDayKeepsItsDayAcrossSaves) {
    // A day count with a time of day, or a fraction of the first day ("0,6": no date), is stored
    // as its whole day, and a second save writes what the first one did.
    const struct {
        const char* stored;
        const char* saved; // the Date attribute of the save; nullptr: none
    } cases[] = {
        {"46000", "46000"}, {"46000.75", "46000"}, {",6000", nullptr}, {"0.4", nullptr}, {"-0.5", nullptr}};
    for (const auto& c : cases) {
        const QString layout = QStringLiteral("<TfrxReport><TfrxDialogPage Name=\"D\"><TfrxDateEditControl "
                                              "Name=\"Desde\" Date=\"%1\"/></TfrxDialogPage></TfrxReport>")
                                   .arg(QLatin1String(c.stored));
        Report first;
        first.LoadFromString(layout);
        const QString saved = first.SaveToString();
        if (c.saved)
            EXPECT_TRUE(saved.contains(QStringLiteral("Date=\"%1\"").arg(QLatin1String(c.saved))))
                << c.stored;
        else
            EXPECT_FALSE(saved.contains(QLatin1String("Date="))) << c.stored;
        Report second;
        second.LoadFromString(saved);
        EXPECT_EQ(second.SaveToString(), saved) << c.stored;
    }
}

TEST(Elements, RichTextReadsItsRtfEvaluatesExpressionsAndKeepsTheStoredText) {
    GuiApp app;
    const QByteArray rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}{\\colortbl "
        ";\\red200\\green0\\blue0;}"
        "{\\*\\generator Other 1.0;}\\pard\\qc\\b\\fs28 Certificado\\b0\\par"
        "\\pard\\f1\\fs20 El se\\'f1or \\i [Nombre]\\i0  gana \\u8364? [2*5]\\tab fin.\\par"
        "\\pard\\cf1\\ul subrayado rojo\\ulnone\\par}";
    Report r;
    r.LoadFromString(Page(QStringLiteral("<TfrxRichView Name=\"Rich\" Left=\"0\" Top=\"0\" Width=\"400\" "
                                         "Height=\"120\" RichEdit=\"%1\" Unknown=\"1\"/>")
                              .arg(QString::fromLatin1(rtf.toHex().toUpper()))));
    r.AddVariable("Nombre", "'Juan'");
    const PreparedReport& out = r.Prepare();
    const PreparedObject* o = Find(out, "Rich");
    ASSERT_TRUE(o && o->content);
    EXPECT_EQ(o->content->Text(),
              QStringLiteral("Certificado\nEl señor Juan gana € 10\tfin.\nsubrayado rojo\n"));
    QTextDocument doc;
    ReadRtf(rtf, doc);
    const QTextBlock first = doc.begin();
    EXPECT_EQ(first.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(first.begin().fragment().charFormat().fontPointSize(), 14);
    const QTextBlock third = first.next().next();
    EXPECT_EQ(third.begin().fragment().charFormat().foreground().color(), QColor(200, 0, 0));
    EXPECT_TRUE(third.begin().fragment().charFormat().fontUnderline());
    EXPECT_TRUE(r.SaveToString().contains("RichEdit=\"" + QString::fromLatin1(rtf.toHex().toUpper()) + "\""));
    QTextDocument deep;
    ReadRtf(QByteArray(100000, '{') + "x", deep); // nesting past any text's: stops, no fault
    // Cells outside any row, a row left for text and entered again, a \bin past the end, a font
    // numbered past any table's (found by fuzzing: room was made for two thousand million fonts).
    for (const char* odd : {"{\\rtf1{\\intbl a}b\\intbl c\\cell\\row}", "{\\rtf1\\cell\\cell a\\row\\row}",
                            "{\\rtf1 a{\\pict\\pngblip\\bin999999 x}}",
                            "{\\rtf1{\\fonttbl{\\f2079999999 Arial;}{\\f1 Times;}}\\f2079999999 a\\f1 b}"}) {
        QTextDocument odds;
        ReadRtf(odd, odds);
        EXPECT_TRUE(odds.toPlainText().contains("a")) << odd;
    }
    if (qEnvironmentVariableIsSet("PLANTILLAS_KEEP_PNG"))
        RenderObjectImage(*o, 150).save(qEnvironmentVariable("PLANTILLAS_KEEP_PNG"));
}

namespace {

QByteArray Encoded(const QImage& img, const char* format) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes;
}

QByteArray PictureHex(const char* format, QColor colour) {
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(colour);
    return Encoded(img, format).toHex();
}

QTextTable* FirstTable(const QTextDocument& doc) {
    for (QTextFrame* f : doc.rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(f)) return table;
    return nullptr;
}

QString CellText(QTextTable* table, int row, int column) {
    const QTextTableCell cell = table->cellAt(row, column);
    QTextCursor sel = cell.firstCursorPosition();
    sel.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
    return sel.selectedText().replace(QChar::ParagraphSeparator, '\n');
}

// A PropData holding `before`, then the RTF as the binary property RichEdit.
QString RichEditStream(const QByteArray& rtf, const QByteArray& before = {}) {
    QByteArray b = before + '\x08' + "RichEdit" + '\x0A';
    for (int k = 0; k < 4; ++k)
        b += char((rtf.size() >> (8 * k)) & 0xFF);
    return QString::fromLatin1((b + rtf).toHex().toUpper());
}

QList<QTextImageFormat> ImagesOf(const QTextDocument& doc) {
    QList<QTextImageFormat> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                out.append(it.fragment().charFormat().toImageFormat());
    return out;
}

} // namespace

TEST(Elements, RichTextTablesBecomeTextTablesAndPngOrJpegPicturesImages) {
    GuiApp app;
    // A PNG whose header claims 100 000 x 100 000 pixels: refused before decoding.
    QByteArray huge = QByteArray::fromHex(PictureHex("png", Qt::red));
    huge.replace(16, 8, QByteArray::fromHex("000186A0000186A0"));
    const QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Antes\\par"
                           "\\trowd\\trgaph70\\clbrdrt\\brdrs\\cellx1000\\cellx4000"
                           "\\pard\\intbl C\\'f3digo\\cell Nombre [1+1]\\cell\\row"
                           "\\trowd\\cellx1000\\cellx4000\\pard\\intbl 7\\cell Ana\\par Mar\\'eda\\cell\\row"
                           "\\pard Entre {\\pict\\pngblip\\picw4\\pich3\\picwgoal1500\\pichgoal750 " +
                           PictureHex("png", Qt::red) + "} y {\\*\\shppict{\\pict\\jpegblip " +
                           PictureHex("jpg", Qt::blue) +
                           "}}{\\nonshppict{\\pict\\wmetafile8 0102}}{\\pict\\wmetafile8\\picw10 0A0B0C}"
                           "{\\pict\\pngblip\\bin" +
                           QByteArray::number(huge.size()) + " " + huge + "} fin.\\par}";
    QTextDocument doc;
    ReadRtf(rtf, doc, [](const QString& t) { return QString(t).replace("[1+1]", "2"); });

    QTextTable* table = FirstTable(doc);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 2);
    auto cellText = [&](int r, int c) { return CellText(table, r, c).trimmed(); };
    EXPECT_EQ(cellText(0, 0), QString::fromUtf8("Código"));
    EXPECT_EQ(cellText(0, 1), "Nombre 2");
    EXPECT_EQ(cellText(1, 0), "7");
    EXPECT_EQ(cellText(1, 1), QString::fromUtf8("Ana\nMaría"));
    const auto widths = table->format().columnWidthConstraints();
    ASSERT_EQ(widths.size(), 2);
    EXPECT_NEAR(widths[0].rawValue(), 25, 0.01) << "cell boundaries in twips become shares";
    EXPECT_GT(table->cellAt(0, 0).format().toTableCellFormat().topBorder(), 0);
    EXPECT_TRUE(doc.toPlainText().startsWith("Antes\n"));
    EXPECT_TRUE(doc.toPlainText().contains("Entre ")) << "text after the table is outside it";
    EXPECT_FALSE(doc.toPlainText().contains("0A0B0C")) << "a picture's data never prints";
    const int after = doc.find("Entre").position();
    EXPECT_GT(after, table->lastPosition());

    const QList<QTextImageFormat> images = ImagesOf(doc);
    ASSERT_EQ(images.size(), 2)
        << "PNG and JPEG; the copy for old readers, a metafile without a size and the huge one are left out";
    EXPECT_DOUBLE_EQ(images[0].width(), 100) << "1500 twips at 96 dpi";
    EXPECT_DOUBLE_EQ(images[0].height(), 50);
    EXPECT_DOUBLE_EQ(images[1].width(), 4) << "without a shown size, the picture's own";
    const QImage png = doc.resource(QTextDocument::ImageResource, QUrl(images[0].name())).value<QImage>();
    ASSERT_EQ(png.size(), QSize(4, 3));
    EXPECT_EQ(png.pixelColor(1, 1), QColor(Qt::red));
    const QImage jpg = doc.resource(QTextDocument::ImageResource, QUrl(images[1].name())).value<QImage>();
    ASSERT_FALSE(jpg.isNull());
    EXPECT_GT(jpg.pixelColor(1, 1).blue(), 200);

    // Drawn through the report, the pictures come along.
    Report r;
    r.LoadFromString(Page(QStringLiteral("<TfrxRichView Name=\"Rich\" Width=\"300\" Height=\"200\" "
                                         "PropData=\"%1\"/>")
                              .arg(RichEditStream(rtf))));
    const PreparedObject* o = Find(r.Prepare(), "Rich");
    ASSERT_TRUE(o && o->content);
    const QImage drawn = RenderObjectImage(*o, 96);
    int red = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            red += drawn.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_GT(red, 4000) << "the 100 x 50 picture is painted";
    if (qEnvironmentVariableIsSet("PLANTILLAS_KEEP_PNG"))
        RenderObjectImage(*o, 150).save(qEnvironmentVariable("PLANTILLAS_KEEP_PNG") + ".table.png");
}

namespace {

// A device-independent bitmap: a BMP file without its 14-byte file header.
QByteArray DibOf(const QImage& img) {
    return Encoded(img, "bmp").mid(14);
}

} // namespace

TEST(Elements, RichTextDrawsBitmapsAndBoxesForMetafilesWithinLimits) {
    GuiApp app;
    QImage red(4, 3, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage indexed(5, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 255), qRgb(0, 255, 0)});
    indexed.fill(0);
    indexed.setPixel(4, 1, 1);
    const QByteArray dib = DibOf(red);
    QByteArray huge = dib; // claims 100 000 x 100 000 pixels
    huge.replace(4, 8, QByteArray::fromHex("A0860100A0860100"));
    enum Expect { Image, Box, Nothing };
    const struct {
        const char* name;
        QByteArray pict;
        Expect expect;
        QSizeF shown;
        QColor at; // of the drawn image at (1, 1)
    } cases[] = {
        {"24-bit DIB, shown size in twips",
         "\\dibitmap0\\picwgoal600\\pichgoal450 " + dib.toHex(),
         Image,
         {40, 30},
         Qt::red},
        {"8-bit DIB with its palette, its own size",
         "\\dibitmap0 " + DibOf(indexed).toHex(),
         Image,
         {5, 2},
         Qt::blue},
        {"DIB as \\bin data",
         "\\dibitmap0\\bin" + QByteArray::number(dib.size()) + " " + dib,
         Image,
         {4, 3},
         Qt::red},
        {"1-bit device bitmap, rows of 2 bytes",
         "\\wbitmap0\\picw16\\pich2\\wbmbitspixel1\\wbmplanes1\\wbmwidthbytes2 FF00FF00",
         Image,
         {16, 2},
         Qt::white},
        {"metafile: a box of its shown size",
         "\\wmetafile8\\picw2540\\pich1270\\picwgoal1800\\pichgoal900 0102",
         Box,
         {120, 60},
         {}},
        {"enhanced metafile: its own size, hundredths of a mm",
         "\\emfblip\\picw2540\\pich1270 0102",
         Box,
         {96, 48},
         {}},
        {"DIB claiming 10^10 pixels",
         "\\dibitmap0\\picwgoal300\\pichgoal300 " + huge.toHex(),
         Box,
         {20, 20},
         {}},
        {"DIB cut short", "\\dibitmap0\\picwgoal300\\pichgoal300 " + dib.left(50).toHex(), Box, {20, 20}, {}},
        {"DIB with a nonsense header",
         "\\dibitmap0\\picwgoal300\\pichgoal300 07000000FFFF",
         Box,
         {20, 20},
         {}},
        {"device bitmap shorter than its rows",
         "\\wbitmap0\\picw16\\pich4\\wbmbitspixel1\\wbmwidthbytes2 FF00",
         Box,
         {16, 4},
         {}},
        {"device bitmap with a palette",
         "\\wbitmap0\\picw4\\pich1\\wbmbitspixel8\\wbmwidthbytes4 01020304",
         Box,
         {4, 1},
         {}},
        {"shown size past any page", "\\wmetafile8\\picwgoal999999999\\pichgoal30 00", Box, {20000, 2}, {}},
        {"metafile without a size", "\\wmetafile8 0102", Nothing, {}, {}},
    };
    for (const auto& c : cases) {
        QTextDocument doc;
        const RtfReadResult read = ReadRtf("{\\rtf1 a{\\pict" + c.pict + "}b\\par}", doc);
        const QList<QTextImageFormat> images = ImagesOf(doc);
        EXPECT_EQ(doc.toPlainText().remove(QChar::ObjectReplacementCharacter), "ab\n") << c.name;
        if (c.expect == Nothing) {
            EXPECT_TRUE(images.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(images.size(), 1) << c.name;
        EXPECT_NEAR(images[0].width(), c.shown.width(), 0.01) << c.name;
        EXPECT_NEAR(images[0].height(), c.shown.height(), 0.01) << c.name;
        const QImage img = doc.resource(QTextDocument::ImageResource, QUrl(images[0].name())).value<QImage>();
        EXPECT_EQ(read.placeholders, c.expect == Box ? 1 : 0) << c.name;
        if (c.expect == Box) {
            EXPECT_TRUE(img.isNull()) << c.name;
            continue;
        }
        ASSERT_FALSE(img.isNull()) << c.name;
        EXPECT_EQ(img.pixelColor(1, 1), c.at) << c.name;
    }
    QTextDocument dib1;
    ReadRtf("{\\rtf1{\\pict\\wbitmap0\\picw16\\pich2\\wbmbitspixel1\\wbmwidthbytes2 FF00FF00}}", dib1);
    const QImage mono =
        dib1.resource(QTextDocument::ImageResource, QUrl(ImagesOf(dib1).value(0).name())).value<QImage>();
    ASSERT_FALSE(mono.isNull());
    EXPECT_EQ(mono.pixelColor(12, 1), QColor(Qt::black)) << "clear bits are black";

    // In a report: the metafile prints as a framed box, is said once, and stays in the stored text.
    const QByteArray rtf = "{\\rtf1 Logo: {\\pict\\wmetafile8\\picwgoal1500\\pichgoal1500 0100090000036A00}"
                           " y {\\pict\\dibitmap0\\picwgoal750\\pichgoal750 " +
                           dib.toHex() + "}\\par}";
    const QString hex = QString::fromLatin1(rtf.toHex().toUpper());
    Report r;
    r.LoadFromString(
        Page(QStringLiteral("<TfrxRichView Name=\"Rich\" Width=\"300\" Height=\"150\" RichEdit=\"%1\"/>")
                 .arg(hex)));
    const PreparedReport& out = r.Prepare();
    ASSERT_EQ(out.warnings.size(), 1);
    EXPECT_TRUE(out.warnings[0].contains("'Rich'") && out.warnings[0].contains("marco"))
        << out.warnings[0].toStdString();
    const PreparedObject* o = Find(out, "Rich");
    ASSERT_TRUE(o && o->content);
    EXPECT_EQ(o->content->Text(), "Logo:  y \n") << "pictures are no text";
    const QImage drawn = RenderObjectImage(*o, 96);
    int box = 0, bitmap = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            box += drawn.pixelColor(x, y) == QColor(0xF4, 0xF4, 0xF4);
            bitmap += drawn.pixelColor(x, y) == QColor(Qt::red);
        }
    EXPECT_GT(box, 80 * 80) << "the 100 x 100 box is filled inside its frame";
    EXPECT_GT(bitmap, 45 * 45) << "the 50 x 50 bitmap";
    EXPECT_TRUE(r.SaveToString().contains("RichEdit=\"" + hex + "\""));
    if (qEnvironmentVariableIsSet("PLANTILLAS_KEEP_PNG"))
        RenderObjectImage(*o, 150).save(qEnvironmentVariable("PLANTILLAS_KEEP_PNG") + ".pictures.png");
}

TEST(Elements, RichTextTableCellsMergeAndCarryTheirBordersAndShading) {
    GuiApp app;
    const QByteArray rtf =
        "{\\rtf1{\\colortbl ;\\red200\\green0\\blue0;\\red255\\green230\\blue150;}"
        // Across by \clmrg; the row's left border; a double bottom.
        "\\trowd\\trbrdrl\\brdrs\\brdrw45\\clmgf\\clbrdrt\\brdrs\\brdrw30\\brdrcf1\\clcbpat2\\cellx2000"
        "\\clmrg\\cellx4000\\clbrdrb\\brdrdb\\cellx6000"
        "\\pard\\intbl Unida\\cell\\cell Tercera\\cell\\row"
        // Down by \clvmrg; across by a cell that reaches a later edge; grey shading.
        "\\trowd\\clvmgf\\clvertalc\\cellx2000\\clshdng2500\\clbrdrr\\brdrdot\\cellx6000"
        "\\pard\\intbl Vertical\\cell Ancha\\cell\\row"
        "\\trowd\\clvmrg\\clbrdrb\\brdrs\\brdrw60\\cellx2000\\cellx4000\\cellx6000"
        "\\pard\\intbl\\cell b\\cell c\\cell\\row\\pard Fin\\par}";
    QTextDocument doc;
    ReadRtf(rtf, doc);
    QTextTable* table = FirstTable(doc);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows(), 3);
    ASSERT_EQ(table->columns(), 3);
    auto text = [&](int r, int c) { return CellText(table, r, c); };
    auto format = [&](int r, int c) { return table->cellAt(r, c).format().toTableCellFormat(); };
    EXPECT_EQ(table->cellAt(0, 0).columnSpan(), 2);
    EXPECT_EQ(text(0, 0), "Unida");
    EXPECT_EQ(text(0, 2), "Tercera") << "the merged cell's own \\cell does not shift the next";
    EXPECT_DOUBLE_EQ(format(0, 0).topBorder(), 2) << "30 twips";
    EXPECT_EQ(format(0, 0).topBorderBrush().color(), QColor(200, 0, 0));
    EXPECT_EQ(format(0, 0).background().color(), QColor(255, 230, 150));
    EXPECT_DOUBLE_EQ(format(0, 0).leftBorder(), 3) << "the row's left border on its first cell";
    EXPECT_EQ(format(0, 2).leftBorder(), 0);
    EXPECT_EQ(format(0, 2).bottomBorderStyle(), QTextFrameFormat::BorderStyle_Double);
    EXPECT_EQ(table->cellAt(1, 0).rowSpan(), 2);
    EXPECT_EQ(text(1, 0), "Vertical");
    EXPECT_EQ(format(1, 0).verticalAlignment(), QTextCharFormat::AlignMiddle);
    EXPECT_DOUBLE_EQ(format(1, 0).bottomBorder(), 4) << "the joined cell ends with the last row's bottom";
    EXPECT_EQ(table->cellAt(1, 1).columnSpan(), 2) << "its edge is the table's third";
    EXPECT_EQ(text(1, 1), "Ancha");
    EXPECT_EQ(format(1, 1).background().color(), QColor(192, 192, 192)) << "25 % grey";
    EXPECT_EQ(format(1, 1).rightBorderStyle(), QTextFrameFormat::BorderStyle_Dotted);
    EXPECT_EQ(text(2, 1), "b");
    EXPECT_EQ(text(2, 2), "c");
    EXPECT_TRUE(doc.toPlainText().endsWith("Fin\n")) << "text after the table is outside it";

    // Drawn through the report: the shading and borders survive into the page.
    Report r;
    r.LoadFromString(
        Page(QStringLiteral("<TfrxRichView Name=\"Rich\" Width=\"400\" Height=\"120\" RichEdit=\"%1\"/>")
                 .arg(QString::fromLatin1(rtf.toHex()))));
    const PreparedObject* o = Find(r.Prepare(), "Rich");
    ASSERT_TRUE(o && o->content);
    const QImage drawn = RenderObjectImage(*o, 96);
    int shaded = 0, red = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            shaded += drawn.pixelColor(x, y) == QColor(255, 230, 150);
            red += drawn.pixelColor(x, y) == QColor(200, 0, 0);
        }
    EXPECT_GT(shaded, 1000);
    EXPECT_GT(red, 200) << "the top border across the merged cell";
    if (qEnvironmentVariableIsSet("PLANTILLAS_KEEP_PNG"))
        RenderObjectImage(*o, 150).save(qEnvironmentVariable("PLANTILLAS_KEEP_PNG") + ".merged.png");

    // Rows past any box's are left out, and the text after the table is not.
    QByteArray tall = "{\\rtf1";
    for (int k = 0; k < 2100; ++k)
        tall += "\\trowd\\clvmrg\\cellx1000\\cellx2000\\pard\\intbl a\\cell " + QByteArray::number(k) +
                "\\cell\\row";
    QTextDocument tallDoc;
    ReadRtf(tall + "\\pard Fin\\par}", tallDoc);
    ASSERT_TRUE(FirstTable(tallDoc));
    EXPECT_EQ(FirstTable(tallDoc)->rows(), 2000);
    EXPECT_FALSE(tallDoc.toPlainText().contains("2050"));
    EXPECT_TRUE(tallDoc.toPlainText().endsWith("Fin\n"));

    // Merges that do not fit what is above or before them, and sizes past any table's.
    QByteArray wide = "{\\rtf1\\trowd";
    for (int k = 1; k <= 100; ++k)
        wide += "\\clmrg\\clbrdrl\\brdrw99999\\brdrs\\cellx" + QByteArray::number(k * 100);
    wide += "\\pard\\intbl a\\cell\\row}";
    for (const QByteArray& odd :
         {QByteArray("{\\rtf1\\trowd\\clvmrg\\clmrg\\cellx-5\\pard\\intbl a\\cell\\row}"),
          // More cells than columns after a merge down (found by fuzzing: Qt's layout crashed).
          QByteArray("{\\rtf1\\trowd\\cellx1000\\pard\\intbl x\\cell\\row\\trowd\\clvmrg\\cellx1000"
                     "\\pard\\intbl\\cell y\\cell a\\cell\\row}"),
          QByteArray("\\trowd0o\\trowd\\clvmrg\\cellx3b\\trowd\\clvmrg\\cellx\\cell a\\"),
          QByteArray("{\\rtf1\\trowd\\cellx1000\\cellx2000\\pard\\intbl x\\cell y\\cell\\row"
                     "\\trowd\\clvmrg\\cellx2000\\pard\\intbl a\\cell\\row}"),
          QByteArray(
              "{\\rtf1\\trowd\\cellx5000\\cellx10\\cellx3000\\pard\\intbl a\\cell\\cell\\cell\\cell\\row"
              "\\trowd\\clvmrg\\cellx99\\clvmrg\\cellx5000\\pard\\intbl\\cell\\cell\\row}"),
          wide}) {
        QTextDocument odds;
        ReadRtf(odd, odds);
        odds.setTextWidth(300);
        EXPECT_GT(odds.documentLayout()->documentSize().height(), 0) << odd.constData();
        EXPECT_TRUE(odds.toPlainText().contains("a")) << odd.constData();
    }
}

TEST(Elements, RichTextKeepsItsSizeOnADeviceOfAnyResolution) {
    GuiApp app;
    Report r;
    r.LoadFromString(
        Page(QStringLiteral("<TfrxRichView Name=\"Rich\" Width=\"300\" Height=\"60\" RichEdit=\"%1\"/>")
                 .arg(QString::fromLatin1(QByteArray("{\\rtf1\\fs40 HHHH\\par}").toHex()))));
    const PreparedObject* o = Find(r.Prepare(), "Rich");
    ASSERT_TRUE(o && o->content);
    auto inkHeight = [&](int dpi) {
        const QImage img = RenderObjectImage(*o, dpi);
        int top = img.height(), bottom = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) < 128) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return bottom - top + 1;
    };
    const int at96 = inkHeight(96);
    ASSERT_GT(at96, 10) << "20 pt capitals";
    EXPECT_NEAR(inkHeight(288) / double(at96), 3.0, 0.3) << "three times the pixels at three times the dpi";
}

TEST(Elements, RichTextTravelsInPropDataAsRichEditBesideItsOtherProperties) {
    GuiApp app;
    const QByteArray gap = QByteArray::fromHex("0447617058050000000000000080FF3F"); // GapX = 1.0
    const QByteArray first = "{\\rtf1\\ansi Hola\\par}";
    const QString layout =
        Page(QStringLiteral("<TfrxRichView Name=\"Rich\" Width=\"300\" Height=\"40\" PropData=\"%1\"/>")
                 .arg(RichEditStream(first, gap)));
    Report r;
    r.LoadFromString(layout);
    auto* rich = dynamic_cast<RichView*>(r.FindObject("Rich"));
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->Rtf, first);
    EXPECT_TRUE(r.SaveToString().contains("PropData=\"" + RichEditStream(first, gap) + "\"")) << "as it came";
    const QByteArray second = "{\\rtf1\\ansi Adi\\'f3s\\par}";
    rich->Rtf = second;
    const QString saved = r.SaveToString();
    EXPECT_TRUE(saved.contains("PropData=\"" + RichEditStream(second, gap) + "\"")) << "GapX kept as it came";
    Report back;
    back.LoadFromString(saved);
    auto* again = dynamic_cast<RichView*>(back.FindObject("Rich"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Rtf, second);
    EXPECT_EQ(Find(back.Prepare(), "Rich")->content->Text(), QString::fromUtf8("Adiós\n"));
}

// A cell no row reaches is blank for every function, Count included; a title longer than its
// cell wraps in a taller title row rather than being cut.
TEST(Elements, CrossTabsLeaveEmptyCellsBlankAndWrapLongTitles) {
    GuiApp app;
    data::DataSet ds{QStringLiteral("T")};
    // Area 1 has months 1 and 2, area 2 month 1 only.
    FillAreas(ds, 2, 2, 1, [](int m, int) { return double(m); });
    ds.Last();
    ds.Delete();
    ReportDataSet q(QStringLiteral("frxQ"), QStringLiteral("Q"), &ds);
    Report r;
    r.LoadFromString(CrossPage("CellFields=\"VALOR;VALOR\" CellFunctions=\"Sum;Count\" CellWidth=\"40\""));
    r.AddDataSet(&q);
    const PreparedReport& out = r.Prepare();
    QMap<double, QList<const PreparedObject*>> byTop;
    for (const PreparedObject& o : out.pages[0].objects)
        if (o.name == "Cruce") byTop[o.rect.top()].append(&o);
    const QList<QList<const PreparedObject*>> rows = byTop.values();
    ASSERT_GE(rows.size(), 4);
    QStringList area2;
    for (const PreparedObject* o : rows[3])
        area2.append(o->text);
    EXPECT_EQ(area2, (QStringList{"Área 002", "1", "1", "", "", "1", "1"})) << "month 2 of area 2 is blank";
    const PreparedObject* title = rows[0][1];
    EXPECT_EQ(title->text, "1 VALOR");
    EXPECT_GT(title->rect.height(), 18) << "two lines in a 40 px cell";
    EXPECT_TRUE(title->wordWrap);
}
