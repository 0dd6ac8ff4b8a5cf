#include "wire/Codec.h"

#include <QMetaType>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

namespace wire {

namespace {

QString Str(const Json& j) {
    if (!j.is_string()) throw DecodeError("se esperaba un texto");
    return QString::fromStdString(j.get<std::string>());
}

std::string Std(const QString& s) {
    return s.toStdString();
}

const Json& Member(const Json& j, const char* name) {
    if (!j.is_object()) throw DecodeError("se esperaba un objeto");
    auto it = j.find(name);
    if (it == j.end()) throw DecodeError(std::string("falta el miembro ") + name);
    return *it;
}

// What a message may quote of a client's text: enough to recognise it, never the whole of it.
std::string Quote(const std::string& s) {
    if (s.size() <= 40) return s;
    size_t n = 40;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n; // not inside a UTF-8 sequence
    return s.substr(0, n) + "…";
}

// A double converts to an integer only when it is one and fits: the plain cast is undefined past
// the range, and NaN compares unequal to everything.
bool ExactInt64(double d, qint64* out) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    if (std::trunc(d) != d) return false;
    *out = qint64(d);
    return true;
}

qint64 Int(const Json& j) {
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > std::uint64_t(LLONG_MAX)) throw DecodeError("número entero fuera de rango");
        return qint64(u);
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    qint64 v = 0;
    if (j.is_number_float() && ExactInt64(j.get<double>(), &v)) return v;
    if (j.is_boolean()) return j.get<bool>() ? 1 : 0;
    if (j.is_string()) {
        bool ok = false;
        v = QString::fromStdString(j.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return v;
    }
    throw DecodeError("se esperaba un número entero");
}

int Int32(const Json& j, qint64 low = INT_MIN, qint64 high = INT_MAX) {
    const qint64 v = Int(j);
    if (v < low || v > high) throw DecodeError("número entero fuera de rango");
    return int(v);
}

const Json* Find(const Json& j, const char* name) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(name);
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

FieldType TypeOf(const Json& j) {
    if (!j.is_string()) throw DecodeError("se esperaba el nombre de un tipo");
    return FieldTypeFromName(QString::fromStdString(j.get<std::string>()));
}

int OptInt(const Json& j, const char* name, int def) {
    const Json* v = Find(j, name);
    return v ? Int32(*v) : def;
}

bool OptBool(const Json& j, const char* name, bool def) {
    const Json* v = Find(j, name);
    if (!v) return def;
    if (!v->is_boolean()) throw DecodeError(std::string("se esperaba true o false en ") + name);
    return v->get<bool>();
}

double Float(const Json& j) {
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(j.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return v;
    }
    throw DecodeError("se esperaba un número");
}

bool IsNull(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

Json DeferredToJson(const QVariant& v) {
    return Json{{"$blob", {{"size", v.value<DeferredBlob>().size}}}};
}

bool IsDeferredJson(const Json& j) {
    return j.is_object() && j.size() == 1 && j.contains("$blob");
}

QVariant DeferredFromJson(const Json& j) {
    const Json& b = j["$blob"];
    if (!b.is_object()) throw DecodeError("marcador de blob no válido");
    DeferredBlob d;
    const Json* size = Find(b, "size");
    d.size = size ? Int(*size) : 0;
    if (d.size < 0) throw DecodeError("marcador de blob no válido");
    return QVariant::fromValue(d);
}

} // namespace

QString DateTimeToText(const QDateTime& dt) {
    const QDateTime local = dt.toLocalTime();
    const QDate d = local.date();
    // Written by hand: the formatter's own parse of the pattern cost a fifth of a list's answer.
    if (!local.isValid() || d.year() < 1 || d.year() > 9999)
        return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const QTime t = local.time();
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year(), d.month(),
                                d.day(), t.hour(), t.minute(), t.second(), t.msec());
    return QString::fromLatin1(text, n);
}

namespace {
// The form both backends store, "yyyy-MM-dd HH:mm:ss" with a T or a blank and optional
// milliseconds, read digit by digit: the general ISO parser was most of opening a long list.
// Anything else (an offset, a 'Z', other precision) goes to the general parser.
QDateTime CanonicalDateTime(QStringView t) {
    const qsizetype n = t.size();
    if (n != 19 && n != 23) return {};
    auto digits = [&](qsizetype at, int count, int* v) {
        int x = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = t[at + i].unicode();
            if (c < u'0' || c > u'9') return false;
            x = x * 10 + (c - u'0');
        }
        *v = x;
        return true;
    };
    int y, mo, d, h, mi, s, ms = 0;
    if (t[4] != u'-' || t[7] != u'-' || (t[10] != u'T' && t[10] != u' ') || t[13] != u':' || t[16] != u':')
        return {};
    if (!digits(0, 4, &y) || !digits(5, 2, &mo) || !digits(8, 2, &d) || !digits(11, 2, &h) ||
        !digits(14, 2, &mi) || !digits(17, 2, &s))
        return {};
    if (n == 23 && (t[19] != u'.' || !digits(20, 3, &ms))) return {};
    const QDate date(y, mo, d);
    const QTime time(h, mi, s, ms);
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time);
}
} // namespace

QDateTime DateTimeFromText(const QString& text) {
    if (QDateTime fast = CanonicalDateTime(text); fast.isValid()) return fast;
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QDateTime::fromString(text, Qt::ISODate);
    if (!dt.isValid()) {
        // Backends that write a blank instead of the T.
        QString t = text;
        if (t.size() > 10 && t[10] == QLatin1Char(' ')) t[10] = QLatin1Char('T');
        dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    }
    if (dt.isValid() && dt.timeSpec() != Qt::LocalTime) dt = dt.toLocalTime();
    return dt;
}

Json ValueToJson(const QVariant& v, FieldType type) {
    if (IsNull(v)) return nullptr;
    switch (type) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint: {
        bool ok = false;
        const int id = v.metaType().id();
        if (id != QMetaType::Double && id != QMetaType::Float) {
            const qint64 i = v.toLongLong(&ok); // Qt would saturate a double here
            if (ok) return i;
        }
        const double d = v.toDouble(&ok);
        qint64 exact = 0;
        if (ok && ExactInt64(d, &exact)) return exact;
        if (ok && std::isfinite(d))
            return d; // the reader refuses it as an integer: an error, not a wrapped value
        return Std(v.toString());
    }
    case FieldType::ftFloat: {
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (ok && std::isfinite(d)) return d; // JSON has no NaN or infinity
        return Std(v.toString());
    }
    case FieldType::ftBoolean:
        return v.toBool();
    case FieldType::ftDateTime:
        if (v.metaType().id() == QMetaType::QDateTime) return Std(DateTimeToText(v.toDateTime()));
        if (v.metaType().id() == QMetaType::QDate)
            return Std(DateTimeToText(QDateTime(v.toDate(), QTime(0, 0))));
        return Std(v.toString());
    case FieldType::ftBlob:
        if (IsDeferred(v)) return DeferredToJson(v);
        return std::string(v.toByteArray().toBase64().constData());
    default:
        return Std(v.toString());
    }
}

QVariant ValueFromJson(const Json& j, FieldType type) {
    if (j.is_null()) return QVariant();
    switch (type) {
    case FieldType::ftSmallint:
        return Int32(j, SHRT_MIN, SHRT_MAX);
    case FieldType::ftInteger:
        return Int32(j);
    case FieldType::ftLargeint:
        return qlonglong(Int(j));
    case FieldType::ftFloat: {
        const double d = Float(j);
        if (!std::isfinite(d)) throw DecodeError("se esperaba un número");
        return d;
    }
    case FieldType::ftBoolean:
        if (j.is_boolean()) return j.get<bool>();
        return Int(j) != 0;
    case FieldType::ftDateTime: {
        const QDateTime dt = DateTimeFromText(Str(j));
        if (!dt.isValid()) throw DecodeError("fecha y hora no válida: " + Quote(j.get<std::string>()));
        return dt;
    }
    case FieldType::ftBlob: {
        if (IsDeferredJson(j)) return DeferredFromJson(j);
        if (!j.is_string()) throw DecodeError("se esperaba un blob en base64");
        auto r = QByteArray::fromBase64Encoding(QByteArray::fromStdString(j.get<std::string>()),
                                                QByteArray::AbortOnBase64DecodingErrors);
        if (!r) throw DecodeError("base64 no válido");
        return *r;
    }
    case FieldType::ftUnknown:
        return VariantFromJson(j);
    default:
        if (j.is_string()) return Str(j);
        if (j.is_number_integer()) return QString::number(j.get<qint64>());
        if (j.is_number()) return QString::number(j.get<double>(), 'g', 17);
        throw DecodeError("se esperaba un texto");
    }
}

namespace {
// Deeper than any body the parser lets through; a value built in code stops here too.
constexpr int kMaxNesting = 256;
Json VariantToJson(const QVariant& v, int depth);
QVariant VariantFromJson(const Json& j, int depth);
} // namespace

Json VariantToJson(const QVariant& v) {
    return VariantToJson(v, 0);
}
QVariant VariantFromJson(const Json& j) {
    return VariantFromJson(j, 0);
}

namespace {
Json VariantToJson(const QVariant& v, int depth) {
    if (IsNull(v)) return nullptr;
    if (IsDeferred(v)) return DeferredToJson(v);
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QDateTime:
        return Json{{"$date", Std(DateTimeToText(v.toDateTime()))}};
    case QMetaType::QDate:
        return Json{{"$date", Std(DateTimeToText(QDateTime(v.toDate(), QTime(0, 0))))}};
    case QMetaType::QByteArray:
        return Json{{"$bytes", std::string(v.toByteArray().toBase64().constData())}};
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json a = Json::array();
        if (depth >= kMaxNesting) throw DecodeError("valor demasiado anidado");
        for (const QVariant& e : v.toList())
            a.push_back(VariantToJson(e, depth + 1));
        return a;
    }
    case QMetaType::QVariantMap: {
        if (depth >= kMaxNesting) throw DecodeError("valor demasiado anidado");
        Json o = Json::object();
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            o[Std(it.key())] = VariantToJson(it.value(), depth + 1);
        return o;
    }
    default:
        return Std(v.toString());
    }
}

QVariant VariantFromJson(const Json& j, int depth) {
    switch (j.type()) {
    case Json::value_t::null:
        return QVariant();
    case Json::value_t::boolean:
        return j.get<bool>();
    case Json::value_t::number_unsigned:
        // Past the largest signed integer it stays a number, not a wrapped negative one.
        if (j.get<std::uint64_t>() > std::uint64_t(LLONG_MAX)) return j.get<double>();
        [[fallthrough]];
    case Json::value_t::number_integer: {
        const qint64 i = j.get<std::int64_t>();
        if (i >= INT_MIN && i <= INT_MAX) return int(i);
        return qlonglong(i);
    }
    case Json::value_t::number_float:
        return j.get<double>();
    case Json::value_t::string:
        return Str(j);
    case Json::value_t::array: {
        if (depth >= kMaxNesting) throw DecodeError("valor demasiado anidado");
        QVariantList l;
        l.reserve(qsizetype(j.size()));
        for (const Json& e : j)
            l.append(VariantFromJson(e, depth + 1));
        return l;
    }
    case Json::value_t::object: {
        if (j.size() == 1 && j.contains("$date")) return ValueFromJson(j["$date"], FieldType::ftDateTime);
        if (j.size() == 1 && j.contains("$bytes")) return ValueFromJson(j["$bytes"], FieldType::ftBlob);
        if (IsDeferredJson(j)) return DeferredFromJson(j);
        if (depth >= kMaxNesting) throw DecodeError("valor demasiado anidado");
        QVariantMap m;
        for (auto it = j.begin(); it != j.end(); ++it)
            m.insert(QString::fromStdString(it.key()), VariantFromJson(it.value(), depth + 1));
        return m;
    }
    default:
        throw DecodeError("valor no admitido");
    }
}
} // namespace

Json ToJson(const FieldMeta& f) {
    Json j{{"name", Std(f.name)}, {"type", Std(FieldTypeName(f.type))}};
    if (f.size) j["size"] = f.size;
    if (f.required) j["required"] = true;
    if (f.readOnly) j["readOnly"] = true;
    if (f.key) j["key"] = true;
    return j;
}

FieldMeta FieldMetaFromJson(const Json& j) {
    FieldMeta f;
    f.name = Str(Member(j, "name"));
    f.type = TypeOf(Member(j, "type"));
    f.size = OptInt(j, "size", 0);
    f.required = OptBool(j, "required", false);
    f.readOnly = OptBool(j, "readOnly", false);
    f.key = OptBool(j, "key", false);
    return f;
}

Json ToJson(const QList<FieldMeta>& fields) {
    Json a = Json::array();
    for (const FieldMeta& f : fields)
        a.push_back(ToJson(f));
    return a;
}

QList<FieldMeta> FieldsFromJson(const Json& j) {
    if (!j.is_array()) throw DecodeError("se esperaba la lista de campos");
    QList<FieldMeta> out;
    out.reserve(qsizetype(j.size()));
    for (const Json& e : j)
        out.append(FieldMetaFromJson(e));
    return out;
}

namespace {
Json RowToJson(const QVariantList& row, const QList<FieldMeta>& fields) {
    Json r = Json::array();
    for (int i = 0; i < fields.size(); ++i)
        r.push_back(ValueToJson(row.value(i), fields[i].type));
    return r;
}

QVariantList RowFromJson(const Json& r, const QList<FieldMeta>& fields) {
    if (!r.is_array()) throw DecodeError("se esperaba una fila");
    if (r.size() != size_t(fields.size())) throw DecodeError("la fila no tiene tantos valores como campos");
    QVariantList row;
    row.reserve(fields.size());
    for (int i = 0; i < fields.size(); ++i)
        row.append(ValueFromJson(r[size_t(i)], fields[i].type));
    return row;
}
} // namespace

Json ToJson(const ResultSet& rs) {
    Json rows = Json::array();
    for (const QVariantList& row : rs.rows)
        rows.push_back(RowToJson(row, rs.fields));
    Json out{{"fields", ToJson(rs.fields)}, {"rows", std::move(rows)}};
    if (!rs.warnings.isEmpty()) {
        Json w = Json::array();
        for (const QString& t : rs.warnings)
            w.push_back(Std(t));
        out["warnings"] = std::move(w);
    }
    return out;
}

namespace {
// A string as the JSON library writes it: the same escapes, the rest as UTF-8 (a lone surrogate as
// '?', as Qt's own conversion makes it), without a converted copy first.
void AppendString(std::string& out, QStringView s) {
    out += '"';
    const char16_t* p = s.utf16();
    const char16_t* const end = p + s.size();
    for (; p < end; ++p) {
        char32_t c = *p;
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += char(c);
                }
            }
            continue;
        }
        if (c >= 0xd800 && c <= 0xdfff) {
            if (c <= 0xdbff && p + 1 < end && p[1] >= 0xdc00 && p[1] <= 0xdfff) {
                c = 0x10000 + ((c - 0xd800) << 10) + (char32_t(*++p) - 0xdc00);
            } else {
                out += '?';
                continue;
            }
        }
        if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
        } else {
            if (c < 0x10000) {
                out += char(0xe0 | (c >> 12));
            } else {
                out += char(0xf0 | (c >> 18));
                out += char(0x80 | ((c >> 12) & 0x3f));
            }
            out += char(0x80 | ((c >> 6) & 0x3f));
        }
        out += char(0x80 | (c & 0x3f));
    }
    out += '"';
}

void AppendInt(std::string& out, qint64 i) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, i).ptr;
    out.append(buf, size_t(end - buf));
}

// What ValueToJson(v, type).dump() gives; the common values written directly, the rest through it.
void AppendValue(std::string& out, const QVariant& v, FieldType type) {
    if (IsNull(v)) {
        out += "null";
        return;
    }
    const int id = v.metaType().id();
    switch (type) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint:
        if (id != QMetaType::Double && id != QMetaType::Float) {
            bool ok = false;
            const qint64 i = v.toLongLong(&ok);
            if (ok) return AppendInt(out, i);
        }
        break;
    case FieldType::ftBoolean:
        out += v.toBool() ? "true" : "false";
        return;
    case FieldType::ftDateTime:
        if (id == QMetaType::QDateTime) return AppendString(out, DateTimeToText(v.toDateTime()));
        break;
    case FieldType::ftFloat:
    case FieldType::ftBlob:
        break;
    default:
        if (id == QMetaType::QString) return AppendString(out, *static_cast<const QString*>(v.constData()));
        return AppendString(out, v.toString());
    }
    out += ValueToJson(v, type).dump();
}
} // namespace

std::string ToJsonText(const ResultSet& rs) {
    // Written as ToJson(rs.fields).dump() would: the members of each field in name order.
    std::string out = "{\"fields\":[";
    for (qsizetype i = 0; i < rs.fields.size(); ++i) {
        const FieldMeta& f = rs.fields[i];
        out += i ? ",{" : "{";
        if (f.key) out += "\"key\":true,";
        out += "\"name\":";
        AppendString(out, f.name);
        if (f.readOnly) out += ",\"readOnly\":true";
        if (f.required) out += ",\"required\":true";
        if (f.size) {
            out += ",\"size\":";
            AppendInt(out, f.size);
        }
        out += ",\"type\":";
        AppendString(out, FieldTypeName(f.type));
        out += '}';
    }
    out += "],\"rows\":[";
    const qsizetype n = rs.fields.size();
    for (qsizetype r = 0; r < rs.rows.size(); ++r) {
        const QVariantList& row = rs.rows[r];
        out += r ? ",[" : "[";
        for (qsizetype i = 0; i < n; ++i) {
            if (i) out += ',';
            AppendValue(out, i < row.size() ? row[i] : QVariant(), rs.fields[i].type);
        }
        out += ']';
    }
    out += ']';
    if (!rs.warnings.isEmpty()) {
        Json w = Json::array();
        for (const QString& t : rs.warnings)
            w.push_back(Std(t));
        out += ",\"warnings\":" + w.dump();
    }
    out += '}';
    return out;
}

ResultSet ResultSetFromJson(const Json& j) {
    ResultSet rs;
    rs.fields = FieldsFromJson(Member(j, "fields"));
    const Json& rows = Member(j, "rows");
    if (!rows.is_array()) throw DecodeError("se esperaba la lista de filas");
    rs.rows.reserve(qsizetype(rows.size()));
    for (const Json& r : rows)
        rs.rows.append(RowFromJson(r, rs.fields));
    if (const Json* w = Find(j, "warnings"); w && w->is_array())
        for (const Json& t : *w)
            if (t.is_string()) rs.warnings.append(QString::fromStdString(t.get<std::string>()));
    return rs;
}

Json ToJson(const ParamList& params) {
    Json a = Json::array();
    for (const ParamValue& p : params) {
        Json v = p.type == FieldType::ftUnknown ? VariantToJson(p.value) : ValueToJson(p.value, p.type);
        a.push_back(
            Json{{"name", Std(p.name)}, {"type", Std(FieldTypeName(p.type))}, {"value", std::move(v)}});
    }
    return a;
}

ParamList ParamsFromJson(const Json& j) {
    if (j.is_null()) return {};
    if (!j.is_array()) throw DecodeError("se esperaba la lista de parámetros");
    ParamList out;
    for (const Json& e : j) {
        ParamValue p;
        p.name = Str(Member(e, "name"));
        const Json* type = Find(e, "type");
        p.type = type ? TypeOf(*type) : FieldType::ftUnknown;
        const Json* value = Find(e, "value");
        p.value = value ? ValueFromJson(*value, p.type) : QVariant();
        out.append(p);
    }
    return out;
}

namespace {
const char* KindName(ChangeKind k) {
    switch (k) {
    case ChangeKind::Insert:
        return "insert";
    case ChangeKind::Modify:
        return "modify";
    case ChangeKind::Delete:
        return "delete";
    }
    return "insert";
}
ChangeKind KindFromName(const std::string& s) {
    if (s == "insert") return ChangeKind::Insert;
    if (s == "modify") return ChangeKind::Modify;
    if (s == "delete") return ChangeKind::Delete;
    throw DecodeError("tipo de cambio desconocido: " + Quote(s));
}
} // namespace

Json ToJson(const ApplyRequest& req) {
    Json changes = Json::array();
    for (const RowChange& c : req.changes) {
        Json jc{{"kind", KindName(c.kind)}};
        if (c.kind != ChangeKind::Insert) jc["original"] = RowToJson(c.original, req.fields);
        if (c.kind != ChangeKind::Delete) jc["current"] = RowToJson(c.current, req.fields);
        changes.push_back(std::move(jc));
    }
    Json j{{"provider", Std(req.provider)},
           {"fields", ToJson(req.fields)},
           {"changes", std::move(changes)},
           {"maxErrors", req.maxErrors}};
    if (!req.options.isEmpty()) j["options"] = VariantToJson(req.options);
    return j;
}

ApplyRequest ApplyRequestFromJson(const Json& j) {
    ApplyRequest req;
    if (const Json* provider = Find(j, "provider")) req.provider = Str(*provider);
    req.fields = FieldsFromJson(Member(j, "fields"));
    req.maxErrors = OptInt(j, "maxErrors", 0);
    const Json& changes = Member(j, "changes");
    if (!changes.is_array()) throw DecodeError("se esperaba la lista de cambios");
    for (const Json& jc : changes) {
        RowChange c;
        const Json& kind = Member(jc, "kind");
        if (!kind.is_string()) throw DecodeError("tipo de cambio desconocido");
        c.kind = KindFromName(kind.get<std::string>());
        if (c.kind != ChangeKind::Insert) c.original = RowFromJson(Member(jc, "original"), req.fields);
        if (c.kind != ChangeKind::Delete) c.current = RowFromJson(Member(jc, "current"), req.fields);
        req.changes.append(c);
    }
    if (const Json* options = Find(j, "options")) {
        if (!options->is_object()) throw DecodeError("las opciones deben ser un objeto");
        req.options = VariantFromJson(*options).toMap();
    }
    return req;
}

Json ToJson(const ApplyResult& res) {
    Json errors = Json::array();
    for (const RowError& e : res.errors)
        errors.push_back(Json{{"index", e.index}, {"message", Std(e.message)}});
    Json j{{"errorCount", res.errorCount}, {"errors", std::move(errors)}, {"committed", res.committed}};
    if (!res.stamps.isEmpty()) {
        Json stamps = Json::array();
        for (const QVariantMap& m : res.stamps) {
            Json row = Json::object();
            for (auto it = m.cbegin(); it != m.cend(); ++it)
                row[Std(it.key())] = it.value().metaType().id() == QMetaType::QDateTime
                                         ? Json(Std(DateTimeToText(it.value().toDateTime())))
                                         : Json(Std(it.value().toString()));
            stamps.push_back(std::move(row));
        }
        j["stamps"] = std::move(stamps);
    }
    return j;
}

ApplyResult ApplyResultFromJson(const Json& j) {
    ApplyResult res;
    res.errorCount = OptInt(j, "errorCount", 0);
    res.committed = OptBool(j, "committed", true);
    if (const Json* errors = Find(j, "errors")) {
        if (!errors->is_array()) throw DecodeError("se esperaba la lista de errores");
        for (const Json& e : *errors)
            res.errors.append({OptInt(e, "index", -1), Str(Member(e, "message"))});
    }
    if (const Json* stamps = Find(j, "stamps")) {
        if (!stamps->is_array()) throw DecodeError("se esperaba la lista de sellos");
        for (const Json& row : *stamps) {
            if (!row.is_object()) throw DecodeError("se esperaba un sello");
            QVariantMap m;
            for (auto it = row.begin(); it != row.end(); ++it)
                m.insert(QString::fromStdString(it.key()), Str(it.value())); // typed by the client's field
            res.stamps.append(m);
        }
    }
    return res;
}

namespace {
// The library's own tree builder, stopped before the tree gets deeper or larger than the limits
// allow, and so before anything walks it recursively. (Its callback parser costs a copy of every
// key and a call through std::function for every value.)
class LimitedTree : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    LimitedTree(Json& root, const JsonLimits& limits) : Base(root, false), m_limits(limits) {}
    bool null() { return Count() && Base::null(); }
    bool boolean(bool v) { return Count() && Base::boolean(v); }
    bool number_integer(Json::number_integer_t v) { return Count() && Base::number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return Count() && Base::number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        return Count() && Base::number_float(v, s);
    }
    bool string(Json::string_t& v) { return Count() && Base::string(v); }
    bool binary(Json::binary_t& v) { return Count() && Base::binary(v); }
    bool key(Json::string_t& v) { return Count() && Base::key(v); }
    bool start_object(std::size_t n) { return Enter() && Base::start_object(n); }
    bool end_object() {
        --m_depth;
        return Base::end_object();
    }
    bool start_array(std::size_t n) { return Enter() && Base::start_array(n); }
    bool end_array() {
        --m_depth;
        return Base::end_array();
    }

private:
    bool Count() {
        if (m_limits.maxElements > 0 && ++m_elements > m_limits.maxElements)
            throw DecodeError("el cuerpo tiene más de " + std::to_string(m_limits.maxElements) +
                              " elementos");
        return true;
    }
    bool Enter() {
        if (m_depth >= m_limits.maxDepth)
            throw DecodeError("el cuerpo tiene más de " + std::to_string(m_limits.maxDepth) +
                              " niveles de anidamiento");
        ++m_depth;
        return Count();
    }
    const JsonLimits& m_limits;
    int m_depth = 0;
    qint64 m_elements = 0;
};
} // namespace

Json ParseBody(const std::string& body, const JsonLimits& limits) {
    Json j;
    LimitedTree tree(j, limits);
    if (!Json::sax_parse(body, &tree) || tree.is_errored()) throw DecodeError("el cuerpo no es JSON válido");
    return j;
}

qint64 IntegerOf(const Json& j) {
    return Int(j);
}
int IntOf(const Json& j) {
    return Int32(j);
}

std::string ErrorBody(const QString& message, const char* className) {
    return Json{{"error", {{"class", className}, {"message", Std(message)}}}}.dump();
}

QString ErrorMessageOf(const std::string& body) {
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("error")) return {};
    const Json& e = j["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string())
        return QString::fromStdString(e["message"].get<std::string>());
    if (e.is_string()) return QString::fromStdString(e.get<std::string>());
    return {};
}

} // namespace wire
