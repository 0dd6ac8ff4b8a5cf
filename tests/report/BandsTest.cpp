// Groups, details, child bands, sub-reports and totals as the prepare loop lays them out, on
// layouts in the stored form over a small in-memory table of payments.
#include "ReportFixtures.h"
#include "platform/report/ReportError.h"

using namespace report;

namespace {

// Rows: state, city, amount; ordered by state and city.
void FillPayments(data::DataSet& ds, const QList<std::tuple<QString, QString, int>>& rows) {
    // Fields are declared before CreateDataSet makes the table, and rows are posted in the order
    // given. Nothing here sorts them, so a caller that groups by EST or CIU has to pass its rows
    // already ordered by those fields.
    ds.AddField(QStringLiteral("EST"), wire::FieldType::ftString, 10);
    ds.AddField(QStringLiteral("CIU"), wire::FieldType::ftString, 20);
    ds.AddField(QStringLiteral("VAL"), wire::FieldType::ftInteger);
    ds.CreateDataSet();
    for (const auto& [e, c, v] : rows) {
        ds.Append();
        ds.FieldByName(QStringLiteral("EST")).SetValue(e);
        ds.FieldByName(QStringLiteral("CIU")).SetValue(c);
        ds.FieldByName(QStringLiteral("VAL")).SetValue(v);
        ds.Post();
    }
}

// The text is escaped here, so callers write expressions plainly: [Q."EST"] goes into the
// attribute as [Q.&quot;EST&quot;]. The three-string form of arg replaces the marks in one pass,
// so a percent sign inside the text is not taken for another mark.
QString Memo(const char* name, const char* text, double top = 0) {
    return QStringLiteral(R"(<TfrxMemoView Name="%1" Left="0" Top="%3" Width="600" Height="16" Text="%2"/>)")
        .arg(QLatin1String(name), QString::fromUtf8(text).toHtmlEscaped(), QString::number(top));
}

// Unlike the text in Memo, attrs and objects go in as they are. Quotes and angle brackets inside
// an attribute value must therefore come already escaped, as in Condition="Q.&#34;EST&#34;". The
// class name fills both the opening and the closing tag.
QString BandXml(const char* cls, const char* name, double top, const QString& attrs, const QString& objects,
                double height = 20) {
    return QStringLiteral(R"(<%1 Name="%2" Left="0" Top="%3" Width="700" Height="%4" %5>%6</%1>)")
        .arg(QLatin1String(cls), QLatin1String(name), QString::number(top), QString::number(height), attrs,
             objects);
}

// The script is inserted raw into an attribute, so callers write line breaks as &#13;&#10; and a
// less-than sign as &#60;. The default is an empty main block. Both Q and D are listed in the
// layout even when a test registers just one of them, and morePages goes in after Page1 as further
// report pages.
QString Layout(const QString& bands, const QString& script = QStringLiteral("begin&#13;&#10;end."),
               const QString& morePages = QString()) {
    return QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="%2">
  <Datasets><item DataSet="frxQ" DataSetName="Q"/><item DataSet="frxD" DataSetName="D"/></Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">%1</TfrxReportPage>%3
</TfrxReport>)")
        .arg(bands, script, morePages);
}

// Texts come out in page order, so a test can compare a whole run of rows, or take the last entry
// as the last page's.
QStringList AllTexts(const PreparedReport& r, const QString& name) {
    QStringList out;
    for (const PreparedPage& p : r.pages)
        out.append(TextsOf(p, name));
    return out;
}

} // namespace

// Each test gets its own empty table, the dataset Q over it and a report. A test fills ds first
// and then prepares a layout, so the rows are in place before the prepare loop reads them.
class BandsTest : public ::testing::Test {
protected:
    // Registers q before the layout is read. A test that needs a second dataset adds it to r
    // before it calls this, as the detail test does with dq.
    const PreparedReport& Prepare(const QString& layout) {
        r.AddDataSet(&q);
        r.LoadFromString(layout);
        return r.Prepare();
    }
    // Members are built from top to bottom and destroyed in reverse, so their order matters: q
    // takes the address of ds, and r is later given the address of q. With r last, the report goes
    // away before the data it was pointed at.
    GuiApp app;
    data::DataSet ds{QStringLiteral("T")};
    ReportDataSet q{QStringLiteral("frxQ"), QStringLiteral("Q"), &ds};
    Report r{QStringLiteral("R")};
};

TEST_F(BandsTest, NestedGroupsTotalEachLevelWithRunningTotalsAndHiddenRows) {
    FillPayments(ds, {{"A", "Bogotá", 10},
                      {"A", "Bogotá", 20},
                      {"A", "Cali", -5},
                      {"A", "Cali", 7},
                      {"B", "Cali", 100},
                      {"B", "Cali", 1}});
    // Rows with a negative amount are hidden: counted only where the total asks for them.
    const QString script =
        QStringLiteral("procedure MasterData1OnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;"
                       "  MasterData1.Visible := &#60;Q.&#34;VAL&#34;&#62; &#62;= "
                       "0;&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.");
    // The two group conditions are written in the two accepted forms: a bare Q."EST" for the outer
    // group and a bracketed <Q."CIU"> for the inner one. The footers come in the opposite order to
    // the headers, inner before outer.
    const PreparedReport& out = Prepare(Layout(
        BandXml("TfrxGroupHeader", "GH1", 40, R"(Condition="Q.&#34;EST&#34;")",
                Memo("E", "Estado [Q.\"EST\"]")) +
            BandXml("TfrxGroupHeader", "GH2", 70, R"(Condition="&#60;Q.&#34;CIU&#34;&#62;")",
                    Memo("C", "[Q.\"CIU\"] ([COUNT(MasterData1)])")) +
            BandXml("TfrxMasterData", "MasterData1", 100,
                    R"(DataSetName="Q" OnBeforePrint="MasterData1OnBeforePrint")",
                    Memo("V", "[Line]/[Line#] [Q.\"VAL\"]")) +
            BandXml("TfrxGroupFooter", "GF2", 130, "",
                    Memo("T2", "[SUM(<Q.\"VAL\">,MasterData1)] [SUM(<Q.\"VAL\">,MasterData1,1)]")) +
            BandXml("TfrxGroupFooter", "GF1", 160, "",
                    Memo("T1", "[COUNT(MasterData1)]/[COUNT(MasterData1,1)] [SUM(<Q.\"VAL\">,MasterData1,2)] "
                               "[AVG(<Q.\"VAL\">)] [MIN(<Q.\"VAL\">)] [MAX(<Q.\"VAL\">,MasterData1,3)]")) +
            BandXml("TfrxReportSummary", "Sum", 200, "", Memo("G", "[SUM(<Q.\"VAL\">,MasterData1)]")),
        script));
    ASSERT_EQ(out.pages.size(), 1);
    const PreparedPage& p = out.pages[0];
    EXPECT_EQ(TextsOf(p, "E"), QStringList({"Estado A", "Estado B"}));
    // The Cali group of state A counts 1 because its -5 row is hidden. The Cali rows of state B
    // form a new group although the city does not change between rows 4 and 5: a change in the
    // outer condition also breaks the inner group.
    EXPECT_EQ(TextsOf(p, "C"), QStringList({"Bogotá (2)", "Cali (1)", "Cali (2)"}))
        << "a header knows its group's count from the counting pass";
    EXPECT_EQ(TextsOf(p, "V"), QStringList({"1/1 10", "2/2 20", "2/4 7", "1/5 100", "2/6 1"}))
        << "[Line] starts again in each group, [Line#] runs through the band";
    // Without a flag the hidden row is left out, and with flag 1 it is added: the Cali group of
    // state A gives 7 and -5 + 7 = 2. The other two groups hide nothing, so both sums agree.
    EXPECT_EQ(TextsOf(p, "T2"), QStringList({"30 30", "7 2", "101 101"}));
    // State A shows 10, 20 and 7: count 3 (4 with the hidden row), sum 37, average 37/3, minimum
    // 7. State B shows 100 and 1: its own sum is 101, but flag 2 carries on from 37 to 138, while
    // the average, 50.5, starts afresh. Flag 3 joins flags 1 and 2.
    EXPECT_EQ(TextsOf(p, "T1"), QStringList({"3/4 37 12.3333333333333 7 20", "2/2 138 50.5 1 100"}))
        << "flag 2 keeps adding across groups; flag 1 takes the hidden row too";
    // The summary's total runs over the whole band without the hidden row: 37 + 101 = 138.
    EXPECT_EQ(TextsOf(p, "G"), QStringList("138"));
}

TEST_F(BandsTest, PageTotalsColumnFooterOverlayAndGroupsKeptTogether) {
    QList<std::tuple<QString, QString, int>> rows;
    // Integer division puts nine rows under each letter: rows 0 to 8 are A and 9 to 17 are B. The
    // last three rows, 117 to 119, fall under N, so there are 14 groups.
    for (int i = 0; i < 120; ++i)
        rows.append({QString(QChar('A' + i / 9)), QString(), i});
    FillPayments(ds, rows);
    const PreparedReport& out = Prepare(
        Layout(BandXml("TfrxPageHeader", "PH", 0, "", Memo("Pag", "[Page] de [TotalPages]")) +
               BandXml("TfrxOverlay", "Ov", 10, "", Memo("Marca", "BORRADOR", 300)) +
               BandXml("TfrxColumnHeader", "CH", 20, "", Memo("Cols", "Valor")) +
               BandXml("TfrxGroupHeader", "GH", 40, R"(Condition="Q.&#34;EST&#34;" KeepTogether="True")",
                       Memo("E", "[Q.\"EST\"]")) +
               BandXml("TfrxMasterData", "MasterData1", 70, R"(DataSetName="Q")", Memo("V", "[Q.\"VAL\"]")) +
               BandXml("TfrxGroupFooter", "GF", 100, "", Memo("GT", "[SUM(<Q.\"VAL\">,MasterData1)]")) +
               BandXml("TfrxColumnFooter", "CF", 130, "", Memo("CT", "columna")) +
               BandXml("TfrxPageFooter", "PF", 160, "", Memo("PT", "[SUM(<Q.\"VAL\">,MasterData1)]"))));
    // The 120 rows and the 14 headers and footers, 20 px each, need 2960 px, against about 1047 px
    // between the margins. A group of nine rows takes 220 px with its header and footer, so it can
    // be kept whole by moving it to the next page.
    ASSERT_GE(out.pages.size(), 3);
    QSet<QString> groupsSeen;
    for (int i = 0; i < out.pages.size(); ++i) {
        const PreparedPage& p = out.pages[i];
        // The total has to be right on page 1 too, although the number of pages is not known until
        // the last row has been placed.
        EXPECT_EQ(TextsOf(p, "Pag"),
                  QStringList(QStringLiteral("%1 de %2").arg(i + 1).arg(out.pages.size())));
        EXPECT_EQ(TextsOf(p, "Cols").size(), 1);
        ASSERT_FALSE(p.objects.isEmpty());
        EXPECT_EQ(p.objects.first().name, "Marca") << "the overlay goes under the page";
        // The expected page total is added up from the rows found on that same page, wherever the
        // breaks fall. It starts at zero on each page, which is how a SUM in the page footer must
        // behave.
        qlonglong pageSum = 0;
        double lastRow = 0, columnFooter = 0, pageFooter = 0;
        for (const PreparedObject& o : p.objects) {
            if (o.name == "V") {
                pageSum += o.text.toLongLong();
                lastRow = std::max(lastRow, o.rect.bottom());
            }
            if (o.name == "CT") columnFooter = o.rect.top();
            if (o.name == "PT") pageFooter = o.rect.top();
        }
        EXPECT_EQ(TextsOf(p, "PT"), QStringList(QString::number(pageSum))) << "page " << i + 1;
        EXPECT_LE(lastRow, columnFooter + 0.01);
        // Both memos sit at the top of a band 20 px high, so the column footer's top plus 20 must
        // meet the page footer's top.
        EXPECT_NEAR(columnFooter + 20, pageFooter, 0.01) << "the column footer sits on the page footer";
        // The set lives across pages. A group letter met a second time means that its header was
        // printed twice, which fails the check.
        for (const QString& g : TextsOf(p, "E")) {
            EXPECT_FALSE(groupsSeen.contains(g)) << "group " << g.toStdString() << " was split";
            groupsSeen.insert(g);
        }
    }
    EXPECT_EQ(groupsSeen.size(), 14);
    EXPECT_EQ(AllTexts(out, "V").size(), 120);
}

TEST_F(BandsTest, DetailRowsFollowTheirMasterThroughAFilterWithChildBands) {
    FillPayments(ds, {{"A", "x", 1}, {"B", "y", 2}, {"C", "z", 3}});
    data::DataSet det{QStringLiteral("D")};
    FillPayments(det, {{"A", "a1", 10}, {"A", "a2", 11}, {"C", "c1", 30}});
    ReportDataSet dq{QStringLiteral("frxD"), QStringLiteral("D"), &det};
    // dq is added to r here, and the fixture's Prepare adds q. The filter compares the two EST
    // fields, so the detail rows are chosen anew for each master row.
    r.AddDataSet(&dq);
    const PreparedReport& out = Prepare(Layout(
        BandXml("TfrxMasterData", "MasterData1", 40, R"(DataSetName="Q" Child="Hija1")",
                Memo("M", "[Q.\"EST\"]")) +
        BandXml("TfrxChild", "Hija1", 300, R"(Child="Hija2")", Memo("H1", "hija de [Q.\"EST\"]")) +
        BandXml("TfrxChild", "Hija2", 330, "", Memo("H2", "nieta")) +
        BandXml("TfrxHeader", "DH", 60, "", Memo("DHT", "detalle de [Q.\"EST\"]")) +
        BandXml("TfrxDetailData", "DetailData1", 80,
                R"(DataSetName="D" Filter="&#60;D.&#34;EST&#34;&#62; = &#60;Q.&#34;EST&#34;&#62;")",
                Memo("Dt", "[Line#] [D.\"CIU\"]")) +
        BandXml("TfrxFooter", "DF", 100, "", Memo("DFT", "[COUNT(DetailData1)] [SUM(<D.\"VAL\">)]")) +
        BandXml("TfrxFooter", "MF", 120, "", Memo("MFT", "[COUNT(MasterData1)] [COUNT(DetailData1)]"))));
    QStringList order;
    for (const PreparedObject& o : out.pages[0].objects)
        order.append(o.text);
    // The child bands follow their parent through the Child names, although they are placed at 300
    // and 330, below everything else. Master B has no matching detail, so neither the detail
    // header nor its footer prints for it. For A the detail footer gives 2 rows and 10 + 11 = 21.
    // The last line belongs to the master: 3 masters and 2 + 0 + 1 = 3 details.
    EXPECT_EQ(order, QStringList({"A", "hija de A", "nieta", "detalle de A", "1 a1", "2 a2", "2 21", "B",
                                  "hija de B", "nieta", "C", "hija de C", "nieta", "detalle de C", "1 c1",
                                  "1 30", "3 3"}));
}

TEST_F(BandsTest, SubreportPrintsAnotherPageInItsPlaceAndNeverItself) {
    FillPayments(ds, {{"A", "x", 1}, {"B", "y", 2}});
    const QString sub =
        QStringLiteral(
            R"(<TfrxReportPage Name="Page2" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">%1</TfrxReportPage>)")
            .arg(BandXml("TfrxMasterData", "MasterData2", 20, R"(DataSetName="Q")",
                         Memo("S", "sub [Q.\"EST\"]")));
    // The sub-report's box is 20 px high inside a title band of 40, while the page it prints has
    // two rows of 20. The summary after it shows whether the space really used is respected.
    const QString mainBands =
        BandXml(
            "TfrxReportTitle", "RT", 0, "",
            Memo("T", "título") +
                R"(<TfrxSubreport Name="Subreport1" Left="50" Top="20" Width="300" Height="20" Page="Page2"/>)",
            40) +
        BandXml("TfrxReportSummary", "RS", 100, "", Memo("Fin", "fin"));
    const PreparedReport& out = Prepare(Layout(mainBands, QStringLiteral("begin&#13;&#10;end."), sub));
    ASSERT_EQ(out.pages.size(), 1) << "the sub-report's page prints only in its place";
    QStringList texts;
    QList<QRectF> rects;
    for (const PreparedObject& o : out.pages[0].objects) {
        texts.append(o.text);
        rects.append(o.rect);
    }
    EXPECT_EQ(texts, QStringList({"título", "sub A", "sub B", "fin"}));
    // The offset is the main page's margin plus the sub-report's own position, 50 across and 20
    // down. The margins of Page2 are not added a second time.
    EXPECT_NEAR(rects[1].left(), MmToPx(10) + 50, 0.01);
    EXPECT_NEAR(rects[1].top(), MmToPx(10) + 20, 0.01);
    EXPECT_GE(rects[3].top(), rects[2].bottom() - 0.01);

    // Here the sub-report names the page it stands on. The prepare must end with an error that
    // names the object, instead of following the page into itself.
    Report self{QStringLiteral("S")};
    self.LoadFromString(Layout(BandXml(
        "TfrxReportTitle", "RT", 0, "",
        R"(<TfrxSubreport Name="Subreport1" Left="0" Top="0" Width="300" Height="20" Page="Page1"/>)")));
    try {
        self.Prepare();
        FAIL();
    } catch (const EReportError& e) {
        EXPECT_TRUE(e.Message().contains("Subreport1")) << e.Message().toStdString();
    }
}

TEST_F(BandsTest, TotalsThatCannotBeComputedAreClearErrors) {
    FillPayments(ds, {{"A", "x", 1}, {"B", "y", 0}});
    // In order: a band that holds no data rows, no expression, an option beyond 3, an option that
    // is not whole, one argument too many, and a sum over a text field, which fails at its first
    // row.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[SUM(<Q.\"VAL\">,PH)]", "debe nombrar una banda de datos"},
        {"[SUM()]", "necesita la expresión"},
        {"[COUNT(MasterData1,7)]", "opciones un número de 0 a 3"},
        {"[COUNT(MasterData1,0.5)]", "opciones un número de 0 a 3"},
        {"[SUM(<Q.\"VAL\">,MasterData1,1,2)]", "demasiados argumentos"},
        {"[SUM(<Q.\"EST\">)]", "fila 1"},
    };
    // Each case builds its own Report over the shared q, so a prepare that ended in an error
    // leaves nothing behind for the next. ADD_FAILURE records a missing error and lets the
    // remaining cases run. The message has to name the memo, Total, as well as the cause.
    for (const auto& c : cases) {
        Report rep{QStringLiteral("E")};
        rep.AddDataSet(&q);
        rep.LoadFromString(Layout(BandXml("TfrxPageHeader", "PH", 0, "", "") +
                                  BandXml("TfrxMasterData", "MasterData1", 40, R"(DataSetName="Q")", "") +
                                  BandXml("TfrxFooter", "F", 80, "", Memo("Total", c.text))));
        try {
            rep.Prepare();
            ADD_FAILURE() << c.text;
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().contains("Total")) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.message))) << e.Message().toStdString();
        }
    }
}

TEST_F(BandsTest, PageCountAskedForByAScriptTextStillComesOut) {
    QList<std::tuple<QString, QString, int>> rows;
    for (int i = 0; i < 80; ++i)
        rows.append({QStringLiteral("A"), QString(), i});
    FillPayments(ds, rows);
    // The footer's text is empty in the layout and is set as the script runs, so reading the
    // layout beforehand does not show that a page count is needed.
    const QString script =
        QStringLiteral("begin&#13;&#10;  Pie.Text := 'Hoja [Page#] de [TotalPages#]';&#13;&#10;end.");
    const PreparedReport& out = Prepare(
        Layout(BandXml("TfrxMasterData", "MasterData1", 40, R"(DataSetName="Q")", Memo("V", "[Q.\"VAL\"]")) +
                   BandXml("TfrxPageFooter", "PF", 80, "", Memo("Pie", "")),
               script));
    ASSERT_GE(out.pages.size(), 2);
    // On the last page the page number equals the page count, so one argument fills both places.
    EXPECT_EQ(AllTexts(out, "Pie").last(), QStringLiteral("Hoja %1 de %1").arg(out.pages.size()));
    EXPECT_EQ(AllTexts(out, "V").size(), 80) << "pages of the first attempt are not kept";
}

// Keeps only the texts of the pages it is given, as a writer that lets each page go would.
struct TextsSink : PageSink {
    // Texts are appended in the order the pages arrive, which makes each list comparable with what
    // AllTexts returns for a kept report.
    void Page(PreparedPage&& p) override {
        ++pages;
        for (const QString& name : {QStringLiteral("Pie"), QStringLiteral("V")})
            texts[name] += TextsOf(p, name);
    }
    // After a restart the pages come again from the first, so the count and the texts gathered so
    // far are dropped. The number of restarts is kept, because the test checks it.
    void Restart() override {
        ++restarts;
        pages = 0;
        texts.clear();
    }
    int pages = 0, restarts = 0;
    QHash<QString, QStringList> texts;
};

TEST_F(BandsTest, StreamedPagesMatchTheKeptOnesWhateverAsksForThePageCount) {
    QList<std::tuple<QString, QString, int>> rows;
    for (int i = 0; i < 300; ++i)
        rows.append({QStringLiteral("A"), QString(), i});
    FillPayments(ds, rows);
    const QString master =
        BandXml("TfrxMasterData", "MasterData1", 40, R"(DataSetName="Q")", Memo("V", "[Q.\"VAL\"]"));
    // The footer's count known before the first pass, and one a script makes as it runs.
    const QString script =
        QStringLiteral("begin&#13;&#10;  Pie.Text := 'Hoja [Page#] de [TotalPages#]';&#13;&#10;end.");
    // Each layout is paired with the restarts it should cost: none when the footer's stored text
    // already asks for the page count, one when the script brings the request in during the run.
    for (const auto& [layout, restarts] :
         {std::pair{Layout(master + BandXml("TfrxPageFooter", "PF", 80, "",
                                            Memo("Pie", "Hoja [Page#] de [TotalPages#]"))),
                    0},
          std::pair{Layout(master + BandXml("TfrxPageFooter", "PF", 80, "", Memo("Pie", "")), script), 1}}) {
        r.AddDataSet(&q);
        r.LoadFromString(layout);
        // kept is a copy and not a reference, so the second prepare on the same report cannot
        // alter what the streamed pages are compared with.
        const PreparedReport kept = r.Prepare();
        TextsSink sink;
        const PreparedReport streamed = r.PrepareTo(sink);
        // The streamed result carries no pages of its own, since they went to the sink. The page
        // count and title are still filled in and must equal those of the kept report.
        EXPECT_TRUE(streamed.pages.isEmpty());
        EXPECT_EQ(streamed.pageCount, kept.pages.size());
        EXPECT_EQ(sink.pages, kept.pages.size());
        EXPECT_EQ(sink.restarts, restarts);
        EXPECT_EQ(sink.texts["Pie"], AllTexts(kept, "Pie"));
        EXPECT_EQ(sink.texts["V"].size(), 300);
        EXPECT_EQ(sink.texts["Pie"].last(), QStringLiteral("Hoja %1 de %1").arg(kept.pages.size()));
        EXPECT_EQ(streamed.title, kept.title);
    }
}

TEST_F(BandsTest, EveryBandKindInOneLayoutPrintsAndNestedRowsStayBounded) {
    FillPayments(ds, {{"A", "x", 1}, {"A", "y", 2}, {"B", "z", 3}});
    data::DataSet det{QStringLiteral("D")};
    FillPayments(det, {{"A", "a", 10}, {"B", "b", 20}});
    ReportDataSet dq{QStringLiteral("frxD"), QStringLiteral("D"), &det};
    r.AddDataSet(&dq);
    r.AddDataSet(&q);
    // The layout is read from the source tree, so PLANTILLAS_SOURCE must hold its root. The
    // script-free checks below follow from the data: 1 + 2 + 3 = 6 in the title, and 1 + 2 and 3
    // as the two group totals.
    r.LoadFromFile(qEnvironmentVariable("PLANTILLAS_SOURCE") + "/tests/report/layouts/bandas-en-memoria.fr3");
    const PreparedReport& out = r.Prepare();
    EXPECT_EQ(AllTexts(out, "Titulo"),
              QStringList(QStringLiteral("Total 6 en %1 hojas").arg(out.pages.size())));
    EXPECT_EQ(AllTexts(out, "Sub"), QStringList({"A 10", "B 20"}));
    EXPECT_EQ(AllTexts(out, "TotalGrupo"), QStringList({"3", "3"}));
    EXPECT_EQ(AllTexts(out, "Resumen"), QStringList("3 3"));
    EXPECT_EQ(AllTexts(out, "Marca").size(), out.pages.size());

    // A detail under a master, each of a million rows, would walk their product.
    Report big{QStringLiteral("B")};
    // The bands are 0 px high and empty, so the rows fill no page, and a limit on pages would not
    // end the loop. The error must come from the number of data rows: a million times a million
    // would be 10^12.
    big.LoadFromString(Layout(BandXml("TfrxMasterData", "MasterData1", 40, R"(RowCount="1000000")", "", 0) +
                              BandXml("TfrxDetailData", "DetailData1", 80, R"(RowCount="1000000")", "", 0)));
    try {
        big.Prepare();
        FAIL();
    } catch (const EReportError& e) {
        EXPECT_TRUE(e.Message().contains("filas de datos")) << e.Message().toStdString();
    }
}

TEST_F(BandsTest, ATotalInTheScriptCoversWhatTheBandOfItsEventCovers) {
    FillPayments(ds, {{"A", "x", 1}, {"A", "y", 2}, {"B", "z", 30}});
    // The total is worked out inside the footer's event, so it must cover the group that footer
    // closes. Group A gives 1 + 2 = 3, not above 10, and group B gives 30. A sum over the whole
    // band, 33, would write alto both times.
    const QString script =
        QStringLiteral("procedure GFOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;"
                       "  if SUM(&#60;Q.&#34;VAL&#34;&#62;, MasterData1) &#62; 10 then Aviso.Text := 'alto' "
                       "else Aviso.Text := 'bajo';"
                       "&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.");
    const PreparedReport& out = Prepare(Layout(
        BandXml("TfrxGroupHeader", "GH", 40, R"(Condition="Q.&#34;EST&#34;")", "") +
            BandXml("TfrxMasterData", "MasterData1", 80, R"(DataSetName="Q")", "") +
            BandXml("TfrxGroupFooter", "GF", 120, R"(OnBeforePrint="GFOnBeforePrint")", Memo("Aviso", "")),
        script));
    EXPECT_EQ(AllTexts(out, "Aviso"), QStringList({"bajo", "alto"})) << "each group's own sum: 3, then 30";
}

TEST_F(BandsTest, ChildBandsInACycleOrALongChainAreRefused) {
    // With 2, C0 names C1 and C1 names C0, and the master names no child, so the cycle must be
    // found although no data band leads into it. With 20000, the master starts a chain from C0 in
    // which each band names the next.
    for (const int chain : {2, 20000}) {
        // Two children naming each other, or a chain far longer than any layout holds.
        QString bands = BandXml("TfrxMasterData", "MasterData1", 0,
                                chain == 2 ? R"(RowCount="1")" : R"(RowCount="1" Child="C0")", "");
        for (int i = 0; i < chain; ++i)
            bands += QStringLiteral(R"(<TfrxChild Name="C%1" Top="%2" Height="10" Width="700" Child="C%3"/>)")
                         .arg(i)
                         .arg(100 + i)
                         .arg(chain == 2 ? (i + 1) % chain : i + 1);
        Report rep{QStringLiteral("C")};
        rep.LoadFromString(Layout(bands));
        try {
            rep.Prepare();
            ADD_FAILURE() << chain;
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().contains("forman un ciclo o se anidan")) << e.Message().toStdString();
        }
    }
}
