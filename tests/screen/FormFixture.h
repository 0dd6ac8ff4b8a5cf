#pragma once
// The maintenance form as the module creates it, on a real server with the demo data, through
// a connection that records every request.
#include "lookup/DLLUFORM.h"
#include "platform/net/HttpConnection.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Session.h"
#include "platform/ui/Colors.h"
#include "querydesign/DGnRelac.h"
#include "screen/UGnPplad.h"
#include "templates/DGnPplad.h"
#include "tests/support/TestServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{' << l.join(QStringLiteral(", ")).toStdString() << '}';
}

struct RequestLog : net::Connection {
    explicit RequestLog(net::ClientConnection& live) : live(live) {}
    net::ClientConnection& live;
    // The session company travels with each request, as through the form's own connection.
    net::Connection& Inner() {
        live.SetCompany(morvik::Application::Tag());
        return live;
    }
    QStringList requests; // "open PROVIDER", "apply PROVIDER", "call METHOD", "blob PROVIDER.COLUMN"
    // Reads asked for while another was awaited: from a paint or a timer, not from the user.
    QStringList anidadas;
    int enCurso = 0;

    wire::ResultSet Open(const QString& provider, const QString& commandText,
                         const wire::ParamList& params) override {
        requests << QStringLiteral("open ") + provider;
        if (enCurso > 0) anidadas << provider;
        struct Cuenta {
            int& n;
            explicit Cuenta(int& n) : n(++n) {}
            ~Cuenta() { --n; }
        } cuenta(enCurso);
        return Inner().Open(provider, commandText, params);
    }
    wire::ApplyResult Apply(const wire::ApplyRequest& request) override {
        requests << QStringLiteral("apply ") + request.provider;
        return Inner().Apply(request);
    }
    QVariant Call(const QString& method, QVariantList& args) override {
        requests << QStringLiteral("call ") + method;
        return Inner().Call(method, args);
    }
    QVariant FetchBlob(const QString& provider, const QString& column, const wire::ParamList& key) override {
        requests << QStringLiteral("blob %1.%2").arg(provider, column);
        return Inner().FetchBlob(provider, column, key);
    }
};

class FormTest : public ::testing::Test {
public:
    // Changes to the demo data go in before the form starts.
    virtual void Preparar() {}

    void SetUp() override {
        Limpiar();
        srv = std::make_unique<testsupport::TestServer>();
        Preparar();
        srv->SetSessionGlobals();
        gStParEmp = QStringLiteral("1");
        live = srv->ConnectAs(srv->User(), srv->Password(), 1);
        log = std::make_unique<RequestLog>(*live);
        Crear();
    }
    // The module closed and opened again in the same session.
    void Reabrir() {
        Destruir();
        Crear();
    }
    void Crear() {
        DtmGnPplad = new templates::TDtmGnPplad;
        DtmGnRelac = new querydesign::TDtmGnRelac;
        FrmGnPplad = new TFrmGnPplad;
        f = FrmGnPplad;
        f->DCOMCnction.UseConnection(log.get());
        f->FormCreate();
        Captura = new TCaptura;
        Captura->FormCreate();
    }
    void TearDown() override {
        Destruir();
        log.reset();
        live.reset();
        srv.reset();
        Limpiar();
    }
    void Destruir() {
        delete Captura;
        Captura = nullptr;
        delete FrmGnPplad;
        FrmGnPplad = nullptr;
        f = nullptr;
        delete DtmGnRelac;
        DtmGnRelac = nullptr;
        delete DtmGnPplad;
        DtmGnPplad = nullptr;
    }
    static void Limpiar() {
        gStParSrv.clear();
        gStParUsu.clear();
        gStParPas.clear();
        gStParEmp.clear();
        gStCodiUsua.clear();
        gStImpresora.clear();
        gStArchivoImpresion.clear();
        morvik::Application::SetTag(0);
        ClearSessionChanges();
    }

    data::SClientDataSet& Pplad() { return DtmGnPplad->QryGnPplad; }
    data::Field& F(const char* name) { return Pplad().FieldByName(QString::fromLatin1(name)); }
    void IrA(int code) { ASSERT_TRUE(Pplad().Locate(QStringLiteral("COD_PPLA"), code)) << code; }
    qlonglong Count(const QString& sql) { return srv->Count(sql.toUtf8().constData()); }
    QVariant Scalar(const QString& sql) { return srv->Scalar(sql.toUtf8().constData()); }
    int Requests(const QString& prefix) const {
        int n = 0;
        for (const QString& r : log->requests)
            n += r.startsWith(prefix);
        return n;
    }

    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope{&dialogs};
    std::unique_ptr<testsupport::TestServer> srv;
    std::unique_ptr<net::HttpConnection> live;
    std::unique_ptr<RequestLog> log;
    TFrmGnPplad* f = nullptr;
    QTemporaryDir tmp;
};
