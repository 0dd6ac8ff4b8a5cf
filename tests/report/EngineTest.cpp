#include "ReportFixtures.h"
#include "platform/data/ClientDataSet.h"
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
    r.ScriptText = {QStringLiteral("begin"), QStringLiteral("  while True do ;"), QStringLiteral("end.")};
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
