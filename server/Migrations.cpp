#include "server/Migrations.h"

#include <functional>

namespace server {

namespace {

struct Step {
    int version;
    std::function<void(DbConn&, Backend)> apply;
};

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {1,
         [](DbConn& c, Backend b) {
             for (const TableDef& t : Tables()) c.ExecScript(CreateTableSql(t, b));
             // The lookups the screens make most.
             c.ExecScript(QStringLiteral("CREATE INDEX GN_RELAC_ANTE ON GN_RELAC (COD_ANTE)"));
             c.ExecScript(QStringLiteral("CREATE INDEX SG_TOKEN_VENC ON SG_TOKEN (FEC_VENC)"));
         }},
    };
    return steps;
}

} // namespace

int CurrentSchemaVersion() { return Steps().back().version; }

int SchemaVersion(DbConn& c) {
    if (!c.TableExists(QStringLiteral("SG_VERSI"))) return 0;
    const QueryResult r = c.Query(QStringLiteral("SELECT MAX(NUM_VERS) FROM SG_VERSI"), {});
    return r.rows.isEmpty() ? 0 : r.rows[0][0].toInt();
}

void Migrate(Db& db) {
    ConnHandle c = db.Acquire();
    InTransaction(*c, [&] {
        if (db.Kind() == Backend::Postgres) c->ExecScript(QStringLiteral("SELECT pg_advisory_xact_lock(74114)"));
        if (!c->TableExists(QStringLiteral("SG_VERSI")))
            c->ExecScript(QStringLiteral("CREATE TABLE SG_VERSI (NUM_VERS INTEGER NOT NULL PRIMARY KEY, FEC_APLI VARCHAR(30))"));
        const int have = SchemaVersion(*c);
        if (have > CurrentSchemaVersion())
            throw DbError(DbError::Other, QStringLiteral("La base de datos tiene la versión %1 del esquema, más nueva que la de este servidor (%2)")
                                              .arg(have)
                                              .arg(CurrentSchemaVersion()));
        for (const Step& s : Steps()) {
            if (s.version <= have) continue;
            s.apply(*c, db.Kind());
            c->Exec(QStringLiteral("INSERT INTO SG_VERSI (NUM_VERS, FEC_APLI) VALUES (:V, :F)"),
                    {{QStringLiteral("V"), wire::FieldType::ftInteger, s.version},
                     {QStringLiteral("F"), wire::FieldType::ftString, QDateTime::currentDateTime().toString(Qt::ISODate)}});
        }
    });
    db.AfterMigrate(*c);
}

} // namespace server
