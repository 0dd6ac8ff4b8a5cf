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
    for (const ParamDef& p : Params) {
        data::Param* param = m_query.GetParams().FindParam(p.Name);
        if (!param) continue; // a parameter the statement no longer names
        if (p.DataType != wire::FieldType::ftUnknown) param->SetDataType(p.DataType);
        param->SetValue(p.Expression.trimmed().isEmpty() ? QVariant() : eval(p.Expression));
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
    else
        return false;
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
    if (Params.isEmpty()) return;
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
