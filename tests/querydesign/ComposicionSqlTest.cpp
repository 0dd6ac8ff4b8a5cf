// The statement a list of catalogue fragments gives, line by line.
#include "querydesign/ComposicionSql.h"

#include <gtest/gtest.h>

using querydesign::TComposicionSql;
using querydesign::TFragmentosRelac;

namespace {

// A null value, as a catalogue column without content gives; the tests also pass empty and blank
// texts, which count as no condition too.
const QVariant Nulo;

// The order of the list matters, since each fragment is compared with what the earlier ones have
// already put in.
TComposicionSql Componer(const QList<TFragmentosRelac>& fragmentos) {
    TComposicionSql c;
    for (const TFragmentosRelac& f : fragmentos)
        c.Agregar(f);
    return c;
}

// Unlike TComposicionSql::Lineas, this keeps the empty piece after a final line break, so the
// expected lists show whether the text ends in one.
QStringList Lineas(const QString& text) {
    QStringList l = text.split(QStringLiteral("\r\n"));
    return l;
}

} // namespace

// Columns are put in upper case, and the table list is split at its commas: of "TA A,TB B" only TB
// B is new.
TEST(ComposicionSql, TwoTablesAndOneConditionGiveTheSevenLines) {
    const TComposicionSql c =
        Componer({{"a.c1", "TA A", Nulo, Nulo}, {"B.C2", "TA A,TB B", "A.K = B.K", Nulo}});
    EXPECT_EQ(c.Texto(), "SELECT \r\nA.C1,\r\nB.C2\r\n FROM \r\nTA A,\r\nTB B\r\n WHERE A.K = B.K\r\n");
    EXPECT_TRUE(c.TieneWhere());
    EXPECT_EQ(c.Guarda(), "AND 1=0");
    EXPECT_EQ(c.TextoConGuarda(), c.Texto() + "AND 1=0\r\n");
    // The stored statement keeps an empty line where the guard was.
    EXPECT_EQ(c.TextoSinGuarda(), c.Texto() + "\r\n");
}

TEST(ComposicionSql, WithoutConditionsTheTextEndsWithALoneBlankAndTheGuardIsAWhere) {
    const TComposicionSql c = Componer({{" x.c1 ", "X", Nulo, Nulo}, {"X.C2", "X", "", "  "}});
    EXPECT_EQ(c.Texto(), "SELECT \r\nX.C1,\r\nX.C2\r\n FROM \r\nX\r\n ");
    EXPECT_FALSE(c.TieneWhere());
    EXPECT_EQ(c.Guarda(), "WHERE 1=0");
    // Without a WHERE the text ends in a blank and no line break, so a break has to come before
    // the guard. With a WHERE the text already ends in one and the guard follows directly.
    EXPECT_EQ(Lineas(c.TextoConGuarda()),
              QStringList({"SELECT ", "X.C1,", "X.C2", " FROM ", "X", " ", "WHERE 1=0", ""}));
    EXPECT_EQ(Lineas(c.TextoSinGuarda()),
              QStringList({"SELECT ", "X.C1,", "X.C2", " FROM ", "X", " ", "", ""}));
}

TEST(ComposicionSql, ContainmentDecidesWhatIsAddedAgain) {
    struct Caso {
        const char* nombre;
        QList<TFragmentosRelac> fragmentos;
        const char* texto;
    };
    // The test is for plain containment, so order decides: T.C1 is found inside T.C12 and dropped,
    // whereas T.C1 followed by T.C12 would keep both. In the same way "lec" becomes LEC, is found
    // inside SELECT and adds no column, which leaves the next comma on the SELECT line.
    const Caso casos[] = {
        {"a column inside a listed one is left out",
         {{"T.C12", "T", Nulo, Nulo}, {"T.C1", "T", Nulo, Nulo}, {"T.C3", "T", Nulo, Nulo}},
         "SELECT \r\nT.C12,\r\nT.C3\r\n FROM \r\nT\r\n "},
        {"a table inside a listed one is left out; a blank after a comma stays",
         {{"A.X", "TABLA_AB A", Nulo, Nulo}, {"B.Y", "TABLA_A,TC C, TD D", Nulo, Nulo}},
         "SELECT \r\nA.X,\r\nB.Y\r\n FROM \r\nTABLA_AB A,\r\nTC C,\r\n TD D\r\n "},
        {"NOM_RELA ignores case and blanks; a further one stands after an AND line",
         {{"A.X", "A", "a.k = b.k", Nulo},
          {"A.Y", "A", " A.K = B.K ", Nulo},
          {"A.Z", "A", "A.J = 'x'", Nulo}},
         "SELECT \r\nA.X,\r\nA.Y,\r\nA.Z\r\n FROM \r\nA\r\n WHERE A.K = B.K\r\n  AND \r\nA.J = 'X'\r\n"},
        {"NOM_REL1 needs no AND and its test is exact",
         {{"A.X", "A", "A.K = B.K", "AND A.J = B.J"},
          {"A.Y", "A", "A.K = B.K", "AND A.J = B.J"},
          {"A.Z", "A", Nulo, "and a.j = b.j"}},
         "SELECT \r\nA.X,\r\nA.Y,\r\nA.Z\r\n FROM \r\nA\r\n WHERE A.K = B.K\r\nAND A.J = B.J\r\nAND A.J = "
         "B.J\r\n"},
        {"a condition after a second one appends its AND to that line",
         {{"A.X", "A", Nulo, "A.K = 1"}, {"A.Y", "A", "A.J = 2", Nulo}},
         "SELECT \r\nA.X,\r\nA.Y\r\n FROM \r\nA\r\n WHERE A.K = 1\r\n  AND \r\nA.J = 2\r\n"},
        {"a blank column adds an empty line",
         {{"A.X", "A", Nulo, Nulo}, {"  ", "A", Nulo, Nulo}, {"A.Y", "A", Nulo, Nulo}},
         "SELECT \r\nA.X,\r\n,\r\nA.Y\r\n FROM \r\nA\r\n "},
        {"a first column inside SELECT puts the next comma after SELECT",
         {{"lec", "A", Nulo, Nulo}, {"A.Y", "A", Nulo, Nulo}},
         "SELECT ,\r\nA.Y\r\n FROM \r\nA\r\n "},
        {"an option without tables adds none",
         {{"A.X", "A", Nulo, Nulo},
          {"1", Nulo, Nulo, Nulo},
          {"B.Y", " ", Nulo, Nulo},
          {"C.Z", "B,,C", Nulo, Nulo}},
         "SELECT \r\nA.X,\r\n1,\r\nB.Y,\r\nC.Z\r\n FROM \r\nA,\r\nB,\r\nC\r\n "},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(Componer(c.fragmentos).Texto(), QString::fromUtf8(c.texto)) << c.nombre;
}

TEST(ComposicionSql, NothingChosenIsNoStatement) {
    EXPECT_FALSE(Componer({}).Definida());
    // One fragment is enough to define a statement, even if its column is null.
    EXPECT_TRUE(Componer({{Nulo, "T", Nulo, Nulo}}).Definida());
    EXPECT_TRUE(Componer({{"1", Nulo, Nulo, Nulo}}).Definida());
}

TEST(ComposicionSql, TextLinesAreCutAtAnyLineBreak) {
    // A carriage return with its line feed is one break, and a final break closes the last line
    // without opening another.
    EXPECT_EQ(TComposicionSql::Lineas("a\r\nb\nc\rd\r\n"), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(TComposicionSql::Lineas("a\r\n\r\n"), QStringList({"a", ""}));
    // The inverse of the case above: each line gets its own break, so a trailing empty line
    // survives the round trip.
    EXPECT_EQ(TComposicionSql::TextoDe({"a", ""}), "a\r\n\r\n");
}
