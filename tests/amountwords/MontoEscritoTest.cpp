/*
 * Pins down the phrase EscribirMonto builds for a sum of money and where its currency words come
 * from. The fixture ties a ClientDataSet to FakeEmpresas, so a test steers the source by editing
 * rows, refusing the read or writing an ini file. A good read takes the words from the company
 * row, a failed one takes them from the ini, and without an ini the words of the last load stay.
 * Those words live in globals that outlast a test, so SetUp clears them before each one.
 */
#include "FakeEmpresas.h"
#include "amountwords/UMontoEscrito.h"
#include "amountwords/ValorEscrito.h"
#include "platform/data/ClientDataSet.h"
#include "platform/rt/Errors.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QVariant kNull;

class AmountPhrase : public ::testing::Test {
protected:
    // The ini path names a file that does not exist until WriteIni creates it, so a test without
    // that call has no ini to fall back on. The section number and the loaded texts are globals
    // and would carry over from the test before. Company 1 gets a row of nulls, which stands for
    // the default words.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        iniPath = dir.filePath("textos.ini");
        qputenv("MORVIK_TEXTOS_INI", iniPath.toUtf8());
        gSmSeccionMonto = 0;
        LiberarTextosMonto();
        server.rows[1] = {kNull, kNull, kNull, kNull, kNull};
        qry.SetProviderName("DtsPTemporal");
        qry.SetRemoteServer(&server);
    }
    void TearDown() override { qunsetenv("MORVIK_TEXTOS_INI"); }

    void WriteIni(const QByteArray& text) {
        QFile f(iniPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    std::string Monto(long double v, int company = 1) {
        return EscribirMonto(company, &qry, v).toStdString();
    }
    // Same order as the columns of a company row, so a list of expected texts reads like the row
    // itself.
    std::vector<std::string> Textos() {
        return {gStUnidad, gStUnidades, gStCentavos, gStTerminal, gStFormatoCentavo};
    }

    QTemporaryDir dir;
    QString iniPath;
    FakeEmpresas server;
    data::ClientDataSet qry{"QryTemporal"};
};

TEST_F(AmountPhrase, DefaultTextsGiveTheStandardPhrases) {
    // Zero has its own phrase, with neither the stars nor the double blank before MCTE. Exact
    // halves of a cent go to the even neighbour: 2.125 is 212.5 cents and gives DOCE, while 2.375
    // is 237.5 cents and gives TREINTA Y OCHO. Both values are exact in binary, so the rounding
    // rule alone decides them.
    const std::pair<long double, const char*> casos[] = {
        {0, "CERO PESOS MCTE"},
        {15, "QUINCE PESOS  MCTE *****"},
        {21, "VEINTIUN PESOS  MCTE *****"},
        {100, "CIEN PESOS  MCTE *****"},
        {101, "CIENTO  UN PESOS  MCTE *****"},
        {1000, "UN MIL PESOS  MCTE *****"},
        {1001, "UN MIL UN PESOS  MCTE *****"},
        {1000000, "UN MILLON DE PESOS  MCTE *****"},
        {2000000, "DOS MILLONES DE PESOS  MCTE *****"},
        {123456.78, "CIENTO  VEINTITRES MIL CUATROCIENTOS CINCUENTA Y SEIS PESOS CON SETENTA Y OCHO CENTAVOS "
                    " MCTE *****"},
        {-15.5, "MENOS QUINCE PESOS CON CINCUENTA CENTAVOS  MCTE *****"},
        {45.01, "CUARENTA Y CINCO PESOS CON UN CENTAVOS  MCTE *****"},
        {2.125, "DOS PESOS CON DOCE CENTAVOS  MCTE *****"},
        {2.375, "DOS PESOS CON TREINTA Y OCHO CENTAVOS  MCTE *****"},
        // An integer part of one takes the singular; amounts below one write "CERO".
        {1, "UN PESO  MCTE *****"},
        {1.5, "UN PESO CON CINCUENTA CENTAVOS  MCTE *****"},
        {-1.5, "MENOS UN PESO CON CINCUENTA CENTAVOS  MCTE *****"},
        {0.5, "CERO PESOS CON CINCUENTA CENTAVOS  MCTE *****"},
        {-0.5, "MENOS CERO PESOS CON CINCUENTA CENTAVOS  MCTE *****"},
        {0.01, "CERO PESOS CON UN CENTAVOS  MCTE *****"},
        // Cents that round to a hundred carry into the integer part.
        {1.999, "DOS PESOS  MCTE *****"},
        {0.996, "UN PESO  MCTE *****"},
        {999999999999999,
         "NOVECIENTOS NOVENTA Y NUEVE BILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y "
         "NUEVE MILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE PESOS  MCTE *****"},
    };
    for (const auto& [amount, phrase] : casos)
        EXPECT_EQ(Monto(amount), phrase) << double(amount);
}

TEST_F(AmountPhrase, CentsFormatIsAppliedLiterally) {
    // The first capital U becomes the cents as unpadded digits, so 45.05 with "(U)" gives (5), and
    // "UU" gives 5U. A format without a capital U, such as "" or "$u", leaves bare digits that run
    // into the cents word. The default "$U" spells the cents in words, but a blank in front of it
    // is enough to make it an ordinary pattern. A whole amount such as 45 drops the cents part
    // whatever the format.
    const std::tuple<const char*, long double, const char*> casos[] = {
        {"U/100", 123456.78,
         "CIENTO  VEINTITRES MIL CUATROCIENTOS CINCUENTA Y SEIS PESOS CON 78/100 CENTAVOS  MCTE *****"},
        {"", 123456.78,
         "CIENTO  VEINTITRES MIL CUATROCIENTOS CINCUENTA Y SEIS PESOS CON 78CENTAVOS  MCTE *****"},
        {"(U)", 45.05, "CUARENTA Y CINCO PESOS CON (5) CENTAVOS  MCTE *****"},
        {"%U %s", 45.05, "CUARENTA Y CINCO PESOS CON %5 %s CENTAVOS  MCTE *****"},
        {"UU", 45.05, "CUARENTA Y CINCO PESOS CON 5U CENTAVOS  MCTE *****"},
        {"$u", 45.05, "CUARENTA Y CINCO PESOS CON 5CENTAVOS  MCTE *****"},
        {" $U", 45.05, "CUARENTA Y CINCO PESOS CON  $5 CENTAVOS  MCTE *****"},
        {"U/100", 45, "CUARENTA Y CINCO PESOS  MCTE *****"},
    };
    for (const auto& [format, amount, phrase] : casos) {
        server.rows[1] = {kNull, kNull, kNull, kNull, format};
        EXPECT_EQ(Monto(amount), phrase) << format;
    }
}

TEST_F(AmountPhrase, CompanyRowSuppliesTheWordsThroughABoundParameter) {
    // The one null column checks that defaults apply column by column: the closing word becomes
    // MCTE while the other four texts come from the row.
    server.rows[2] = {"DOLAR", "DOLARES", "CENTAVOS DE DOLAR", kNull, "U/100"};
    EXPECT_EQ(Monto(1234.5, 2),
              "UN MIL DOSCIENTOS TREINTA Y CUATRO DOLARES CON 50/100 CENTAVOS DE DOLAR  MCTE *****");
    EXPECT_EQ(Textos(), (std::vector<std::string>{"DOLAR", "DOLARES", "CENTAVOS DE DOLAR", "MCTE", "U/100"}));
    // The statement is compared to the letter, double blank included, and the company code must
    // appear as a parameter name, not as a number in the text.
    EXPECT_EQ(server.lastCommand, "SELECT UNI_DADE, UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO  FROM GN_EMPRE "
                                  "WHERE COD_EMPR = :PIN_COD_EMPR");
    ASSERT_EQ(server.lastParams.size(), 1);
    EXPECT_EQ(server.lastParams[0].value.toInt(), 2);
    EXPECT_TRUE(qry.Active()); // left open
    // A company without a row gets the defaults.
    EXPECT_EQ(Monto(1, 77), "UN PESO  MCTE *****");
}

TEST_F(AmountPhrase, EveryPhraseQueriesTheCompanyOnce) {
    // Nothing is cached between phrases: the third phrase must bring the count to 3, so a changed
    // company row takes effect at the next phrase.
    for (int i = 1; i <= 3; ++i) {
        Monto(i);
        EXPECT_EQ(server.opens, i);
    }
}

TEST_F(AmountPhrase, FailedReadFallsBackToIniSectionMonto0) {
    // Covers what the ini reader tolerates: a comment line, blanks around the equals sign, keys in
    // either case and quoted values. An empty "terminal=" counts as a given empty text, so the
    // phrase keeps its blanks there and MCTE does not step in.
    WriteIni("[MONTO]\nunidad=MAL\n\n[MONTO0]\n; textos de la estacion\nunidad = EURO\nUNIDADES=\"EUROS\"\n"
             "centavos=CENTIMOS\nterminal=\nformato_centavo=U/100\n");
    server.refuse = true;
    EXPECT_EQ(Monto(2.5), "DOS EUROS CON 50/100 CENTIMOS   *****");
    EXPECT_EQ(Textos(), (std::vector<std::string>{"EURO", "EUROS", "CENTIMOS", "", "U/100"}));

    // Section "MONTO" alone is not read while the section number stays 0.
    WriteIni("[MONTO]\nunidad=MAL\nunidades=MALES\n");
    // The file exists but has no MONTO0 section, so the texts go back to the defaults; the euro
    // words of the load before do not survive.
    Monto(1);
    EXPECT_EQ(Textos(), (std::vector<std::string>{"PESO", "PESOS", "CENTAVOS", "MCTE", "$U"}));
    // Number 1 selects the section named plain MONTO, while 0 selects MONTO0 with its digit.
    gSmSeccionMonto = 1;
    Monto(1);
    EXPECT_EQ(gStUnidades, "MALES");
}

TEST_F(AmountPhrase, IniInTheWorkstationCodePageIsRead) {
    // The lone byte d3 is not valid UTF-8 here, so the reader has to take it as a single-byte code
    // page to arrive at the accented O. The escape ends by itself, because L is not a hexadecimal
    // digit.
    WriteIni("[MONTO0]\r\nunidades=D\xd3LARES\r\n");
    server.refuse = true;
    EXPECT_EQ(EscribirMonto(1, &qry, 3), QString::fromUtf8("TRES DÓLARES  MCTE *****"));
}

TEST_F(AmountPhrase, WithoutIniAFailedReadKeepsThePreviousTexts) {
    server.rows[2] = {"DOLAR", "DOLARES", "CENTAVOS", "USD", "$U"};
    Monto(1, 2);
    server.refuse = true;
    // Company 1 is asked for, yet the dollar words of company 2 come out, since a failed read
    // without an ini leaves the globals alone.
    EXPECT_EQ(Monto(3, 1), "TRES DOLARES  USD *****");
    // Nothing loaded yet and nothing to fall back on: the fixed pieces remain.
    LiberarTextosMonto();
    EXPECT_EQ(Monto(3.25), "TRES  CON 25   *****");
}

TEST_F(AmountPhrase, ColumnMissingFromTheResultStopsTheReadThere) {
    server.rows[2] = {"DOLAR", "DOLARES", "CENTAVOS", "USD", "$U"};
    Monto(1, 2);
    server.fields.removeLast(); // no FOR_CTVO
    server.rows[3] = {"LIBRA", "LIBRAS", "PENIQUES", "GBP"};
    // A value found in neither row, so the check below can tell a format left untouched from one
    // that was loaded or defaulted.
    gStFormatoCentavo = "U/100";
    Monto(1, 3);
    // Columns are stored one after another as they are read, so the four before the gap already
    // hold the new company's words when the read stops.
    EXPECT_EQ(Textos(), (std::vector<std::string>{"LIBRA", "LIBRAS", "PENIQUES", "GBP", "U/100"}));

    // With an ini at hand the same broken read replaces all five texts. The unit becomes PESO, not
    // LIBRA, so row and ini are not mixed.
    WriteIni("[MONTO0]\nunidades=SOLES\n");
    Monto(1, 3);
    EXPECT_EQ(Textos(), (std::vector<std::string>{"PESO", "SOLES", "CENTAVOS", "MCTE", "$U"}));
}

TEST_F(AmountPhrase, StoredFieldsDoNotHideTheCompanyWords) {
    server.rows[2] = {"DOLAR", "DOLARES", "CENTAVOS", "USD", "$U"};
    data::ClientDataSet stored("QryTemporal");
    stored.SetProviderName("DtsPTemporal");
    stored.SetRemoteServer(&server);
    // A stored field that is not one of the currency columns. The phrase must still find those
    // columns in the result and leave the stored list at one field afterwards.
    stored.AddField("COD_EMPR", wire::FieldType::ftSmallint);
    // Written before the first phrase so that a failed read would show as SOLES instead of
    // DOLARES.
    WriteIni("[MONTO0]\nunidades=SOLES\n");
    EXPECT_EQ(EscribirMonto(2, &stored, 3).toStdString(), "TRES DOLARES  USD *****");
    EXPECT_EQ(stored.FieldCount(), 1);
    // Stored currency fields are read as they are: one missing column still means the ini.
    stored.AddField("UNI_DADE", wire::FieldType::ftString, 30);
    EXPECT_EQ(EscribirMonto(2, &stored, 3).toStdString(), "TRES SOLES  MCTE *****");
}

TEST_F(AmountPhrase, LoaderWithoutDatasetUsesTheIni) {
    WriteIni("[MONTO0]\nterminal=M/CTE\n");
    // A null dataset is accepted and leads to the ini. The load also fills the table of number
    // words, hence the check on entry 5.
    CargarTextosMonto(1, nullptr);
    EXPECT_EQ(gStTerminal, "M/CTE");
    EXPECT_EQ(gArUnidades[5].lStUnidad, "CINCO");
}

TEST_F(AmountPhrase, FieldReaderMessages) {
    try {
        // FAIL returns from the test when the call does not raise, so a missing exception cannot
        // slip by.
        LeerCampoTexto(nullptr, "UNI_DADE", "PESO");
        FAIL();
    } catch (const morvik::EMorvikError& e) {
        EXPECT_EQ(e.Message(), "DataSet No Asignado");
    }
    server.rows[1] = {"X", kNull, kNull, kNull, kNull};
    // The load leaves the query open on company 1, and the reads below use that row. Column names
    // match in either case, a null gives the default passed in, and an absent column raises even
    // with a default.
    CargarTextosMonto(1, &qry);
    EXPECT_EQ(LeerCampoTexto(&qry, "uni_dade", "PESO"), "X");
    EXPECT_EQ(LeerCampoTexto(&qry, "UNI_DADS", "PESOS"), "PESOS");
    try {
        LeerCampoTexto(&qry, "NOM_EMPR", "");
        FAIL();
    } catch (const morvik::EMorvikError& e) {
        EXPECT_EQ(e.Message(), "Campo No Asignado");
    }
}

TEST_F(AmountPhrase, StatementTextGoesOnlyToClientDatasets) {
    // Both CRLF and a bare line feed end a line, and the final one adds no empty line to the list.
    EXPECT_TRUE(AsignarTextoSQL(&qry, "SQL", "SELECT 1\r\nFROM X\n"));
    EXPECT_EQ(qry.SQL(), (QStringList{"SELECT 1", "FROM X"}));
    EXPECT_TRUE(AsignarTextoSQL(&qry, "CommandText", "SELECT :A"));
    EXPECT_EQ(qry.CommandText(), "SELECT :A");
    // Another property name, a dataset of another class and a null pointer are all answered with
    // false, not with an exception.
    EXPECT_FALSE(AsignarTextoSQL(&qry, "Filter", "x"));
    data::DataSet plain;
    EXPECT_FALSE(AsignarTextoSQL(&plain, "SQL", "SELECT 1"));
    EXPECT_FALSE(AsignarTextoSQL(nullptr, "SQL", "SELECT 1"));
}

TEST_F(AmountPhrase, TooLargeAmountsRaise) {
    // The integer part may have fifteen digits. 999999999999999.999 starts within that limit, but
    // its cents round to a hundred and carry it to 1E15, so the limit has to hold after rounding.
    // 1e19 no longer fits a signed 64-bit integer.
    for (long double bad : {1e15L, -1e15L, 999999999999999.999L, 1e19L, 1e30L})
        EXPECT_THROW(Monto(bad), morvik::EConvertError) << double(bad);
}

TEST_F(AmountPhrase, ValorEscritoIsTheAmountPhrase) {
    server.rows[2] = {"DOLAR", "DOLARES", "CENTAVOS", "USD", "U/100"};
    // The two functions take their arguments in different orders: ValorEscrito wants the value
    // first, EscribirMonto the company first.
    for (long double v : {0.0L, 1.0L, 45.05L, -2000000.0L})
        EXPECT_EQ(ValorEscrito(v, 2, &qry), EscribirMonto(2, &qry, v)) << double(v);
}

} // namespace
