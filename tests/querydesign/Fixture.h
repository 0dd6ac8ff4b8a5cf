#pragma once
// The relations data module, the template data module and the design tab on a real server with
// the demo catalogue: roots 100 Empleados and 200 Documentos; under 100 the groups 110 and 120,
// whose fields 111 (under both), 112, 113, 121 and 122; under 200 the group 210 with 211 and 212.
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Session.h"
#include "platform/ui/TVirtualStringTree.h"
#include "querydesign/DGnRelac.h"
#include "screen/UGnPpladConsulta.h"
#include "templates/DGnPplad.h"
#include "tests/support/TestServer.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

struct FormaRegistro : templates::ITemplateForm {
    QStringList pasos;
    QString CodUsua() const override { return QStringLiteral("PRUEBA"); }
    void SetTbsSQLQbeVisible(bool v) override { pasos.append(v ? "TbsSQLQbe visible" : "TbsSQLQbe oculto"); }
    void ShowPgCDatosCampos() override {}
    void SetMsDBQbeSQLEnabled(bool) override {}
};

class QueryDesignTest : public ::testing::Test {
public:
    void SetUp() override {
        server = std::make_unique<testsupport::TestServer>();
        conn = server->Connect();
        morvik::Application::SetTag(1);
        gStCodiUsua = QStringLiteral("PRUEBA");
        relac = std::make_unique<querydesign::TDtmGnRelac>();
        dtm = std::make_unique<templates::TDtmGnPplad>();
        dtm->SetForm(&forma);
        dtm->SetConnection(conn.get());
    }
    void TearDown() override {
        frame.reset();
        arbol.reset();
        dtm.reset();
        relac.reset();
        conn.reset();
        server.reset();
        morvik::Application::SetTag(0);
    }

    // The tree alone, filled with a recorder of the chained double click.
    void CargarArbol() {
        arbol = std::make_unique<ui::TVirtualStringTree>();
        relac->CargarArbol(conn.get(), arbol.get(), [this](QObject* s) { encadenados.append(s); });
    }
    // The tab, its tree filled, on template `code` of company 1.
    void AbrirFrame(int code) {
        frame = std::make_unique<TFraDisenoConsulta>(*dtm, *relac);
        frame->resize(900, 420);
        frame->FormCreate(conn.get());
        dtm->QryGnPplad.Open();
        ASSERT_TRUE(dtm->QryGnPplad.Locate(QStringLiteral("COD_EMPR;COD_PPLA"), QVariantList{1, code}));
    }
    ui::TVirtualStringTree& Arbol() { return frame ? *frame->VstGnRelac : *arbol; }

    // The node whose record has `code`, searched under `parent` (the roots when nullptr).
    ui::PVirtualNode Nodo(int code, ui::PVirtualNode parent = nullptr) {
        ui::TVirtualStringTree& t = Arbol();
        for (int i = 0; i < t.ChildCount(parent); ++i) {
            ui::PVirtualNode n = t.Child(parent, i);
            if (relac->Datos(n)->COD_OPCI == code) return n;
        }
        return nullptr;
    }
    // Focuses the node and double-clicks the tree, as the user does.
    void DobleClic(ui::PVirtualNode node) {
        Arbol().SetFocusedNode(node);
        Arbol().OnDblClick(&Arbol());
    }
    // Opens the path of codes from a root and returns its last node.
    ui::PVirtualNode Abrir(std::initializer_list<int> path) {
        ui::PVirtualNode node = nullptr;
        for (int code : path) {
            node = Nodo(code, node);
            if (!node) return nullptr;
            if (relac->Datos(node)->TIP_OPCI != QLatin1String("C")) DobleClic(node);
        }
        return node;
    }
    QStringList Textos(ui::PVirtualNode parent) {
        QStringList out;
        for (int i = 0; i < Arbol().ChildCount(parent); ++i)
            out.append(Arbol().Text(Arbol().Child(parent, i)));
        return out;
    }
    QList<int> Elegidos() {
        QList<int> out;
        auto& ds = dtm->QryGnDplad;
        const int rec = ds.RecNo();
        for (ds.First(); !ds.Eof(); ds.Next())
            out.append(ds.FieldByName(QStringLiteral("COD_OPCI")).AsInteger());
        if (rec > 0) ds.SetRecNo(rec);
        return out;
    }
    qlonglong Count(const QString& sql) { return server->Count(sql.toUtf8().constData()); }
    QString Scalar(const QString& sql) { return server->Scalar(sql.toUtf8().constData()).toString(); }

    std::unique_ptr<testsupport::TestServer> server;
    std::unique_ptr<net::Connection> conn;
    FormaRegistro forma;
    std::unique_ptr<querydesign::TDtmGnRelac> relac;
    std::unique_ptr<templates::TDtmGnPplad> dtm;
    std::unique_ptr<ui::TVirtualStringTree> arbol;
    std::unique_ptr<TFraDisenoConsulta> frame;
    QList<QObject*> encadenados;
};
