#include "platform/report/ReportDataSet.h"

#include "platform/report/ReportError.h"

namespace report {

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
        param.SetValue(eval(def->Expression));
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
            // Kept byte for byte (unknown attribute); the parameters inside are read.
            m_propDataParams = ParamsFromPropData(value);
            m_havePropDataParams = !m_propDataParams.isEmpty();
            if (m_havePropDataParams) Params = m_propDataParams;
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

void TTvFrxDataSet::WriteChildren(XmlNode& n) const {
    if (Params.isEmpty() || (m_havePropDataParams && Params == m_propDataParams)) return;
    XmlNode ps;
    ps.name = QStringLiteral("Parameters");
    for (const ParamDef& p : Params) {
        XmlNode item;
        item.name = QStringLiteral("item");
        item.Set(QStringLiteral("Name"), p.Name);
        const QString type = wire::FieldTypeName(p.DataType);
        if (p.DataType != wire::FieldType::ftUnknown)
            item.Set(QStringLiteral("DataType"), QStringLiteral("ft") + type.left(1).toUpper() + type.mid(1));
        item.Set(QStringLiteral("Expression"), p.Expression);
        ps.children.append(item);
    }
    n.children.append(ps);
}

} // namespace report

namespace report {

namespace {

// Delphi's TFieldType ordinals, for parameters stored by number.
wire::FieldType FieldTypeOfOrdinal(qint64 v) {
    switch (v) {
    case 1:
    case 24: // wide string
        return wire::FieldType::ftString;
    case 2:
    case 4: // word
        return wire::FieldType::ftSmallint;
    case 3:
    case 14: // autoinc
        return wire::FieldType::ftInteger;
    case 5:
        return wire::FieldType::ftBoolean;
    case 6:
    case 7: // currency
    case 8: // BCD
        return wire::FieldType::ftFloat;
    case 9:
    case 10:
    case 11:
        return wire::FieldType::ftDateTime;
    case 15:
        return wire::FieldType::ftBlob;
    case 16:
        return wire::FieldType::ftMemo;
    case 20:
        return wire::FieldType::ftFixedChar;
    case 25:
        return wire::FieldType::ftLargeint;
    default:
        return wire::FieldType::ftUnknown;
    }
}

wire::FieldType FieldTypeOfValue(const StreamValue& v) {
    if (v.type == StreamValue::Type::Int) return FieldTypeOfOrdinal(v.i);
    const QString t = v.Text();
    if (t.startsWith(QLatin1String("ft"), Qt::CaseInsensitive)) {
        const QString name = t.mid(2).toLower();
        if (name == QLatin1String("widestring")) return wire::FieldType::ftString;
        if (name == QLatin1String("word")) return wire::FieldType::ftSmallint;
        if (name == QLatin1String("date") || name == QLatin1String("time"))
            return wire::FieldType::ftDateTime;
        return wire::FieldTypeFromName(name);
    }
    return wire::FieldType::ftUnknown;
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
        if (p.first.compare(QLatin1String("Parameters"), Qt::CaseInsensitive) != 0 &&
            p.first.compare(QLatin1String("Params"), Qt::CaseInsensitive) != 0)
            continue;
        const StreamValue& v = p.second;
        if (v.type == StreamValue::Type::Collection) {
            // Items with named properties: Name, DataType, Expression.
            for (const StreamItem& item : v.items) {
                TTvFrxDataSet::ParamDef d;
                for (const auto& ip : item.props) {
                    if (ip.first.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
                        d.Name = ip.second.Text();
                    else if (ip.first.compare(QLatin1String("DataType"), Qt::CaseInsensitive) == 0)
                        d.DataType = FieldTypeOfValue(ip.second);
                    else if (ip.first.compare(QLatin1String("Expression"), Qt::CaseInsensitive) == 0)
                        d.Expression = ip.second.Text();
                }
                if (!d.Name.isEmpty()) out.append(d);
            }
        } else if (v.type == StreamValue::Type::List) {
            // A list of parameters, each a list of name, type and expression, or those three flat.
            QList<StreamValue> flat;
            for (const StreamValue& x : v.list) {
                if (x.type == StreamValue::Type::List) {
                    TTvFrxDataSet::ParamDef d;
                    d.Name = x.list.value(0).Text();
                    d.DataType = FieldTypeOfValue(x.list.value(1));
                    d.Expression = x.list.value(2).Text();
                    if (!d.Name.isEmpty()) out.append(d);
                } else {
                    flat.append(x);
                }
            }
            for (qsizetype i = 0; i + 2 < flat.size(); i += 3) {
                TTvFrxDataSet::ParamDef d;
                d.Name = flat[i].Text();
                d.DataType = FieldTypeOfValue(flat[i + 1]);
                d.Expression = flat[i + 2].Text();
                if (!d.Name.isEmpty()) out.append(d);
            }
        }
    }
    return out;
}

} // namespace report
