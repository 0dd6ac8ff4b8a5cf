/*
 * Keeps the database schema as one in-memory list and derives from it the table DDL, the field
 * metadata for the wire and the checks on values, for Postgres and for SQLite. MakeTables builds
 * the list, Tables holds it for the life of the program, and the finders hand out pointers into
 * it. CreateTableSql and ParentKeySql give DDL text and run nothing. ValueProblem tests a value in
 * C++ and words the error for the user, while ValueCheckSql puts closely related rules into SQL; a
 * change of type, size or required flag flows into both, but a new rule has to be added to each.
 */
#include "server/Schema.h"

#include "wire/Codec.h"

#include <climits>
#include <cmath>

namespace server {

using wire::FieldType;
namespace {
// Short names so that a column fits on one line of the list. The size after the type counts only
// for S and C, the types with a declared length; the others write 0 when a later value has to
// follow.
constexpr FieldType S = FieldType::ftString;
constexpr FieldType C = FieldType::ftFixedChar;
constexpr FieldType I16 = FieldType::ftSmallint;
constexpr FieldType I32 = FieldType::ftInteger;
constexpr FieldType F = FieldType::ftFloat;
constexpr FieldType DT = FieldType::ftDateTime;
constexpr FieldType B = FieldType::ftBlob;
constexpr FieldType M = FieldType::ftMemo;

// Builds the list by position: a column is name, type, size, required, label; a table is name,
// columns, key, business flag, parent. Every key column is marked required, and a new one should
// be too: SQLite lets NULL into most primary keys unless the column says NOT NULL. Keep a parent
// above its children, since the lists handed out follow this order and Postgres refuses a foreign
// key to a table that does not exist yet.
std::vector<TableDef> MakeTables() {
    std::vector<TableDef> t;
    t.push_back({"GN_EMPRE",
                 {{"COD_EMPR", I16, 0, true},
                  {"INI_EMPR", S, 10},
                  {"NOM_EMPR", S, 80},
                  {"NIT_EMPR", F},
                  {"PAI_EMPR", I16},
                  {"BMP_REPO", B},
                  {"UNI_DADE", S, 30},
                  {"UNI_DADS", S, 30},
                  {"CEN_TAVO", S, 30},
                  {"TER_MINA", S, 30},
                  {"FOR_CTVO", S, 30}},
                 {"COD_EMPR"}});
    // The labels are what ValueProblem calls a field in its messages, so a bad COD_PPLA is
    // reported as "Código". The key must stay exactly COD_EMPR, COD_PPLA, because ParentKeySql has
    // the child tables reference that pair and a foreign key needs a unique target.
    t.push_back({"GN_PPLAD",
                 {{"ACT_USUA", S, 8, true, "Usuario"},
                  {"ACT_HORA", DT, 0, true, "Hora"},
                  {"ACT_ESTA", C, 1, true, "Estado"},
                  {"COD_EMPR", I16, 0, true, "Cód. Empresa"},
                  {"CAS_CONT", I32, 0, false, "Secuencial WorkFlow"},
                  {"COD_PPLA", I32, 0, true, "Código"},
                  {"NOM_PPLA", S, 128, true, "Nombre"},
                  {"PLA_PPLA", B, 0, false, "Plantilla"},
                  {"COD_DOCU", I16, 0, false, "Código Documento"},
                  {"COD_GENE", F, 0, false, "Responsable Firma"},
                  {"MAN_DGST", S, 1, false, "Maneja Firma Digital"},
                  {"EMA_NOTI", S, 1, false, "Notificaciones x Correo"},
                  {"TXT_NOTI", M, 0, false, "texto Notificación"},
                  {"MAN_INGD", S, 1, false, "Maneja Interfaz Documental"},
                  {"MAN_PAKC", S, 1, false, "Aplica Parametros Morvik"},
                  {"MAN_ONLI", S, 1, false, "Tareas En Linea"},
                  {"KEY_FLDS", S, 255, false, "Campos Llave Generaciòn"},
                  {"MAN_FLWT", S, 1, true, "Flujo de Tareas"},
                  {"COD_TIPO", I16, 0, false, "Tipo Documento"},
                  {"MAN_GRAF", S, 1, false, "Maneja Grafo"},
                  {"MAN_MKWR", S, 1, false, "Maneja Marca de Agua"},
                  {"USA_DQBE", S, 1, false, "Usar Diseño QBE"},
                  {"QBE_SSQL", M, 0, false, "Sentencia SQL QBE"},
                  {"ADJ_GUID", S, 36, false, "Identificador Anexo"},
                  {"MAN_FLAD", S, 1, false, "Maneja Flujo Aprobacion"}},
                 {"COD_EMPR", "COD_PPLA"}});
    // Every layout a template had, with who replaced it and when: the server's own, never written
    // by a client and not readable by client statements.
    t.push_back({"GN_HPLAD",
                 {{"COD_EMPR", I16, 0, true},
                  {"COD_PPLA", I32, 0, true},
                  {"NUM_VERS", I32, 0, true},
                  {"USU_REEM", S, 60, true},
                  {"FEC_REEM", DT, 0, true},
                  {"PLA_PPLA", B}},
                 {"COD_EMPR", "COD_PPLA", "NUM_VERS"},
                 false,
                 "GN_PPLAD"});
    // Permissions that reference a template.
    t.push_back({"GN_PEPLA",
                 {{"ACT_USUA", S, 8, true},
                  {"ACT_HORA", DT, 0, true},
                  {"ACT_ESTA", C, 1, true},
                  {"COD_EMPR", I16, 0, true},
                  {"COD_PPLA", I32, 0, true},
                  {"COD_PERF", S, 8, true}},
                 {"COD_EMPR", "COD_PPLA", "COD_PERF"}});
    // The flag is written out as true only because the parent follows it by position. The key
    // equals the parent's key, so a template has at most one row here.
    t.push_back({"GN_GRPLA",
                 {{"ACT_USUA", S, 8, true},
                  {"ACT_HORA", DT, 0, true},
                  {"ACT_ESTA", C, 1, true},
                  {"COD_EMPR", I16, 0, true, "Cód. Empresa"},
                  {"CAS_CONT", I32},
                  {"COD_PPLA", I32, 0, true, "Plantilla"},
                  {"GRA_DGST", B}},
                 {"COD_EMPR", "COD_PPLA"},
                 true,
                 "GN_PPLAD"});
    // SEC_ETFA extends the parent's key, so one template can have many rows, numbered within it.
    t.push_back({"GN_DFADC",
                 {{"ACT_USUA", S, 8, true, "Usuario"},
                  {"ACT_HORA", DT, 0, true, "Hora"},
                  {"ACT_ESTA", C, 1, true, "Estado"},
                  {"COD_EMPR", I16, 0, true, "Cód. Empresa"},
                  {"COD_PPLA", I32, 0, true, "Plantilla"},
                  {"SEC_ETFA", I16, 0, true, "Secuencial Etapa"},
                  {"NOM_ETFA", S, 100, true, "Nombre Etapa"},
                  {"COD_RTFA", F, 0, true, "Responsable"}},
                 {"COD_EMPR", "COD_PPLA", "SEC_ETFA"},
                 true,
                 "GN_PPLAD"});
    t.push_back({"GN_DPLAD",
                 {{"ACT_USUA", S, 8, true},
                  {"ACT_HORA", DT, 0, true},
                  {"ACT_ESTA", S, 1, true},
                  {"ADJ_GUID", S, 36},
                  {"COD_EMPR", I16, 0, true},
                  {"COD_PPLA", I32, 0, true},
                  {"COD_OPCI", I32, 0, true}},
                 {"COD_EMPR", "COD_PPLA", "COD_OPCI"},
                 true,
                 "GN_PPLAD"});
    // One option code may stand under several parents, so the parent is part of the key.
    t.push_back({"GN_RELAC",
                 {{"COD_OPCI", I32, 0, true},
                  {"TIP_OPCI", C, 1, true},
                  {"NOM_OPCI", C, 30, true},
                  {"NOM_TABL", C, 40},
                  {"NOM_CAMP", C, 40},
                  {"NOM_RELA", C, 200},
                  {"COD_ANTE", I32, 0, true},
                  {"TIP_RELA", C, 1},
                  {"NOM_REL1", C, 250}},
                 {"COD_OPCI", "COD_ANTE"}});
    t.push_back({"GN_DETID",
                 {{"COD_EMPR", I16, 0, true}, {"COD_TIPO", I16, 0, true}, {"NOM_TIPO", S, 150, true}},
                 {"COD_EMPR", "COD_TIPO"}});
    t.push_back({"BI_DOCUM",
                 {{"COD_EMPR", I16, 0, true}, {"COD_DOCU", I16, 0, true}, {"NOM_DOCU", S, 150, true}},
                 {"COD_EMPR", "COD_DOCU"}});
    t.push_back({"BI_EMPLE",
                 {{"COD_EMPR", I16, 0, true},
                  {"COD_EMPL", F, 0, true},
                  {"APE_EMPL", S, 60, true},
                  {"NOM_EMPL", S, 60, true}},
                 {"COD_EMPR", "COD_EMPL"}});
    // NRO_CONT in the key lets the same COD_EMPL have several rows within a company.
    t.push_back({"NM_CONTR",
                 {{"COD_EMPR", I16, 0, true},
                  {"COD_EMPL", F, 0, true},
                  {"NRO_CONT", I32, 0, true},
                  {"IND_ACTI", C, 1, true},
                  {"FEC_INGR", DT}},
                 {"COD_EMPR", "COD_EMPL", "NRO_CONT"}});
    // The suite's change log; the template rules only probe it.
    t.push_back({"GN_LOGBO",
                 {{"COD_EMPR", I16, 0, true},
                  {"SEC_LOGB", I32, 0, true},
                  {"NOM_TABL", S, 40},
                  {"TXT_LOGB", M},
                  {"ACT_USUA", S, 8, true},
                  {"ACT_HORA", DT, 0, true},
                  {"ACT_ESTA", C, 1, true}},
                 {"COD_EMPR", "SEC_LOGB"}});
    // The notes of the notes button; private to the users, so not readable by client statements.
    t.push_back({"GN_NOTAS",
                 {{"COD_EMPR", I16, 0, true},
                  {"NOM_FORM", S, 60, true},
                  {"VAL_CLAV", S, 100, true},
                  {"SEC_NOTA", I32, 0, true},
                  {"TXT_NOTA", M},
                  {"ACT_USUA", S, 8},
                  {"ACT_HORA", DT}},
                 {"COD_EMPR", "NOM_FORM", "VAL_CLAV", "SEC_NOTA"},
                 false});
    // Accounts: users, their companies, login tokens (only hashes of passwords and tokens).
    t.push_back({"SG_USUAR",
                 {{"NOM_USUA", S, 60, true},
                  {"COD_USUA", S, 8, true},
                  {"HAS_CLAV", S, 255, true},
                  {"IND_ACTI", C, 1, true}},
                 {"NOM_USUA"},
                 false});
    // The key is the whole row, so a user and company pair can be stored only once.
    t.push_back({"SG_USEMP",
                 {{"NOM_USUA", S, 60, true}, {"COD_EMPR", I16, 0, true}},
                 {"NOM_USUA", "COD_EMPR"},
                 false});
    // Milliseconds need ftLargeint: a time such as 1700000000000 is far above the 2147483647 that
    // INTEGER holds.
    t.push_back({"SG_TOKEN",
                 // Times in milliseconds since the epoch: checked on every request, so no time zone work.
                 {{"HAS_TOKE", S, 64, true},
                  {"NOM_USUA", S, 60, true},
                  {"FEC_CREA", FieldType::ftLargeint, 0, true},
                  {"FEC_VENC", FieldType::ftLargeint, 0, true}},
                 {"HAS_TOKE"},
                 false});
    return t;
}

// Gives the column type for a backend; whatever is not Postgres gets the SQLite spelling. SQLite
// reads these names only as a preference and enforces neither type nor length, which is why
// ValueCheckSql spells the limits out for it.
QString TypeSql(const ColumnDef& c, Backend b) {
    const bool pg = b == Backend::Postgres;
    switch (c.type) {
    case FieldType::ftString:
        return QStringLiteral("VARCHAR(%1)").arg(c.size);
    case FieldType::ftFixedChar:
        return QStringLiteral("CHAR(%1)").arg(c.size);
    case FieldType::ftSmallint:
        return QStringLiteral("SMALLINT");
    case FieldType::ftInteger:
        return QStringLiteral("INTEGER");
    case FieldType::ftLargeint:
        return QStringLiteral("BIGINT");
    case FieldType::ftFloat:
        // REAL has 8 bytes in SQLite but only 4 in Postgres, where a code kept as a float would
        // lose digits: 1234567890 would come back as 1234567936. DOUBLE PRECISION holds whole
        // numbers exactly up to 2^53.
        return pg ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
    case FieldType::ftDateTime:
        // Three decimals keep the milliseconds, which is the resolution of QDateTime; Postgres
        // would otherwise store microseconds.
        return pg ? QStringLiteral("TIMESTAMP(3)") : QStringLiteral("TIMESTAMP");
    case FieldType::ftBlob:
        return pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    case FieldType::ftMemo:
        return QStringLiteral("TEXT");
    case FieldType::ftBoolean:
        return pg ? QStringLiteral("BOOLEAN") : QStringLiteral("INTEGER");
    default:
        return QStringLiteral("TEXT");
    }
}
} // namespace

QString LabelOf(const ColumnDef& c) {
    // Labels carry accents and are decoded as UTF-8; column names are plain ASCII, so Latin-1 is
    // enough for them.
    return c.label ? QString::fromUtf8(c.label) : QLatin1String(c.name);
}

namespace {

// What a message may quote of a value: enough to recognise it.
QString Quoted(const QVariant& v) {
    QString t = v.toString();
    // A text of 40 characters is quoted whole; one of 41 is cut to its first 40 plus an ellipsis.
    if (t.size() > 40) t = t.left(40) + QChar(0x2026);
    return QStringLiteral("\"%1\"").arg(t);
}

// A whole number within [low, high], however the client wrote it; false otherwise.
bool WholeNumber(const QVariant& v, double low, double high) {
    double d = 0;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        d = double(v.toLongLong());
        // Above LLONG_MAX the signed conversion wraps: 18446744073709551615 becomes -1 and would
        // pass as a small number, so the unsigned value is tested by itself.
        if (v.metaType().id() == QMetaType::ULongLong && v.toULongLong() > quint64(LLONG_MAX)) return false;
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        d = v.toDouble();
        break;
    // Text must be a whole number apart from outer spaces: " 12 " passes, while "12.0", "1e3", an
    // empty text and a number too large for 64 bits fail the conversion.
    case QMetaType::QString: {
        bool ok = false;
        d = double(v.toString().trimmed().toLongLong(&ok));
        if (!ok) return false;
        break;
    }
    // Booleans, dates, bytes, lists and maps are not taken as numbers, even where QVariant could
    // convert them.
    default:
        return false;
    }
    // A double counts as whole when it has no fraction, so 3.0 passes and 3.5 does not; NaN and
    // infinity are refused. Both bounds are inclusive.
    return std::isfinite(d) && std::trunc(d) == d && d >= low && d <= high;
}

} // namespace

// Returns an empty text when the column can take the value, otherwise the message for the user.
// Null and deferred values pass without a look at the required flag: a null in a required column
// is left to the NOT NULL that CreateTableSql writes.
QString ValueProblem(const ColumnDef& c, const QVariant& v) {
    if (!v.isValid() || v.isNull() || wire::IsDeferred(v)) return QString();
    const QString field = LabelOf(c);
    // The three texts go into one arg call, which fills all the places in a single pass. With
    // chained calls, a value that itself contains "%2" would be taken for a placeholder and garble
    // the message.
    const auto bad = [&](const QString& expected) {
        return QStringLiteral("El valor %1 no es válido para el campo %2: se espera %3")
            .arg(Quoted(v), field, expected);
    };
    switch (c.type) {
    case FieldType::ftSmallint:
        return WholeNumber(v, -32768, 32767) ? QString()
                                             : bad(QStringLiteral("un número entero entre -32768 y 32767"));
    case FieldType::ftInteger:
        return WholeNumber(v, -2147483648.0, 2147483647.0)
                   ? QString()
                   : bad(QStringLiteral("un número entero entre -2147483648 y 2147483647"));
    // The limits are 2^53 on either side, the range in which a double holds each whole number
    // exactly; WholeNumber compares as double, so it could not judge a wider range exactly.
    case FieldType::ftLargeint:
        return WholeNumber(v, -9007199254740992.0, 9007199254740992.0)
                   ? QString()
                   : bad(QStringLiteral("un número entero"));
    case FieldType::ftFloat: {
        const int id = v.metaType().id();
        bool ok = id != QMetaType::Bool && id != QMetaType::QByteArray && id != QMetaType::QDateTime;
        const double d = id == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
        // Qt converts the texts "inf" and "nan" successfully, so a successful conversion is not
        // enough and the result must also be finite.
        return ok && std::isfinite(d) ? QString() : bad(QStringLiteral("un número"));
    }
    // Takes a valid QDateTime or a text that the wire format can parse. A plain number is refused,
    // since nothing tells which unit or starting point it counts from.
    case FieldType::ftDateTime: {
        if (v.metaType().id() == QMetaType::QDateTime)
            return v.toDateTime().isValid() ? QString() : bad(QStringLiteral("una fecha y hora"));
        return v.metaType().id() == QMetaType::QString && wire::DateTimeFromText(v.toString()).isValid()
                   ? QString()
                   : bad(QStringLiteral("una fecha y hora"));
    }
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftMemo: {
        const int id = v.metaType().id();
        // A list or a map turns into an empty text, which an optional column would then accept as
        // if the client had sent nothing. Numbers and other simple values are judged by their text
        // form.
        if (id == QMetaType::QVariantList || id == QMetaType::QVariantMap)
            return bad(QStringLiteral("un texto"));
        const QString text = id == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString();
        // NOT NULL does not stop an empty text, so required text columns need this test of their
        // own. A text of spaces only is not empty and passes.
        if (c.required && text.isEmpty())
            return QStringLiteral("El campo %1 no puede quedar vacío").arg(field);
        // The length counts UTF-16 units, so an emoji counts as two here but as one in SQLite's
        // length(). This test is therefore the stricter of the two.
        if (c.type != FieldType::ftMemo && text.size() > c.size)
            return QStringLiteral("El campo %1 admite %2 caracteres y el valor tiene %3")
                .arg(field)
                .arg(c.size)
                .arg(text.size());
        return QString();
    }
    // Blobs and the remaining types have no rule here and are accepted as they come.
    default:
        return QString();
    }
}

// Gives the condition a stored value must meet, or an empty text when the column needs none;
// callers must handle the empty case, as it is not valid SQL on its own.
QString ValueCheckSql(const ColumnDef& c, Backend b) {
    const QString n = QLatin1String(c.name);
    const bool text =
        c.type == FieldType::ftString || c.type == FieldType::ftFixedChar || c.type == FieldType::ftMemo;
    if (b == Backend::Postgres) // its types hold the rest
        return text && c.required ? QStringLiteral("%1 <> ''").arg(n) : QString();
    QString cond;
    switch (c.type) {
    case FieldType::ftSmallint:
        // typeof looks at the value as stored, after SQLite has applied the column's preference:
        // the text '12' has become the integer 12 and passes, while 'abc' stays text and 3.5 stays
        // real, and both fail.
        cond = QStringLiteral("typeof(%1) = 'integer' AND %1 BETWEEN -32768 AND 32767").arg(n);
        break;
    case FieldType::ftInteger:
        cond = QStringLiteral("typeof(%1) = 'integer' AND %1 BETWEEN -2147483648 AND 2147483647").arg(n);
        break;
    case FieldType::ftLargeint:
        cond = QStringLiteral("typeof(%1) = 'integer'").arg(n);
        break;
    case FieldType::ftFloat:
        cond = QStringLiteral("typeof(%1) IN ('real', 'integer')").arg(n);
        break;
    case FieldType::ftDateTime:
        // Dates are kept as text in SQLite. julianday gives NULL for a text it cannot read as a
        // date, so the second half rejects arbitrary text that typeof alone would accept.
        cond = QStringLiteral("typeof(%1) = 'text' AND julianday(%1) IS NOT NULL").arg(n);
        break;
    case FieldType::ftString:
    case FieldType::ftFixedChar:
        cond = QStringLiteral("typeof(%1) = 'text' AND length(%1) <= %2").arg(n).arg(c.size);
        break;
    case FieldType::ftMemo:
        cond = QStringLiteral("typeof(%1) = 'text'").arg(n);
        break;
    default:
        return QString();
    }
    if (text && c.required) cond += QStringLiteral(" AND length(%1) > 0").arg(n);
    // The null case has to be named, because typeof(NULL) is 'null' and would fail every condition
    // above, closing optional columns to nulls. For a required S column of size 8 named X the
    // result is: X IS NULL OR (typeof(X) = 'text' AND length(X) <= 8 AND length(X) > 0).
    return QStringLiteral("%1 IS NULL OR (%2)").arg(n, cond);
}

// Ignores case, as both databases do for unquoted names, so "cod_ppla" finds COD_PPLA. Returns
// nullptr for an unknown name; otherwise the pointer is into this table's own columns and lives as
// long as the table.
const ColumnDef* TableDef::Column(const QString& n) const {
    for (const ColumnDef& c : columns)
        if (n.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

// An unknown column gives false, the same answer as a known column outside the key.
bool TableDef::IsKey(const QString& column) const {
    for (const char* k : key)
        if (column.compare(QLatin1String(k), Qt::CaseInsensitive) == 0) return true;
    return false;
}

const std::vector<TableDef>& Tables() {
    // Built on the first call, with the language making sure that concurrent first calls build it
    // only once. It is const and never changes afterwards, so pointers from FindTable and Column
    // stay valid until the program ends.
    static const std::vector<TableDef> tables = MakeTables();
    return tables;
}

const TableDef* FindTable(const QString& name) {
    for (const TableDef& t : Tables())
        if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0) return &t;
    return nullptr;
}

// Leaves out the tables entered with a false flag, such as GN_HPLAD, GN_NOTAS and the SG_
// accounts. Names come in the order and case of the list.
QStringList BusinessTables() {
    QStringList out;
    for (const TableDef& t : Tables())
        if (t.business) out.append(QLatin1String(t.name));
    return out;
}

// The business tables that can be narrowed by company. GN_RELAC is not among them because it has
// no COD_EMPR, nor is GN_HPLAD, which has the column but is not a business table.
QStringList CompanyScopedTables() {
    QStringList out;
    for (const TableDef& t : Tables())
        if (t.business && t.Column(QStringLiteral("COD_EMPR"))) out.append(QLatin1String(t.name));
    return out;
}

wire::FieldMeta MetaOf(const TableDef& table, const ColumnDef& c) {
    wire::FieldMeta m;
    m.name = QLatin1String(c.name);
    m.type = c.type;
    // Only the two types with a declared length report a size; the others send 0 whatever the list
    // says.
    m.size = (c.type == FieldType::ftString || c.type == FieldType::ftFixedChar) ? c.size : 0;
    m.required = c.required;
    m.key = table.IsKey(m.name);
    return m;
}

// Call it only for a table with a parent, whose name goes straight into the text. Both tables must
// have COD_EMPR and COD_PPLA. Deleting a template then deletes its rows here too, but SQLite does
// this only on connections where foreign key enforcement is switched on.
QString ParentKeySql(const TableDef& t) {
    return QStringLiteral(
               "CONSTRAINT %1_PADRE FOREIGN KEY (COD_EMPR, COD_PPLA) REFERENCES %2 (COD_EMPR, COD_PPLA)"
               " ON DELETE CASCADE")
        .arg(QLatin1String(t.name), QLatin1String(t.parent));
}

// Neither the parent's foreign key nor the ValueCheckSql conditions are included; they have to be
// added separately. GN_DETID, for example, gives CREATE TABLE GN_DETID (COD_EMPR SMALLINT NOT
// NULL, COD_TIPO SMALLINT NOT NULL, NOM_TIPO VARCHAR(150) NOT NULL, PRIMARY KEY (COD_EMPR,
// COD_TIPO)). Names go in unquoted, so a new table or column needs a plain identifier that is not
// a reserved word in either database.
QString CreateTableSql(const TableDef& t, Backend b) {
    QStringList parts;
    for (const ColumnDef& c : t.columns)
        parts.append(QStringLiteral("%1 %2%3").arg(QLatin1String(c.name), TypeSql(c, b),
                                                   c.required ? QStringLiteral(" NOT NULL") : QString()));
    QStringList key;
    for (const char* k : t.key)
        key.append(QLatin1String(k));
    parts.append(QStringLiteral("PRIMARY KEY (%1)").arg(key.join(QStringLiteral(", "))));
    return QStringLiteral("CREATE TABLE %1 (%2)")
        .arg(QLatin1String(t.name), parts.join(QStringLiteral(", ")));
}

} // namespace server
