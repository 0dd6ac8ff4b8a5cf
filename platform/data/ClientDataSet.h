#pragma once
// A dataset whose rows come from a named provider of the application server, with params,
// a command text and a change log of posted and deleted rows.
#include "platform/data/DataSet.h"
#include "platform/data/Params.h"
#include "platform/net/Connection.h"

#include <QHash>
#include <QStringList>
#include <functional>

namespace data {

class ClientDataSet : public DataSet {
public:
    explicit ClientDataSet(const QString& name = QString());

    const QString& ProviderName() const { return m_provider; }
    void SetProviderName(const QString& p) { m_provider = p; }
    net::Connection* RemoteServer() const { return m_server; }
    void SetRemoteServer(net::Connection* c) { m_server = c; }

    // The statement; setting it keeps the params it names (values kept) and drops the others.
    const QString& CommandText() const { return m_commandText; }
    void SetCommandText(const QString& text);
    // The statement as lines (joined with "\n").
    QStringList SQL() const;
    void SetSQL(const QStringList& lines) { SetCommandText(lines.join(QLatin1Char('\n'))); }
    void AddSQL(const QString& line);
    void ClearSQL() { SetCommandText(QString()); }

    Params& GetParams() { return m_params; }
    const Params& GetParams() const { return m_params; }
    Param& ParamByName(const QString& name) { return m_params.ParamByName(name); }

    // --- change log ---
    int ChangeCount() const { return int(m_log.size()); }
    // Sends the change log to the provider in one transaction. MaxErrors: 0 stops at the first
    // error and writes nothing; -1 tolerates any number; N writes nothing past N errors.
    // Applied rows leave the log; refused ones stay. Raises EDatabaseError with the server's
    // message when any row was refused; returns 0 otherwise.
    int ApplyUpdates(int maxErrors);
    // Undoes every pending change on the client.
    void CancelUpdates();
    // Forgets the log (the rows stay as they are).
    void MergeChangeLog() { ClearLog(); }
    // Extra provider options sent with the next apply (then cleared).
    QVariantMap& ApplyOptions() { return m_applyOptions; }

    // Each change the server took, once taken; `clave` names the row by its key fields' labels
    // ("Cód. Empresa=1, Código=5"; the column name where a field has none); `valores` holds the
    // row's data fields by name (as stored, or as it was for a delete). The frame's dataset log
    // listens here.
    std::function<void(ClientDataSet&, wire::ChangeKind, const QString& clave, const QVariantMap& valores)>
        OnApplied;

    // Errors of the last apply (row messages from the server).
    const QList<wire::RowError>& LastApplyErrors() const { return m_lastErrors; }

protected:
    QList<QVariantList> InternalOpen() override;
    void InternalClose() override;
    void InternalPostRow(bool inserted, const Row& row, const QVariantList& original) override;
    void InternalPostRefused(qint64 rowId) override;
    void InternalDeleteRow(const Row& row) override;
    QVariant FetchDeferred(qint64 rowId, const QVariantList& stored, const Field& field) override;
    void DeferredResolved(qint64 rowId, int slot, const QVariant& value) override;

    struct Change {
        wire::ChangeKind kind;
        qint64 rowId;
        QVariantList original; // Modify / Delete
        QVariantList current;  // Insert / Modify (taken at post time)
        int rowIndex = -1;     // Delete: where the row stood
    };
    QList<Change> m_log;
    // Where a row's change stands in the log, so a post costs the same however long the log is.
    // Rebuilt when the log is changed other than by a post.
    qsizetype LoggedIndex(qint64 rowId);
    void LogChanged() { m_logIndexValid = false; }
    void ClearLog() {
        m_log.clear();
        LogChanged();
    }
    QHash<qint64, qsizetype> m_logIndex;
    bool m_logIndexValid = true;
    // What the last post changed in the log, for a refusal to take back.
    struct PostUndo {
        qint64 rowId = -1;
        qsizetype index = -1;
        bool appended = false;
        QVariantList previous;
    } m_lastPost;

private:
    QString m_provider;
    net::Connection* m_server = nullptr;
    QString m_commandText;
    Params m_params;
    QVariantMap m_applyOptions;
    QList<wire::RowError> m_lastErrors;
};

// The suite's provider dataset: every posted or deleted row reaches the provider at once.
class SClientDataSet : public ClientDataSet {
public:
    explicit SClientDataSet(const QString& name = QString()) : ClientDataSet(name) {}

    int Company() const { return m_company; }
    void SetCompany(int c) { m_company = c; }
    const QString& SMainTable() const { return m_mainTable; }
    void SetSMainTable(const QString& t) { m_mainTable = t; }
    bool SAuditFields() const { return m_auditFields; }
    void SetSAuditFields(bool v) { m_auditFields = v; }
    // Off: posted rows wait in the change log for an explicit ApplyUpdates.
    bool AutoApply = true;

protected:
    void AfterInternalPost() override;
    void AfterInternalDelete() override;

private:
    int m_company = 0;
    QString m_mainTable;
    bool m_auditFields = false;
};

} // namespace data
