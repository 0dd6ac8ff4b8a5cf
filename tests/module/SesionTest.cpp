/*
 * Checks how GuardarSesion spreads the start arguments over the gSt globals and how TextoAEntero
 * turns text into a 32-bit integer. The session tests build their input through Args, call
 * GuardarSesion and then read the globals; these outlive a test, so what one call leaves behind is
 * still there for the next. The number tests are tables of texts, one for the accepted forms and
 * one for the refused.
 */
#include "module/Sesion.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"

#include <gtest/gtest.h>

using plantillas::ArgumentosEntrada;
using plantillas::GuardarSesion;
using plantillas::TextoAEntero;

namespace {

// The braces fill ArgumentosEntrada by position, so this order must follow its fields.
ArgumentosEntrada Args(const QString& parametros, const QString& versionFecha) {
    return {"TCP", "ALIAS", "localhost:8211", "demo", "clave", "1", parametros, versionFecha};
}

TEST(GuardarSesion, StoresTheArgumentsAndTheServerIdentities) {
    GuardarSesion(Args("", "14.0;22/12/2026"));
    EXPECT_EQ(gStProtocolo, "TCP");
    EXPECT_EQ(gStAliasCnx, "ALIAS");
    EXPECT_EQ(gStParSrv, "localhost:8211");
    EXPECT_EQ(gStParUsu, "demo");
    EXPECT_EQ(gStParPas, "clave");
    EXPECT_EQ(gStParEmp, "1");
    EXPECT_EQ(gStServerName, "MGnPplad.MGnPpladDmr");
    EXPECT_EQ(gStServerNameNet, "MGnPpladBD.MGnPplad");
    // 36 characters of a GUID in text form plus its two braces.
    EXPECT_EQ(gStServerGUID.size(), 38);
    EXPECT_EQ(gStServerGUIDNet.size(), 38);
    EXPECT_TRUE(gStServerGUID.startsWith('{') && gStServerGUID.endsWith('}'));
    EXPECT_EQ(gStPublicKeyToken.size(), 16);
    EXPECT_EQ(gStPublicKeyToken, gStPublicKeyToken.toLower());
}

TEST(GuardarSesion, VersionAndDate) {
    struct {
        QString arg, version, fecha;
    } casos[] = {
        {"14.0;22/12/2026", "14.0", "22/12/2026"},
        {"14.0;22/12/2026;resto", "14.0", "22/12/2026"},
        {";22/12/2026", "", "22/12/2026"},
        {" 14.0 ; 22/12/2026 ", " 14.0 ", " 22/12/2026 "}, // nothing trimmed
        {"14.0", "14.0", ""},                              // no date part: an empty date
        {"14.0;", "14.0", ""},
    };
    for (const auto& c : casos) {
        // A stale value: the cases without a date pass only if the call overwrites it with an
        // empty text.
        gStFechaCliente = "anterior";
        GuardarSesion(Args("", c.arg));
        EXPECT_EQ(gStVersionCliente, c.version) << c.arg.toStdString();
        EXPECT_EQ(gStFechaCliente, c.fecha) << c.arg.toStdString();
    }
}

TEST(GuardarSesion, SplitsTheExtraStringOnlyWhenNotBlank) {
    GuardarSesion(Args(R"(uno "AND X = 1")", "1;2"));
    ASSERT_NE(gSlParams, nullptr);
    EXPECT_EQ(*gSlParams, QStringList{"uno"});
    EXPECT_EQ(gStParHpv, "AND X = 1");

    // Comparing the pointer, not just the contents, shows that blank text does not even make a new
    // list, although gStParHpv does take the blanks.
    QStringList* before = gSlParams;
    GuardarSesion(Args("   ", "1;2"));
    EXPECT_EQ(gSlParams, before); // untouched
    EXPECT_EQ(*gSlParams, QStringList{"uno"});
    EXPECT_EQ(gStParHpv, "   ");
}

// Hexadecimal may fill all 32 bits, so $FFFFFFFF wraps to -1, while $3C6 is 3*256 + 12*16 + 6 =
// 966.
TEST(TextoAEntero, AcceptedForms) {
    struct {
        QString texto;
        std::int32_t valor;
    } casos[] = {
        {"966", 966},
        {"+758", 758},
        {"-12", -12},
        {"0", 0},
        {"$3C6", 966},
        {"0x2F6", 758},
        {"0X2f6", 758},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        {"-$10", -16},
    };
    for (const auto& c : casos)
        EXPECT_EQ(TextoAEntero(c.texto), c.valor) << c.texto.toStdString();
}

// $100000000 needs a 33rd bit, and the last text is made of full-width digits, which do not count
// as digits.
TEST(TextoAEntero, RefusedForms) {
    for (const QString t : {"", "12a", "a12", " 12", "12 ", "$", "0x", "$G1", "2147483648", "-2147483649",
                            "$100000000", "1.5", "+", "--1", "１２"}) {
        try {
            TextoAEntero(t);
            ADD_FAILURE() << "accepted " << t.toStdString();
        } catch (const morvik::EConvertError& e) {
            EXPECT_TRUE(e.Message().contains("no es un valor entero válido"));
        }
    }
}

} // namespace
