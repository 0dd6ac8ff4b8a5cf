#include "server/Migrations.h"

#include <functional>

namespace server {

namespace {

struct Step {
    int version;
    std::function<void(DbConn&, Backend)> apply;
};

// The table's columns in their stored order.
QStringList StoredColumns(DbConn& c, Backend b, const char* table) {
    const QString sql =
        b == Backend::Postgres
            ? QStringLiteral("SELECT column_name FROM information_schema.columns"
                             " WHERE table_schema = current_schema() AND table_name = lower(:T)"
                             " ORDER BY ordinal_position")
            : QStringLiteral("SELECT name FROM pragma_table_info(:T) ORDER BY cid");
    QStringList out;
    for (const QVariantList& row :
         c.Query(sql, {{QStringLiteral("T"), wire::FieldType::ftString, QLatin1String(table)}}).rows)
        out.append(row.value(0).toString().toUpper());
    return out;
}

// A blob in the middle of a row makes SQLite walk its overflow pages to reach every column
// after it, so a list of templates read the bytes of every layout. Last in the row, the other
// columns and the blob's length are read without them. The bytes are copied within the
// database, never through the server.
void MoveColumnLast(DbConn& c, Backend b, const char* table, const char* column) {
    const QStringList columns = StoredColumns(c, b, table);
    if (!columns.contains(QLatin1String(column)) || columns.last() == QLatin1String(column)) return;
    const TableDef* t = FindTable(QLatin1String(table));
    const ColumnDef* def = t ? t->Column(QLatin1String(column)) : nullptr;
    const QString type = def && def->type == wire::FieldType::ftBlob
                             ? (b == Backend::Postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB"))
                             : QStringLiteral("TEXT");
    const QString tb = QLatin1String(table), col = QLatin1String(column),
                  tmp = QLatin1String(column) + QStringLiteral("_NUEVO");
    c.ExecScript(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(tb, tmp, type));
    c.ExecScript(QStringLiteral("UPDATE %1 SET %2 = %3").arg(tb, tmp, col));
    c.ExecScript(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(tb, col));
    c.ExecScript(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(tb, tmp, col));
}

// A stage, signature image or chosen field without its template could only wait for a new
// template with the same code to inherit it; such rows are removed, then the key refuses them.
// SQLite adds a table constraint only by building the table again.
void AddParentKeys(DbConn& c, Backend b) {
    for (const TableDef& t : Tables()) {
        // A table a later step makes gets its key there.
        if (!t.parent || !c.TableExists(QLatin1String(t.name))) continue;
        const QString name = QLatin1String(t.name), parent = QLatin1String(t.parent);
        const bool has =
            b == Backend::Postgres
                ? !c.Query(
                        QStringLiteral("SELECT 1 FROM pg_catalog.pg_constraint WHERE conname = lower(:N)"),
                        {{QStringLiteral("N"), wire::FieldType::ftString, name + QStringLiteral("_PADRE")}})
                       .rows.isEmpty()
                : !c.Query(QStringLiteral("SELECT 1 FROM pragma_foreign_key_list(:T)"),
                           {{QStringLiteral("T"), wire::FieldType::ftString, name}})
                       .rows.isEmpty();
        if (has) continue;
        c.ExecScript(QStringLiteral(
                         "DELETE FROM %1 WHERE NOT EXISTS (SELECT 1 FROM %2 p WHERE p.COD_EMPR = %1.COD_EMPR"
                         " AND p.COD_PPLA = %1.COD_PPLA)")
                         .arg(name, parent));
        if (b == Backend::Postgres) {
            c.ExecScript(QStringLiteral("ALTER TABLE %1 ADD %2").arg(name, ParentKeySql(t)));
            continue;
        }
        // The table as stored, whatever steps changed it since it was made, plus the key.
        const QStringList columns = StoredColumns(c, b, t.name);
        QString create =
            c.Query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = :T"),
                    {{QStringLiteral("T"), wire::FieldType::ftString, name}})
                .rows.value(0)
                .value(0)
                .toString();
        const int open = int(create.indexOf(QLatin1Char('('))),
                  close = int(create.lastIndexOf(QLatin1Char(')')));
        if (open < 0 || close < open)
            throw DbError(DbError::Other, QStringLiteral("No se pudo leer la definición de %1").arg(name));
        c.ExecScript(QStringLiteral("CREATE TABLE %1_NUEVO %2, %3)")
                         .arg(name, create.mid(open, close - open), ParentKeySql(t)));
        c.ExecScript(QStringLiteral("INSERT INTO %1_NUEVO (%2) SELECT %2 FROM %1")
                         .arg(name, columns.join(QStringLiteral(", "))));
        c.ExecScript(QStringLiteral("DROP TABLE %1").arg(name));
        c.ExecScript(QStringLiteral("ALTER TABLE %1_NUEVO RENAME TO %1").arg(name));
    }
}

// The template list's columns but the layout, in the index that answers the list on SQLite.
const char* const kListColumns =
    "COD_EMPR, COD_PPLA, ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, NOM_PPLA, COD_DOCU, COD_GENE, MAN_DGST,"
    " EMA_NOTI, TXT_NOTI, MAN_INGD, MAN_PAKC, MAN_ONLI, KEY_FLDS, MAN_FLWT, COD_TIPO, MAN_GRAF, MAN_MKWR,"
    " USA_DQBE, QBE_SSQL, ADJ_GUID, MAN_FLAD, TAM_PPLA";

// The layout's length in a column of its own, TAM_PPLA, kept by the database. SQLite keeps the
// start of a large row in its table page, so pages of templates with layouts hold a row or two
// each, and even with the layout last the list read many times the pages of a list without
// layouts. On SQLite an index holds every column the list reads, so the list reads the index
// alone; a column the list gains and this index lacks is no error, only slower (bench_list_open
// shows it). PostgreSQL keeps large values out of the row by itself.
void AddLayoutLength(DbConn& c, Backend b) {
    if (StoredColumns(c, b, "GN_PPLAD").contains(QStringLiteral("TAM_PPLA"))) return;
    if (b == Backend::Postgres) {
        c.ExecScript(QStringLiteral("ALTER TABLE GN_PPLAD ADD COLUMN TAM_PPLA INTEGER GENERATED ALWAYS AS "
                                    "(octet_length(PLA_PPLA)) STORED"));
        return;
    }
    c.ExecScript(QStringLiteral("ALTER TABLE GN_PPLAD ADD COLUMN TAM_PPLA INTEGER"));
    c.ExecScript(QStringLiteral("UPDATE GN_PPLAD SET TAM_PPLA = LENGTH(PLA_PPLA)"));
    const char* const keep = " BEGIN UPDATE GN_PPLAD SET TAM_PPLA = LENGTH(NEW.PLA_PPLA)"
                             " WHERE COD_EMPR = NEW.COD_EMPR AND COD_PPLA = NEW.COD_PPLA; END";
    c.ExecScript(QStringLiteral("CREATE TRIGGER GN_PPLAD_TAM_ALTA AFTER INSERT ON GN_PPLAD FOR EACH ROW") +
                 QLatin1String(keep));
    c.ExecScript(QStringLiteral(
                     "CREATE TRIGGER GN_PPLAD_TAM_CAMBIO AFTER UPDATE OF PLA_PPLA ON GN_PPLAD FOR EACH ROW") +
                 QLatin1String(keep));
    c.ExecScript(
        QStringLiteral("CREATE INDEX GN_PPLAD_LISTA ON GN_PPLAD (%1)").arg(QLatin1String(kListColumns)));
}

QString ValueConstraintName(const TableDef& t, const ColumnDef& c) {
    return QStringLiteral("%1_%2_VALOR").arg(QLatin1String(t.name), QLatin1String(c.name));
}

// The database refuses what the server's own check refuses, whoever writes (CHECK constraints,
// not STRICT tables, which allow five type names and would change the types the wire reports).
// Rows stored before keep their values: PostgreSQL adds the constraints NOT VALID, SQLite copies
// the rows into the table rebuilt with them, its checks off for the copy; `plantillas db check`
// lists those rows. SQLite's rebuild keeps the table's indexes and triggers; its foreign keys
// are off for the whole migration (Migrate), or dropping the templates' table would take their
// stages with it.
void AddValueChecks(DbConn& c, Backend b) {
    for (const TableDef& t : Tables()) {
        if (!c.TableExists(QLatin1String(t.name))) continue;
        const QString name = QLatin1String(t.name);
        const wire::ParamList tp{{QStringLiteral("T"), wire::FieldType::ftString, name}};
        const QString create =
            b == Backend::Postgres
                ? QString()
                : c.Query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = :T"),
                          tp)
                      .rows.value(0)
                      .value(0)
                      .toString();
        // A step run again (an older version number written back) adds nothing twice.
        const auto has = [&](const QString& constraint) {
            if (b == Backend::Sqlite) return create.contains(constraint, Qt::CaseInsensitive);
            return !c.Query(
                         QStringLiteral("SELECT 1 FROM pg_catalog.pg_constraint WHERE conname = lower(:N)"),
                         {{QStringLiteral("N"), wire::FieldType::ftString, constraint}})
                        .rows.isEmpty();
        };
        QStringList checks;
        for (const ColumnDef& col : t.columns) {
            const QString cond = ValueCheckSql(col, b);
            if (!cond.isEmpty() && !has(ValueConstraintName(t, col)))
                checks.append(
                    QStringLiteral("CONSTRAINT %1 CHECK (%2)").arg(ValueConstraintName(t, col), cond));
        }
        if (checks.isEmpty()) continue;
        if (b == Backend::Postgres) {
            for (const QString& check : checks)
                c.ExecScript(QStringLiteral("ALTER TABLE %1 ADD %2 NOT VALID").arg(name, check));
            continue;
        }
        const int close = int(create.lastIndexOf(QLatin1Char(')')));
        const int open = int(create.indexOf(QLatin1Char('(')));
        if (open < 0 || close < open)
            throw DbError(DbError::Other, QStringLiteral("No se pudo leer la definición de %1").arg(name));
        QStringList others;
        for (const QVariantList& row :
             c.Query(QStringLiteral(
                         "SELECT sql FROM sqlite_master WHERE tbl_name = :T AND type IN ('index', 'trigger')"
                         " AND sql IS NOT NULL"),
                     tp)
                 .rows)
            others.append(row.value(0).toString());
        const QString columns = StoredColumns(c, b, t.name).join(QStringLiteral(", "));
        c.ExecScript(QStringLiteral("CREATE TABLE %1_NUEVO %2, %3)")
                         .arg(name, create.mid(open, close - open), checks.join(QStringLiteral(", "))));
        c.ExecScript(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
        c.ExecScript(QStringLiteral("INSERT INTO %1_NUEVO (%2) SELECT %2 FROM %1").arg(name, columns));
        c.ExecScript(QStringLiteral("PRAGMA ignore_check_constraints = OFF"));
        c.ExecScript(QStringLiteral("DROP TABLE %1").arg(name));
        c.ExecScript(QStringLiteral("ALTER TABLE %1_NUEVO RENAME TO %1").arg(name));
        for (const QString& sql : others)
            c.ExecScript(sql);
    }
}

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {1,
         [](DbConn& c, Backend b) {
             for (const TableDef& t : Tables())
                 c.ExecScript(CreateTableSql(t, b));
             // The lookups the screens make most.
             c.ExecScript(QStringLiteral("CREATE INDEX GN_RELAC_ANTE ON GN_RELAC (COD_ANTE)"));
             c.ExecScript(QStringLiteral("CREATE INDEX SG_TOKEN_VENC ON SG_TOKEN (FEC_VENC)"));
         }},
        // The layout and the signature image last in their rows (see MoveColumnLast).
        {2,
         [](DbConn& c, Backend b) {
             MoveColumnLast(c, b, "GN_PPLAD", "PLA_PPLA");
             MoveColumnLast(c, b, "GN_GRPLA", "GRA_DGST");
         }},
        // Detail rows need their template and go with it (see AddParentKeys).
        {3, [](DbConn& c, Backend b) { AddParentKeys(c, b); }},
        {4,
         [](DbConn& c, Backend b) {
             // The layout history, with its template's key; a database made by step 1 of this
             // server already has it.
             if (c.TableExists(QStringLiteral("GN_HPLAD"))) return;
             const TableDef& t = *FindTable(QStringLiteral("GN_HPLAD"));
             QString sql = CreateTableSql(t, b);
             sql.chop(1);
             c.ExecScript(sql + QStringLiteral(", ") + ParentKeySql(t) + QLatin1Char(')'));
         }},
        // The layout's length kept beside it, for the template list (see AddLayoutLength).
        {5, [](DbConn& c, Backend b) { AddLayoutLength(c, b); }},
        // What a column cannot hold is refused by the database too (see AddValueChecks).
        {6, [](DbConn& c, Backend b) { AddValueChecks(c, b); }},
    };
    return steps;
}

} // namespace

void Migrate(Db& db) {
    Migrate(db, CurrentSchemaVersion());
}

int CurrentSchemaVersion() {
    return Steps().back().version;
}

int SchemaVersion(DbConn& c) {
    if (!c.TableExists(QStringLiteral("SG_VERSI"))) return 0;
    const QueryResult r = c.Query(QStringLiteral("SELECT MAX(NUM_VERS) FROM SG_VERSI"), {});
    return r.rows.isEmpty() ? 0 : r.rows[0][0].toInt();
}

void Migrate(Db& db, int upTo) {
    ConnHandle c = db.Acquire();
    bool applied = false;
    // A table rebuilt must not take its details with it (see AddValueChecks); SQLite changes
    // this only outside a transaction.
    const bool sqlite = db.Kind() == Backend::Sqlite;
    if (sqlite) c->ExecScript(QStringLiteral("PRAGMA foreign_keys = OFF"));
    struct KeysBack {
        DbConn& c;
        bool on;
        ~KeysBack() {
            if (!on) return;
            try {
                c.ExecScript(QStringLiteral("PRAGMA foreign_keys = ON"));
            } catch (...) {
            }
        }
    } keysBack{*c, sqlite};
    InTransaction(*c, [&] {
        if (db.Kind() == Backend::Postgres) {
            // Bounded: a start never waits for good on a lock someone else keeps.
            c->ExecScript(
                QStringLiteral("SET LOCAL lock_timeout = '60s'; SELECT pg_advisory_xact_lock(74114)"));
        }
        if (!c->TableExists(QStringLiteral("SG_VERSI")))
            c->ExecScript(QStringLiteral(
                "CREATE TABLE SG_VERSI (NUM_VERS INTEGER NOT NULL PRIMARY KEY, FEC_APLI VARCHAR(30))"));
        const int have = SchemaVersion(*c);
        if (have > CurrentSchemaVersion())
            throw DbError(DbError::Other, QStringLiteral("La base de datos tiene la versión %1 del esquema, "
                                                         "más nueva que la de este servidor (%2)")
                                              .arg(have)
                                              .arg(CurrentSchemaVersion()));
        for (const Step& s : Steps()) {
            if (s.version <= have || s.version > upTo) continue;
            s.apply(*c, db.Kind());
            applied = true;
            if (sqlite && !c->Query(QStringLiteral("SELECT 1 FROM pragma_foreign_key_check LIMIT 1"), {})
                               .rows.isEmpty())
                throw DbError(DbError::Other,
                              QStringLiteral("La migración %1 dejó filas sin su plantilla; no se aplicó")
                                  .arg(s.version));
            c->Exec(QStringLiteral("INSERT INTO SG_VERSI (NUM_VERS, FEC_APLI) VALUES (:V, :F)"),
                    {{QStringLiteral("V"), wire::FieldType::ftInteger, s.version},
                     {QStringLiteral("F"), wire::FieldType::ftString,
                      QDateTime::currentDateTime().toString(Qt::ISODate)}});
        }
    });
    // A step that rewrote a table left a copy of it in the write-ahead log: reads would go
    // through it, and the disk keeps its size, until the pages are back in the database file.
    if (applied && db.Kind() == Backend::Sqlite)
        c->ExecScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    db.AfterMigrate(*c);
}

} // namespace server

namespace server {

QList<BadValue> FindBadValues(DbConn& c, int limit) {
    QList<BadValue> out;
    for (const TableDef& t : Tables()) {
        if (!c.TableExists(QLatin1String(t.name))) continue;
        QStringList key;
        for (const char* k : t.key)
            key.append(QLatin1String(k));
        for (const ColumnDef& col : t.columns) {
            const QString cond = ValueCheckSql(col, c.Kind());
            if (cond.isEmpty()) continue;
            const QueryResult r = c.Query(
                QStringLiteral(
                    "SELECT %1, CAST(%2 AS TEXT) AS VALOR_INVALIDO FROM %3 WHERE NOT (%4) ORDER BY %1")
                    .arg(key.join(QStringLiteral(", ")), QLatin1String(col.name), QLatin1String(t.name),
                         cond),
                {});
            for (const QVariantList& row : r.rows) {
                QStringList keys;
                for (int k = 0; k < key.size(); ++k)
                    keys.append(key[k] + QLatin1Char('=') + row.value(k).toString());
                QString value = row.value(key.size()).toString();
                if (value.size() > 60) value = value.left(60) + QChar(0x2026);
                out.append({QLatin1String(t.name), keys.join(QStringLiteral(", ")), QLatin1String(col.name),
                            LabelOf(col), value});
                if (out.size() >= limit) return out;
            }
        }
    }
    return out;
}

} // namespace server
