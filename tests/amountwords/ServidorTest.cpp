// The currency words read through a real application server on the demo database.
#include "amountwords/DeletrearDigitos.h"
#include "amountwords/UMontoEscrito.h"
#include "amountwords/ValorEscrito.h"
#include "platform/data/ClientDataSet.h"
#include "platform/net/ClientConnection.h"
#include "platform/rt/FormatSettings.h"
#include "tests/support/TestServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets its own server and folder. Members are destroyed in reverse order, so the query
// and the connection go before the server they use.
class WordsOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Points the currency ini into the empty temporary folder, so a file on this machine
        // cannot change the words; only the fallback test creates one.
        qputenv("MORVIK_TEXTOS_INI", dir.filePath("textos.ini").toUtf8());
        morvik::SetDecimalSeparator(u'.');
        connection = server.Connect();
        qry.SetProviderName("DtsPTemporal");
        qry.SetRemoteServer(connection.get());
    }
    void TearDown() override { qunsetenv("MORVIK_TEXTOS_INI"); }
    // A session reads the words of the company it works in.
    void WorkIn(int company) { dynamic_cast<net::ClientConnection&>(*connection).SetCompany(company); }

    QTemporaryDir dir;
    testsupport::TestServer server;
    std::unique_ptr<net::Connection> connection;
    data::ClientDataSet qry{"QryTemporal"};
};

TEST_F(WordsOnServer, DemoCompaniesGiveDefaultsOrTheirOwnWords) {
    // Company 1 has the default words with cents spelled out; company 2 has its own, with cents as
    // a fraction: -45.05 gives "5/100" after MENOS.
    const std::tuple<int, long double, const char*> casos[] = {
        {1, 123456.78,
         "CIENTO  VEINTITRES MIL CUATROCIENTOS CINCUENTA Y SEIS PESOS CON SETENTA Y OCHO CENTAVOS  MCTE "
         "*****"},
        {1, 0, "CERO PESOS MCTE"},
        {2, 123456.78,
         "CIENTO  VEINTITRES MIL CUATROCIENTOS CINCUENTA Y SEIS DOLARES CON 78/100 CENTAVOS  USD *****"},
        {2, 1, "UN DOLAR  USD *****"},
        {2, -45.05, "MENOS CUARENTA Y CINCO DOLARES CON 5/100 CENTAVOS  USD *****"},
    };
    for (const auto& [company, amount, phrase] : casos) {
        WorkIn(company);
        EXPECT_EQ(EscribirMonto(company, &qry, amount).toStdString(), phrase)
            << company << " " << double(amount);
        EXPECT_EQ(ValorEscrito(amount, company, &qry).toStdString(), phrase);
    }
    // Plain numbers carry no currency, so both companies must give the same text.
    for (int company : {1, 2}) {
        WorkIn(company);
        EXPECT_EQ(EscribirNumero(company, &qry, 15).toStdString(), "QUINCE ");
        EXPECT_EQ(EscribirNumero(company, &qry, 1.25).toStdString(), "UN PUNTO VEINTICINCO");
    }
}

TEST_F(WordsOnServer, NullClosingWordOfACompanyRowIsTheDefault) {
    // Only the closing word is cleared: DOLARES stays the company's own while USD gives way to
    // MCTE.
    server.Exec("UPDATE GN_EMPRE SET TER_MINA = NULL WHERE COD_EMPR = 2");
    WorkIn(2);
    EXPECT_EQ(EscribirMonto(2, &qry, 3).toStdString(), "TRES DOLARES  MCTE *****");
}

TEST_F(WordsOnServer, UnreachableServerFallsBackToTheIni) {
    WorkIn(2);
    // Loads company 2's words before the server stops. Company 1 is then asked for and still gets
    // DOLARES, which shows where the words came from.
    EscribirMonto(2, &qry, 1);
    WorkIn(1);
    server.Stop();
    EXPECT_EQ(EscribirMonto(1, &qry, 3).toStdString(), "TRES DOLARES  USD *****"); // kept from the last load
    QFile ini(dir.filePath("textos.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[MONTO0]\nunidades=SOLES\nterminal=PEN\n");
    ini.close();
    EXPECT_EQ(EscribirMonto(1, &qry, 3).toStdString(), "TRES SOLES  PEN *****");
    // With the server back, its words win over the ini, which is still there.
    server.Start();
    EXPECT_EQ(EscribirMonto(1, &qry, 3).toStdString(), "TRES PESOS  MCTE *****");
}

} // namespace
