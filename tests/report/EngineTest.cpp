#include "ReportFixtures.h"
#include "platform/data/ClientDataSet.h"
#include "platform/report/ComponentStream.h"
#include "platform/report/Expr.h"
#include "platform/report/ReportError.h"
#include "platform/rt/Errors.h"

#include <QHash>

using namespace report;

namespace {

// Checks every row's box against its layout column: rows are matched by the code in the same band row.
void ExpectBoxesFollowLayouts(const PreparedReport& r, int withLayoutEvery) {
    int rows = 0;
    for (const PreparedPage& p : r.pages) {
        QHash<int, double> codeTop;
        for (const PreparedObject& o : p.objects)
            if (o.name == "Cod") codeTop.insert(o.text.toInt(), o.rect.top());
        for (const PreparedObject& o : p.objects) {
            if (o.kind != PreparedObject::Kind::CheckBox) continue;
            const int code = codeTop.key(o.rect.top(), -1);
            ASSERT_GT(code, 0);
            EXPECT_EQ(o.checked, code % withLayoutEvery == 0) << "code " << code;
            ++rows;
        }
    }
    EXPECT_GT(rows, 0);
}

struct FakeServer : net::Connection {
    QString lastProvider, lastStatement;
    wire::ParamList lastParams;
    wire::ResultSet Open(const QString& provider, const QString& text,
                         const wire::ParamList& params) override {
        lastProvider = provider;
        lastStatement = text;
        lastParams = params;
        wire::ResultSet rs;
        rs.fields = {{"COD_EMPR", wire::FieldType::ftSmallint}, {"NOM_EMPR", wire::FieldType::ftString, 80}};
        rs.rows = {{params.value(0).value, QStringLiteral("Empresa %1").arg(params.value(0).value.toInt())}};
        return rs;
    }
    wire::ApplyResult Apply(const wire::ApplyRequest&) override { return {}; }
    QVariant Call(const QString&, QVariantList&) override { return {}; }
};

// A template list whose layouts stay on the server: every second row has one.
struct DeferredLayouts : net::Connection {
    int fetches = 0;
    wire::ResultSet Open(const QString&, const QString&, const wire::ParamList&) override {
        wire::ResultSet rs;
        rs.fields = {{"COD_PPLA", wire::FieldType::ftInteger, 0, true, false, true},
                     {"NOM_PPLA", wire::FieldType::ftString, 128},
                     {"PLA_PPLA", wire::FieldType::ftBlob}};
        for (int i = 1; i <= 40; ++i)
            rs.rows.append({i, QStringLiteral("Plantilla %1").arg(i),
                            i % 2 == 0 ? QVariant::fromValue(wire::DeferredBlob{30720}) : QVariant()});
        return rs;
    }
    wire::ApplyResult Apply(const wire::ApplyRequest&) override { return {}; }
    QVariant Call(const QString&, QVariantList&) override { return {}; }
    QVariant FetchBlob(const QString&, const QString&, const wire::ParamList&) override {
        ++fetches;
        return QByteArray("<x/>");
    }
};

} // namespace

class EngineTest : public ::testing::Test {
protected:
    GuiApp app;
    data::DataSet ds{QStringLiteral("T")};
    ReportDataSet q{QStringLiteral("frxQ"), QStringLiteral("Q"), &ds};
    Report r{QStringLiteral("R")};
};

TEST_F(EngineTest, RowsFlowOverPagesWithHeadersFootersAndBoxes) {
    FillTemplates(ds, 120);
    ds.SetRecNo(7);
    int scrolls = 0;
    ds.AfterScroll = [&](data::DataSet&) { ++scrolls; };
    BuildList(r, q);
    const PreparedReport& out = r.Prepare();
    ASSERT_GE(out.pages.size(), 3);
    int codes = 0;
    for (int i = 0; i < out.pages.size(); ++i) {
        const PreparedPage& p = out.pages[i];
        EXPECT_EQ(TextsOf(p, "Title"),
                  QStringList(QStringLiteral("Página %1 de %2").arg(i + 1).arg(out.pages.size())));
        EXPECT_EQ(TextsOf(p, "H"), QStringList("CÓDIGO")) << "column header on every page";
        ASSERT_EQ(TextsOf(p, "Foot").size(), 1);
        double footerTop = 0, lastRowBottom = 0;
        for (const PreparedObject& o : p.objects) {
            if (o.name == "Foot") footerTop = o.rect.top();
            if (o.name == "Cod") lastRowBottom = std::max(lastRowBottom, o.rect.bottom());
        }
        EXPECT_LE(lastRowBottom, footerTop + 0.01) << "rows stop above the page footer";
        EXPECT_NEAR(footerTop, MmToPx(279.4 - 10 - 4), 0.01) << "the footer sits at the bottom margin";
        codes += int(TextsOf(p, "Cod").size());
    }
    EXPECT_EQ(codes, 120);
    EXPECT_GE(scrolls, 120) << "the walk goes through the dataset's own events";
    EXPECT_EQ(ds.RecNo(), 7) << "the current row comes back";
    EXPECT_FALSE(ds.ControlsDisabled());
    ExpectBoxesFollowLayouts(out, 2);
    auto* chk = dynamic_cast<CheckBoxView*>(r.FindObject(QStringLiteral("Chk")));
    EXPECT_FALSE(chk->Checked) << "the script's changes do not stay in the layout";
}

TEST_F(EngineTest, EmptyDataSetPrintsHeadersAndFootersOnly) {
    FillTemplates(ds, 0);
    BuildList(r, q);
    const PreparedReport& out = r.Prepare();
    ASSERT_EQ(out.pages.size(), 1);
    EXPECT_EQ(TextsOf(out.pages[0], "Title"), QStringList("Página 1 de 1"));
    EXPECT_EQ(TextsOf(out.pages[0], "H").size(), 1);
    EXPECT_EQ(TextsOf(out.pages[0], "Foot").size(), 1);
    EXPECT_TRUE(TextsOf(out.pages[0], "Cod").isEmpty());
}

TEST_F(EngineTest, RowTallerThanAPageTakesAPageOfItsOwn) {
    FillTemplates(ds, 3);
    BuildList(r, q);
    r.Pages[0]->FindBand(QStringLiteral("MasterData1"))->Height = MmToPx(300);
    const PreparedReport& out = r.Prepare();
    ASSERT_LE(out.pages.size(), 4); // the first page may hold the headers only
    int rows = 0;
    for (const PreparedPage& p : out.pages) {
        EXPECT_EQ(TextsOf(p, "H").size(), 1);
        EXPECT_LE(TextsOf(p, "Cod").size(), 1);
        rows += int(TextsOf(p, "Cod").size());
    }
    EXPECT_EQ(rows, 3);
}

TEST_F(EngineTest, StretchingTextGrowsTheBandAndShiftsWhatIsBelow) {
    FillTemplates(ds, 2, 0);
    ds.First();
    ds.Edit();
    ds.FieldByName(QStringLiteral("NOM_PPLA"))
        .SetValue(QString(40, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("palabra ")));
    ds.Post();
    BuildList(r, q);
    Band* md = r.Pages[0]->FindBand(QStringLiteral("MasterData1"));
    md->Stretched = true;
    auto* nom = dynamic_cast<MemoView*>(md->FindObject(QStringLiteral("Nom")));
    nom->Stretch = StretchMode::ActualHeight;
    auto& below = AddMemo(*md, QStringLiteral("Below"), 30, 5, 50, 4, QStringLiteral("debajo"));
    md->Height = MmToPx(9);
    auto* cod = dynamic_cast<MemoView*>(md->FindObject(QStringLiteral("Cod")));
    cod->Stretch = StretchMode::MaxHeight;
    (void)below;
    const PreparedReport& out = r.Prepare();
    QList<QRectF> noms, belows, cods;
    for (const PreparedObject& o : out.pages[0].objects) {
        if (o.name == "Nom") noms.append(o.rect);
        if (o.name == "Below") belows.append(o.rect);
        if (o.name == "Cod") cods.append(o.rect);
    }
    ASSERT_EQ(noms.size(), 2);
    EXPECT_GT(noms[0].height(), MmToPx(5) * 1.5) << "long text takes more lines";
    EXPECT_NEAR(noms[1].height(), MmToPx(5), 0.01);
    EXPECT_GE(belows[0].top(), noms[0].bottom() - 0.01) << "shifted below the grown text";
    EXPECT_NEAR(cods[0].bottom(), belows[0].bottom(), 0.01) << "max-height text reaches the band's bottom";
    EXPECT_GE(noms[1].top(), belows[0].bottom() - 0.01) << "the next row starts below the stretched one";
}

TEST_F(EngineTest, VariablesAndFunctionsGoToTheHandlers) {
    FillTemplates(ds, 1);
    BuildList(r, q);
    r.AddVariable(QStringLiteral("gStCodUsua"));
    r.AddVariable(QStringLiteral("Doble"), QStringLiteral("<gSmCodEmpr> * 2"));
    r.AddFunction(QStringLiteral("Function Palabras(pDoValor: Double):string;"), QStringLiteral("Cat"),
                  QStringLiteral("Desc"));
    r.AddFunction(QStringLiteral("Function Otra(x: Integer):string;"), QStringLiteral("Cat"),
                  QStringLiteral("Desc"));
    ASSERT_EQ(r.Functions().size(), 2);
    EXPECT_EQ(r.Functions()[0].Declaration, "Function Palabras(pDoValor: Double):string;");
    QStringList asked;
    r.OnGetValue = [&](const QString& name, QVariant& v) {
        asked.append(name);
        if (name == "gSmCodEmpr") v = 7;
        if (name == "gStCodUsua") v = QStringLiteral("ADMIN");
    };
    r.OnUserFunction = [](const QString& name, const QVariantList& args) -> QVariant {
        if (name.toUpper() == "PALABRAS") return QStringLiteral("<%1>").arg(args.value(0).toString());
        return {};
    };
    Band* pf = r.Pages[0]->FindBand(QStringLiteral("PageFooter1"));
    dynamic_cast<MemoView*>(pf->FindObject(QStringLiteral("Foot")))->Text = QStringLiteral(
        "[gStCodUsua]|[gSmCodEmpr]|[Doble]|[palabras(1.5)]|[Otra(1)]|[IIF(<gSmCodEmpr> > 5, 'si', 'no')]");
    const PreparedReport& out = r.Prepare();
    EXPECT_EQ(TextsOf(out.pages[0], "Foot"), QStringList("ADMIN|7|14|<1.5>||si"));
    EXPECT_TRUE(asked.contains("gStCodUsua"));

    dynamic_cast<MemoView*>(pf->FindObject(QStringLiteral("Foot")))->Text = QStringLiteral("[NoDeclarada]");
    EXPECT_THROW(r.Prepare(), EReportError);
    dynamic_cast<MemoView*>(pf->FindObject(QStringLiteral("Foot")))->Text =
        QStringLiteral("[NoRegistrada(1)]");
    EXPECT_THROW(r.Prepare(), EReportError);
    // A handler's conversion error reaches the caller as it was raised.
    r.OnUserFunction = [](const QString&, const QVariantList& a) -> QVariant {
        return double(VarToExtended(a.value(0)));
    };
    dynamic_cast<MemoView*>(pf->FindObject(QStringLiteral("Foot")))->Text = QStringLiteral("[Palabras('x')]");
    EXPECT_THROW(r.Prepare(), morvik::EConvertError);
}

TEST_F(EngineTest, ScriptErrorsAreReportedWhenPrepared) {
    FillTemplates(ds, 1);
    BuildList(r, q);
    r.ScriptText = {QStringLiteral("begin"), QStringLiteral("  goto fin;"), QStringLiteral("end.")};
    try {
        r.Prepare();
        FAIL();
    } catch (const EReportError& e) {
        EXPECT_TRUE(e.Message().contains("línea 2")) << e.Message().toStdString();
    }
    r.ScriptText = {QStringLiteral("begin"), QStringLiteral("end.")};
    try {
        r.Prepare(); // the band names a procedure the script does not define
        FAIL();
    } catch (const EReportError& e) {
        EXPECT_TRUE(e.Message().contains("MasterData1OnBeforePrint")) << e.Message().toStdString();
    }
}

TEST_F(EngineTest, QueryObjectRunsItsStatementWithEvaluatedParameters) {
    FakeServer server;
    r.DefaultConnection = [&]() -> net::Connection* { return &server; };
    r.OnGetValue = [](const QString& name, QVariant& v) {
        if (name == "gSmCodEmpr") v = 3;
    };
    TTvFrxDataSet& emp = r.AddQuery(QStringLiteral("QryGnEmpre"), QStringLiteral("QryGnEmpre"));
    emp.SQL = {QStringLiteral("SELECT COD_EMPR, NOM_EMPR"), QStringLiteral("FROM GN_EMPRE"),
               QStringLiteral("WHERE (COD_EMPR = :PSM_COD_EMPR)  ")};
    emp.Params = {
        {QStringLiteral("PSM_COD_EMPR"), wire::FieldType::ftSmallint, QStringLiteral("<gSmCodEmpr>")}};
    emp.CloseDataSource = true;
    r.DataSets.append({QString(), QStringLiteral("QryGnEmpre")});
    ReportPage& p = r.AddPage();
    Band& ph = p.AddBand(QStringLiteral("TfrxPageHeader"), QStringLiteral("PageHeader1"));
    ph.Height = 40;
    AddMemo(ph, QStringLiteral("N"), 0, 0, 80, 5,
            QStringLiteral("[QryGnEmpre.\"NOM_EMPR\"] ([QryGnEmpre.\"COD_EMPR\"])"));
    // Through the stored form, as a designed layout would come.
    Report loaded;
    loaded.DefaultConnection = r.DefaultConnection;
    loaded.OnGetValue = r.OnGetValue;
    loaded.LoadFromString(r.SaveToString());
    const PreparedReport& out = loaded.Prepare();
    EXPECT_EQ(TextsOf(out.pages[0], "N"), QStringList("Empresa 3 (3)"));
    EXPECT_EQ(server.lastProvider, "DtsPTemporal");
    EXPECT_EQ(server.lastStatement,
              "SELECT COD_EMPR, NOM_EMPR\nFROM GN_EMPRE\nWHERE (COD_EMPR = :PSM_COD_EMPR)  ");
    ASSERT_EQ(server.lastParams.size(), 1);
    EXPECT_EQ(server.lastParams[0].value, 3);
    EXPECT_EQ(server.lastParams[0].type, wire::FieldType::ftSmallint);
    auto* q2 = dynamic_cast<TTvFrxDataSet*>(loaded.DataObjects[0].get());
    EXPECT_FALSE(q2->Query().Active()) << "closed after the run";

    Report noConnection;
    noConnection.LoadFromString(r.SaveToString());
    EXPECT_THROW(noConnection.Prepare(), EReportError);
}

TEST_F(EngineTest, ANullTestOfAFieldNeedsNoFetchOfALayoutLeftOnTheServer) {
    DeferredLayouts server;
    data::ClientDataSet list(QStringLiteral("L"));
    list.SetProviderName(QStringLiteral("DtsPGnPplad"));
    list.SetRemoteServer(&server);
    list.Open();
    ReportDataSet lq{QStringLiteral("frxQ"), QStringLiteral("Q"), &list};
    BuildList(r, lq);
    ExpectBoxesFollowLayouts(r.Prepare(), 2);
    EXPECT_EQ(server.fetches, 0);
}

namespace {

// A PropData in the field's form, built by hand: the "Parameters" property, a list holding one
// list per parameter with the parameter's attributes as code-page text; `before` goes first.
QString PropDataWithParameters(const QList<QByteArray>& attrTexts, const QByteArray& before = {}) {
    QByteArray b = before;
    b += char(10);
    b += "Parameters";
    b += char(0x01);
    for (const QByteArray& t : attrTexts) {
        b += char(0x01);
        b += char(0x0C);
        for (int k = 0; k < 4; ++k)
            b += char((t.size() >> (8 * k)) & 0xFF);
        b += t;
        b += char(0x00);
    }
    b += char(0x00);
    return QString::fromLatin1(b.toHex().toUpper());
}

QString PropDataWithParameters(const QString& name, const QString& expression) {
    return PropDataWithParameters(
        {(" Name=\"" + name + "\" DataType=\"ftSmallint\" Expression=\"" + expression + "\"").toLatin1()});
}

QString QueryLayout(const QString& queryAttrs, const QString& children = QString()) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ScriptLanguage=\"PascalScript\">"
               "<Datasets><item DataSetName=\"QryGnEmpre\"/></Datasets>"
               "<TfrxDataPage Name=\"Data\" Height=\"1000\" Left=\"0\" Top=\"0\" Width=\"1000\">"
               "<TTvFrxDataSet Name=\"QryGnEmpre\" UserName=\"QryGnEmpre\" CloseDataSource=\"True\" "
               "SQL.Text=\"SELECT COD_EMPR, NOM_EMPR FROM GN_EMPRE WHERE (COD_EMPR = :PSM_COD_EMPR)\" %1>%2"
               "</TTvFrxDataSet></TfrxDataPage>"
               "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\">"
               "<TfrxPageHeader Name=\"PageHeader1\" Height=\"40\" Width=\"700\">"
               "<TfrxMemoView Name=\"N\" Width=\"300\" Height=\"18\" "
               "Text=\"[QryGnEmpre.&#34;NOM_EMPR&#34;]\"/>"
               "</TfrxPageHeader></TfrxReportPage></TfrxReport>")
        .arg(queryAttrs, children);
}

} // namespace

TEST_F(EngineTest, QueryParametersComeFromPropDataOrOurChildElementsAndAMissingOneIsAnError) {
    FakeServer server;
    auto load = [&](Report& rep, const QString& text) {
        rep.DefaultConnection = [&]() -> net::Connection* { return &server; };
        rep.OnGetValue = [](const QString& name, QVariant& v) {
            if (name == "gSmCodEmpr") v = 3;
        };
        rep.LoadFromString(text);
    };
    // Escaped or not, as a hand-made layout may have it.
    for (const QString& expression :
         {QString("&#60;gSmCodEmpr&#62;"), QString("<gSmCodEmpr>"), QString("[gSmCodEmpr]")}) {
        const QString propData = PropDataWithParameters("PSM_COD_EMPR", expression);
        Report fromPropData;
        load(fromPropData, QueryLayout("PropData=\"" + propData + "\""));
        EXPECT_EQ(TextsOf(fromPropData.Prepare().pages[0], "N"), QStringList("Empresa 3"));
        ASSERT_EQ(server.lastParams.size(), 1);
        EXPECT_EQ(server.lastParams[0].value, 3);
        EXPECT_EQ(server.lastParams[0].type, wire::FieldType::ftSmallint);
        const QString saved = fromPropData.SaveToString();
        EXPECT_TRUE(saved.contains("PropData=\"" + propData + "\"")) << "kept byte for byte";
        EXPECT_FALSE(saved.contains("<Parameters"));
    }

    Report ours;
    load(ours, QueryLayout("", "<Parameters><item Name=\"PSM_COD_EMPR\" DataType=\"ftSmallint\" "
                               "Expression=\"&#60;gSmCodEmpr&#62;\"/></Parameters>"));
    EXPECT_EQ(TextsOf(ours.Prepare().pages[0], "N"), QStringList("Empresa 3"));

    for (const QString& attrs :
         {QString(), QString("PropData=\"" + PropDataWithParameters("OTRO", "1") + "\""),
          QString("PropData=\"" + PropDataWithParameters("PSM_COD_EMPR", "") + "\""),
          QString("PropData=\"" + PropDataWithParameters({"Name=PSM_COD_EMPR"}) + "\""),
          QString("PropData=\"0A0B0C\"")}) {
        Report missing;
        load(missing, QueryLayout(attrs));
        server.lastStatement.clear();
        try {
            missing.Prepare();
            ADD_FAILURE() << attrs.toStdString();
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().contains("PSM_COD_EMPR")) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains("QryGnEmpre")) << e.Message().toStdString();
        }
        EXPECT_TRUE(server.lastStatement.isEmpty()) << "nothing sent to the server";
    }
}

TEST_F(EngineTest, ParametersAreWrittenInPropDataAsTheFieldWritesThemKeepingItsOtherProperties) {
    const QByteArray pLeft = QByteArray::fromHex("05704C6566740212"); // pLeft = 18
    const QList<std::pair<QString, QString>> cases = {
        // Our own element of older layouts becomes the field's PropData.
        {QueryLayout("", "<Parameters><item Name=\"PSM_COD_EMPR\" DataType=\"ftSmallint\" "
                         "Expression=\"&#60;gSmCodEmpr&#62;\"/></Parameters>"),
         PropDataWithParameters(
             {" Name=\"PSM_COD_EMPR\" DataType=\"ftSmallint\" Expression=\"&#60;gSmCodEmpr&#62;\"",
              " Name=\"P2\" Expression=\"&#34;a&#34; + 'b'\""})},
        // A changed PropData keeps the properties beside the parameters.
        {QueryLayout("PropData=\"" + PropDataWithParameters({" Name=\"X\" Expression=\"1\""}, pLeft) + "\""),
         PropDataWithParameters(
             {" Name=\"PSM_COD_EMPR\" DataType=\"ftSmallint\" Expression=\"&#60;gSmCodEmpr&#62;\"",
              " Name=\"P2\" Expression=\"&#34;a&#34; + 'b'\""},
             pLeft)},
    };
    for (const auto& [layout, expected] : cases) {
        Report r;
        r.LoadFromString(layout);
        auto* q = dynamic_cast<TTvFrxDataSet*>(r.DataSetByUserName("QryGnEmpre"));
        ASSERT_TRUE(q);
        q->Params = {{"PSM_COD_EMPR", wire::FieldType::ftSmallint, "<gSmCodEmpr>"},
                     {"P2", wire::FieldType::ftUnknown, "\"a\" + 'b'"}};
        const QString saved = r.SaveToString();
        EXPECT_TRUE(saved.contains("PropData=\"" + expected + "\"")) << saved.toStdString();
        EXPECT_FALSE(saved.contains("<Parameters"));
        Report back;
        back.LoadFromString(saved);
        auto* q2 = dynamic_cast<TTvFrxDataSet*>(back.DataSetByUserName("QryGnEmpre"));
        ASSERT_TRUE(q2);
        EXPECT_EQ(q2->Params, q->Params);
        EXPECT_EQ(back.SaveToString(), saved);

        q->Params.clear();
        const QString none = r.SaveToString();
        EXPECT_EQ(none.contains("PropData"), expected.startsWith("05704C656674")) << "only pLeft stays";
    }
}

TEST(ComponentStream, ValuesOfEveryKindRoundTripAndTruncatedDataIsAnError) {
    StreamValue list;
    list.type = StreamValue::Type::List;
    for (qint64 v : {qint64(-5), qint64(300), qint64(-70000), qint64(1) << 40}) {
        StreamValue x;
        x.type = StreamValue::Type::Int;
        x.i = v;
        list.list.append(x);
    }
    StreamValue set;
    set.type = StreamValue::Type::Set;
    set.set = {"fsBold", "fsItalic"};
    StreamValue f;
    f.type = StreamValue::Type::Float;
    f.f = 2.5;
    const StreamProps props = {{"L", list}, {"S", set}, {"F", f}, {"T", StreamValue::Str("Año — €")}};
    const QByteArray bytes = WriteStreamProps(props);
    const StreamProps back = ReadStreamProps(bytes);
    ASSERT_EQ(back.size(), 4);
    EXPECT_EQ(back[0].second.list.size(), 4);
    EXPECT_EQ(back[0].second.list[3].i, qint64(1) << 40);
    EXPECT_EQ(back[0].second.list[2].i, -70000);
    EXPECT_EQ(back[1].second.set, set.set);
    EXPECT_DOUBLE_EQ(back[2].second.f, 2.5);
    EXPECT_EQ(back[3].second.s, "Año — €");
    EXPECT_EQ(WriteStreamProps(back), bytes);
    int refused = 0;
    for (int cut = 1; cut < bytes.size(); ++cut) {
        try {
            EXPECT_LT(ReadStreamProps(bytes.left(cut)).size(), 4) << "a cut between properties: " << cut;
        } catch (const EReportError&) {
            ++refused;
        }
    }
    EXPECT_GE(refused, bytes.size() - 5) << "every cut inside a property is refused";
    EXPECT_THROW(ReadStreamProps(QByteArray(1, 'A') + 'x' + QByteArray(5000, '\x01')), EReportError)
        << "deep nesting";
}

TEST_F(EngineTest, RegisteredFunctionsCalledWithTheWrongNumberOfArgumentsStopThePrepareNamingThem) {
    r.AddFunction("Function DeletrearNumero(pStValor,pStSeparador: string):string;", "Funciones Morvik", "");
    r.AddFunction("function Opcional(a: Integer; b: Integer = 0): Integer;", "Otra", "");
    int served = 0;
    r.OnUserFunction = [&](const QString&, const QVariantList&) -> QVariant {
        ++served;
        return "ok";
    };
    EXPECT_EQ(r.FindFunction("deletrearnumero")->MinArgs, 2);
    EXPECT_EQ(r.FindFunction("Opcional")->MinArgs, 1);
    EXPECT_EQ(r.FindFunction("Opcional")->MaxArgs, 2);
    ReportPage& p = r.AddPage();
    Band& t = p.AddBand("TfrxReportTitle", "ReportTitle1");
    t.Height = 40;
    MemoView& m = AddMemo(t, "Memo1", 0, 0, 80, 5, "");
    struct Case {
        QString text;
        QStringList script;
        QString error; // empty: prints
    } cases[] = {
        {"[DeletrearNumero('12', '-')] [Opcional(1)] [Opcional(1, 2)]", {}, ""},
        {"Total:\r\n\r\n[DeletrearNumero('12')]", {}, "línea 3"},
        {"[Opcional()]", {}, "Opcional"},
        {"x",
         {"begin", "  Memo1.Text := IntToStr(1);", "  Memo1.Text := DeletrearNumero(1, 2, 3);", "end."},
         "línea 3"},
    };
    for (const Case& c : cases) {
        m.Text = c.text;
        r.ScriptText = c.script;
        served = 0;
        if (c.error.isEmpty()) {
            EXPECT_EQ(TextsOf(r.Prepare().pages[0], "Memo1"), QStringList("ok ok ok"));
            continue;
        }
        try {
            r.Prepare();
            ADD_FAILURE() << c.text.toStdString();
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().contains(c.error)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(c.text.contains("Opcional") ? "Opcional" : "DeletrearNumero"))
                << e.Message().toStdString();
        }
        EXPECT_EQ(served, 0) << "stopped before anything ran";
    }
}
