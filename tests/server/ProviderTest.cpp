// Each provider's rows for its parameters, on every backend.
#include "tests/server/ServerFixture.h"

#include "platform/rt/Errors.h"

#include <cmath>
#include <limits>

using servertest::BackendTest;
using wire::FieldType;

namespace {

wire::ParamValue P(const char* name, FieldType type, const QVariant& v) {
    return {QLatin1String(name), type, v};
}

QString Col(const wire::ResultSet& rs, int row, const char* name) {
    const int i = rs.IndexOf(QLatin1String(name));
    return i < 0 ? QStringLiteral("<no column>") : rs.rows.value(row).value(i).toString();
}

// A lookup line as the screens send it: padded with blanks to 61 characters.
QString Pad(const char* line) {
    return QString::fromUtf8(line).leftJustified(61, QLatin1Char(' '));
}

TEST_P(BackendTest, TemplateListCarriesNamesAndTypedFieldsOfTheSessionCompany) {
    const wire::ResultSet rs =
        demo->Open(QStringLiteral("DtsPGnPplad"), servertest::TemplateListStatement(), {});
    ASSERT_EQ(rs.rows.size(), 3);
    ASSERT_EQ(rs.fields.size(), 28);
    EXPECT_EQ(Col(rs, 1, "NOM_PPLA"), QStringLiteral("Contrato a término fijo"));
    EXPECT_EQ(Col(rs, 1, "NOM_TIPO"), QStringLiteral("Contrato laboral"));
    EXPECT_EQ(Col(rs, 1, "NOM_DOCU"), QStringLiteral("Contrato a término fijo"));
    EXPECT_EQ(Col(rs, 1, "NOM_EMPL"), QStringLiteral("GARCIA LOPEZ ANA MARIA"));
    EXPECT_TRUE(rs.rows[0][rs.IndexOf(QStringLiteral("NOM_TIPO"))].isNull());

    struct Expect {
        const char* name;
        FieldType type;
        int size;
        bool required, key, readOnly;
    };
    for (const Expect& e : {Expect{"ACT_USUA", FieldType::ftString, 8, true, false, false},
                            Expect{"ACT_HORA", FieldType::ftDateTime, 0, true, false, false},
                            Expect{"ACT_ESTA", FieldType::ftFixedChar, 1, true, false, false},
                            Expect{"COD_EMPR", FieldType::ftSmallint, 0, true, true, false},
                            Expect{"COD_PPLA", FieldType::ftInteger, 0, true, true, false},
                            Expect{"NOM_PPLA", FieldType::ftString, 128, true, false, false},
                            Expect{"PLA_PPLA", FieldType::ftBlob, 0, false, false, false},
                            Expect{"COD_GENE", FieldType::ftFloat, 0, false, false, false},
                            Expect{"TXT_NOTI", FieldType::ftMemo, 0, false, false, false},
                            Expect{"NOM_EMPL", FieldType::ftString, 150, false, false, true}}) {
        const int i = rs.IndexOf(QLatin1String(e.name));
        ASSERT_GE(i, 0) << e.name;
        const wire::FieldMeta& f = rs.fields[i];
        EXPECT_EQ(f.name, QLatin1String(e.name)); // as declared, whatever the backend's case
        EXPECT_EQ(f.type, e.type) << e.name;
        EXPECT_EQ(f.size, e.size) << e.name;
        EXPECT_EQ(f.required, e.required) << e.name;
        EXPECT_EQ(f.key, e.key) << e.name;
        EXPECT_EQ(f.readOnly, e.readOnly) << e.name;
    }
    const QVariant when = rs.rows[0][rs.IndexOf(QStringLiteral("ACT_HORA"))];
    EXPECT_EQ(when.toDateTime(), QDateTime(QDate(2026, 1, 15), QTime(8, 30)));
    // The layout stays on the server until read.
    EXPECT_TRUE(wire::IsDeferred(rs.rows[1][rs.IndexOf(QStringLiteral("PLA_PPLA"))]));
    const wire::ParamList key = {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint,
                                  rs.rows[1][rs.IndexOf(QStringLiteral("COD_EMPR"))]},
                                 {QStringLiteral("COD_PPLA"), FieldType::ftInteger,
                                  rs.rows[1][rs.IndexOf(QStringLiteral("COD_PPLA"))]}};
    EXPECT_TRUE(demo->FetchBlob(QStringLiteral("DtsPGnPplad"), QStringLiteral("PLA_PPLA"), key)
                    .toByteArray()
                    .startsWith("<?xml"));
}

TEST_P(BackendTest, ProvidersAnswerTheirParameters) {
    struct Case {
        const char* provider;
        const char* statement;
        wire::ParamList params;
        int rows;
        const char* column;
        const char* firstValue;
    };
    const QList<Case> cases = {
        {"DtsPGnPepla",
         nullptr,
         {P("PSM_COD_EMPR", FieldType::ftSmallint, 1), P("PIN_COD_PPLA", FieldType::ftInteger, 2)},
         1,
         "COD_PPLA",
         "2"},
        {"DtsPGnPepla",
         nullptr,
         {P("PSM_COD_EMPR", FieldType::ftSmallint, 1), P("PIN_COD_PPLA", FieldType::ftInteger, 1)},
         0,
         nullptr,
         nullptr},
        {"DtsPGnEmpre",
         nullptr,
         {P("PSM_COD_EMPR", FieldType::ftSmallint, 2)},
         1,
         "NOM_EMPR",
         "Comercial Andina Ltda."},
        {"SPrvdrGnGrpla",
         nullptr,
         {P("P_COD_EMPR", FieldType::ftSmallint, 1), P("P_COD_PPLA", FieldType::ftInteger, 2)},
         1,
         "COD_PPLA",
         "2"},
        {"SPrvdrGnDfadc",
         "Select * from GN_DFADC\r\nwhere  COD_EMPR = :COD_EMPR\r\n  and  COD_PPLA = :COD_PPLA",
         {P("COD_EMPR", FieldType::ftSmallint, 1), P("COD_PPLA", FieldType::ftInteger, 2)},
         2,
         "NOM_ETFA",
         "Revisión jefe inmediato"},
        {"SPrvdrGnDfadc",
         nullptr,
         {P("COD_EMPR", FieldType::ftSmallint, 1), P("COD_PPLA", FieldType::ftInteger, 0)},
         0,
         nullptr,
         nullptr},
        {"DtsPGnDplad",
         nullptr,
         {P("PSM_COD_EMPR", FieldType::ftSmallint, 1), P("PIN_COD_PPLA", FieldType::ftInteger, 3)},
         2,
         "COD_OPCI",
         "111"},
        {"DtsPGnRelac",
         "SELECT \nCOD_OPCI,TIP_OPCI,NOM_OPCI, \nNOM_TABL,NOM_CAMP,NOM_RELA, \nCOD_ANTE,TIP_RELA,NOM_REL1 "
         "\nFROM GN_RELAC \n"
         "WHERE (TIP_RELA = 'G' OR TIP_RELA IS NULL) AND \n(COD_ANTE = 0 OR COD_ANTE IS NULL) \nORDER BY "
         "COD_ANTE, COD_OPCI",
         {},
         2,
         "NOM_OPCI",
         "Empleados"},
        {"DtsPGnRelacDetalles",
         nullptr,
         {P("PIN_COD_ANTE", FieldType::ftInteger, 120)},
         3,
         "COD_OPCI",
         "111"},
        {"DtsPCountGnRelac", nullptr, {P("PIN_COD_ANTE", FieldType::ftInteger, 120)}, 1, "CONTEO", "3"},
        {"DtsPCountGnRelac", nullptr, {P("PIN_COD_ANTE", FieldType::ftInteger, 111)}, 1, "CONTEO", "0"},
        {"DtsPConsGnRelac",
         nullptr,
         {P("PIN_COD_OPCI", FieldType::ftInteger, 111)},
         2,
         "NOM_CAMP",
         "BI_EMPLE.COD_EMPL"},
        {"DtsPGnUempr", nullptr, {}, 2, "INI_EMPR", "MDS"},
        {"DtsPGnNotas",
         nullptr,
         {P("PSM_COD_EMPR", FieldType::ftSmallint, 1), P("P_NOM_FORM", FieldType::ftString, "FrmGnPplad"),
          P("P_VAL_CLAV", FieldType::ftString, "2")},
         0,
         nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        const wire::ResultSet rs = demo->Open(
            QLatin1String(c.provider), c.statement ? QString::fromUtf8(c.statement) : QString(), c.params);
        EXPECT_EQ(rs.rows.size(), c.rows);
        if (c.column) {
            EXPECT_EQ(Col(rs, 0, c.column), QString::fromUtf8(c.firstValue));
        }
    }
    const wire::ResultSet relac = demo->Open(QStringLiteral("DtsPConsGnRelac"), QString(),
                                             {P("PIN_COD_OPCI", FieldType::ftInteger, 121)});
    ASSERT_EQ(relac.fields.size(), 9);
    EXPECT_EQ(relac.fields[1].type, FieldType::ftFixedChar);
    EXPECT_EQ(relac.fields[5].size, 200);
    const wire::ResultSet count = demo->Open(QStringLiteral("DtsPCountGnRelac"), QString(),
                                             {P("PIN_COD_ANTE", FieldType::ftInteger, 100)});
    EXPECT_EQ(count.fields[0].type, FieldType::ftInteger);
    const wire::ResultSet companies = demo->Open(QStringLiteral("DtsPGnUempr"), QString(), {});
    QStringList names;
    for (const wire::FieldMeta& f : companies.fields)
        names.append(f.name);
    EXPECT_EQ(names.join(QLatin1Char(',')),
              QStringLiteral("COD_EMPR,INI_EMPR,NOM_EMPR,BMP_REPO,NIT_EMPR,PAI_EMPR"));
}

TEST_P(BackendTest, ScratchStatementsOfTheScreensRun) {
    // The employee list: one row per active contract.
    const QString employees = QStringList{Pad("SELECT a.COD_EMPL,a.APE_EMPL,a.NOM_EMPL,b.NRO_CONT"),
                                          Pad("FROM   BI_EMPLE a, NM_CONTR b"),
                                          Pad("WHERE  a.COD_EMPR = ") + QStringLiteral("1"),
                                          Pad("  AND  a.COD_EMPR = b.COD_EMPR"),
                                          Pad("  AND  a.COD_EMPL = b.COD_EMPL"),
                                          Pad("  AND  b.IND_ACTI = ") + QStringLiteral("'A'")}
                                  .join(QLatin1Char('\n'));
    const wire::ResultSet rs =
        demo->Open(QStringLiteral("DtsPTemporal"), employees + QStringLiteral("\n ORDER BY 1, 4"), {});
    QStringList codes;
    for (const QVariantList& row : rs.rows)
        codes.append(QString::number(row[0].toDouble()));
    EXPECT_EQ(codes.join(QLatin1Char(',')), QStringLiteral("1001,1001,1002,1004"));
    EXPECT_EQ(rs.fields[0].name.toUpper(), QStringLiteral("COD_EMPL"));
    EXPECT_EQ(rs.fields[0].type, FieldType::ftFloat);

    // The guard of the list-of-values runner: columns, no rows.
    const wire::ResultSet guarded =
        demo->Open(QStringLiteral("DtsPTemporal"), employees + QStringLiteral("\n AND 1=0"), {});
    EXPECT_EQ(guarded.rows.size(), 0);
    EXPECT_EQ(guarded.fields.size(), 4);

    // A name lookup with named parameters.
    const wire::ResultSet name =
        demo->Open(QStringLiteral("DtsPTemporal"),
                   QStringLiteral("Select APE_EMPL, NOM_EMPL from BI_EMPLE\n where COD_EMPR = :COD_EMPR  \n  "
                                  " and COD_EMPL = :COD_EMPL  "),
                   {P("COD_EMPR", FieldType::ftSmallint, 1), P("COD_EMPL", FieldType::ftFloat, 1003.0)});
    ASSERT_EQ(name.rows.size(), 1);
    EXPECT_EQ(name.rows[0][1].toString(), QStringLiteral("LUISA"));

    // The currency words: company 1 has none, company 2 its own, each read in its own session
    // company; the other company's row is out of sight though granted.
    const std::unique_ptr<net::HttpConnection> second =
        server->ConnectAs(server->User(), server->Password(), 2);
    EXPECT_EQ(demo->Open(QStringLiteral("DtsPTemporal"),
                         QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE WHERE COD_EMPR = 2"), {})
                  .rows.size(),
              0);
    for (int company : {1, 2}) {
        const wire::ResultSet words =
            (company == 1 ? demo : second.get())
                ->Open(QStringLiteral("DtsPTemporal"),
                       QStringLiteral("SELECT UNI_DADE, UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO  FROM "
                                      "GN_EMPRE WHERE COD_EMPR = %1")
                           .arg(company),
                       {});
        ASSERT_EQ(words.rows.size(), 1);
        EXPECT_EQ(words.rows[0][4].isNull(), company == 1);
        if (company == 2) {
            EXPECT_NE(words.rows[0][4].toString(), QStringLiteral("$U"));
        }
    }

    // The probe before a template is posted.
    const wire::ResultSet probe =
        demo->Open(QStringLiteral("DtsPTemporal"), QStringLiteral("Select * from GN_LOGBO where 1 = 0"), {});
    EXPECT_EQ(probe.rows.size(), 0);
    EXPECT_GT(probe.fields.size(), 0);
}

TEST_P(BackendTest, ComposedQueriesOfTheCatalogueRun) {
    // What the composition makes of options 111 and 121 (CR LF lines, upper-cased fragments).
    const QString composed = QStringLiteral(
        "SELECT \r\nBI_EMPLE.COD_EMPL,\r\nNM_CONTR.NRO_CONT\r\n FROM \r\nBI_EMPLE,\r\nNM_CONTR\r\n WHERE \r\n"
        "BI_EMPLE.COD_EMPR = NM_CONTR.COD_EMPR\r\nAND BI_EMPLE.COD_EMPL = NM_CONTR.COD_EMPL\r\n");
    const wire::ResultSet structure =
        demo->Open(QStringLiteral("DtsPDQBE"), composed + QStringLiteral("AND 1=0"), {});
    EXPECT_EQ(structure.rows.size(), 0);
    ASSERT_EQ(structure.fields.size(), 2);
    EXPECT_EQ(structure.fields[1].type, FieldType::ftInteger);
    EXPECT_EQ(demo->Open(QStringLiteral("DtsPDQBE"), composed, {}).rows.size(), 6); // company 1's contracts
    // No conditions: the guard is "WHERE 1=0".
    const wire::ResultSet types =
        demo->Open(QStringLiteral("DtsPDQBE"),
                   QStringLiteral("SELECT \r\nGN_DETID.NOM_TIPO\r\n FROM \r\nGN_DETID\r\n WHERE 1=0"), {});
    EXPECT_EQ(types.fields.size(), 1);
}

TEST_P(BackendTest, ASearchAfterTheStagesStatementOnlyNarrowsTheirRows) {
    const QString base =
        QStringLiteral("Select * from GN_DFADC\nwhere  COD_EMPR = :COD_EMPR\n  and  COD_PPLA = :COD_PPLA");
    const wire::ParamList keys = {P("COD_EMPR", FieldType::ftSmallint, 1),
                                  P("COD_PPLA", FieldType::ftInteger, 2)};
    struct Case {
        const char* condition;
        QVariant value;
        int rows;
    } cases[] = {
        {" AND (UPPER(NOM_ETFA) LIKE :QBE_1 ESCAPE '!')", QStringLiteral("REVISI%"), 1},
        // Accented letters are upper-cased alike on both backends.
        {" AND (UPPER(NOM_ETFA) LIKE :QBE_1 ESCAPE '!')", QString::fromUtf8("%REVISIÓN%"), 1},
        {" AND (SEC_ETFA >= :QBE_1)", 1, 2},
        // A condition that would widen the search still stays inside the template's own stages.
        {" AND (1=1 OR COD_PPLA <> :QBE_1)", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        wire::ParamList params = keys;
        params.append({QStringLiteral("QBE_1"),
                       c.value.typeId() == QMetaType::QString ? FieldType::ftString : FieldType::ftInteger,
                       c.value});
        const wire::ResultSet rs =
            demo->Open(QStringLiteral("SPrvdrGnDfadc"), base + QLatin1String(c.condition), params);
        EXPECT_EQ(rs.rows.size(), c.rows);
        for (int i = 0; i < rs.rows.size(); ++i)
            EXPECT_EQ(Col(rs, i, "COD_PPLA"), "2");
    }
    // Anything but a further condition is still refused, and so is a write hidden in one.
    EXPECT_THROW(demo->Open(QStringLiteral("SPrvdrGnDfadc"), base + " OR 1=1", keys), morvik::EDatabaseError);
    EXPECT_THROW(demo->Open(QStringLiteral("SPrvdrGnDfadc"), base + " AND 1=1; DELETE FROM GN_DFADC", keys),
                 morvik::EDatabaseError);
    EXPECT_EQ(demo->Open(QStringLiteral("SPrvdrGnDfadc"), base, keys).rows.size(), 2);
}

// A long list read a packet at a time: each packet starts after the last code of the one before.
TEST_P(BackendTest, TheTemplateListReadInPacketsGivesEachRowOnceInOrder) {
    const QString first =
        servertest::TemplateListStatement() + QStringLiteral("\nWHERE COD_PPLA >= :PIN_DESDE");
    const QString paged =
        servertest::TemplateListStatement() + QStringLiteral("\nWHERE COD_PPLA > :PIN_DESDE");
    const wire::ResultSet whole =
        demo->Open(QStringLiteral("DtsPGnPplad"), servertest::TemplateListStatement(), {});
    QStringList expected, got;
    for (int i = 0; i < whole.rows.size(); ++i)
        expected << Col(whole, i, "COD_PPLA");
    ASSERT_GE(expected.size(), 3);
    QVariant desde = std::numeric_limits<int>::min();
    for (int packets = 0; packets < 10; ++packets) {
        const wire::ResultSet rs = demo->Open(
            QStringLiteral("DtsPGnPplad"), packets ? paged : first,
            {P("PIN_DESDE", FieldType::ftInteger, desde), P("PIN_PAQUETE", FieldType::ftInteger, 2)});
        ASSERT_LE(rs.rows.size(), 2);
        ASSERT_EQ(rs.fields.size(), whole.fields.size());
        for (int i = 0; i < rs.rows.size(); ++i)
            got << Col(rs, i, "COD_PPLA");
        if (rs.rows.size() < 2) break;
        desde = got.last().toInt();
    }
    EXPECT_EQ(got, expected);
    // The packet's size is a whole number of rows within the server's limit, or the open fails.
    for (const QVariant& bad : {QVariant(0), QVariant(-1), QVariant(2.5), QVariant(std::nan("")),
                                QVariant(QStringLiteral("2 UNION SELECT 1")), QVariant(100000000)}) {
        SCOPED_TRACE(bad.toString().toStdString());
        EXPECT_THROW(demo->Open(QStringLiteral("DtsPGnPplad"), paged,
                                {P("PIN_DESDE", FieldType::ftInteger, 0),
                                 P("PIN_PAQUETE", FieldType::ftUnknown, bad)}),
                     morvik::EDatabaseError);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         servertest::BackendName);

} // namespace
