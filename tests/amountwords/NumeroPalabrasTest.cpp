/*
 * Checks the words for whole numbers that the amount and number phrases are made of.
 * EscribirEntero returns them with their blanks, and the comparisons are exact, down to the
 * trailing blank and the double one after CIENTO. Each accepted number also leaves its digits in
 * the global gArDigitos, while a refused one must leave that buffer as it was.
 */
#include "amountwords/UMontoEscrito.h"
#include "platform/rt/Errors.h"

#include <gtest/gtest.h>

namespace {

struct Caso {
    long double n;
    const char* words;
};

TEST(NumberWords, WritesEachShapeOfNumberExactly) {
    // Zero gives empty text, so a caller has to supply CERO itself. DE follows when the last six
    // digits are zero: 1000000 ends in MILLON DE, but 1000001 does not. The singular needs a
    // millions group of exactly one, so 1001000000 is UN MIL UN MILLONES. BILLON stands for a
    // million millions.
    const Caso casos[] = {
        {0, ""},
        {1, "UN "},
        {7, "SIETE "},
        {10, "DIEZ "},
        {15, "QUINCE "},
        {16, "DIECISEIS "},
        {19, "DIECINUEVE "},
        {20, "VEINTE "},
        {21, "VEINTIUN "},
        {22, "VEINTIDOS "},
        {29, "VEINTINUEVE "},
        {31, "TREINTA Y UN "},
        {40, "CUARENTA "},
        {99, "NOVENTA Y NUEVE "},
        {100, "CIEN "},
        {101, "CIENTO  UN "},
        {115, "CIENTO  QUINCE "},
        {121, "CIENTO  VEINTIUN "},
        {200, "DOSCIENTOS "},
        {555, "QUINIENTOS CINCUENTA Y CINCO "},
        {1000, "UN MIL "},
        {1001, "UN MIL UN "},
        {1100, "UN MIL CIEN "},
        {21000, "VEINTIUN MIL "},
        {100000, "CIEN MIL "},
        {101000, "CIENTO  UN MIL "},
        {1000000, "UN MILLON DE "},
        {1000001, "UN MILLON UN "},
        {1001000, "UN MILLON UN MIL "},
        {2000000, "DOS MILLONES DE "},
        {2500000, "DOS MILLONES QUINIENTOS MIL "},
        {100000000, "CIEN MILLONES DE "},
        {123456789,
         "CIENTO  VEINTITRES MILLONES CUATROCIENTOS CINCUENTA Y SEIS MIL SETECIENTOS OCHENTA Y NUEVE "},
        {1000000000, "UN MIL MILLONES DE "},
        {1001000000, "UN MIL UN MILLONES DE "},
        {2000005000, "DOS MIL MILLONES CINCO MIL "},
        {21000000000, "VEINTIUN MIL MILLONES DE "},
        {1000000000000, "UN BILLON DE "},
        {1000001000000, "UN BILLON UN MILLON DE "},
        {1000000001000, "UN BILLON UN MIL "},
        {2000000000001, "DOS BILLONES UN "},
        {999999999999999,
         "NOVECIENTOS NOVENTA Y NUEVE BILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y "
         "NUEVE MILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE "},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(EscribirEntero(c.n).toStdString(), c.words) << double(c.n);
}

TEST(NumberWords, ElevenToNineteenAreSingleWords) {
    const char* words[] = {"ONCE",      "DOCE",       "TRECE",     "CATORCE",   "QUINCE",
                           "DIECISEIS", "DIECISIETE", "DIECIOCHO", "DIECINUEVE"};
    for (int i = 0; i < 9; ++i) {
        // Takes the two digits as text and returns the bare word; the trailing blank comes from
        // EscribirEntero.
        EXPECT_EQ(EscribirOnceADiecinueve(QString::number(11 + i)), words[i]);
        EXPECT_EQ(EscribirEntero(11 + i).toStdString(), std::string(words[i]) + " ");
        // For i = 0 this is 311011, which needs a teen in the thousands and another in the units.
        EXPECT_EQ(EscribirEntero(311000 + 11 + i).toStdString(),
                  std::string("TRESCIENTOS ONCE MIL ") + words[i] + " ");
    }
    for (const char* other : {"10", "20", "1", "111", "", "1a"})
        EXPECT_EQ(EscribirOnceADiecinueve(other), "") << other;
}

TEST(NumberWords, DigitBufferHoldsTheLastNumber) {
    EscribirEntero(123456789012345);
    EXPECT_EQ(std::string(gArDigitos.lArDigito, size_t(gArDigitos.lInLongitud)), "123456789012345");
    // The shorter number has to shrink the stored length as well, or digits of the previous
    // fifteen would still be read.
    EscribirEntero(7);
    EXPECT_EQ(std::string(gArDigitos.lArDigito, size_t(gArDigitos.lInLongitud)), "7");
}

TEST(NumberWords, RefusesWhatItCannotWriteWithoutTouchingTheBuffer) {
    // A known number goes in first, so the loop can prove that each refusal happens before the
    // buffer is written. Negative and fractional values are refused too, which leaves sign and
    // cents to the callers.
    EscribirEntero(42);
    for (long double bad :
         {1e15L, 1e15L + 1, 1e300L, -1.0L, 2.5L, std::numeric_limits<long double>::infinity(),
          std::numeric_limits<long double>::quiet_NaN()}) {
        EXPECT_THROW(EscribirEntero(bad), morvik::EConvertError) << double(bad);
        EXPECT_EQ(std::string(gArDigitos.lArDigito, size_t(gArDigitos.lInLongitud)), "42");
    }
    try {
        EscribirEntero(1e15L);
    } catch (const morvik::EConvertError& e) {
        // The loop above already demands the exception, so this block looks at the text alone. The
        // number appears in its general form, 1E15.
        EXPECT_EQ(e.Message(), "El número 1E15 tiene más de quince dígitos y no se puede escribir en letras");
    }
}

TEST(NumberWords, WordsDoNotDependOnALoadOfTheTexts) {
    LiberarTextosMonto();
    // After the release the loaded table is empty, yet the words still come out, so EscribirEntero
    // cannot be reading them from gArUnidades.
    EXPECT_EQ(EscribirEntero(45).toStdString(), "CUARENTA Y CINCO ");
    EXPECT_TRUE(gArUnidades[9].lStcentena.empty());
    qputenv("MORVIK_TEXTOS_INI", "/nonexistent/textos.ini");
    // With neither dataset nor ini file the load still fills the table of number words.
    CargarTextosMonto(1, nullptr);
    qunsetenv("MORVIK_TEXTOS_INI");
    EXPECT_EQ(gArUnidades[9].lStcentena, "NOVECIENTOS");
}

} // namespace
