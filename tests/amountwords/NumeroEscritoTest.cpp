/*
 * Covers three ways of turning a number into text: DeletrearDigitos names each character,
 * EscribirNumero reads the whole part and the fraction as numbers, and FloatToStr writes plain
 * digits. The last two depend on the process-wide decimal separator, so tests that change it have
 * to put the point back. EscribirNumero also loads company texts through FakeEmpresas, although
 * none of those words may reach its result.
 */
#include "FakeEmpresas.h"
#include "amountwords/DeletrearDigitos.h"
#include "amountwords/UMontoEscrito.h"
#include "platform/data/ClientDataSet.h"
#include "platform/rt/Errors.h"
#include "platform/rt/FormatSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(DigitSpelling, SpellsEachCharacter) {
    // The separator goes between words and not after the last one, and empty text gives empty
    // text. The digit 1 is UNO here, whereas the number writers say UN.
    const std::tuple<const char*, const char*, const char*> casos[] = {
        {"123", "-", "UNO-DOS-TRES"},
        {"10.5", " ", "UNO CERO PUNTO CINCO"},
        {"3,14", "", "TRESCOMAUNOCUATRO"},
        {"7", "-", "SIETE"},
        {"", "-", ""},
        {"12.5", "-", "UNO-DOS-PUNTO-CINCO"},
        {"0987654321", " y ", "CERO y NUEVE y OCHO y SIETE y SEIS y CINCO y CUATRO y TRES y DOS y UNO"},
    };
    for (const auto& [text, sep, spelled] : casos)
        EXPECT_EQ(DeletrearDigitos(text, sep), spelled) << text;
}

TEST(DigitSpelling, RefusesOtherCharacters) {
    // One bad character refuses the whole text, even after good digits as in "1a". The last entry
    // is a superscript one, which has a digit value in Unicode but is not one of the characters 0
    // to 9.
    for (const char* bad : {"-5", "1 2", "1a", "+1", "1e5", "\xc2\xb9"}) {
        try {
            DeletrearDigitos(QString::fromUtf8(bad), "-");
            FAIL() << bad;
        } catch (const morvik::EMorvikError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8("Caractér no permitido"));
        }
    }
}

class NumberInWords : public ::testing::Test {
protected:
    // The ini path leads nowhere, so the texts come from the company row. The separator is set
    // here because it is shared by the whole process.
    void SetUp() override {
        qputenv("MORVIK_TEXTOS_INI", "/nonexistent/textos.ini");
        morvik::SetDecimalSeparator(u'.');
        server.rows[1] = {QVariant(), QVariant(), QVariant(), QVariant(), QVariant()};
        qry.SetProviderName("DtsPTemporal");
        qry.SetRemoteServer(&server);
    }
    void TearDown() override {
        qunsetenv("MORVIK_TEXTOS_INI");
        morvik::SetDecimalSeparator(u'.');
    }
    std::string Numero(long double v, int company = 1) {
        return EscribirNumero(company, &qry, v).toStdString();
    }

    FakeEmpresas server;
    data::ClientDataSet qry{"QryTemporal"};
};

TEST_F(NumberInWords, WritesWholeNumbersAndFractions) {
    // A whole number keeps its trailing blank, while a number with a fraction ends without one.
    // The fraction is read as a number of its own after its leading zeros: 1.5e-7 is 0.00000015,
    // so six times CERO and then QUINCE. 1.005 has no exact binary form, and the expected words
    // require the short decimal digits, not the long binary expansion.
    const std::pair<long double, const char*> casos[] = {
        {0, "CERO "},
        {1, "UN "},
        {7, "SIETE "},
        {15, "QUINCE "},
        {21, "VEINTIUN "},
        {101, "CIENTO  UN "},
        {1000, "UN MIL "},
        {1001, "UN MIL UN "},
        {-7, "MENOS SIETE "},
        {2.5, "DOS PUNTO CINCO"},
        {10.5, "DIEZ PUNTO CINCO"},
        {11.1, "ONCE PUNTO UN"},
        {0.25, "CERO PUNTO VEINTICINCO"},
        {1.21, "UN PUNTO VEINTIUN"},
        {-1.5, "MENOS UN PUNTO CINCO"},
        {123.45, "CIENTO  VEINTITRES PUNTO CUARENTA Y CINCO"},
        {123456.78, "CIENTO  VEINTITRES MIL CUATROCIENTOS CINCUENTA Y SEIS PUNTO SETENTA Y OCHO"},
        // A whole number of millions stands without the phrase's "DE".
        {2000000, "DOS MILLONES "},
        {-3000000000, "MENOS TRES MIL MILLONES "},
        {2000000.5, "DOS MILLONES PUNTO CINCO"},
        {1000001, "UN MILLON UN "},
        // Leading zeros of the fraction are words; small values keep their sign; no exponent.
        {1.05, "UN PUNTO CERO CINCO"},
        {1.005, "UN PUNTO CERO CERO CINCO"},
        {-0.5, "MENOS CERO PUNTO CINCO"},
        {0.00001, "CERO PUNTO CERO CERO CERO CERO UN"},
        {1.5e-7, "CERO PUNTO CERO CERO CERO CERO CERO CERO QUINCE"},
        {0.123456789012345,
         "CERO PUNTO CIENTO  VEINTITRES BILLONES CUATROCIENTOS CINCUENTA Y SEIS MIL SETECIENTOS "
         "OCHENTA Y NUEVE MILLONES DOCE MIL TRESCIENTOS CUARENTA Y CINCO"},
        {999999999999999,
         "NOVECIENTOS NOVENTA Y NUEVE BILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y "
         "NUEVE MILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE "},
    };
    for (const auto& [value, words] : casos)
        EXPECT_EQ(Numero(value), words) << double(value);
}

TEST_F(NumberInWords, SeparatorWordFollowsTheWorkstation) {
    morvik::SetDecimalSeparator(u',');
    EXPECT_EQ(Numero(123456.78), "CIENTO  VEINTITRES MIL CUATROCIENTOS CINCUENTA Y SEIS COMA SETENTA Y OCHO");
    EXPECT_EQ(Numero(7), "SIETE ");
    // A separator other than point or comma has no word, so the two parts stand side by side.
    morvik::SetDecimalSeparator(u'\'');
    EXPECT_EQ(Numero(2.5), "DOS CINCO");
}

TEST_F(NumberInWords, CompanyWordsNeverShow) {
    server.rows[2] = {"DOLAR", "DOLARES", "CENTAVOS DE DOLAR", "USD", "U/100"};
    // An empty format is included because it makes amount phrases run digits into the cents word,
    // and no trace of that may show here.
    server.rows[3] = {"EURO", "EUROS", "CENTIMOS", "EUR", ""};
    for (int company : {1, 2, 3}) {
        EXPECT_EQ(Numero(15, company), "QUINCE ") << company;
        EXPECT_EQ(Numero(1.25, company), "UN PUNTO VEINTICINCO") << company;
    }
}

TEST_F(NumberInWords, LoadsTheTextsOnceAndOncePerPhrase) {
    Numero(7);
    // One load by the function itself plus one for each part it writes: 7 has one part and costs
    // two opens, 7.5 has two parts and costs three more, which makes five.
    EXPECT_EQ(server.opens, 2);
    Numero(7.5);
    EXPECT_EQ(server.opens, 5);
}

TEST_F(NumberInWords, TooLargeValuesRaise) {
    // Infinity and NaN must raise the same error as a number that is merely too large.
    for (long double bad : {1e15L, -1e15L, 1e20L, std::numeric_limits<long double>::infinity(),
                            std::numeric_limits<long double>::quiet_NaN()})
        EXPECT_THROW(Numero(bad), morvik::EConvertError) << double(bad);
}

TEST(GeneralNumberFormat, MatchesThePlatformText) {
    morvik::SetDecimalSeparator(u'.');
    // The exponent form begins at 1E15, one past the largest fifteen-digit integer, and below
    // 0.00001 at the small end. EscribirNumero differs there, since it writes 1.5e-7 out without
    // an exponent.
    const std::pair<long double, const char*> casos[] = {
        {0, "0"},
        {7, "7"},
        {-2.5, "-2.5"},
        {123456.78, "123456.78"},
        {999999999999999, "999999999999999"},
        {1e15L, "1E15"},
        {1.5e20L, "1.5E20"},
        {0.00001L, "0.00001"},
        {1.5e-6L, "1.5E-6"},
        {0.1, "0.1"},
    };
    for (const auto& [value, text] : casos)
        EXPECT_EQ(morvik::FloatToStr(value), text) << double(value);
    morvik::SetDecimalSeparator(u',');
    EXPECT_EQ(morvik::FloatToStr(12.5L), "12,5");
    // Put back because the separator outlives this test, which has no fixture to restore it.
    morvik::SetDecimalSeparator(u'.');
}

} // namespace
