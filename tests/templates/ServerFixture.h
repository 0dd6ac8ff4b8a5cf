/*
 * Runs the template data module against a real test server while keeping a record of what it asks
 * for. The module sends its requests to CountingConnection, which notes them and forwards them to
 * the live connection, and reports its screen effects to FormRecorder, which keeps them as text.
 * SetUp builds server, live connection, counter and module in that order, and TearDown releases
 * them in reverse, because the counter refers to the live connection and the module is given a raw
 * pointer to the counter. Stages, Images and Stored ask the server directly, so checking the
 * database never changes the recorded requests.
 */
#pragma once
// A template data module on a real server with demo data, through a connection that counts
// and can hide the name columns of the template provider.
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "templates/DGnPplad.h"
#include "tests/support/TestServer.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

// Does not own inner, which must outlive it. FetchBlob is forwarded without being recorded.
struct CountingConnection : net::Connection {
    explicit CountingConnection(net::Connection& live) : inner(live) {}
    net::Connection& inner;
    QStringList opens; // "provider" or "provider: statement"
    // Parallel to opens: entry i of both lists belongs to the same request.
    QList<wire::ParamList> openParams;
    QList<wire::ApplyRequest> applies;
    QStringList calls;
    bool hideNames = false; // rows of DtsPGnPplad without NOM_TIPO, NOM_DOCU, NOM_EMPL

    wire::ResultSet Open(const QString& provider, const QString& commandText,
                         const wire::ParamList& params) override {
        // Recorded before forwarding, so a request that throws is still listed. Provider P with
        // text SELECT 1 gives "P: SELECT 1".
        opens.append(commandText.isEmpty() ? provider : provider + QStringLiteral(": ") + commandText);
        openParams.append(params);
        wire::ResultSet rs = inner.Open(provider, commandText, params);
        if (hideNames && provider == QLatin1String("DtsPGnPplad")) {
            for (const char* name : {"NOM_TIPO", "NOM_DOCU", "NOM_EMPL"}) {
                // Looked up again for each name, since every removal shifts the columns behind it.
                const int i = rs.IndexOf(QString::fromLatin1(name));
                if (i < 0) continue;
                // Field and row values go together; otherwise later values would sit under the
                // wrong field.
                rs.fields.removeAt(i);
                for (QVariantList& row : rs.rows)
                    row.removeAt(i);
            }
        }
        return rs;
    }
    wire::ApplyResult Apply(const wire::ApplyRequest& request) override {
        applies.append(request);
        return inner.Apply(request);
    }
    QVariant Call(const QString& method, QVariantList& args) override {
        calls.append(method);
        return inner.Call(method, args);
    }
    QVariant FetchBlob(const QString& provider, const QString& column, const wire::ParamList& key) override {
        return inner.FetchBlob(provider, column, key);
    }

    // The ": " in the prefix keeps a provider from matching a longer name that starts the same
    // way.
    int OpensOf(const QString& provider) const {
        int n = 0;
        for (const QString& o : opens)
            if (o == provider || o.startsWith(provider + QStringLiteral(": "))) ++n;
        return n;
    }
    // Leaves hideNames as it is.
    void Reset() {
        opens.clear();
        openParams.clear();
        applies.clear();
        calls.clear();
    }
};

struct FormRecorder : templates::ITemplateForm {
    QString user = QStringLiteral("PRUEBA");
    QStringList steps;
    QString CodUsua() const override { return user; }
    void SetTbsSQLQbeVisible(bool v) override { steps.append(v ? "TbsSQLQbe visible" : "TbsSQLQbe oculto"); }
    void ShowPgCDatosCampos() override { steps.append("PgCDatos Campos"); }
    void SetMsDBQbeSQLEnabled(bool v) override {
        steps.append(v ? "MsDBQbeSQL activo" : "MsDBQbeSQL inactivo");
    }
    void ShowTbsSQLQbe() override { steps.append("TbsSQLQbe actual"); }
    void RegistrarBorrado(const QString& tabla, const QString& registro) override {
        borrados.append(tabla + QStringLiteral(": ") + registro);
    }
    QStringList borrados;
};

class TemplateServerTest : public ::testing::Test {
public:
    morvik::ScriptedDialogs dialogs;
    // Declared after dialogs, so it is destroyed first, while the object it points to still
    // exists.
    morvik::ScopedDialogs dialogsScope{&dialogs};

    void SetUp() override {
        server = std::make_unique<testsupport::TestServer>();
        live = server->Connect();
        counting = std::make_unique<CountingConnection>(*live);
        morvik::Application::SetTag(1);
        dtm = std::make_unique<templates::TDtmGnPplad>();
        dtm->SetForm(&form);
        dtm->SetConnection(counting.get());
    }
    void TearDown() override {
        dtm.reset();
        counting.reset();
        live.reset();
        server.reset();
        morvik::Application::SetTag(0);
    }
    // A fresh server and data module, for a table of cases that each change the demo data.
    void Restart() {
        // form and dialogs are not rebuilt: recorded steps carry over to the next case. References
        // taken from the old module are invalid afterwards.
        TearDown();
        SetUp();
    }

    data::SClientDataSet& Pplad() { return dtm->QryGnPplad; }
    data::Field& F(const char* name) { return dtm->QryGnPplad.FieldByName(QString::fromLatin1(name)); }
    // A failed ASSERT returns from this helper only; the calling test goes on.
    void OpenAt(int code) {
        if (!Pplad().Active()) Pplad().Open();
        ASSERT_TRUE(Pplad().Locate(QStringLiteral("COD_PPLA"), code)) << code;
    }
    qlonglong Count(const QString& sql) { return server->Count(sql.toUtf8().constData()); }
    qlonglong Stages(int code) {
        return Count(
            QStringLiteral("SELECT COUNT(*) FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = %1").arg(code));
    }
    qlonglong Images(int code) {
        return Count(
            QStringLiteral("SELECT COUNT(*) FROM GN_GRPLA WHERE COD_EMPR = 1 AND COD_PPLA = %1").arg(code));
    }
    QString Stored(const char* column, int code) {
        const QString sql = QStringLiteral("SELECT %1 FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %2")
                                .arg(QString::fromLatin1(column))
                                .arg(code);
        return server->Scalar(sql.toUtf8().constData()).toString();
    }

    std::unique_ptr<testsupport::TestServer> server;
    std::unique_ptr<net::Connection> live;
    std::unique_ptr<CountingConnection> counting;
    FormRecorder form;
    std::unique_ptr<templates::TDtmGnPplad> dtm;
};
