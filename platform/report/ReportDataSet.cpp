#include "platform/report/ReportDataSet.h"

#include "platform/report/ReportError.h"

#include <QRegularExpression>

namespace report {

namespace {

// "ftSmallint", as the stored form names a field type.
QString FieldTypeText(wire::FieldType t) {
    const QString type = wire::FieldTypeName(t);
    return QStringLiteral("ft") + type.left(1).toUpper() + type.mid(1);
}

// Layouts of the field write a parameter's expression as in a text, "[gSmCodEmpr]": the
// expression is what one pair of brackets around the whole holds.
QString Unbracketed(const QString& expression) {
    const QString t = expression.trimmed();
    if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']'))) return expression;
    int depth = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == QLatin1Char('[')) ++depth;
        if (t[i] == QLatin1Char(']') && --depth == 0 && i != t.size() - 1) return expression;
    }
    return depth == 0 ? t.mid(1, t.size() - 2) : expression;
}

} // namespace

void ReportDataSet::Open(const std::function<QVariant(const QString&)>&) {
    data::DataSet* ds = DataSet();
    if (!ds) throw EReportError(QStringLiteral("El conjunto de datos '%1' no está asignado").arg(UserName));
    m_openedByEngine = false;
    if (!ds->Active()) {
        ds->Open();
        m_openedByEngine = true;
    }
}

void ReportDataSet::Close() {
    if (CloseDataSource && DataSet() && DataSet()->Active()) DataSet()->Close();
    m_openedByEngine = false;
}

data::Field* ReportDataSet::FieldOf(const QString& fieldName) {
    data::DataSet* ds = DataSet();
    if (ds && ds == m_cacheOwner) {
        const auto it = m_fieldCache.constFind(fieldName);
        if (it != m_fieldCache.constEnd()) return *it;
    }
    if (!ds) throw EReportError(QStringLiteral("El conjunto de datos '%1' no está asignado").arg(UserName));
    if (!FieldAliases.isEmpty() && !FieldAliases.contains(fieldName, Qt::CaseInsensitive))
        throw EReportError(
            QStringLiteral("El campo '%1' no está en el conjunto de datos '%2'").arg(fieldName, UserName));
    data::Field* f = ds->FindField(fieldName);
    if (!f)
        throw EReportError(
            QStringLiteral("El campo '%1' no está en el conjunto de datos '%2'").arg(fieldName, UserName));
    if (ds != m_cacheOwner) {
        m_fieldCache.clear();
        m_cacheOwner = ds;
    }
    m_fieldCache.insert(fieldName, f);
    return f;
}

// --- TTvFrxDataSet -----------------------------------------------------------------------

TTvFrxDataSet::TTvFrxDataSet()
    : Component(QStringLiteral("TTvFrxDataSet")), ReportDataSet(QString(), QString()) {
    m_query.SetProviderName(QStringLiteral("DtsPTemporal"));
    CloseDataSource = false;
}

void TTvFrxDataSet::Open(const std::function<QVariant(const QString&)>& eval) {
    net::Connection* c = Connection ? Connection() : nullptr;
    if (!c)
        throw EReportError(
            QStringLiteral("El conjunto de datos '%1' no tiene conexión con el servidor").arg(UserName));
    m_query.SetName(Component::Name);
    m_query.Close();
    m_query.ClearFields();
    ForgetFields();
    m_query.SetRemoteServer(c);
    m_query.SetCommandText(SQL.join(QLatin1Char('\n')));
    data::Params& named = m_query.GetParams();
    for (int i = 0; i < named.Count(); ++i) {
        data::Param& param = named[i];
        const ParamDef* def = nullptr;
        for (const ParamDef& p : Params)
            if (p.Name.compare(param.Name(), Qt::CaseInsensitive) == 0) def = &p;
        // A parameter bound as null would silently select nothing.
        if (!def || def->Expression.trimmed().isEmpty())
            throw EReportError(QStringLiteral("El parámetro '%1' de la consulta '%2' no tiene valor")
                                   .arg(param.Name(), UserName.isEmpty() ? Component::Name : UserName));
        if (def->DataType != wire::FieldType::ftUnknown) param.SetDataType(def->DataType);
        param.SetValue(eval(Unbracketed(def->Expression)));
    }
    m_query.Open();
    m_openedByEngine = true;
}

bool TTvFrxDataSet::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("Name")) {
        ReportDataSet::Name = value;
        Component::Name = value;
    } else if (key == QLatin1String("UserName"))
        UserName = value;
    else if (key == QLatin1String("CloseDataSource"))
        CloseDataSource = ParseBool(value);
    else if (key == QLatin1String("Enabled"))
        Enabled = ParseBool(value, true);
    else if (key == QLatin1String("SQL.Text")) {
        QString t = value;
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        SQL = t.split(QLatin1Char('\n'));
        if (!SQL.isEmpty() && SQL.last().isEmpty()) SQL.removeLast();
    } else if (key == QLatin1String("Connection"))
        ConnectionName = value;
    else {
        if (key == QLatin1String("PropData")) {
            // Kept among the unknown attributes, in its place; the parameters inside are read.
            m_propData = value;
            m_propDataParams = ParamsFromPropData(value);
            if (!m_propDataParams.isEmpty()) Params = m_propDataParams;
        }
        return false;
    }
    return true;
}

void TTvFrxDataSet::WriteAttrs(XmlNode& n) const {
    n.Set(QStringLiteral("Name"), Component::Name);
    n.Set(QStringLiteral("UserName"), UserName);
    n.Set(QStringLiteral("CloseDataSource"), FormatBool(CloseDataSource));
    if (!Enabled) n.Set(QStringLiteral("Enabled"), FormatBool(false));
    if (!ConnectionName.isEmpty()) n.Set(QStringLiteral("Connection"), ConnectionName);
    if (!SQL.isEmpty())
        n.Set(QStringLiteral("SQL.Text"), SQL.join(QLatin1String("\r\n")) + QLatin1String("\r\n"));
}

bool TTvFrxDataSet::ReadChild(const XmlNode& child) {
    if (child.name != QLatin1String("Parameters")) return false;
    Params.clear();
    for (const XmlNode& item : child.children) {
        ParamDef p;
        p.Name = item.Attr(QStringLiteral("Name"));
        p.DataType = wire::FieldTypeFromName(item.Attr(QStringLiteral("DataType")).mid(2).toLower());
        p.Expression = item.Attr(QStringLiteral("Expression"));
        Params.append(p);
    }
    return true;
}

std::optional<QString> TTvFrxDataSet::PropDataToWrite() const {
    if (Params == m_propDataParams) return m_propData;
    return PropDataWithParams(m_propData, Params);
}

XmlNode TTvFrxDataSet::Write() const {
    XmlNode n = Component::Write();
    if (const std::optional<QString> propData = PropDataToWrite()) {
        if (propData->isEmpty())
            n.Remove(QStringLiteral("PropData"));
        else
            n.Set(QStringLiteral("PropData"), *propData);
    }
    return n;
}

void TTvFrxDataSet::WriteChildren(XmlNode& n) const {
    // Parameters go in PropData, as the field writes them; our own element only when a PropData
    // this reader does not follow cannot take them.
    if (Params.isEmpty() || PropDataToWrite()) return;
    XmlNode ps;
    ps.name = QStringLiteral("Parameters");
    for (const ParamDef& p : Params) {
        XmlNode item;
        item.name = QStringLiteral("item");
        item.Set(QStringLiteral("Name"), p.Name);
        if (p.DataType != wire::FieldType::ftUnknown)
            item.Set(QStringLiteral("DataType"), FieldTypeText(p.DataType));
        item.Set(QStringLiteral("Expression"), p.Expression);
        ps.children.append(item);
    }
    n.children.append(ps);
}

} // namespace report

namespace report {

namespace {

// A field type by its stored name ("ftWideString"); unknown names give ftUnknown.
wire::FieldType FieldTypeOfName(const QString& t) {
    if (!t.startsWith(QLatin1String("ft"), Qt::CaseInsensitive)) return wire::FieldType::ftUnknown;
    const QString name = t.mid(2).toLower();
    if (name == QLatin1String("widestring")) return wire::FieldType::ftString;
    if (name == QLatin1String("word")) return wire::FieldType::ftSmallint;
    if (name == QLatin1String("date") || name == QLatin1String("time")) return wire::FieldType::ftDateTime;
    return wire::FieldTypeFromName(name);
}

// The pairs of ` a="v" b="w"`, with character references resolved. A bare `<` or `&` in a value
// is taken as it stands: a hand-made or older writer may not escape them.
QList<QPair<QString, QString>> AttrsOfText(const QString& t) {
    static const QRegularExpression pair(QStringLiteral("([A-Za-z_][\\w.]*)\\s*=\\s*\"([^\"]*)\""));
    static const QRegularExpression ref(
        QStringLiteral("&(#[0-9]{1,7}|#x[0-9A-Fa-f]{1,6}|amp|lt|gt|quot|apos);"));
    QList<QPair<QString, QString>> out;
    for (auto m = pair.globalMatch(t); m.hasNext();) {
        const auto one = m.next();
        const QString raw = one.captured(2);
        QString v;
        qsizetype at = 0;
        for (auto r = ref.globalMatch(raw); r.hasNext();) {
            const auto e = r.next();
            v += raw.mid(at, e.capturedStart() - at);
            const QString name = e.captured(1);
            char32_t c = 0;
            if (name.startsWith(QLatin1String("#x")))
                c = char32_t(name.mid(2).toUInt(nullptr, 16));
            else if (name.startsWith(QLatin1Char('#')))
                c = char32_t(name.mid(1).toUInt());
            else
                c = name == QLatin1String("amp")    ? U'&'
                    : name == QLatin1String("lt")   ? U'<'
                    : name == QLatin1String("gt")   ? U'>'
                    : name == QLatin1String("quot") ? U'"'
                                                    : U'\'';
            if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
            v += QString::fromUcs4(&c, 1);
            at = e.capturedEnd();
        }
        v += raw.mid(at);
        out.append({one.captured(1), v});
    }
    return out;
}

void CollectAttrTextParams(const StreamValue& v, QList<TTvFrxDataSet::ParamDef>& out) {
    for (const StreamValue& x : v.list) {
        if (x.type == StreamValue::Type::List) {
            CollectAttrTextParams(x, out);
            continue;
        }
        if (x.type != StreamValue::Type::String) continue;
        const QList<QPair<QString, QString>> attrs = AttrsOfText(x.s);
        TTvFrxDataSet::ParamDef d;
        for (const auto& a : attrs) {
            if (a.first.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
                d.Name = a.second;
            else if (a.first.compare(QLatin1String("DataType"), Qt::CaseInsensitive) == 0)
                d.DataType = FieldTypeOfName(a.second);
            else if (a.first.compare(QLatin1String("Expression"), Qt::CaseInsensitive) == 0)
                d.Expression = a.second;
        }
        if (!d.Name.isEmpty()) out.append(d);
    }
}

bool IsParamsProp(const QString& name) {
    return name.compare(QLatin1String("Parameters"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("Params"), Qt::CaseInsensitive) == 0;
}

} // namespace

QList<TTvFrxDataSet::ParamDef> ParamsFromPropData(const QString& hex) {
    QList<TTvFrxDataSet::ParamDef> out;
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    if (bytes.isEmpty()) return out;
    StreamProps props;
    try {
        props = ReadStreamProps(bytes);
    } catch (const EReportError&) {
        // Data of a kind this reader does not follow is kept as it came; it names no parameters.
        return out;
    }
    for (const auto& p : props) {
        if (!IsParamsProp(p.first)) continue;
        // The field's form: lists holding, per parameter, a string with the attributes of an
        // element (` Name="P" DataType="ftString" Expression="<v>"`).
        if (p.second.type == StreamValue::Type::List) CollectAttrTextParams(p.second, out);
    }
    return out;
}

std::optional<QString> PropDataWithParams(const QString& hex, const QList<TTvFrxDataSet::ParamDef>& params) {
    StreamProps add;
    if (!params.isEmpty()) {
        // One list per parameter, each holding the attribute text of the parameter.
        StreamValue all;
        all.type = StreamValue::Type::List;
        for (const TTvFrxDataSet::ParamDef& p : params) {
            XmlNode item;
            item.Set(QStringLiteral("Name"), p.Name);
            if (p.DataType != wire::FieldType::ftUnknown)
                item.Set(QStringLiteral("DataType"), FieldTypeText(p.DataType));
            item.Set(QStringLiteral("Expression"), p.Expression);
            StreamValue one;
            one.type = StreamValue::Type::List;
            one.list.append(StreamValue::Str(item.AttrText()));
            all.list.append(one);
        }
        add.append({QStringLiteral("Parameters"), all});
    }
    QByteArray out;
    try {
        out = ReplaceStreamProps(QByteArray::fromHex(hex.toLatin1()), IsParamsProp, add);
    } catch (const EReportError&) {
        return std::nullopt;
    }
    return QString::fromLatin1(out.toHex().toUpper());
}

} // namespace report
