/*
 * Answers a client's requests to named data providers: reading rows, fetching one blob left out of
 * those rows, and applying a batch of row changes. A table built once ties each provider name to
 * its statement, parameters, target table and rights, and the request functions take their
 * provider from it. Company codes in requests are converted and checked against the session before
 * they are bound, so the number tested is the number used. Reading ends with a pass that fits the
 * rows to their declared field types. Applying runs inside one transaction with a savepoint per
 * row, so a bad row can fail alone while the batch goes on.
 */
#include "server/Providers.h"

#include "wire/StoredLayout.h"

#include <QDateTime>
#include <QSet>
#include <QtGlobal>

#include <cmath>

namespace server {

using wire::FieldType;

// Given as a row's error when a guarded UPDATE or DELETE matches no row, either because the row is
// gone or because one of the compared columns no longer holds what the client read.
const char* const kConflictMessage = "El registro fue modificado por otro usuario";

namespace {

// Rows of one answer of a list read a packet at a time.
constexpr char kPacketParam[] = "PIN_PAQUETE";

// Short names that keep the parameter and extra field lists below on one line each. I16 is also
// the type to which company parameters are set after checking.
constexpr FieldType I16 = FieldType::ftSmallint;
constexpr FieldType I32 = FieldType::ftInteger;
constexpr FieldType TXT = FieldType::ftString;

// The nine catalogue columns, in the order the relations module reads them.
#define RELAC_COLUMNS                                                                                        \
    "COD_OPCI, TIP_OPCI, NOM_OPCI, NOM_TABL, NOM_CAMP, NOM_RELA, COD_ANTE, TIP_RELA, NOM_REL1"

// Builds the provider table that Providers() keeps. In each block serverStatement is the SQL that
// runs, while clientStatement is text to recognise in the request. A block without a table cannot
// be written through ApplyProvider, and one without serverStatement runs the client's own text.
// Lookup is by exact name, so the order of the blocks carries no meaning.
std::vector<ProviderDef> MakeProviders() {
    std::vector<ProviderDef> p;
    {
        ProviderDef d{"DtsPGnPplad"};
        // OpenProvider compares this text as a prefix of what the client sends, so its spacing,
        // line breaks and column order are part of the match. Editing it makes requests that still
        // carry the old text fail with 422.
        d.clientStatement = "SELECT ACT_USUA,ACT_HORA,ACT_ESTA,\n"
                            "       COD_EMPR,CAS_CONT,COD_PPLA,\n"
                            "       NOM_PPLA,PLA_PPLA,COD_DOCU,\n"
                            "       COD_GENE,MAN_DGST,EMA_NOTI,\n"
                            "       TXT_NOTI,MAN_INGD,MAN_PAKC,\n"
                            "       MAN_ONLI,KEY_FLDS,MAN_FLWT,\n"
                            "       COD_TIPO,MAN_GRAF,MAN_MKWR,\n"
                            "       USA_DQBE,QBE_SSQL,ADJ_GUID,\n"
                            "       MAN_FLAD\n"
                            "       FROM GN_PPLAD";
        // The client's statement has no company condition: the list is the session company's.
        d.serverStatement =
            "SELECT p.ACT_USUA, p.ACT_HORA, p.ACT_ESTA, p.COD_EMPR, p.CAS_CONT, p.COD_PPLA, p.NOM_PPLA,"
            " p.TAM_PPLA AS PLA_PPLA," // deferred: the list reads only the size, kept by the database
            " p.COD_DOCU, p.COD_GENE, p.MAN_DGST, p.EMA_NOTI, p.TXT_NOTI, p.MAN_INGD, p.MAN_PAKC, p.MAN_ONLI,"
            " p.KEY_FLDS, p.MAN_FLWT, p.COD_TIPO, p.MAN_GRAF, p.MAN_MKWR, p.USA_DQBE, p.QBE_SSQL, p.ADJ_GUID,"
            " p.MAN_FLAD,"
            " (SELECT t.NOM_TIPO FROM GN_DETID t WHERE t.COD_EMPR = p.COD_EMPR AND t.COD_TIPO = p.COD_TIPO) "
            "AS NOM_TIPO,"
            " (SELECT d.NOM_DOCU FROM BI_DOCUM d WHERE d.COD_EMPR = p.COD_EMPR AND d.COD_DOCU = p.COD_DOCU) "
            "AS NOM_DOCU,"
            " (SELECT TRIM(e.APE_EMPL) || ' ' || TRIM(e.NOM_EMPL) FROM BI_EMPLE e"
            "   WHERE e.COD_EMPR = p.COD_EMPR AND e.COD_EMPL = p.COD_GENE) AS NOM_EMPL"
            " FROM GN_PPLAD p WHERE p.COD_EMPR = :SES_COD_EMPR ORDER BY p.COD_PPLA";
        // Besides being the target of writes, the table supplies the key marks on the delivered
        // fields and the column types used when a change is applied.
        d.table = "GN_PPLAD";
        d.canInsert = d.canModify = d.canDelete = true;
        // These names come from subqueries, not from columns of the table. OpenProvider delivers
        // them read only with the type and size given here, and ApplyProvider leaves them out of
        // INSERT and UPDATE.
        d.extra = {{"NOM_TIPO", TXT, 150}, {"NOM_DOCU", TXT, 150}, {"NOM_EMPL", TXT, 150}};
        // The list shows codes and names and tests whether a layout exists; the designer reads one.
        d.deferred = {"PLA_PPLA"};
        // The statement takes its company from the session, so this flag acts elsewhere: it
        // refuses a request that names another company as a parameter, and makes FetchBlob refuse
        // a key of another company.
        d.sessionCompanyOnly = true;
        p.push_back(d);
    }
    {
        // The layouts a template had before its current one, oldest first; read only.
        ProviderDef d{"DtsPGnHplad"};
        // LENGTH is given the blob column's own name so that the deferred entry below finds it.
        // OpenProvider then turns the number into a marker carrying the size, and the layout
        // itself is read one at a time through FetchBlob.
        d.serverStatement =
            "SELECT COD_EMPR, COD_PPLA, NUM_VERS, USU_REEM, FEC_REEM, LENGTH(PLA_PPLA) AS PLA_PPLA"
            " FROM GN_HPLAD WHERE COD_EMPR = :PSM_COD_EMPR AND COD_PPLA = :PIN_COD_PPLA ORDER BY NUM_VERS";
        d.params = {{"PSM_COD_EMPR", I16}, {"PIN_COD_PPLA", I32}};
        // Named for the key marks and for FetchBlob, which needs a table to look the column up in.
        // No write right is set in this block.
        d.table = "GN_HPLAD";
        d.deferred = {"PLA_PPLA"};
        d.sessionCompanyOnly = true;
        p.push_back(d);
    }
    {
        ProviderDef d{"DtsPGnPepla"};
        // No table is named here, so ApplyProvider answers 422 to changes sent for this provider
        // and no field is marked as a key.
        d.serverStatement = "SELECT COD_EMPR, COD_PPLA, COD_PERF FROM GN_PEPLA"
                            " WHERE COD_EMPR = :PSM_COD_EMPR AND COD_PPLA = :PIN_COD_PPLA ORDER BY COD_PERF";
        d.params = {{"PSM_COD_EMPR", I16}, {"PIN_COD_PPLA", I32}};
        p.push_back(d);
    }
    {
        ProviderDef d{"DtsPGnEmpre"};
        d.serverStatement = "SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO FROM GN_EMPRE WHERE "
                            "COD_EMPR = :PSM_COD_EMPR";
        d.params = {{"PSM_COD_EMPR", I16}};
        p.push_back(d);
    }
    {
        ProviderDef d{"DtsPGnUempr"};
        // The user name is bound by OpenProvider from the session as SES_USUARIO, which is why
        // params stays empty. What the client sends has no part in which companies are listed.
        d.serverStatement = "SELECT e.COD_EMPR, e.INI_EMPR, e.NOM_EMPR, e.BMP_REPO, e.NIT_EMPR, e.PAI_EMPR"
                            " FROM GN_EMPRE e JOIN SG_USEMP u ON u.COD_EMPR = e.COD_EMPR"
                            " WHERE u.NOM_USUA = :SES_USUARIO ORDER BY e.COD_EMPR";
        p.push_back(d);
    }
    // With neither statement set, these two run the text the client sends. OpenProvider passes it
    // to ClientQuery with the session company as the one company in scope, and refuses an empty
    // text with 400.
    p.push_back(ProviderDef{"DtsPTemporal"});
    p.push_back(ProviderDef{"DtsPDQBE"});
    {
        ProviderDef d{"SPrvdrGnGrpla"};
        d.serverStatement =
            "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, COD_PPLA, GRA_DGST FROM GN_GRPLA"
            " WHERE COD_EMPR = :P_COD_EMPR AND COD_PPLA = :P_COD_PPLA";
        d.params = {{"P_COD_EMPR", I16}, {"P_COD_PPLA", I32}};
        d.table = "GN_GRPLA";
        d.canInsert = d.canModify = d.canDelete = true;
        // Here the statement selects the column itself instead of its length. OpenProvider
        // measures the bytes it read and delivers the size, so the client sees the same marker as
        // for a LENGTH column.
        d.deferred = {"GRA_DGST"};
        p.push_back(d);
    }
    {
        ProviderDef d{"SPrvdrGnDfadc"};
        // Recognised but not run: the server's statement spells out the columns and adds an order,
        // so a column added to the table later does not reach the client by itself.
        d.clientStatement = "Select * from GN_DFADC\n"
                            "where  COD_EMPR = :COD_EMPR\n"
                            "  and  COD_PPLA = :COD_PPLA";
        d.serverStatement = "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, SEC_ETFA, NOM_ETFA, "
                            "COD_RTFA FROM GN_DFADC"
                            " WHERE COD_EMPR = :COD_EMPR AND COD_PPLA = :COD_PPLA ORDER BY SEC_ETFA";
        // The names follow the client's statement, without the PSM_ or PIN_ prefix used in other
        // blocks. IsCompanyParam knows COD_EMPR too, so the company is still checked.
        d.params = {{"COD_EMPR", I16}, {"COD_PPLA", I32}};
        d.table = "GN_DFADC";
        d.canInsert = d.canModify = d.canDelete = true;
        p.push_back(d);
    }
    {
        ProviderDef d{"DtsPGnDplad"};
        d.serverStatement =
            "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, ADJ_GUID, COD_EMPR, COD_PPLA, COD_OPCI FROM GN_DPLAD"
            " WHERE COD_EMPR = :PSM_COD_EMPR AND COD_PPLA = :PIN_COD_PPLA ORDER BY ACT_HORA, COD_OPCI";
        d.params = {{"PSM_COD_EMPR", I16}, {"PIN_COD_PPLA", I32}};
        d.table = "GN_DPLAD";
        d.canInsert = d.canModify = d.canDelete = true;
        p.push_back(d);
    }
    {
        ProviderDef d{"DtsPGnRelac"};
        d.clientStatement = "SELECT \n"
                            "COD_OPCI,TIP_OPCI,NOM_OPCI, \n"
                            "NOM_TABL,NOM_CAMP,NOM_RELA, \n"
                            "COD_ANTE,TIP_RELA,NOM_REL1 \n"
                            "FROM GN_RELAC \n"
                            "WHERE (TIP_RELA = 'G' OR TIP_RELA IS NULL) AND \n"
                            "(COD_ANTE = 0 OR COD_ANTE IS NULL) \n"
                            "ORDER BY COD_ANTE, COD_OPCI";
        // Recognised text and executed text are the same here. The statement has no parameters, so
        // a plain open binds values that it does not use.
        d.serverStatement = d.clientStatement;
        p.push_back(d);
    }
    {
        ProviderDef d{"DtsPGnRelacDetalles"};
        d.serverStatement =
            "SELECT " RELAC_COLUMNS " FROM GN_RELAC WHERE COD_ANTE = :PIN_COD_ANTE ORDER BY COD_OPCI";
        d.params = {{"PIN_COD_ANTE", I32}};
        p.push_back(d);
    }
    {
        ProviderDef d{"DtsPCountGnRelac"};
        d.serverStatement = "SELECT COUNT(*) AS CONTEO FROM GN_RELAC WHERE COD_ANTE = :PIN_COD_ANTE";
        d.params = {{"PIN_COD_ANTE", I32}};
        // Forces the count to a 32-bit integer field, whatever integer type the database reports
        // for COUNT(*). OpenProvider coerces the values along with the type.
        d.extra = {{"CONTEO", I32, 0}};
        p.push_back(d);
    }
    {
        ProviderDef d{"DtsPConsGnRelac"};
        d.serverStatement =
            "SELECT " RELAC_COLUMNS " FROM GN_RELAC WHERE COD_OPCI = :PIN_COD_OPCI ORDER BY COD_ANTE";
        d.params = {{"PIN_COD_OPCI", I32}};
        p.push_back(d);
    }
    {
        ProviderDef d{"DtsPGnNotas"};
        d.serverStatement =
            "SELECT COD_EMPR, NOM_FORM, VAL_CLAV, SEC_NOTA, TXT_NOTA, ACT_USUA, ACT_HORA FROM GN_NOTAS"
            " WHERE COD_EMPR = :PSM_COD_EMPR AND NOM_FORM = :P_NOM_FORM AND VAL_CLAV = :P_VAL_CLAV"
            " ORDER BY SEC_NOTA";
        // A note is found by company, form name and key value together. A parameter the client
        // omits is bound as null, and since "= null" is never true in SQL, the answer is then
        // empty, not wider.
        d.params = {{"PSM_COD_EMPR", I16}, {"P_NOM_FORM", TXT}, {"P_VAL_CLAV", TXT}};
        d.table = "GN_NOTAS";
        d.canInsert = d.canModify = d.canDelete = true;
        p.push_back(d);
    }
    return p;
}

// Compared character by character with the statement sent, including the runs of spaces and the
// trailing blank in the first one. Tidying the spacing here would refuse clients that send these
// texts.
const char* const kAllowedStatements[] = {
    "Delete from GN_DFADC             WHERE (COD_EMPR = :P_COD_EMPR)    AND (COD_PPLA = :P_COD_PPLA) ",
    "Delete from GN_GRPLA WHERE (COD_EMPR = :P_COD_EMPR) AND (COD_PPLA = :P_COD_PPLA)",
};

// Ends the current request with a status and a message for the user. Inside ApplyRow the same
// exception is caught by ApplyProvider and becomes the error of that row alone. The noreturn mark
// lets callers use what they just checked without a return after the call.
[[noreturn]] void Refuse(int status, const QString& message) {
    throw RequestError{status, message};
}

// A company code as the client sent it, converted once: a whole number in the column's range.
// The value checked against the grants is the value bound, so a fraction can never be checked
// as one company and read as another.
int CompanyOf(const Session& s, const QVariant& value) {
    bool ok = false;
    qlonglong c = 0;
    // The stored type decides how the value is read. Types not listed, such as bool or an invalid
    // variant, leave ok false and end in the 400 below.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        c = value.toLongLong(&ok);
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // 3.0 passes as 3, while 3.5, infinity and NaN are refused. The bound of 1e9 comes before
        // the cast because converting a double too large for the integer type is undefined; the
        // real range is tested further down.
        ok = std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e9;
        if (ok) c = qlonglong(d);
        break;
    }
    // " 12 " gives 12. "12.0" and an empty text fail, because toLongLong accepts nothing but a
    // whole number.
    case QMetaType::QString:
        c = value.toString().trimmed().toLongLong(&ok);
        break;
    default:
        break;
    }
    // The range of a 16-bit column. It is tested before the grant, so the narrowing to int below
    // cannot turn a huge number into another company's code.
    if (!ok || c < -32768 || c > 32767)
        Refuse(400, QStringLiteral("Código de empresa no válido: %1 (se espera un número entero)")
                        .arg(value.toString()));
    if (!s.Granted(int(c)))
        Refuse(403, QStringLiteral("La empresa %1 no está autorizada para el usuario %2").arg(c).arg(s.user));
    return int(c);
}

// Separate from the refusal in CompanyOf: the user may well be granted this company, but the work
// at hand is tied to the one the session is in.
[[noreturn]] void RefuseOtherCompany(const Session& s, int company) {
    Refuse(403, QStringLiteral("La empresa %1 no es la empresa de la sesión (%2); cambie de empresa para "
                               "trabajar con sus datos")
                    .arg(company)
                    .arg(s.company));
}

// Lets null through, since a null names no company. A caller that needs a company must test for
// null itself, as ApplyRow does for inserts and updates.
void CheckCompany(const Session& s, const QVariant& value) {
    if (!value.isValid() || value.isNull()) return;
    CompanyOf(s, value);
}

bool IsNull(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

bool IsAuditColumn(const char* name) {
    return qstrcmp(name, "ACT_USUA") == 0 || qstrcmp(name, "ACT_HORA") == 0;
}

// Compares without regard to case because the name may come from the request or from the
// database's result, and backends differ in the case they report.
bool IsDeferredColumn(const ProviderDef& p, const QString& name) {
    for (const char* d : p.deferred)
        if (name.compare(QLatin1String(d), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Null equals null and differs from everything else, so null to "" counts as a change, provided
// the empty text is not itself a null variant. The tests for what an update writes and for which
// layouts are checked rest on this.
bool SameValue(const QVariant& a, const QVariant& b) {
    if (IsNull(a) || IsNull(b)) return IsNull(a) == IsNull(b);
    return a == b;
}

// The operator for "still holds what the client read". A plain "=" yields null when both sides are
// null, so a row with an empty column would never match and would be reported as a conflict.
QString NullSafeEq(Backend b) {
    return b == Backend::Postgres ? QStringLiteral(" IS NOT DISTINCT FROM ") : QStringLiteral(" IS ");
}

// Thrown while one row is being applied. ApplyProvider turns it into that row's error and rolls
// back to the row's savepoint; it must not leave that loop.
struct RowFailure {
    QString message;
};

// A blob the client never read: its bytes are not in the request, so it can be neither written nor matched.
QString NotRead(const ColumnDef* col) {
    return QStringLiteral("El campo %1 no se leyó del servidor y no se puede escribir")
        .arg(QLatin1String(col->name));
}

// Outside the derived table the provider's columns have lost their table's alias.
QString OuterOrder(const QString& terms) {
    QStringList out;
    // "e.COD_EMPR" becomes "COD_EMPR", giving " ORDER BY COD_EMPR". The split at commas and the
    // cut at the first dot suit plain column names; a provider ordered by a function call with
    // several arguments would come out broken.
    for (QString t : terms.split(QLatin1Char(','))) {
        t = t.trimmed();
        const int dot = int(t.indexOf(QLatin1Char('.')));
        if (dot >= 0) t = t.mid(dot + 1);
        out.append(t);
    }
    return QStringLiteral(" ORDER BY ") + out.join(QStringLiteral(", "));
}

bool IsNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// What a search condition may call: functions of values, nothing that reads or builds rows.
bool IsConditionFunction(const QString& upper) {
    // AND, OR, NOT and IN are listed because the scan takes a word followed by "(" for a call, and
    // "AND (" or "IN (" looks just like one.
    static const QSet<QString> allowed = {
        QStringLiteral("AND"),       QStringLiteral("OR"),      QStringLiteral("NOT"),
        QStringLiteral("IN"),        QStringLiteral("LIKE"),    QStringLiteral("CAST"),
        QStringLiteral("UPPER"),     QStringLiteral("LOWER"),   QStringLiteral("TRIM"),
        QStringLiteral("LTRIM"),     QStringLiteral("RTRIM"),   QStringLiteral("COALESCE"),
        QStringLiteral("IFNULL"),    QStringLiteral("NULLIF"),  QStringLiteral("SUBSTR"),
        QStringLiteral("SUBSTRING"), QStringLiteral("LENGTH"),  QStringLiteral("ABS"),
        QStringLiteral("ROUND"),     QStringLiteral("REPLACE"), QStringLiteral("DATE")};
    return allowed.contains(upper);
}

// The tail of a query-by-example search after a provider's statement: "AND cond" or "WHERE cond".
// Only a boolean condition over the provider's columns passes: no statement words, comments,
// statement ends or quoting the two backends read differently, parentheses balanced.
QString NarrowingCondition(const QString& tail, const ProviderDef& p) {
    // Ends in Refuse and so does not return, which is why the scan below can go on without an else
    // after each use.
    const auto refuse = [&](const QString& why) {
        Refuse(422, QStringLiteral("La condición de búsqueda del proveedor %1 no es válida: %2")
                        .arg(QLatin1String(p.name), why));
    };
    QString cond = tail.trimmed();
    bool led = false;
    // The lead word must end where a name would go on: "AND(X = 1)" is taken, "ANDEN = 1" is not.
    // The size test comes first so that cond[n] exists; a lone "AND" fails it and is refused as a
    // statement that does not match.
    for (const char* lead : {"AND", "WHERE"}) {
        const int n = int(qstrlen(lead));
        if (cond.size() > n && cond.left(n).compare(QLatin1String(lead), Qt::CaseInsensitive) == 0 &&
            !IsNameChar(cond[n])) {
            cond = cond.mid(n).trimmed();
            led = true;
            break;
        }
    }
    if (!led)
        Refuse(422, QStringLiteral("La sentencia enviada no corresponde a la del proveedor %1")
                        .arg(QLatin1String(p.name)));
    if (cond.isEmpty()) refuse(QStringLiteral("está vacía"));
    // Refused as whole words outside quotes, in either case. NOM_PPLA LIKE '%FROM%' passes, since
    // quoted text is skipped before words are read, and so does a longer name that merely contains
    // one of them.
    static const QSet<QString> statementWords = {
        QStringLiteral("SELECT"),    QStringLiteral("FROM"),   QStringLiteral("UNION"),
        QStringLiteral("INTERSECT"), QStringLiteral("EXCEPT"), QStringLiteral("WITH"),
        QStringLiteral("VALUES"),    QStringLiteral("INTO"),   QStringLiteral("JOIN"),
        QStringLiteral("ORDER"),     QStringLiteral("GROUP"),  QStringLiteral("HAVING"),
        QStringLiteral("LIMIT"),     QStringLiteral("OFFSET"), QStringLiteral("WINDOW"),
        QStringLiteral("OVER"),      QStringLiteral("TABLE"),  QStringLiteral("RETURNING")};
    const int n = int(cond.size());
    int depth = 0;
    for (int i = 0; i < n;) {
        const QChar c = cond[i];
        // Skips a quoted text or name as a unit. A doubled quote stays inside it: in 'a''b' the
        // quotes at 2 and 3 are a pair, the one at 5 closes, and the scan resumes at 6.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int j = i + 1;
            for (; j < n; ++j) {
                if (cond[j] != c) continue;
                if (j + 1 < n && cond[j + 1] == c) {
                    ++j;
                    continue;
                }
                break;
            }
            if (j >= n) refuse(QStringLiteral("un texto entre comillas no se cierra"));
            i = j + 1;
            continue;
        }
        if (c == QLatin1Char(';')) refuse(QStringLiteral("contiene ';'"));
        // Backslash escapes and dollar quoting would let PostgreSQL end a text where this reading does not.
        if (c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('`') ||
            c == QLatin1Char('[') || c == QLatin1Char(']'))
            refuse(QStringLiteral("contiene '%1'").arg(c));
        if ((c == QLatin1Char('-') && i + 1 < n && cond[i + 1] == QLatin1Char('-')) ||
            (c == QLatin1Char('/') && i + 1 < n && cond[i + 1] == QLatin1Char('*')))
            refuse(QStringLiteral("contiene un comentario"));
        if (c == QLatin1Char('(')) ++depth;
        // The decrement happens for ")" alone, because the first test short-circuits. Going below
        // zero is refused at once, so ")(" fails although its totals agree; otherwise a condition
        // could close the parenthesis it is placed in.
        if (c == QLatin1Char(')') && --depth < 0)
            refuse(QStringLiteral("los paréntesis no están balanceados"));
        if (IsNameStart(c)) {
            int j = i;
            while (j < n && IsNameChar(cond[j]))
                ++j;
            const QString word = cond.mid(i, j - i).toUpper();
            if (statementWords.contains(word)) refuse(QStringLiteral("contiene %1").arg(word));
            // Blanks between a name and its parenthesis are passed over, so "LENGTH (X)" is judged
            // like "LENGTH(X)".
            int k = j;
            while (k < n && cond[k].isSpace())
                ++k;
            if (k < n && cond[k] == QLatin1Char('(') && !IsConditionFunction(word))
                refuse(QStringLiteral("la función %1 no está permitida").arg(word));
            i = j;
            continue;
        }
        ++i;
    }
    if (depth != 0) refuse(QStringLiteral("los paréntesis no están balanceados"));
    return cond;
}

// Whether a value read for a field of `type` already has a form the wire writes as that type.
bool Deliverable(const QVariant& v, FieldType type) {
    // A quick test on the stored type alone. A false answer does not condemn the value;
    // UndeliverableToNull then asks ValueProblem whether it can still be read as the field's type.
    const int id = v.metaType().id();
    switch (type) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint:
        return id == QMetaType::Int || id == QMetaType::LongLong;
    case FieldType::ftFloat:
        return id == QMetaType::Double || id == QMetaType::Int || id == QMetaType::LongLong;
    case FieldType::ftDateTime:
        return id == QMetaType::QDateTime;
    // Text and blob fields are not judged here, and the caller skips them before asking.
    default:
        return true;
    }
}

// A value its column cannot hold (text in an integer column, which SQLite stored before the
// server checked) would break the whole answer for everyone: it goes as null, with a warning
// that names the row and the field, and the server's log says so too.
QStringList UndeliverableToNull(QueryResult& r, const TableDef* table) {
    // Changes r in place and returns the messages for the client. It relies on the final field
    // types and key marks, so OpenProvider calls it after settling both.
    QStringList warnings;
    for (int i = 0; i < r.fields.size(); ++i) {
        const wire::FieldMeta& f = r.fields[i];
        if (f.type != FieldType::ftSmallint && f.type != FieldType::ftInteger &&
            f.type != FieldType::ftLargeint && f.type != FieldType::ftFloat &&
            f.type != FieldType::ftDateTime)
            continue;
        const ColumnDef* schema = table ? table->Column(f.name) : nullptr;
        // The check needs a column definition, but a computed field may have none in the schema.
        // This one carries the field's own type, while the schema column, when there is one,
        // serves for the label in the message.
        ColumnDef col{"", f.type, 0, false, nullptr};
        for (int n = 0; n < r.rows.size(); ++n) {
            QVariant& v = r.rows[n][i];
            if (IsNull(v) || Deliverable(v, f.type)) continue;
            if (ValueProblem(col, v).isEmpty()) continue;
            const QVariant bad = v;
            // Done before the limit on messages below, so the hundred-and-first bad value is still
            // replaced by null and goes unmentioned.
            v = QVariant();
            if (warnings.size() >= 100) continue; // enough to find the rows; `db check` lists them all
            QStringList key;
            // Names the row by its key values when the result has key fields, as in "COD_EMPR=1,
            // COD_PPLA=7"; otherwise by its position in the answer counted from 1.
            for (int k = 0; k < r.fields.size(); ++k)
                if (r.fields[k].key)
                    key.append(r.fields[k].name + QLatin1Char('=') + r.rows[n][k].toString());
            const QString row = key.isEmpty()
                                    ? QStringLiteral("la fila %1").arg(n + 1)
                                    : QStringLiteral("la fila %1").arg(key.join(QStringLiteral(", ")));
            QString shown = bad.toString();
            if (shown.size() > 40) shown = shown.left(40) + QChar(0x2026);
            warnings.append(
                QStringLiteral("El campo %1 de %2 tiene un valor que no es de su tipo (\"%3\"); se "
                               "entrega vacío")
                    .arg(schema ? LabelOf(*schema) : f.name, row, shown));
            QString logged = warnings.last();
            // The stored text may hold line breaks or other control characters, which would split
            // or disguise a log entry. Only the logged copy is changed; the client's warning keeps
            // the text as it was.
            for (QChar& ch : logged)
                if (ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
                    ch = QLatin1Char('?');
            qWarning("mgnpplad-server: aviso: %s", logged.toUtf8().constData());
        }
    }
    return warnings;
}

} // namespace

// Built on first use, once even when several threads arrive together, and never changed
// afterwards. The pointers FindProvider hands out therefore stay valid as long as the program
// runs.
const std::vector<ProviderDef>& Providers() {
    static const std::vector<ProviderDef> all = MakeProviders();
    return all;
}

// Case matters in the name. An unknown provider gives nullptr, which the caller must test before
// opening or applying.
const ProviderDef* FindProvider(const QString& name) {
    for (const ProviderDef& p : Providers())
        if (name == QLatin1String(p.name)) return &p;
    return nullptr;
}

// These spellings are what triggers the company check in OpenProvider and in the allowed
// statements. A provider that named its company parameter differently would have it bound without
// passing through CompanyOf, so a new spelling belongs here too.
bool IsCompanyParam(const QString& name) {
    return name.compare(QLatin1String("PSM_COD_EMPR"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("P_COD_EMPR"), Qt::CaseInsensitive) == 0;
}

bool IsAllowedStatement(const QString& statement) {
    for (const char* a : kAllowedStatements)
        if (statement == QLatin1String(a)) return true;
    return false;
}

// Works in three stages: check the companies named in the parameters, run the statement by one of
// three routes (the client's text, the provider's statement, or that statement narrowed by a
// condition), then reshape fields and values for the wire. A refusal throws before the provider's
// statement is run.
wire::ResultSet OpenProvider(DbConn& c, const Session& s, const ProviderDef& p, const QString& commandText,
                             const wire::ParamList& sent, const ClientLimits& limits) {
    // Company values are converted and checked here, and the statements bind what was checked.
    wire::ParamList params = sent;
    // A statement the client wrote (a layout's query is another user's code) and the session
    // company's own lists work in the session company: naming another one, even a granted one, is
    // refused rather than honoured, or a layout binding PSM_COD_EMPR = 1 would read company 1.
    const bool sessionOnly = !p.serverStatement || p.sessionCompanyOnly;
    // The distinct companies the request named and was allowed to use. A narrowed search gets them
    // as its scope.
    QList<int> named;
    for (wire::ParamValue& v : params) {
        if (!IsCompanyParam(v.name) || IsNull(v.value)) continue;
        v.value = CompanyOf(s, v.value);
        v.type = I16;
        if (sessionOnly && v.value.toInt() != s.company) RefuseOtherCompany(s, v.value.toInt());
        if (!named.contains(v.value.toInt())) named.append(v.value.toInt());
    }

    QueryResult r;
    if (!p.serverStatement) {
        if (commandText.trimmed().isEmpty())
            Refuse(400, QStringLiteral("El proveedor %1 necesita una sentencia").arg(QLatin1String(p.name)));
        r = c.ClientQuery(commandText, params, limits, {s.company});
    } else {
        // The stored client statements break their lines with a bare "\n", so the text sent is
        // normalised before it is compared with them.
        const QString text = NormalizeNewlines(commandText);
        // The client's statement followed by a condition: a search of the query-by-example control
        // over the provider's rows. It can only narrow them.
        QString narrowing;
        // An empty text, or exactly the client's statement, opens the provider whole. That
        // statement with something after it becomes a search, and anything else is refused. A
        // provider without a clientStatement accepts an empty text and nothing more.
        if (p.clientStatement && text.startsWith(QLatin1String(p.clientStatement))) {
            const QString tail = text.mid(int(qstrlen(p.clientStatement)));
            if (!tail.trimmed().isEmpty()) narrowing = NarrowingCondition(tail, p);
        } else if (!text.isEmpty()) {
            Refuse(422, QStringLiteral("La sentencia enviada no corresponde a la del proveedor %1")
                            .arg(QLatin1String(p.name)));
        }
        // Built from the provider's declaration, not from the request: each declared name is bound
        // once with its declared type, and a missing one as null. On the plain route, other
        // parameters the client sent are dropped.
        wire::ParamList bound;
        for (const ProviderParam& pp : p.params) {
            const wire::ParamValue* v = FindParam(params, QLatin1String(pp.name));
            bound.append({QLatin1String(pp.name), pp.type, v ? Coerce(v->value, pp.type) : QVariant()});
        }
        // Added by the server from the session, so a statement can rely on these two names
        // whatever the request contains.
        bound.append({QStringLiteral("SES_COD_EMPR"), I16, s.company});
        bound.append({QStringLiteral("SES_USUARIO"), TXT, s.user});
        if (narrowing.isEmpty()) {
            r = c.Query(QLatin1String(p.serverStatement), bound);
        } else {
            // The provider's own statement stays whole inside, as a derived table whose columns the
            // condition names; the condition runs outside it in the sandbox of client statements.
            QString inner = QLatin1String(p.serverStatement), order;
            // Searches from the end, so an ORDER BY inside a subquery is not mistaken for the
            // statement's own. The 10 is the length of " ORDER BY " with both blanks: "p.COD_PPLA"
            // remains, and OuterOrder makes " ORDER BY COD_PPLA" of it. The order moves outside
            // because a derived table's order does not bind the outer query.
            const int at = int(inner.lastIndexOf(QLatin1String(" ORDER BY "), -1, Qt::CaseInsensitive));
            if (at >= 0) {
                order = OuterOrder(inner.mid(at + 10));
                inner.truncate(at);
            }
            // A client reading a long list a packet at a time names the packet's rows; it asks for
            // the next one with a condition on the last row's place in the order.
            QString packet;
            if (const wire::ParamValue* v = FindParam(params, QLatin1String(kPacketParam))) {
                bool ok = false;
                const double n = v->value.toDouble(&ok);
                // 50 gives " LIMIT 50", while 0, 2.5 and a number above the row limit are refused.
                // The value becomes part of the SQL text, which is why it is written back from the
                // checked number and not copied from the request.
                if (!ok || !std::isfinite(n) || n != std::floor(n) || n < 1 || n > limits.rowLimit)
                    Refuse(422, QStringLiteral("%1 espera un número entero de filas entre 1 y %2")
                                    .arg(QLatin1String(kPacketParam))
                                    .arg(limits.rowLimit));
                packet = QStringLiteral(" LIMIT %1").arg(qint64(n));
            }
            // The condition may use parameters of its own. A name already bound keeps the server's
            // value, so a client cannot replace SES_COD_EMPR by sending it.
            for (const wire::ParamValue& v : params)
                if (!FindParam(bound, v.name) && v.name != QLatin1String(kPacketParam)) bound.append(v);
            // The condition stands on lines of its own, so nothing in it can reach past them. The
            // provider's parameters chose its rows (granted companies); nothing else is in sight.
            QList<int> scope = named;
            if (!scope.contains(s.company)) scope.append(s.company);
            // The four pieces go into one arg() call on purpose: it replaces the markers in a
            // single pass. With chained calls, a condition such as LIKE '%3' would have its own
            // text taken for a marker and filled with the order.
            r = c.ClientQuery(QStringLiteral("SELECT * FROM (%1) q WHERE (\n%2\n)%3%4")
                                  .arg(inner, narrowing, order, packet),
                              bound, limits, scope);
        }
    }

    const TableDef* table = p.table ? FindTable(QLatin1String(p.table)) : nullptr;
    for (wire::FieldMeta& f : r.fields) {
        // Keys are marked from the schema, so a provider without a table delivers none. The
        // warnings built later use the marks to name a row.
        f.key = table && table->IsKey(f.name);
        for (const ExtraField& e : p.extra) {
            if (f.name.compare(QLatin1String(e.name), Qt::CaseInsensitive) != 0) continue;
            f.name = QLatin1String(e.name);
            f.readOnly = p.table != nullptr;
            f.required = false;
            // Changing the declared type alone would leave values of the old type under it, so the
            // whole column is converted with it.
            if (f.type != e.type) {
                f.type = e.type;
                for (QVariantList& row : r.rows) {
                    // The field's position is worked out from its address, which holds only while
                    // r.fields keeps its storage. Do not add or remove fields inside this loop.
                    const int i = int(&f - r.fields.data());
                    row[i] = Coerce(row[i], e.type);
                }
            }
            f.size = e.size;
        }
        // Being listed as deferred is not enough: the schema must also declare the column a blob.
        // Otherwise the value goes out as it was read.
        const ColumnDef* deferred = table && IsDeferredColumn(p, f.name) ? table->Column(f.name) : nullptr;
        if (deferred && deferred->type == FieldType::ftBlob) {
            // The statement may select the blob or only its length; either way the schema's metadata.
            f = MetaOf(*table, *deferred);
            f.key = false;
            const int i = int(&f - r.fields.data());
            for (QVariantList& row : r.rows) {
                // A null stays null, so the client can tell a record without a blob from one whose
                // blob was left on the server.
                if (IsNull(row[i])) continue;
                // Selected bytes are measured, and a number is taken as the length the statement
                // computed. LENGTH giving 5120 and a blob of 5120 bytes end up as the same marker.
                const qint64 size = row[i].metaType().id() == QMetaType::QByteArray
                                        ? row[i].toByteArray().size()
                                        : row[i].toLongLong();
                row[i] = QVariant::fromValue(wire::DeferredBlob{size});
            }
        }
    }
    wire::ResultSet out;
    // Must follow the loop above, which may still change a field's type, and precede the moves
    // below, which empty r.
    out.warnings = UndeliverableToNull(r, table);
    out.fields = std::move(r.fields);
    out.rows = std::move(r.rows);
    return out;
}

// Reads one blob of one record, named by its full key. Returns what the column holds now, which
// may be newer than the size the list showed. Refuses a column the provider does not defer, an
// unknown or missing key field, and a record that is gone.
QVariant FetchBlob(DbConn& c, const Session& s, const ProviderDef& p, const QString& column,
                   const wire::ParamList& key) {
    const TableDef* t = p.table ? FindTable(QLatin1String(p.table)) : nullptr;
    const ColumnDef* col = t ? t->Column(column) : nullptr;
    // Only the columns this provider defers: never a way to read anything else.
    if (!col || !IsDeferredColumn(p, column))
        Refuse(404, QStringLiteral("El proveedor %1 no entrega a pedido el campo %2")
                        .arg(QLatin1String(p.name), column));
    // Names outside the key are refused, not ignored, so a mistaken request does not appear to
    // have been narrowed by them.
    for (const wire::ParamValue& v : key)
        if (!t->IsKey(v.name))
            Refuse(400, QStringLiteral("%1 no es un campo llave de %2").arg(v.name, QLatin1String(t->name)));
    wire::ParamList bound;
    QStringList where;
    for (const char* k : t->key) {
        const wire::ParamValue* v = FindParam(key, QLatin1String(k));
        if (!v || IsNull(v->value))
            Refuse(400, QStringLiteral("Falta la columna llave %1").arg(QLatin1String(k)));
        const ColumnDef* kc = t->Column(QLatin1String(k));
        QVariant value = Coerce(v->value, kc->type);
        // CompanyOf gets the value as it was sent, not the coerced one, so a fraction is refused
        // before it could be rounded into some company. The grant is checked for every provider,
        // the session company only where the provider asks for it.
        if (QLatin1String(k) == QLatin1String("COD_EMPR")) {
            value = CompanyOf(s, v->value);
            if (p.sessionCompanyOnly && value.toInt() != s.company) RefuseOtherCompany(s, value.toInt());
        }
        // Numbered by what is already bound, so a two-column key gives :K0 and :K1.
        const QString name = QStringLiteral("K%1").arg(bound.size());
        where.append(QLatin1String(k) + QStringLiteral(" = :") + name);
        bound.append({name, kc->type, value});
    }
    // Column and table names come from the schema definitions and not from the request, so they
    // can stand in the SQL text. The key values are bound.
    const QueryResult r = c.Query(
        QStringLiteral("SELECT %1 FROM %2 WHERE %3")
            .arg(QLatin1String(col->name), QLatin1String(t->name), where.join(QStringLiteral(" AND "))),
        bound);
    if (r.rows.isEmpty()) Refuse(404, QStringLiteral("El registro ya no existe; vuelva a abrir la lista"));
    return Coerce(r.rows[0].value(0), FieldType::ftBlob);
}

// Checks an EjecutarSQL entry and builds its parameters. The entry is the statement followed by
// its values in the order of the markers, for example the statement, 1, 7 for company 1 and
// template 7. It writes nothing, so ApplyProvider can call it ahead of time purely for its
// refusals.
static wire::ParamList AllowedStatementParams(const Session& s, const QVariantList& list) {
    if (list.isEmpty()) Refuse(400, QStringLiteral("EjecutarSQL: falta la sentencia"));
    const QString statement = list[0].toString();
    if (!IsAllowedStatement(statement))
        Refuse(422, QStringLiteral("EjecutarSQL: la sentencia no está permitida"));
    const QStringList names = ParamMarkers(statement);
    // Values are matched to markers by position, so a missing or surplus one would shift the rest.
    // Both statements allowed now have two markers, which makes an entry of three elements.
    if (names.size() != list.size() - 1)
        Refuse(400, QStringLiteral("EjecutarSQL: la sentencia espera %1 valores y llegaron %2")
                        .arg(names.size())
                        .arg(list.size() - 1));
    wire::ParamList bound;
    for (int i = 0; i < names.size(); ++i) {
        const QVariant& v = list[i + 1];
        if (IsCompanyParam(names[i])) {
            if (IsNull(v)) Refuse(400, QStringLiteral("EjecutarSQL: falta la empresa"));
            bound.append({names[i], I16, CompanyOf(s, v)});
        } else {
            // Markers other than the company are bound as integers, which fits the template code
            // in the present statements. Allowing a statement with a text marker means changing
            // this too.
            bound.append({names[i], FieldType::ftInteger, Coerce(v, FieldType::ftInteger)});
        }
    }
    return bound;
}

// Checks the entry again before running it, so it does not depend on the caller having done so.
// Opens no transaction of its own; returns what Exec reports.
qint64 RunAllowedStatement(DbConn& c, const Session& s, const QVariantList& list) {
    const wire::ParamList bound = AllowedStatementParams(s, list);
    return c.Exec(list[0].toString(), bound);
}

namespace {

// The two lists grow together: position k in both means the same column. The parameter names :Kk,
// :Vk and :Ok in ApplyRow are built from that k.
struct ColumnMap {
    QList<int> index;                // request field index of each written column
    QList<const ColumnDef*> columns; // the table's columns present in the request
};

// A template's layout that an update replaces goes to the layout history, in the update's own
// transaction: a refused or rolled-back update keeps no history row, a committed one always has one.
template <class Value>
void KeepReplacedLayout(DbConn& c, const Session& s, const ColumnMap& m, const wire::RowChange& ch,
                        Value value, int keep) {
    int layout = -1, empr = -1, ppla = -1;
    for (int k = 0; k < m.columns.size(); ++k) {
        const QLatin1String name(m.columns[k]->name);
        if (name == QLatin1String("PLA_PPLA")) layout = k;
        if (name == QLatin1String("COD_EMPR")) empr = k;
        if (name == QLatin1String("COD_PPLA")) ppla = k;
    }
    // Without the layout among the request's fields the update cannot have replaced it, and
    // without both key columns there is nothing to file it under.
    if (layout < 0 || empr < 0 || ppla < 0) return;
    const QVariant before = value(ch.original, layout);
    // A first layout replaces nothing and saving the same bytes changes nothing, so neither uses
    // up a version.
    if (IsNull(before) || SameValue(before, value(ch.current, layout))) return;
    // Under the template's key as the update left it.
    const wire::ParamList key{{QStringLiteral("E"), I16, value(ch.current, empr)},
                              {QStringLiteral("P"), I32, value(ch.current, ppla)}};
    const QueryResult last = c.Query(
        QStringLiteral("SELECT MAX(NUM_VERS) FROM GN_HPLAD WHERE COD_EMPR = :E AND COD_PPLA = :P"), key);
    // MAX over no rows returns one row holding null, which reads as 0, so a template's first
    // replaced layout gets version 1.
    const int version = (last.rows.isEmpty() ? 0 : last.rows[0].value(0).toInt()) + 1;
    wire::ParamList values = key;
    values.append({QStringLiteral("N"), I32, version});
    values.append({QStringLiteral("L"), FieldType::ftBlob, before});
    // The user's code is preferred, and the login name takes its place when the session has none,
    // so the history row still says who replaced the layout.
    values.append({QStringLiteral("U"), TXT, s.userCode.isEmpty() ? s.user : s.userCode});
    values.append({QStringLiteral("F"), FieldType::ftDateTime, QDateTime::currentDateTime()});
    c.Exec(QStringLiteral("INSERT INTO GN_HPLAD (COD_EMPR, COD_PPLA, NUM_VERS, PLA_PPLA, USU_REEM, FEC_REEM)"
                          " VALUES (:E, :P, :N, :L, :U, :F)"),
           values);
    // Versions keep their numbers, so the history shows which ones went.
    wire::ParamList oldest = key;
    // With version 12 just inserted and keep at 10, versions up to 2 go and 3 to 12 stay. With
    // keep at 0 the row just inserted goes as well.
    oldest.append({QStringLiteral("N"), I32, version - keep});
    c.Exec(QStringLiteral("DELETE FROM GN_HPLAD WHERE COD_EMPR = :E AND COD_PPLA = :P AND NUM_VERS <= :N"),
           oldest);
}

// A template's layout is run by every user who opens it: only what the engine reads is stored.
void CheckLayout(const TableDef& t, const ColumnMap& m, const wire::RowChange& ch,
                 const LayoutLimits& limits) {
    // Applies to one table; rows of other providers pass straight through.
    if (qstrcmp(t.name, "GN_PPLAD") != 0) return;
    int layout = -1, ppla = -1, empr = -1;
    for (int k = 0; k < m.columns.size(); ++k) {
        if (qstrcmp(m.columns[k]->name, "PLA_PPLA") == 0) layout = k;
        if (qstrcmp(m.columns[k]->name, "COD_PPLA") == 0) ppla = k;
        if (qstrcmp(m.columns[k]->name, "COD_EMPR") == 0) empr = k;
    }
    if (layout < 0) return;
    const QVariant after = ch.current.value(m.index[layout]);
    // Null clears the layout and needs no check. A layout that was never read has no bytes to
    // check here, and ApplyRow refuses to write it.
    if (IsNull(after) || wire::IsDeferred(after)) return;
    // A layout that does not change is not judged again, so a template stored with one that would
    // fail today can still have its name or other fields edited.
    if (ch.kind == wire::ChangeKind::Modify && SameValue(ch.original.value(m.index[layout]), after)) return;
    const QString problem =
        wire::StoredLayoutProblem(Coerce(after, FieldType::ftBlob).toByteArray(), limits.bytes);
    if (problem.isEmpty()) return;
    throw RowFailure{QStringLiteral("El diseño de la plantilla %1 de la empresa %2 no se guardó: %3")
                         .arg(ppla >= 0 ? ch.current.value(m.index[ppla]).toString() : QString(),
                              empr >= 0 ? ch.current.value(m.index[empr]).toString() : QString(), problem)};
}

// Applies one change inside the savepoint ApplyProvider opened. Checks come first (company,
// values, layout, parent), then a single INSERT, UPDATE or DELETE, then the follow-up on history
// or details. Returning means the row succeeded and throwing means it failed. The audit values go
// into sellos, which the caller clears on failure.
void ApplyRow(DbConn& c, Backend backend, const Session& s, const ProviderDef& p, const TableDef& t,
              const ColumnMap& m, const wire::RowChange& ch, const LayoutLimits& layouts,
              QVariantMap& sellos) {
    // Gives column k of a row in its column's type. The company, value and layout checks use the
    // raw value instead, because coercion could hide what was wrong with it.
    auto value = [&](const QVariantList& row, int k) {
        return Coerce(row.value(m.index[k]), m.columns[k]->type);
    };
    const int empr = [&] {
        for (int k = 0; k < m.columns.size(); ++k)
            if (QLatin1String(m.columns[k]->name) == QLatin1String("COD_EMPR")) return k;
        return -1;
    }();
    if (empr >= 0) {
        // Checked as sent: a fraction is refused, not rounded into some company.
        if (ch.kind != wire::ChangeKind::Insert) CheckCompany(s, ch.original.value(m.index[empr]));
        // An insert has only current values, a delete only original ones, and an update has both
        // checked: a row can neither be taken out of a company the user lacks nor moved into one.
        if (ch.kind != wire::ChangeKind::Delete) {
            // CheckCompany accepts null, so the missing company has to be caught here.
            if (IsNull(value(ch.current, empr)))
                throw RowFailure{QStringLiteral("Falta un valor obligatorio: COD_EMPR")};
            CheckCompany(s, ch.current.value(m.index[empr]));
        }
    }
    if (ch.kind != wire::ChangeKind::Delete) {
        // What the columns cannot hold is refused here, as PostgreSQL would, before SQLite
        // stores it anyway and the company's lists break on it.
        for (int k = 0; k < m.columns.size(); ++k) {
            // What the client sends in an audit column is replaced by the server's stamp, so a bad
            // value there does no harm.
            if (IsAuditColumn(m.columns[k]->name)) continue;
            const QVariant& after = ch.current.value(m.index[k]);
            // A value that was already wrong in the database does not block an edit to another
            // column; it is judged only once someone changes it.
            if (ch.kind == wire::ChangeKind::Modify && SameValue(ch.original.value(m.index[k]), after))
                continue;
            const QString problem = ValueProblem(*m.columns[k], after);
            if (!problem.isEmpty()) throw RowFailure{problem};
        }
        CheckLayout(t, m, ch, layouts);
    }
    const QString table = QLatin1String(t.name);
    wire::ParamList bound;
    // Records the parameter and returns its marker, ":V6" for "V6", so that the text and the bound
    // list are built in one step and cannot drift apart.
    auto bind = [&](const QString& name, const ColumnDef* col, const QVariant& v) {
        bound.append({name, col->type, v});
        return QLatin1Char(':') + name;
    };
    // Details cannot be saved ahead of their template. When either half of the reference is null
    // the question is skipped here and left to the database.
    if (t.parent && ch.kind != wire::ChangeKind::Delete) {
        // Said plainly, before the database's key refuses it.
        QVariant empresa, plantilla;
        for (int k = 0; k < m.columns.size(); ++k) {
            if (qstrcmp(m.columns[k]->name, "COD_EMPR") == 0) empresa = value(ch.current, k);
            if (qstrcmp(m.columns[k]->name, "COD_PPLA") == 0) plantilla = value(ch.current, k);
        }
        if (!IsNull(empresa) && !IsNull(plantilla) &&
            c.Query(QStringLiteral("SELECT 1 FROM %1 WHERE COD_EMPR = :E AND COD_PPLA = :P")
                        .arg(QLatin1String(t.parent)),
                    {{QStringLiteral("E"), I16, empresa}, {QStringLiteral("P"), I32, plantilla}})
                .rows.isEmpty())
            throw RowFailure{
                QStringLiteral(
                    "La plantilla %1 de la empresa %2 no existe; guarde la plantilla antes que sus detalles")
                    .arg(plantilla.toString(), empresa.toString())};
    }
    // The audit fields are the server's: the session user's code and its own time.
    std::vector<std::pair<const ColumnDef*, QVariant>> stamps;
    // Only audit columns the table really has are stamped. The client's own values for them are
    // skipped further down, so no column is set twice.
    if (const ColumnDef* u = t.Column(QStringLiteral("ACT_USUA"))) stamps.push_back({u, s.userCode});
    if (const ColumnDef* h = t.Column(QStringLiteral("ACT_HORA")))
        stamps.push_back({h, QDateTime::currentDateTime()});
    // The client shows what was stored, not its own guess.
    if (ch.kind != wire::ChangeKind::Delete)
        for (const auto& [col, v] : stamps)
            sellos.insert(QLatin1String(col->name), v);
    // Uses the original key, so an update that changes the key still finds the row under its old
    // one. ApplyProvider has made sure the key columns are all present; with one missing, this
    // condition would reach other rows.
    auto keyWhere = [&](QStringList& where) {
        for (int k = 0; k < m.columns.size(); ++k)
            if (t.IsKey(QLatin1String(m.columns[k]->name)))
                where.append(QLatin1String(m.columns[k]->name) + QStringLiteral(" = ") +
                             bind(QStringLiteral("K%1").arg(k), m.columns[k], value(ch.original, k)));
    };

    switch (ch.kind) {
    case wire::ChangeKind::Insert: {
        if (!p.canInsert)
            throw RowFailure{
                QStringLiteral("El proveedor %1 no admite inserciones").arg(QLatin1String(p.name))};
        QStringList cols, vals;
        for (int k = 0; k < m.columns.size(); ++k) {
            if (IsAuditColumn(m.columns[k]->name)) continue;
            // Happens when a record whose blob was never fetched is copied as a new one. The
            // marker knows only a size, so the insert is refused instead of storing an empty blob.
            if (wire::IsDeferred(ch.current.value(m.index[k]))) throw RowFailure{NotRead(m.columns[k])};
            cols.append(QLatin1String(m.columns[k]->name));
            vals.append(bind(QStringLiteral("V%1").arg(k), m.columns[k], value(ch.current, k)));
        }
        for (const auto& [col, v] : stamps) {
            cols.append(QLatin1String(col->name));
            vals.append(bind(QStringLiteral("S_%1").arg(QLatin1String(col->name)), col, v));
        }
        c.Exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                   .arg(table, cols.join(QStringLiteral(", ")), vals.join(QStringLiteral(", "))),
               bound);
        return;
    }
    case wire::ChangeKind::Modify: {
        if (!p.canModify)
            throw RowFailure{
                QStringLiteral("El proveedor %1 no admite modificaciones").arg(QLatin1String(p.name))};
        QStringList sets, where;
        // With COD_EMPR, COD_PPLA and NOM_PPLA at positions 3, 5 and 6, a changed name gives,
        // before the audit stamps, SET NOM_PPLA = :V6 WHERE COD_EMPR = :K3 AND COD_PPLA = :K5 AND
        // NOM_PPLA IS :O6. Columns left alone stay out of both parts, so two users editing
        // different fields of a record do not collide.
        keyWhere(where);
        for (int k = 0; k < m.columns.size(); ++k) {
            if (IsAuditColumn(m.columns[k]->name)) continue;
            const QVariant before = value(ch.original, k), after = value(ch.current, k);
            if (SameValue(before, after)) continue;
            if (wire::IsDeferred(before) || wire::IsDeferred(after)) throw RowFailure{NotRead(m.columns[k])};
            const QString col = QLatin1String(m.columns[k]->name);
            sets.append(col + QStringLiteral(" = ") +
                        bind(QStringLiteral("V%1").arg(k), m.columns[k], after));
            // Another user's change to a column we change too is a conflict, not something to overwrite.
            where.append(col + NullSafeEq(backend) +
                         bind(QStringLiteral("O%1").arg(k), m.columns[k], before));
        }
        // Without a changed column there is nothing to write, and the audit stamps alone do not
        // justify an UPDATE.
        if (sets.isEmpty()) return;
        for (const auto& [col, v] : stamps)
            sets.append(QLatin1String(col->name) + QStringLiteral(" = ") +
                        bind(QStringLiteral("S_%1").arg(QLatin1String(col->name)), col, v));
        const qint64 n =
            c.Exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                       .arg(table, sets.join(QStringLiteral(", ")), where.join(QStringLiteral(" AND "))),
                   bound);
        // The key finds at most one row, so zero means it was deleted or a column in the condition
        // changed meanwhile. The history step below must stay after this test, or a refused update
        // would reach it.
        if (n == 0) throw RowFailure{QLatin1String(kConflictMessage)};
        if (table == QLatin1String("GN_PPLAD")) KeepReplacedLayout(c, s, m, ch, value, layouts.history);
        return;
    }
    case wire::ChangeKind::Delete: {
        if (!p.canDelete)
            throw RowFailure{QStringLiteral("El proveedor %1 no admite borrados").arg(QLatin1String(p.name))};
        QStringList where;
        keyWhere(where);
        // Taken while the condition still holds the key alone. The details deleted below lack the
        // template's other columns, so they cannot use the longer condition built next.
        const QString cond = where.join(QStringLiteral(" AND "));
        // Like an update, a delete matches what the client read: a row changed since is not lost
        // without a word. Blobs left on the server were not read, and the stamps are the server's.
        for (int k = 0; k < m.columns.size(); ++k) {
            const QString col = QLatin1String(m.columns[k]->name);
            // The key is already in the condition. The other two kinds are skipped because
            // comparing them would report conflicts that are not there.
            if (t.IsKey(col) || IsAuditColumn(m.columns[k]->name) || IsDeferredColumn(p, col)) continue;
            const QVariant before = value(ch.original, k);
            if (wire::IsDeferred(before)) continue;
            where.append(col + NullSafeEq(backend) +
                         bind(QStringLiteral("O%1").arg(k), m.columns[k], before));
        }
        const qint64 n = c.Exec(
            QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, where.join(QStringLiteral(" AND "))), bound);
        if (n == 0) throw RowFailure{QLatin1String(kConflictMessage)};
        // Reached only once the template's own row was deleted. The shared list still carries the
        // :O values, but the condition used here names the :K ones alone.
        if (table == QLatin1String("GN_PPLAD")) {
            // A template takes its stages, signature image and chosen fields with it.
            for (const char* detail : {"GN_DFADC", "GN_GRPLA", "GN_DPLAD", "GN_HPLAD"})
                c.Exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(QLatin1String(detail), cond), bound);
        }
        return;
    }
    }
}

} // namespace

// Applies a batch in two phases. Everything that can be judged without touching a row is refused
// first with an exception: table, key columns, row widths and extra statements. Then the rows run
// in order inside one transaction. Row errors come back in the result, by position, while failures
// of the whole request are thrown.
wire::ApplyResult ApplyProvider(DbConn& c, const Session& s, const ProviderDef& p,
                                const wire::ApplyRequest& req, const LayoutLimits& layouts) {
    const TableDef* t = p.table ? FindTable(QLatin1String(p.table)) : nullptr;
    if (!t) Refuse(422, QStringLiteral("El proveedor %1 no admite cambios").arg(QLatin1String(p.name)));

    ColumnMap m;
    QSet<QString> seen;
    for (int i = 0; i < req.fields.size(); ++i) {
        const ColumnDef* col = t->Column(req.fields[i].name);
        // A field the table lacks is passed over in silence, and of two fields with the same
        // column the first counts. A column must not appear twice in an INSERT or in a SET list.
        if (!col || seen.contains(QLatin1String(col->name)))
            continue; // delivered-only columns are never written
        bool extra = false;
        for (const ExtraField& e : p.extra)
            if (req.fields[i].name.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) extra = true;
        if (extra) continue;
        seen.insert(QLatin1String(col->name));
        m.index.append(i);
        m.columns.append(col);
    }
    // Required even for inserts. Updates and deletes build their condition from the key columns
    // present, so a missing one would widen it to several rows.
    for (const char* k : t->key)
        if (!seen.contains(QLatin1String(k)))
            Refuse(400, QStringLiteral("Falta la columna llave %1").arg(QLatin1String(k)));
    // Values are found by field position. A short row would read as null at its end and could
    // blank columns the client never meant to touch.
    for (const wire::RowChange& ch : req.changes) {
        const int need = req.fields.size();
        if ((ch.kind != wire::ChangeKind::Insert && ch.original.size() != need) ||
            (ch.kind != wire::ChangeKind::Delete && ch.current.size() != need))
            Refuse(400, QStringLiteral("Una fila no tiene tantos valores como campos"));
    }

    // The extra statements are checked before anything is written.
    QList<QVariantList> extraStatements;
    // The option holds a list of entries, each a list in turn. One bad entry refuses the whole
    // request while there is still nothing to undo.
    if (req.options.contains(QStringLiteral("EjecutarSQL"))) {
        for (const QVariant& v : req.options.value(QStringLiteral("EjecutarSQL")).toList()) {
            const QVariantList list = v.toList();
            if (list.isEmpty() || !IsAllowedStatement(list[0].toString()))
                Refuse(422, QStringLiteral("EjecutarSQL: la sentencia no está permitida"));
            AllowedStatementParams(s, list); // its company too, before anything is written
            extraStatements.append(list);
        }
    }

    wire::ApplyResult res;
    c.Begin();
    try {
        for (int i = 0; i < req.changes.size(); ++i) {
            // Lets one row fail by itself. PostgreSQL rejects further statements in a transaction
            // after an error until it is rolled back to a savepoint, so without this the first
            // failure would spoil the rows after it.
            c.Savepoint("fila");
            // Added before the row is tried, so stamps stays parallel to the changes. A failed row
            // keeps its place with an empty map.
            res.stamps.append(QVariantMap());
            try {
                ApplyRow(c, c.Kind(), s, p, *t, m, req.changes[i], layouts, res.stamps.last());
                c.Release("fila");
                continue;
            } catch (const RowFailure& f) {
                res.errors.append({i, f.message});
            } catch (const RequestError& e) {
                res.errors.append({i, e.message});
            } catch (const DbError& e) {
                // Constraint and other statement errors belong to the row. Remaining kinds concern
                // more than this row and are rethrown, which undoes the whole batch.
                if (e.kind != DbError::Constraint && e.kind != DbError::Other) throw;
                res.errors.append({i, e.text});
            }
            c.RollbackTo("fila");
            res.stamps.last().clear();
            res.errorCount = int(res.errors.size());
            // With maxErrors 0 the first error undoes the batch, with 2 the third one does, and a
            // negative value sets no limit. Below the limit the good rows are kept and the bad
            // ones reported.
            if (req.maxErrors == 0 || (req.maxErrors > 0 && res.errorCount > req.maxErrors)) {
                c.Rollback();
                res.committed = false;
                return res;
            }
        }
        // Runs after the rows and in their transaction, also when some rows failed within the
        // limit. A failure here goes to the outer catch and undoes the rows as well.
        for (const QVariantList& list : extraStatements)
            RunAllowedStatement(c, s, list);
        c.Commit();
    } catch (...) {
        // A rollback that fails, say because the connection is lost, must not hide the first
        // error. Its exception is swallowed and the original one goes on to the caller.
        try {
            c.Rollback();
        } catch (...) {
        }
        throw;
    }
    // Sets the count once more for the committed batch, including the case without errors, where
    // the loop never assigned it.
    res.errorCount = int(res.errors.size());
    return res;
}

} // namespace server
