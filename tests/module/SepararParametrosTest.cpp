/*
 * Tests how a parameter text is split into items and one condition. SepararParametros publishes
 * the items in gSlParams and overwrites its argument with the condition, while SepararTexto
 * returns both. A table covers named cases, random texts are compared with the reference splitter,
 * and long texts check lengths past 16 bits.
 */
#include "module/SepararParametros.h"
#include "platform/rt/Session.h"
#include "tests/module/SepararReferencia.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <random>

namespace {

// nombre becomes the suffix of the test's name, so it must be unique and made of letters and
// digits only.
struct Caso {
    const char* nombre;
    QString texto;
    QStringList items;
    QString condicion;
};

class SepararCasos : public ::testing::TestWithParam<Caso> {};

TEST_P(SepararCasos, ItemsAndCondition) {
    const Caso& c = GetParam();
    // A copy, because the call overwrites its argument and the parameter is const.
    QString s = c.texto;
    SepararParametros(s);
    ASSERT_NE(gSlParams, nullptr);
    EXPECT_EQ(*gSlParams, c.items);
    EXPECT_EQ(s, c.condicion);
}

const QString kE; // an empty item

// In QuoteInsideAWord the quote ends the word a, but the first character is what gets dropped,
// leaving "b c". That opens with a quote, so an empty item comes out, then b, and then c" gives
// the second empty item.
INSTANTIATE_TEST_SUITE_P(
    Casos, SepararCasos,
    ::testing::Values(
        Caso{"QuotedCondition",
             R"(uno "dos tres" "AND COD_EMPL = 5")",
             {"uno", "dos tres"},
             "AND COD_EMPL = 5"},
        Caso{"UnquotedConditionKeepsOnlyAnd", R"(uno "dos tres" AND X=1)", {"uno", "dos tres", "X=1"}, "AND"},
        Caso{"LeadingBlankGivesEmptyItem", " uno dos", {kE, "uno", "dos"}, ""},
        Caso{"AndresIsACondition", "uno andres dos", {"uno", "dos"}, "andres"},
        Caso{"FirstOfTwoConditionsWins", R"("AND A=1" x "and B=2")", {"x"}, "AND A=1"},
        Caso{"SingleWord", "EMPLEADO", {"EMPLEADO"}, ""},
        Caso{"QuoteInsideAWord", R"(a"b c")", {kE, "b", kE}, ""},
        Caso{"UnmatchedQuote", R"(uno "dos)", {"uno", kE, "dos"}, ""},
        Caso{"RunsOfBlanksCollapse", "uno    dos  ", {"uno", "dos"}, ""},
        Caso{"TabsAreTrimmedNotSplit", "uno\tdos tres", {"uno\tdos", "tres"}, ""},
        Caso{"NonAsciiWords", "Código \"Señor Núñez\"", {"Código", "Señor Núñez"}, ""}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST(SepararParametros, PublishesANewListEachTime) {
    QString s = "uno";
    SepararParametros(s);
    QStringList* first = gSlParams;
    s = "dos";
    SepararParametros(s);
    EXPECT_EQ(*gSlParams, QStringList{"dos"});
    EXPECT_NE(gSlParams, nullptr);
    (void)first; // freed by the second split; only the new list may be read
}

// The linear splitter gives exactly what the step-by-step algorithm gives, on texts made of the
// characters that steer it.
TEST(SepararParametros, MatchesTheStepByStepAlgorithm) {
    // The blank is listed twice to get more splits. The tab and \x01 are trimmed at the ends but
    // do not separate words.
    const char16_t alphabet[] = {u'a', u'A', u'n', u'N', u'd', u'D', u' ', u' ', u'"', u'\t', u'\x01', u'x'};
    // A fixed seed, so a failing text comes up again on the next run.
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> len(0, 24), pick(0, int(std::size(alphabet)) - 1);
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        for (int i = len(rng); i > 0; --i)
            text += alphabet[pick(rng)];
        if (referencia::Trim(text).empty()) continue; // the entry function never splits those
        const auto want = referencia::Separar(text);
        const auto got = plantillas::SepararTexto(text);
        ASSERT_EQ(got.items, want.items) << QString::fromStdU16String(text).toStdString();
        ASSERT_EQ(got.condicion, want.condicion) << QString::fromStdU16String(text).toStdString();
    }
}

TEST(SepararParametros, SplitsTextsPastSixteenBits) {
    std::u16string text;
    // 80000 characters and 40000 items: the length exceeds an unsigned 16-bit index and the count
    // a signed one.
    for (int i = 0; i < 40000; ++i)
        text += u"w ";
    text += u"\"AND ULTIMO = 1\"";
    const auto r = plantillas::SepararTexto(text);
    EXPECT_EQ(r.items.size(), 40000u);
    EXPECT_EQ(r.condicion, u"AND ULTIMO = 1");

    const std::u16string oneWord(100000, u'z'); // one item, no quadratic rescans
    EXPECT_EQ(plantillas::SepararTexto(oneWord).items.size(), 1u);
}

} // namespace
