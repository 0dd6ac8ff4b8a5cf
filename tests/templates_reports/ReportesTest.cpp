// The module's reports against a real application server on the demo data.
#include "platform/net/ClientConnection.h"
#include "platform/report/CheckBoxView.h"
#include "platform/report/Expr.h"
#include "platform/report/MemoView.h"
#include "platform/report/ReportError.h"
#include "platform/report/export/Export.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/Session.h"
#include "templates/DGnPpladReportes.h"
#include "tests/support/Programs.h"
#include "tests/support/TestServer.h"

#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>

using namespace report;
using templates::TDtmGnPpladReportes;

namespace {

void EnsureGui() {
    if (QGuiApplication::instance()) return;
    static int argc = 1;
    static char name[] = "templates_reports_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

QStringList Texts(const PreparedReport& r, const QString& name) {
    QStringList out;
    for (const PreparedPage& p : r.pages)
        for (const PreparedObject& o : p.objects)
            if (o.name == name) out.append(o.text);
    return out;
}

} // namespace

class Reportes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureGui();
        server = new testsupport::TestServer();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        connection = server->Connect();
        morvik::Application::SetTag(1);
        gStCodiUsua = QStringLiteral("DEMO");
        gStNombProg = QStringLiteral("MGnPplad");
        gStDateFormat = QStringLiteral("dd/MM/yyyy");
        QryGnPplad.SetProviderName(QStringLiteral("DtsPGnPplad"));
        QryGnPplad.SetSQL({QStringLiteral("SELECT ACT_USUA,ACT_HORA,ACT_ESTA,"),
                           QStringLiteral("       COD_EMPR,CAS_CONT,COD_PPLA,"),
                           QStringLiteral("       NOM_PPLA,PLA_PPLA,COD_DOCU,"),
                           QStringLiteral("       COD_GENE,MAN_DGST,EMA_NOTI,"),
                           QStringLiteral("       TXT_NOTI,MAN_INGD,MAN_PAKC,"),
                           QStringLiteral("       MAN_ONLI,KEY_FLDS,MAN_FLWT,"),
                           QStringLiteral("       COD_TIPO,MAN_GRAF,MAN_MKWR,"),
                           QStringLiteral("       USA_DQBE,QBE_SSQL,ADJ_GUID,"),
                           QStringLiteral("       MAN_FLAD"), QStringLiteral("       FROM GN_PPLAD")});
        QryGnEmpre.SetProviderName(QStringLiteral("DtsPGnEmpre"));
        QryGnEmpre.GetParams()
            .CreateParam(wire::FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"))
            .SetAsSmallInt(1);
        QryTemporal.SetProviderName(QStringLiteral("DtsPTemporal"));
        QryTemporal.GetParams()
            .CreateParam(wire::FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"))
            .SetAsSmallInt(1);
        for (data::SClientDataSet* ds : {&QryGnPplad, &QryGnEmpre, &QryTemporal})
            ds->SetRemoteServer(connection.get());
        rep = std::make_unique<TDtmGnPpladReportes>(QryGnPplad, QryGnEmpre, QryTemporal,
                                                    [this] { return connection.get(); });
        rep->RegistrarFunciones();
    }

    static testsupport::TestServer* server;
    std::unique_ptr<net::Connection> connection;
    data::SClientDataSet QryGnPplad{QStringLiteral("QryGnPplad")}, QryGnEmpre{QStringLiteral("QryGnEmpre")},
        QryTemporal{QStringLiteral("QryTemporal")};
    std::unique_ptr<TDtmGnPpladReportes> rep;
};

testsupport::TestServer* Reportes::server = nullptr;

TEST_F(Reportes, TemplateListShowsEveryTemplateAndCrossesThoseWithALayout) {
    QryGnEmpre.Open();
    QryGnPplad.Open();
    ASSERT_GT(QryGnPplad.RecordCount(), 0);
    // Give the first template a layout and take it from the second, so both kinds are listed.
    server->Exec("UPDATE GN_PPLAD SET PLA_PPLA = NULL");
    server->Exec(
        QStringLiteral(
            "UPDATE GN_PPLAD SET PLA_PPLA = :L WHERE COD_PPLA = (SELECT MIN(COD_PPLA) FROM GN_PPLAD)"),
        {{QStringLiteral("L"), QByteArray("<TfrxReport/>")}});
    QryGnPplad.Close();
    QryGnPplad.Open();
    QHash<QString, bool> hasLayout;
    QStringList names;
    for (QryGnPplad.First(); !QryGnPplad.Eof(); QryGnPplad.Next()) {
        hasLayout.insert(QryGnPplad.FieldByName("COD_PPLA").AsString(),
                         !QryGnPplad.FieldByName("PLA_PPLA").IsNull());
        names.append(QryGnPplad.FieldByName("NOM_PPLA").AsString());
    }
    ASSERT_TRUE(hasLayout.values().contains(true));
    ASSERT_TRUE(hasLayout.values().contains(false));

    const PreparedReport& r = rep->frxRptGnPplad.Prepare();
    EXPECT_EQ(Texts(r, "QryGnPpladNOM_PPLA"), names) << "every template, in the list's order";
    EXPECT_EQ(r.title, "Definición Plantillas Dinámicas"); // the exports' title and file name
    int boxes = 0;
    for (const PreparedPage& p : r.pages) {
        QHash<double, QString> codeAt;
        for (const PreparedObject& o : p.objects)
            if (o.name == "QryGnPpladCOD_PPLA") codeAt.insert(o.rect.top(), o.text);
        for (const PreparedObject& o : p.objects) {
            if (o.name != "ChkPlantilla") continue;
            ASSERT_TRUE(codeAt.contains(o.rect.top()));
            EXPECT_EQ(o.checked, hasLayout.value(codeAt.value(o.rect.top())))
                << codeAt.value(o.rect.top()).toStdString();
            EXPECT_EQ(o.checkStyle, int(CheckStyle::Cross));
            ++boxes;
        }
    }
    EXPECT_EQ(boxes, hasLayout.size());
    EXPECT_EQ(Texts(r, "Memo4"), QStringList("CÓDIGO"));
    EXPECT_EQ(Texts(r, "Memo25"), QStringList("MorviK: MGnPplad"));
    EXPECT_EQ(Texts(r, "Memo26"), QStringList("Usuario: DEMO"));
    EXPECT_EQ(Texts(r, "Memo27"), QStringList("Formato de Fecha: dd/MM/yyyy"));
    EXPECT_EQ(Texts(r, "QryGnEmpreNOM_EMPR"), QStringList(QryGnEmpre.FieldByName("NOM_EMPR").AsString()));
    EXPECT_EQ(Texts(r, "QryGnEmpreNIT_EMPR"),
              QStringList(VarToStr(QryGnEmpre.FieldByName("NIT_EMPR").Value())));
    EXPECT_EQ(Texts(r, "SysMemo1"), QStringList("Página: 1"));
    EXPECT_EQ(Texts(r, "SysMemo2"), QStringList("Fecha: " + QDate::currentDate().toString("dd/MM/yyyy")));
}

TEST_F(Reportes, EmptyTemplateListPrintsHeadersAndFootersOnly) {
    QryGnEmpre.Open();
    QryGnPplad.Open();
    QryGnPplad.EmptyDataSet();
    const PreparedReport& r = rep->frxRptGnPplad.Prepare();
    ASSERT_EQ(r.pages.size(), 1);
    EXPECT_TRUE(Texts(r, "QryGnPpladCOD_PPLA").isEmpty());
    EXPECT_TRUE(Texts(r, "ChkPlantilla").isEmpty());
    for (const char* name :
         {"Memo2", "Memo3", "Memo4", "Memo5", "Memo6", "Memo25", "Memo26", "Memo27", "Memo28"})
        EXPECT_EQ(Texts(r, name).size(), 1) << name;
}

TEST_F(Reportes, InitialLayoutRendersTheCompanyFromTheServerAndTheSessionValues) {
    QryGnEmpre.Open();
    // The designed layout goes through its stored form, as a template's layout does.
    rep->frxRptDesign.LoadFromString(rep->frxRptInicial.SaveToString());
    auto* memo2 = dynamic_cast<MemoView*>(rep->frxRptDesign.FindObject("Memo2"));
    ASSERT_TRUE(memo2);
    memo2->Text =
        QStringLiteral("[NumeroEscrito(123.45)]|[gSmCodEmpr + 1]|[numeroescrito(2)]|[NUMEROESCRITO(2)]|"
                       "[DeletrearNumero('12.5', '-')]|[gStCodUsua]");
    memo2->Width *= 4;
    const PreparedReport& r = rep->frxRptDesign.Prepare();
    EXPECT_EQ(Texts(r, "QryGnEmpreNOM_EMPR"), QStringList(QryGnEmpre.FieldByName("NOM_EMPR").AsString()));
    EXPECT_EQ(Texts(r, "QryGnEmpreNIT_EMPR"),
              QStringList("NIT: " + VarToStr(QryGnEmpre.FieldByName("NIT_EMPR").Value())));
    const QStringList parts = Texts(r, "Memo2").value(0).split('|');
    ASSERT_EQ(parts.size(), 6);
    EXPECT_EQ(parts[0], "CIENTO  VEINTITRES PUNTO CUARENTA Y CINCO");
    EXPECT_EQ(parts[1], "2") << "gSmCodEmpr is an integer";
    EXPECT_EQ(parts[2], parts[3]) << "the function name's case does not matter";
    EXPECT_EQ(parts[4], "UNO-DOS-PUNTO-CINCO");
    EXPECT_EQ(parts[5], "DEMO");
    EXPECT_EQ(Texts(r, "Memo3"), QStringList("MorviK: MGnPplad"));
    EXPECT_EQ(Texts(r, "Memo4"), QStringList("Usuario: DEMO"));
    EXPECT_EQ(Texts(r, "Memo6"), QStringList("Tesvar"));
    EXPECT_EQ(Texts(r, "SysMemo1"), QStringList("Página: 1"));
}

TEST_F(Reportes, FunctionErrorsReachTheEngine) {
    rep->frxRptDesign.LoadFromString(rep->frxRptInicial.SaveToString());
    auto* memo2 = dynamic_cast<MemoView*>(rep->frxRptDesign.FindObject("Memo2"));
    memo2->Text = QStringLiteral("[NumeroEscrito('abc')]");
    EXPECT_THROW(rep->frxRptDesign.Prepare(), morvik::EConvertError);
    memo2->Text = QStringLiteral("[DeletrearNumero('1a', '-')]");
    try {
        rep->frxRptDesign.Prepare();
        FAIL();
    } catch (const morvik::Exception& e) {
        EXPECT_EQ(e.Message(), "Caractér no permitido");
    }
}

TEST_F(Reportes, VariableHandlersServeTheSessionValues) {
    struct Case {
        const char* name;
        QVariant design, list;
    } cases[] = {
        {"gSmCodEmpr", 1, QStringLiteral("engine")},
        {"gStNomProg", "MGnPplad", QStringLiteral("engine")},
        {"gStCodUsua", "DEMO", "DEMO"},
        {"gStCodUsua1", "DEMO", QStringLiteral("engine")}, // substring on the design reports only
        {"gStDateFormat", "dd/MM/yyyy", "dd/MM/yyyy"},
        {"gStCodUsua_gStDateFormat", "dd/MM/yyyy", QStringLiteral("engine")}, // the later test wins
        {"gstcodusua", QStringLiteral("engine"), QStringLiteral("engine")},   // case matters
        {"Otro", QStringLiteral("engine"), QStringLiteral("engine")},
    };
    for (const Case& c : cases) {
        QVariant design = QStringLiteral("engine"), list = QStringLiteral("engine");
        rep->frxRptDesignGetValue(QLatin1String(c.name), design);
        rep->frxRptGnPpladGetValue(QLatin1String(c.name), list);
        EXPECT_EQ(design, c.design) << c.name;
        EXPECT_EQ(list, c.list) << c.name;
    }
    QVariant v;
    rep->frxRptDesignGetValue("gSmCodEmpr", v);
    EXPECT_EQ(v.typeId(), QMetaType::Int);
    gStDateFormat.clear();
    rep->frxRptGnPpladGetValue("gStDateFormat", v);
    EXPECT_EQ(v, morvik::ShortDateFormat()) << "the workstation's short date when unset";
}

TEST_F(Reportes, FunctionsAreRegisteredInOrderOnTheTwoDesignReportsOnly) {
    const QStringList order{"ValorEscrito", "DeletrearNumero", "NumeroEscrito"};
    for (Report* r : {&rep->frxRptInicial, &rep->frxRptDesign}) {
        ASSERT_EQ(r->Functions().size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r->Functions()[i].Name, order[i]);
            EXPECT_EQ(r->Functions()[i].Category, "Funciones Morvik");
        }
        EXPECT_EQ(r->Functions()[0].Declaration, "Function ValorEscrito(pExValor:Extended):string;");
        EXPECT_EQ(r->Functions()[1].Declaration,
                  "Function DeletrearNumero(pStValor,pStSeparador: string):string;");
        EXPECT_EQ(r->Functions()[2].Declaration, "Function NumeroEscrito(pDoValor: Double):string;");
        EXPECT_EQ(r->Functions()[1].Description, "Devuelve un string del número enviado por parámetro");
    }
    EXPECT_EQ(rep->frxRptInicial.Functions()[2].Description, "Devuelve el número en letras");
    EXPECT_EQ(rep->frxRptDesign.Functions()[2].Description, "Devuelve un número en letras");
    EXPECT_TRUE(rep->frxRptGnPplad.Functions().isEmpty());
    EXPECT_FALSE(rep->frxRptGnPplad.OnUserFunction);

    // Dispatch: the whole name in any case; others leave the result as the engine gave it.
    EXPECT_EQ(rep->frxRptDesignUserFunction("deletrearnumero", {QStringLiteral("12.5"), QStringLiteral("-")})
                  .toString(),
              "UNO-DOS-PUNTO-CINCO");
    EXPECT_EQ(rep->frxRptDesignUserFunction("DeletrearNumero", {12.5, QStringLiteral("-")}).toString(),
              "UNO-DOS-PUNTO-CINCO");
    EXPECT_FALSE(rep->frxRptDesignUserFunction("DeletrearNumeros", {QStringLiteral("1"), QStringLiteral("-")})
                     .isValid());
    EXPECT_FALSE(rep->frxRptDesignUserFunction("OtraFuncion", {}).isValid());
    EXPECT_FALSE(rep->frxRptDesignUserFunction("ValorEscrito", {100}).toString().isEmpty());
    // The list report cannot call them.
    rep->frxRptGnPplad.ScriptText = {"begin", "end."};
    auto* foot = dynamic_cast<MemoView*>(rep->frxRptGnPplad.FindObject("Memo25"));
    foot->Text = QStringLiteral("[NumeroEscrito(1)]");
    QryGnEmpre.Open();
    QryGnPplad.Open();
    EXPECT_THROW(rep->frxRptGnPplad.Prepare(), EReportError);
}

// PSM_COD_EMPR (ftSmallint, <gSmCodEmpr>) as the field writes a query's parameters in PropData.
#define PROP_DATA_PSM_COD_EMPR                                                                               \
    "0A506172616D657465727301010C4C000000204E616D653D2250534D5F434F445F454D5052222044617461547970653D226674" \
    "536D"                                                                                                   \
    "616C6C696E74222045787072657373696F6E3D22262336303B67536D436F64456D7072262336323B220000"

TEST_F(Reportes, AStoredLayoutWithItsParametersInPropDataPrintsOnlyTheSessionCompanysRows) {
    const QString layout = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ScriptLanguage=\"PascalScript\">"
        "<Datasets><item DataSetName=\"QryPlantillas\"/></Datasets>"
        "<TfrxDataPage Name=\"Data\" Height=\"1000\" Left=\"0\" Top=\"0\" Width=\"1000\">"
        "<TTvFrxDataSet Name=\"QryPlantillas\" UserName=\"QryPlantillas\" CloseDataSource=\"True\" "
        "SQL.Text=\"SELECT COD_EMPR, NOM_PPLA FROM GN_PPLAD&#13;&#10;WHERE COD_EMPR = :PSM_COD_EMPR\" "
        "PropData=\"" PROP_DATA_PSM_COD_EMPR "\"/></TfrxDataPage>"
        "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\">"
        "<TfrxMasterData Name=\"MasterData1\" Top=\"20\" Height=\"20\" Width=\"700\" "
        "DataSetName=\"QryPlantillas\">"
        "<TfrxMemoView Name=\"E\" Width=\"40\" Height=\"18\" Text=\"[QryPlantillas.&#34;COD_EMPR&#34;]\"/>"
        "<TfrxMemoView Name=\"N\" Left=\"50\" Width=\"300\" Height=\"18\" "
        "Text=\"[QryPlantillas.&#34;NOM_PPLA&#34;]\"/>"
        "</TfrxMasterData></TfrxReportPage></TfrxReport>");
    for (int company : {2, 1}) {
        morvik::Application::SetTag(company);
        dynamic_cast<net::ClientConnection&>(*connection).SetCompany(company);
        rep->frxRptDesign.LoadFromString(layout);
        const PreparedReport& r = rep->frxRptDesign.Prepare();
        const int64_t rows = server->Count(
            QStringLiteral("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = %1").arg(company).toUtf8());
        ASSERT_GT(rows, 0);
        EXPECT_EQ(Texts(r, "E"), QStringList(rows, QString::number(company)));
        // Every row printed is one of the session company's, and all of them are.
        EXPECT_EQ(Texts(r, "N").size(), rows);
        EXPECT_TRUE(rep->frxRptDesign.SaveToString().contains("PropData=\"" PROP_DATA_PSM_COD_EMPR "\""));
    }
}

TEST_F(Reportes, TheModuleLayoutsRoundTripThroughTheStoredForm) {
    for (Report* r : {&rep->frxRptInicial, &rep->frxRptGnPplad, &rep->frxRptDesign}) {
        const QString text = r->SaveToString();
        Report back;
        for (ReportDataSet* ds : {&rep->frxDBDtsGnPplad, &rep->frxDBDtsGnEmpre})
            back.RegisterDataSet(ds);
        back.LoadFromString(text);
        EXPECT_EQ(back.SaveToString(), text) << r->Name.toStdString();
    }
    const QString ini = rep->frxRptInicial.SaveToString();
    for (const char* fact :
         {"PaperSize=\"1\"", "PaperWidth=\"215.9\"", "<item Name=\" Globales\"/>",
          "<item Name=\" Reporte\"/>", "<item Name=\"gSmCodEmpr\" Value=\"\"/>", "UserName=\"QryGnEmpre\"",
          "CloseDataSource=\"True\"", "WHERE (COD_EMPR = :PSM_COD_EMPR)  &#13;&#10;",
          "PropData=\"" PROP_DATA_PSM_COD_EMPR "\"", "PreviewOptions.AllowEdit=\"False\"",
          "ScriptText.Text=\"begin&#13;&#10;&#13;&#10;end.\"", "Width=\"740.4094488189\"",
          "Font.Height=\"-8\""})
        EXPECT_TRUE(ini.contains(QString::fromUtf8(fact))) << fact;
    const QString list = rep->frxRptGnPplad.SaveToString();
    for (const char* fact :
         {"<item DataSet=\"frxDBDtsGnEmpre\" DataSetName=\"QryGnEmpre\"/>",
          "<item DataSet=\"frxDBDtsGnPplad\" DataSetName=\"QryGnPplad\"/>", "Color=\"12632256\"",
          "Frame.Typ=\"13\"", "Frame.Typ=\"14\"", "CheckStyle=\"csCross\"", "Checked=\"False\"",
          "OnBeforePrint=\"MasterData1OnBeforePrint\"", "ReprintOnNewPage=\"True\"",
          "Font.Color=\"-16777208\""})
        EXPECT_TRUE(list.contains(QString::fromUtf8(fact))) << fact;
}

TEST_F(Reportes, CommandLineWritesTheTemplateListPdf) {
    const QString bin = testsupport::ProgramPath(QStringLiteral("plantillas"));
    if (!QFile::exists(bin) || QStandardPaths::findExecutable("pdfinfo").isEmpty()) GTEST_SKIP();
    QTemporaryDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVIK_PASSWORD", server->Password());
    p.setProcessEnvironment(env);
    const QString out = dir.filePath("plantillas.pdf");
    p.start(bin, {"report", "list", "--server", server->Address(), "--company", "1", "--out", out});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QProcess info;
    info.start("pdfinfo", {out});
    info.waitForFinished();
    const QString i = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(i.contains(QRegularExpression("Author:\\s+Tesvar"))) << i.toStdString();
    EXPECT_TRUE(i.contains(QRegularExpression("Subject:\\s+Plantillas Dinámicas Morvik by Selvara V14.0")));
    EXPECT_TRUE(i.contains(QRegularExpression("Creator:\\s+Tesvar")));
    EXPECT_TRUE(i.contains(QRegularExpression("Title:\\s+Definición Plantillas Dinámicas")))
        << i.toStdString();
    QProcess text;
    text.start("pdftotext", {out, "-"});
    text.waitForFinished();
    const QString t = QString::fromUtf8(text.readAllStandardOutput());
    for (const char* s :
         {"Gestión General - Plantillas Dinámicas", "Definición Plantillas Dinámicas", "CÓDIGO", "NOMBRE",
          "PLANTILLA", "MorviK: MGnPplad", "Usuario: DEMO", "Formato de Fecha:"})
        EXPECT_TRUE(t.contains(QString::fromUtf8(s))) << s;
    QryGnPplad.Open();
    for (QryGnPplad.First(); !QryGnPplad.Eof(); QryGnPplad.Next()) {
        if (QryGnPplad.FieldByName("COD_EMPR").AsInteger() != 1) continue;
        EXPECT_TRUE(t.contains(QryGnPplad.FieldByName("NOM_PPLA").AsString()));
        EXPECT_TRUE(t.contains(QryGnPplad.FieldByName("COD_PPLA").AsString()));
    }

    QProcess bad;
    bad.setProcessEnvironment(env);
    bad.start(bin, {"report", "list", "--server", server->Address(), "--out", dir.filePath("x.odt")});
    bad.waitForFinished(60000);
    EXPECT_NE(bad.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(bad.readAllStandardError()).contains("Formato de salida no admitido"));
    EXPECT_FALSE(QFile::exists(dir.filePath("x.odt")));
}

namespace {

// Stands between the command line and the server and counts the requests by path.
class CountingProxy {
public:
    explicit CountingProxy(const testsupport::TestServer& target) : m_client("127.0.0.1", target.Port()) {
        m_server.Post(R"(/v1/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_paths.append(QString::fromStdString(req.path));
            }
            httplib::Headers headers;
            for (const char* h : {"Authorization", "X-Morvik-Company"})
                if (req.has_header(h)) headers.emplace(h, req.get_header_value(h));
            auto r = m_client.Post(req.path, headers, req.body, "application/json");
            res.status = r ? r->status : 502;
            if (r) res.set_content(r->body, "application/json; charset=utf-8");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CountingProxy() {
        m_server.stop();
        m_thread.join();
    }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    int Count(const QString& ending) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const QString& p : m_paths)
            n += p.endsWith(ending);
        return n;
    }

private:
    httplib::Client m_client;
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    QStringList m_paths;
    int m_port = 0;
};

} // namespace

// The check box only asks whether a layout exists: no layout crosses the wire for it.
TEST_F(Reportes, CommandLineListFetchesNoLayout) {
    const QString bin = testsupport::ProgramPath(QStringLiteral("plantillas"));
    ASSERT_TRUE(QFile::exists(bin));
    ASSERT_GT(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND PLA_PPLA IS NOT NULL"), 0);
    CountingProxy proxy(*server);
    QTemporaryDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVIK_PASSWORD", server->Password());
    p.setProcessEnvironment(env);
    const QString out = dir.filePath("plantillas.csv");
    p.start(bin, {"report", "list", "--server", proxy.Address(), "--company", "1", "--out", out});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_GT(proxy.Count(QStringLiteral("/open")), 0);
    EXPECT_EQ(proxy.Count(QStringLiteral("/blob")), 0);
    QFile csv(out);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(csv.readAll());
    // Earlier tests of this program may store layouts: the marks follow the database.
    const std::pair<int, const char*> templates[] = {{1, "Certificado laboral"},
                                                     {2, "Contrato a término fijo"}};
    for (const auto& [code, name] : templates) {
        const bool has =
            server->Count(QStringLiteral("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1"
                                         " AND PLA_PPLA IS NOT NULL")
                              .arg(code)
                              .toUtf8()
                              .constData()) > 0;
        const QString line =
            QStringLiteral("%1,%2,%3").arg(code).arg(QString::fromUtf8(name), has ? "X" : "");
        EXPECT_TRUE(text.contains(line + QLatin1Char('\n')) || text.contains(line + QStringLiteral("\r\n")))
            << line.toStdString() << "\n"
            << text.toStdString();
    }
}

// A list longer than a packet: every template of the session company once, in code order, across
// the packets, and another company's template never.
TEST(ReportesLargo, CommandLineListReadsAListLongerThanAPacketWhole) {
    const QString bin = testsupport::ProgramPath(QStringLiteral("plantillas"));
    ASSERT_TRUE(QFile::exists(bin));
    testsupport::TestServer server;
    server.Exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 4500)"
                " INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, "
                "PLA_PPLA, MAN_FLWT)"
                " SELECT 'DEMO', '2026-01-15T08:30:00.000', 'A', 1, 1000 + 3 * i, 'Plantilla ' || i,"
                " CASE WHEN i % 2 THEN CAST('<TfrxReport/>' AS BLOB) END, 'N' FROM k");
    server.Exec("INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, MAN_FLWT)"
                " VALUES ('DEMO', '2026-01-15T08:30:00.000', 'A', 2, 7001, 'De otra empresa', 'N')");
    CountingProxy proxy(server);
    QTemporaryDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVIK_PASSWORD", server.Password());
    p.setProcessEnvironment(env);
    const QString out = dir.filePath("plantillas.csv");
    p.start(bin, {"report", "list", "--server", proxy.Address(), "--company", "1", "--out", out});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_GE(proxy.Count(QStringLiteral("/open")), 3);
    EXPECT_EQ(proxy.Count(QStringLiteral("/blob")), 0);
    QFile csv(out);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QStringList got;
    static const QRegularExpression fila(QStringLiteral("^(\\d+),([^,]*),(X?)\\r?$"));
    for (const QString& line : QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = fila.match(line);
        if (m.hasMatch()) got << m.captured(1) + QLatin1Char(' ') + m.captured(3);
    }
    QStringList expected;
    const auto codes =
        server
            .Scalar(
                "SELECT GROUP_CONCAT(COD_PPLA || ' ' || CASE WHEN PLA_PPLA IS NULL THEN '' ELSE 'X' END, ',')"
                " FROM (SELECT COD_PPLA, PLA_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 ORDER BY COD_PPLA)")
            .toString();
    expected = codes.split(QLatin1Char(','));
    ASSERT_GT(expected.size(), 4500);
    EXPECT_EQ(got, expected);
}
