#include "wire/Codec.h"

#include <QMetaType>

namespace wire {

namespace {

QString Str(const Json& j) {
    if (!j.is_string()) throw DecodeError("se esperaba un texto");
    return QString::fromStdString(j.get<std::string>());
}

std::string Std(const QString& s) { return s.toStdString(); }

const Json& Member(const Json& j, const char* name) {
    if (!j.is_object()) throw DecodeError("se esperaba un objeto");
    auto it = j.find(name);
    if (it == j.end()) throw DecodeError(std::string("falta el miembro ") + name);
    return *it;
}

template <class T> T Opt(const Json& j, const char* name, T def) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return def;
    return it->get<T>();
}

qint64 Int(const Json& j) {
    if (j.is_number_integer()) return j.get<qint64>();
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (d == double(qint64(d))) return qint64(d);
    }
    if (j.is_boolean()) return j.get<bool>() ? 1 : 0;
    if (j.is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(j.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return v;
    }
    throw DecodeError("se esperaba un número entero");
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

bool IsNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

Json DeferredToJson(const QVariant& v) { return Json{{"$blob", {{"size", v.value<DeferredBlob>().size}}}}; }

bool IsDeferredJson(const Json& j) { return j.is_object() && j.size() == 1 && j.contains("$blob"); }

QVariant DeferredFromJson(const Json& j) {
    const Json& b = j["$blob"];
    if (!b.is_object()) throw DecodeError("marcador de blob no válido");
    DeferredBlob d;
    d.size = Opt<qint64>(b, "size", 0);
    if (d.size < 0) throw DecodeError("marcador de blob no válido");
    return QVariant::fromValue(d);
}

} // namespace

QString DateTimeToText(const QDateTime& dt) {
    return dt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QDateTime DateTimeFromText(const QString& text) {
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
        const qint64 i = v.toLongLong(&ok);
        if (ok) return i;
        const double d = v.toDouble(&ok);
        if (ok) return qint64(d);
        return Std(v.toString());
    }
    case FieldType::ftFloat: {
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (ok) return d;
        return Std(v.toString());
    }
    case FieldType::ftBoolean: return v.toBool();
    case FieldType::ftDateTime:
        if (v.metaType().id() == QMetaType::QDateTime) return Std(DateTimeToText(v.toDateTime()));
        if (v.metaType().id() == QMetaType::QDate) return Std(DateTimeToText(QDateTime(v.toDate(), QTime(0, 0))));
        return Std(v.toString());
    case FieldType::ftBlob:
        if (IsDeferred(v)) return DeferredToJson(v);
        return std::string(v.toByteArray().toBase64().constData());
    default: return Std(v.toString());
    }
}

QVariant ValueFromJson(const Json& j, FieldType type) {
    if (j.is_null()) return QVariant();
    switch (type) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger: return int(Int(j));
    case FieldType::ftLargeint: return qlonglong(Int(j));
    case FieldType::ftFloat: return Float(j);
    case FieldType::ftBoolean:
        if (j.is_boolean()) return j.get<bool>();
        return Int(j) != 0;
    case FieldType::ftDateTime: {
        const QDateTime dt = DateTimeFromText(Str(j));
        if (!dt.isValid()) throw DecodeError("fecha y hora no válida: " + j.get<std::string>());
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
    case FieldType::ftUnknown: return VariantFromJson(j);
    default:
        if (j.is_string()) return Str(j);
        if (j.is_number_integer()) return QString::number(j.get<qint64>());
        if (j.is_number()) return QString::number(j.get<double>(), 'g', 17);
        throw DecodeError("se esperaba un texto");
    }
}

Json VariantToJson(const QVariant& v) {
    if (IsNull(v)) return nullptr;
    if (IsDeferred(v)) return DeferredToJson(v);
    switch (v.metaType().id()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::ULong: return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QDateTime: return Json{{"$date", Std(DateTimeToText(v.toDateTime()))}};
    case QMetaType::QDate: return Json{{"$date", Std(DateTimeToText(QDateTime(v.toDate(), QTime(0, 0))))}};
    case QMetaType::QByteArray: return Json{{"$bytes", std::string(v.toByteArray().toBase64().constData())}};
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json a = Json::array();
        for (const QVariant& e : v.toList()) a.push_back(VariantToJson(e));
        return a;
    }
    case QMetaType::QVariantMap: {
        Json o = Json::object();
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) o[Std(it.key())] = VariantToJson(it.value());
        return o;
    }
    default: return Std(v.toString());
    }
}

QVariant VariantFromJson(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return QVariant();
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        const qint64 i = j.get<qint64>();
        if (i >= INT_MIN && i <= INT_MAX) return int(i);
        return qlonglong(i);
    }
    case Json::value_t::number_float: return j.get<double>();
    case Json::value_t::string: return Str(j);
    case Json::value_t::array: {
        QVariantList l;
        for (const Json& e : j) l.append(VariantFromJson(e));
        return l;
    }
    case Json::value_t::object: {
        if (j.size() == 1 && j.contains("$date")) return ValueFromJson(j["$date"], FieldType::ftDateTime);
        if (j.size() == 1 && j.contains("$bytes")) return ValueFromJson(j["$bytes"], FieldType::ftBlob);
        if (IsDeferredJson(j)) return DeferredFromJson(j);
        QVariantMap m;
        for (auto it = j.begin(); it != j.end(); ++it) m.insert(QString::fromStdString(it.key()), VariantFromJson(it.value()));
        return m;
    }
    default: throw DecodeError("valor no admitido");
    }
}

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
    f.type = FieldTypeFromName(Str(Member(j, "type")));
    f.size = Opt<int>(j, "size", 0);
    f.required = Opt<bool>(j, "required", false);
    f.readOnly = Opt<bool>(j, "readOnly", false);
    f.key = Opt<bool>(j, "key", false);
    return f;
}

Json ToJson(const QList<FieldMeta>& fields) {
    Json a = Json::array();
    for (const FieldMeta& f : fields) a.push_back(ToJson(f));
    return a;
}

QList<FieldMeta> FieldsFromJson(const Json& j) {
    if (!j.is_array()) throw DecodeError("se esperaba la lista de campos");
    QList<FieldMeta> out;
    out.reserve(qsizetype(j.size()));
    for (const Json& e : j) out.append(FieldMetaFromJson(e));
    return out;
}

namespace {
Json RowToJson(const QVariantList& row, const QList<FieldMeta>& fields) {
    Json r = Json::array();
    for (int i = 0; i < fields.size(); ++i) r.push_back(ValueToJson(row.value(i), fields[i].type));
    return r;
}

QVariantList RowFromJson(const Json& r, const QList<FieldMeta>& fields) {
    if (!r.is_array()) throw DecodeError("se esperaba una fila");
    if (r.size() != size_t(fields.size())) throw DecodeError("la fila no tiene tantos valores como campos");
    QVariantList row;
    row.reserve(fields.size());
    for (int i = 0; i < fields.size(); ++i) row.append(ValueFromJson(r[size_t(i)], fields[i].type));
    return row;
}
} // namespace

Json ToJson(const ResultSet& rs) {
    Json rows = Json::array();
    for (const QVariantList& row : rs.rows) rows.push_back(RowToJson(row, rs.fields));
    return Json{{"fields", ToJson(rs.fields)}, {"rows", std::move(rows)}};
}

ResultSet ResultSetFromJson(const Json& j) {
    ResultSet rs;
    rs.fields = FieldsFromJson(Member(j, "fields"));
    const Json& rows = Member(j, "rows");
    if (!rows.is_array()) throw DecodeError("se esperaba la lista de filas");
    rs.rows.reserve(qsizetype(rows.size()));
    for (const Json& r : rows) rs.rows.append(RowFromJson(r, rs.fields));
    return rs;
}

Json ToJson(const ParamList& params) {
    Json a = Json::array();
    for (const ParamValue& p : params) {
        Json v = p.type == FieldType::ftUnknown ? VariantToJson(p.value) : ValueToJson(p.value, p.type);
        a.push_back(Json{{"name", Std(p.name)}, {"type", Std(FieldTypeName(p.type))}, {"value", std::move(v)}});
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
        p.type = e.contains("type") ? FieldTypeFromName(Str(e["type"])) : FieldType::ftUnknown;
        p.value = e.contains("value") ? ValueFromJson(e["value"], p.type) : QVariant();
        out.append(p);
    }
    return out;
}

namespace {
const char* KindName(ChangeKind k) {
    switch (k) {
    case ChangeKind::Insert: return "insert";
    case ChangeKind::Modify: return "modify";
    case ChangeKind::Delete: return "delete";
    }
    return "insert";
}
ChangeKind KindFromName(const std::string& s) {
    if (s == "insert") return ChangeKind::Insert;
    if (s == "modify") return ChangeKind::Modify;
    if (s == "delete") return ChangeKind::Delete;
    throw DecodeError("tipo de cambio desconocido: " + s);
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
    Json j{{"provider", Std(req.provider)}, {"fields", ToJson(req.fields)}, {"changes", std::move(changes)},
           {"maxErrors", req.maxErrors}};
    if (!req.options.isEmpty()) j["options"] = VariantToJson(req.options);
    return j;
}

ApplyRequest ApplyRequestFromJson(const Json& j) {
    ApplyRequest req;
    if (j.contains("provider")) req.provider = Str(j["provider"]);
    req.fields = FieldsFromJson(Member(j, "fields"));
    req.maxErrors = Opt<int>(j, "maxErrors", 0);
    const Json& changes = Member(j, "changes");
    if (!changes.is_array()) throw DecodeError("se esperaba la lista de cambios");
    for (const Json& jc : changes) {
        RowChange c;
        c.kind = KindFromName(Member(jc, "kind").get<std::string>());
        if (c.kind != ChangeKind::Insert) c.original = RowFromJson(Member(jc, "original"), req.fields);
        if (c.kind != ChangeKind::Delete) c.current = RowFromJson(Member(jc, "current"), req.fields);
        req.changes.append(c);
    }
    if (j.contains("options") && !j["options"].is_null()) {
        if (!j["options"].is_object()) throw DecodeError("las opciones deben ser un objeto");
        req.options = VariantFromJson(j["options"]).toMap();
    }
    return req;
}

Json ToJson(const ApplyResult& res) {
    Json errors = Json::array();
    for (const RowError& e : res.errors) errors.push_back(Json{{"index", e.index}, {"message", Std(e.message)}});
    return Json{{"errorCount", res.errorCount}, {"errors", std::move(errors)}, {"committed", res.committed}};
}

ApplyResult ApplyResultFromJson(const Json& j) {
    ApplyResult res;
    res.errorCount = Opt<int>(j, "errorCount", 0);
    res.committed = Opt<bool>(j, "committed", true);
    if (j.contains("errors"))
        for (const Json& e : j["errors"]) res.errors.append({Opt<int>(e, "index", -1), Str(Member(e, "message"))});
    return res;
}

Json ParseBody(const std::string& body) {
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded()) throw DecodeError("el cuerpo no es JSON válido");
    return j;
}

std::string ErrorBody(const QString& message, const char* className) {
    return Json{{"error", {{"class", className}, {"message", Std(message)}}}}.dump();
}

QString ErrorMessageOf(const std::string& body) {
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("error")) return {};
    const Json& e = j["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string()) return QString::fromStdString(e["message"].get<std::string>());
    if (e.is_string()) return QString::fromStdString(e.get<std::string>());
    return {};
}

} // namespace wire
