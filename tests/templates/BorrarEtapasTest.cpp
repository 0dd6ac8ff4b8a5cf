#include "RecordingConnection.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "templates/DGnPplad.h"

#include <gtest/gtest.h>

using templates::TDtmGnPplad;

TEST(BorrarEtapas, SendsTheStatementWithCompanyAndTemplateCode) {
    morvik::Application::SetTag(7);
    RecordingConnection server;
    TDtmGnPplad dtm;
    dtm.SetConnection(&server);
    // An in-memory template row is enough: the statement takes its code, stages or not.
    dtm.QryGnPplad.SetProviderName(QString());
    dtm.QryGnPplad.AfterScroll = nullptr;
    dtm.QryGnPplad.CreateDataSet();
    dtm.QryGnPplad.AutoApply = false;
    dtm.QryGnPplad.Append();
    dtm.QryGnPplad.FieldByName("COD_PPLA").SetAsInteger(42);

    EXPECT_TRUE(dtm.BorrarEtapas());

    ASSERT_EQ(server.calls.size(), 2); // the new row's server time, then the deletion
    EXPECT_EQ(server.calls[0].method, "BuscarFechaServidor");
    const auto& call = server.calls[1];
    EXPECT_EQ(call.method, "EjecutarSQL");
    ASSERT_EQ(call.args.size(), 3);
    const QVariantList statement = call.args[0].toList();
    ASSERT_EQ(statement.size(), 3);
    EXPECT_EQ(statement[0].toString(),
              "Delete from GN_DFADC             WHERE (COD_EMPR = :P_COD_EMPR)    AND "
              "(COD_PPLA = :P_COD_PPLA) ");
    EXPECT_EQ(statement[1].toInt(), 7);
    EXPECT_EQ(statement[2].toInt(), 42);
    EXPECT_TRUE(call.args[1].toList().isEmpty());
    EXPECT_EQ(call.args[2].toString(), QString());
}

TEST(BorrarEtapas, WithoutConnectionRaises) {
    TDtmGnPplad dtm;
    EXPECT_THROW(dtm.BorrarEtapas(), morvik::EDatabaseError);
}
