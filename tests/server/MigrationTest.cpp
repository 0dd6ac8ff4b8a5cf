// The steps that move the layout and the signature image last in their rows and keep the layout's
// length beside it keep every byte and every other value, on both backends, and a second run
// changes nothing.
#include "server/Db.h"
#include "server/Migrations.h"
#include "tests/support/PgCluster.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using wire::FieldType;

class BlobColumnsMigration : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "sqlite") {
            target = dir.filePath(QStringLiteral("antes.db"));
        } else {
            testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
            if (!pg->Available()) GTEST_SKIP() << pg->SkipReason().toStdString();
            target = pg->NewDatabase();
        }
        db = server::OpenDb(target);
    }

    // Every row of the table, every column by name in the schema's order, by key.
    QList<QVariantList> Rows(server::DbConn& c, const char* table) {
        const server::TableDef* t = server::FindTable(QLatin1String(table));
        QStringList columns, key;
        for (const server::ColumnDef& col : t->columns)
            columns.append(QLatin1String(col.name));
        for (const char* k : t->key)
            key.append(QLatin1String(k));
        return c
            .Query(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                       .arg(columns.join(QLatin1Char(',')), QLatin1String(table), key.join(QLatin1Char(','))),
                   {})
            .rows;
    }
    // The last stored columns of the table, up to two.
    QString LastStoredColumns(server::DbConn& c, const char* table) {
        const auto fields = c.Query(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table)), {}).fields;
        return (fields[fields.size() - 2].name + QLatin1Char(',') + fields.last().name).toUpper();
    }
    // The length the database keeps beside each layout against the layout's own.
    void ExpectLengthsKept(server::DbConn& c) {
        for (const QVariantList& row :
             c.Query(QStringLiteral("SELECT COD_PPLA, TAM_PPLA, LENGTH(PLA_PPLA) FROM GN_PPLAD"), {}).rows)
            EXPECT_EQ(row[1].toString(), row[2].toString()) << "template " << row[0].toInt();
    }

    QTemporaryDir dir;
    QString target;
    std::unique_ptr<server::Db> db;
};

TEST_P(BlobColumnsMigration, LayoutsAndImagesGoLastInTheirRowsWithEveryByte) {
    server::Migrate(*db, 1);
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.append(char(i));
    const QList<QVariant> layouts = {QVariant(), QByteArray(""), everyByte, everyByte.repeated(800) + "fin"};
    {
        server::ConnHandle c = db->Acquire();
        for (int i = 0; i < layouts.size(); ++i) {
            const wire::ParamList p = {
                {QStringLiteral("H"), FieldType::ftDateTime,
                 QDateTime(QDate(2026, 3, 1), QTime(10, 0, i, 123))},
                {QStringLiteral("E"), FieldType::ftSmallint, 1 + i % 2},
                {QStringLiteral("C"), FieldType::ftInteger, 100 + i},
                {QStringLiteral("N"), FieldType::ftString, QString::fromUtf8("Plantilla %1 ñandú").arg(i)},
                {QStringLiteral("L"), FieldType::ftBlob, layouts[i]},
                {QStringLiteral("T"), FieldType::ftMemo,
                 i % 2 ? QVariant() : QVariant(QStringLiteral("Texto\r\n%1").arg(i))}};
            c->Exec(QStringLiteral(
                        "INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, COD_PPLA, "
                        "NOM_PPLA,"
                        " PLA_PPLA, COD_DOCU, COD_GENE, TXT_NOTI, MAN_FLWT, QBE_SSQL, MAN_FLAD)"
                        " VALUES ('DEMO', :H, 'A', :E, 7, :C, :N, :L, 10, 1001.5, :T, 'S', 'SELECT 1', 'N')"),
                    p);
            c->Exec(QStringLiteral("INSERT INTO GN_GRPLA (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, "
                                   "COD_PPLA, GRA_DGST)"
                                   " VALUES ('DEMO', :H, 'M', :E, 3, :C, :L)"),
                    p);
        }
    }
    QList<QVariantList> plantillas, imagenes;
    {
        server::ConnHandle c = db->Acquire();
        EXPECT_EQ(LastStoredColumns(*c, "GN_PPLAD"), QStringLiteral("ADJ_GUID,MAN_FLAD"));
        plantillas = Rows(*c, "GN_PPLAD");
        imagenes = Rows(*c, "GN_GRPLA");
    }
    ASSERT_EQ(plantillas.size(), layouts.size());
    for (int pass = 0; pass < 2; ++pass) {
        server::Migrate(*db);
        server::ConnHandle c = db->Acquire();
        EXPECT_EQ(server::SchemaVersion(*c), server::CurrentSchemaVersion());
        EXPECT_EQ(LastStoredColumns(*c, "GN_PPLAD"), QStringLiteral("PLA_PPLA,TAM_PPLA"));
        EXPECT_EQ(LastStoredColumns(*c, "GN_GRPLA"), QStringLiteral("COD_PPLA,GRA_DGST"));
        EXPECT_EQ(Rows(*c, "GN_PPLAD"), plantillas) << "pass " << pass;
        EXPECT_EQ(Rows(*c, "GN_GRPLA"), imagenes) << "pass " << pass;
        ExpectLengthsKept(*c);
    }
    // Rows written after the step land in the right columns.
    server::ConnHandle c = db->Acquire();
    c->Exec(QStringLiteral("UPDATE GN_PPLAD SET PLA_PPLA = :L WHERE COD_PPLA = 100"),
            {{QStringLiteral("L"), FieldType::ftBlob, everyByte}});
    EXPECT_EQ(c->Query(QStringLiteral("SELECT PLA_PPLA, NOM_PPLA FROM GN_PPLAD WHERE COD_PPLA = 100"), {})
                  .rows.value(0),
              (QVariantList{everyByte, QString::fromUtf8("Plantilla 0 ñandú")}));
    // The length follows every write of the layout, whoever makes it.
    c->Exec(QStringLiteral("UPDATE GN_PPLAD SET PLA_PPLA = NULL WHERE COD_PPLA = 101"), {});
    c->Exec(QStringLiteral("UPDATE GN_PPLAD SET PLA_PPLA = :L WHERE COD_PPLA = 102"),
            {{QStringLiteral("L"), FieldType::ftBlob, QByteArray(7, 'z')}});
    c->Exec(QStringLiteral("INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                           "NOM_PPLA, PLA_PPLA, MAN_FLWT)"
                           " VALUES ('DEMO', :H, 'A', 1, 300, 'Nueva', :L, 'N')"),
            {{QStringLiteral("H"), FieldType::ftDateTime, QDateTime(QDate(2026, 3, 2), QTime(9, 0))},
             {QStringLiteral("L"), FieldType::ftBlob, everyByte}});
    EXPECT_EQ(c->Query(QStringLiteral("SELECT TAM_PPLA FROM GN_PPLAD WHERE COD_PPLA = 300"), {})
                  .rows.value(0)
                  .value(0)
                  .toInt(),
              256);
    c->Exec(QStringLiteral("UPDATE GN_PPLAD SET COD_PPLA = 301, PLA_PPLA = :L WHERE COD_PPLA = 300"),
            {{QStringLiteral("L"), FieldType::ftBlob, QByteArray(12345, 'z')}});
    EXPECT_EQ(c->Query(QStringLiteral("SELECT TAM_PPLA FROM GN_PPLAD WHERE COD_PPLA = 301"), {})
                  .rows.value(0)
                  .value(0)
                  .toInt(),
              12345);
    ExpectLengthsKept(*c);
}

// A database from before the value checks, holding values its columns cannot hold, still
// starts: the database refuses such values from then on, keeps the rows it had (and their
// stages), and `FindBadValues` (plantillas db check) lists each by table, key and field.
TEST_P(BlobColumnsMigration, ValueChecksKeepTheRowsTheyWouldRefuseAndListThem) {
    const bool sqlite = GetParam() == "sqlite";
    server::Migrate(*db, 5);
    const wire::ParamList at = {
        {QStringLiteral("H"), FieldType::ftDateTime, QDateTime(QDate(2026, 3, 1), QTime(10, 0))}};
    {
        server::ConnHandle c = db->Acquire();
        c->Exec(QStringLiteral("INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, "
                               "COD_PPLA, NOM_PPLA, MAN_FLWT)"
                               " VALUES ('DEMO', :H, 'A', 1, %1, 5, '', %2)")
                    .arg(sqlite ? QStringLiteral("'ocho'") : QStringLiteral("8"),
                         sqlite ? QStringLiteral("'AB'") : QStringLiteral("'N'")),
                at);
        c->Exec(QStringLiteral("INSERT INTO GN_DFADC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                               "SEC_ETFA, NOM_ETFA, COD_RTFA)"
                               " VALUES ('DEMO', :H, 'A', 1, 5, 1, 'Etapa', 1002)"),
                at);
    }
    server::Migrate(*db);
    server::ConnHandle c = db->Acquire();
    EXPECT_EQ(c->Query(QStringLiteral("SELECT COUNT(*) FROM GN_DFADC WHERE COD_PPLA = 5"), {})
                  .rows.value(0)
                  .value(0)
                  .toInt(),
              1);
    QStringList found;
    for (const server::BadValue& b : server::FindBadValues(*c))
        found.append(QStringLiteral("%1 %2 %3 %4 %5").arg(b.table, b.row, b.column, b.label, b.value));
    QStringList expected{QStringLiteral("GN_PPLAD COD_EMPR=1, COD_PPLA=5 NOM_PPLA Nombre ")};
    if (sqlite)
        expected = QStringList{
            QStringLiteral("GN_PPLAD COD_EMPR=1, COD_PPLA=5 CAS_CONT Secuencial WorkFlow ocho"), expected[0],
            QStringLiteral("GN_PPLAD COD_EMPR=1, COD_PPLA=5 MAN_FLWT Flujo de Tareas AB")};
    EXPECT_EQ(found, expected);
    // From now on the database itself refuses them, whoever writes.
    for (const char* sql : {"UPDATE GN_PPLAD SET NOM_PPLA = '' WHERE COD_PPLA = 5",
                            "INSERT INTO GN_DETID (COD_EMPR, COD_TIPO, NOM_TIPO) VALUES (1, 99, '')"}) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(c->Exec(QString::fromLatin1(sql)), server::DbError);
    }
    if (sqlite)
        for (const char* sql :
             {"INSERT INTO GN_DETID (COD_EMPR, COD_TIPO, NOM_TIPO) VALUES (1, 'ocho', 'x')",
              "INSERT INTO GN_DETID (COD_EMPR, COD_TIPO, NOM_TIPO) VALUES (1, 70000, 'x')",
              "INSERT INTO GN_DFADC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, SEC_ETFA, NOM_ETFA, "
              "COD_RTFA)"
              " VALUES ('DEMO', '2026-01-01T00:00:00.000', 'A', 1, 5, 2, 'Etapa', 'mil')"}) {
            SCOPED_TRACE(sql);
            EXPECT_THROW(c->Exec(QString::fromLatin1(sql)), server::DbError);
        }
    // A good value still goes in, and the template's stages still go with it.
    c->Exec(QStringLiteral("INSERT INTO GN_DETID (COD_EMPR, COD_TIPO, NOM_TIPO) VALUES (1, 98, 'Bueno')"));
    c->Exec(QStringLiteral("DELETE FROM GN_PPLAD WHERE COD_PPLA = 5"));
    EXPECT_EQ(c->Query(QStringLiteral("SELECT COUNT(*) FROM GN_DFADC WHERE COD_PPLA = 5"), {})
                  .rows.value(0)
                  .value(0)
                  .toInt(),
              0);
}

INSTANTIATE_TEST_SUITE_P(Backends, BlobColumnsMigration, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

} // namespace
