#pragma once
// The report's view of a platform dataset: a user name, the fields it offers, and a walk with
// First/Next so the dataset's own events run. TTvFrxDataSet is the suite's query object of the
// data page: it runs its statement on the application server's scratch provider.
#include "platform/data/ClientDataSet.h"
#include "platform/report/Component.h"
#include "platform/report/ComponentStream.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <optional>

namespace report {

class ReportDataSet {
public:
    ReportDataSet(QString name, QString userName, data::DataSet* dataSet = nullptr)
        : Name(std::move(name)), UserName(std::move(userName)), m_dataSet(dataSet) {}
    virtual ~ReportDataSet() = default;
    ReportDataSet(const ReportDataSet&) = delete;
    ReportDataSet& operator=(const ReportDataSet&) = delete;

    QString Name;     // the component's name, used by the report's dataset list
    QString UserName; // the name layouts use
    bool Enabled = true;
    bool CloseDataSource = false;
    QStringList FieldAliases; // fields offered; empty offers every field

    virtual data::DataSet* DataSet() { return m_dataSet; }
    void SetDataSet(data::DataSet* ds) { m_dataSet = ds; }

    // `eval` evaluates parameter expressions (queries). Opens an inactive dataset and goes to
    // its first row; raises when there is no dataset.
    virtual void Open(const std::function<QVariant(const QString&)>& eval);
    virtual void Close();
    // A detail band's dataset, before its rows for the master's current row are walked: a query
    // runs again with its parameters evaluated now. Others are the owner's to keep related.
    virtual void Requery(const std::function<QVariant(const QString&)>& eval) {}
    // Whether the engine opened it (and so closes it after the run when CloseDataSource).
    bool OpenedByEngine() const { return m_openedByEngine; }
    data::Field* FieldOf(const QString& fieldName); // raises when not offered

    // Fields are looked up once per run; a dataset that rebuilds its fields must forget them.
    void ForgetFields() {
        m_fieldCache.clear();
        m_cacheOwner = nullptr;
    }

protected:
    data::DataSet* m_dataSet;
    bool m_openedByEngine = false;
    QHash<QString, data::Field*> m_fieldCache;
    data::DataSet* m_cacheOwner = nullptr;
};

class TTvFrxDataSet : public Component, public ReportDataSet {
public:
    TTvFrxDataSet();
    struct ParamDef {
        QString Name;
        wire::FieldType DataType = wire::FieldType::ftUnknown;
        QString Expression; // "<gSmCodEmpr>"
        bool operator==(const ParamDef&) const = default;
    };
    QStringList SQL;
    QList<ParamDef> Params;
    QString ConnectionName; // kept for the stored form; the connection comes from `Connection`
    std::function<net::Connection*()> Connection;
    data::ClientDataSet& Query() { return m_query; }

    data::DataSet* DataSet() override { return &m_query; }
    void Open(const std::function<QVariant(const QString&)>& eval) override;
    void Requery(const std::function<QVariant(const QString&)>& eval) override {
        if (!Params.isEmpty()) Open(eval);
    }
    XmlNode Write() const override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
    bool ReadChild(const XmlNode& child) override;
    void WriteChildren(XmlNode& node) const override;

private:
    // The PropData to write: as it came while the parameters are unchanged, else the same
    // properties with the parameters replaced. Empty when there is nothing to write.
    std::optional<QString> PropDataToWrite() const;

    data::ClientDataSet m_query;
    QString m_propData; // as it came
    QList<ParamDef> m_propDataParams;
};

// The parameters a dataset's PropData (hex of the component stream) carries in its
// "Parameters" property; empty when it carries none or is not a stream this reader follows.
QList<TTvFrxDataSet::ParamDef> ParamsFromPropData(const QString& hex);
// `hex` (a PropData, possibly empty) with its parameters replaced by `params`; nullopt when `hex`
// is not a stream this reader follows, so it cannot carry them.
std::optional<QString> PropDataWithParams(const QString& hex, const QList<TTvFrxDataSet::ParamDef>& params);

} // namespace report
