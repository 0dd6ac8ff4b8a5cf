#pragma once
// An in-memory cursor over typed rows with the platform's states and events.
// ClientDataSet fills it from a provider; CreateDataSet makes an empty in-memory table.
#include "platform/data/Field.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

namespace data {

enum class DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };

enum LocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };

class DataSource;

class DataSet {
public:
    using Event = std::function<void(DataSet&)>;

    explicit DataSet(const QString& name = QString());
    virtual ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    const QString& Name() const { return m_name; }
    void SetName(const QString& n) { m_name = n; }
    // The set as its users know it ("Etapas de aprobación"), where the program gives one.
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& c) { m_caption = c; }

    // --- fields ---------------------------------------------------------------------------
    // Adds a persistent field (allowed while closed).
    Field& AddField(const QString& name, FieldType type, int size = 0, FieldKind kind = FieldKind::fkData);
    Field& AddCalcField(const QString& name, FieldType type, int size = 0) {
        return AddField(name, type, size, FieldKind::fkCalculated);
    }
    Field& AddLookupField(const QString& name, FieldType type, int size, DataSet& lookupDataSet,
                          const QString& keyFields, const QString& lookupKeyFields,
                          const QString& resultField);
    int FieldCount() const { return int(m_fields.size()); }
    Field& Fields(int i) const { return *m_fields[size_t(i)]; }
    Field* FindField(const QString& name) const;   // case-insensitive
    Field& FieldByName(const QString& name) const; // raises EDatabaseError when absent
    // Drops every field (the dataset must be closed); the next open creates default fields.
    void ClearFields();

    // Column definitions of the last open (or given for CreateDataSet).
    QList<wire::FieldMeta>& FieldDefs() { return m_fieldDefs; }
    const QList<wire::FieldMeta>& FieldDefs() const { return m_fieldDefs; }
    // Creates the field of definition i, unless a field of that name exists; returns it.
    Field& CreateFieldFromDef(int i);

    // --- state ----------------------------------------------------------------------------
    DataSetState State() const { return m_state; }
    bool Active() const { return m_state != DataSetState::dsInactive; }
    bool IsEditing() const { return m_state == DataSetState::dsEdit || m_state == DataSetState::dsInsert; }
    void Open();
    void Close();
    void SetActive(bool active) { active ? Open() : Close(); }
    // Reads the rows again, keeping the current position where possible.
    void Refresh();

    // An empty in-memory table from the persistent fields, or from FieldDefs when there are none.
    void CreateDataSet();
    // Removes every row (in-memory tables; no change log).
    void EmptyDataSet();

    // --- client-side filter: rows that do not pass are set aside, not deleted ---------------
    // Posts a pending edit, then keeps the rows `accept` takes (it reads the fields of each row
    // in turn); a refresh applies it again; closing or ClearFilter() brings every row back.
    void SetFilter(std::function<bool(DataSet&)> accept);
    void ClearFilter();
    bool Filtered() const { return bool(m_filter); }
    int HiddenCount() const { return int(m_hidden.size()); }

    // --- navigation -----------------------------------------------------------------------
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    bool IsEmpty() const { return RecordCount() == 0; }
    int RecordCount() const;
    int RecNo() const; // 1-based, 0 when there is no current row
    void SetRecNo(int recNo);
    bool Locate(const QString& keyFields, const QVariant& keyValues, int options = 0);
    // The values of resultFields in the first row matching, without moving; null when none.
    QVariant Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields) const;

    // --- editing --------------------------------------------------------------------------
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    // Moves the current row to `index` among the rows; it stays the current one (no scroll
    // events). Browsing only.
    void MoveCurrentTo(int index);
    void Delete();
    // Posts a modified row, cancels an unmodified one (before any move).
    void CheckBrowseMode();
    // Bound controls write what is typed but not yet in its field (while editing).
    void UpdateRecord();
    bool Modified() const { return m_modified; }
    // While editing: the record differs from what it was once Edit or Insert and their handlers
    // had run (what the user changed, not the stamps the handlers wrote).
    bool ChangedSinceEdit() const;
    // The current row's `field` read again from where the rows come from (a row being inserted is
    // not there yet and is left alone). The row takes it as its value as stored, so a later post
    // matches on it; an edit that already changed the field keeps its own value. Returns whether
    // the stored value differs from the one the row had.
    bool RereadField(Field& field);

    // --- controls -------------------------------------------------------------------------
    void DisableControls() { ++m_disableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // --- grid access: rows other than the current one, without moving ----------------------
    QVariant ValueAt(int recIndex, const Field& field);
    QString DisplayTextAt(int recIndex, const Field& field);
    int CurrentIndex() const { return m_rec; } // 0-based, -1 when none

    // --- events (assigned, not added: assigning twice keeps one) ---------------------------
    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    Event BeforeInsert, OnNewRecord, AfterInsert;
    Event BeforeEdit, AfterEdit, BeforePost, AfterPost;
    Event BeforeCancel, AfterCancel, BeforeDelete, AfterDelete;
    Event BeforeScroll, AfterScroll, OnCalcFields;
    Event BeforeRefresh, AfterRefresh;
    // A post refused where it was sent, once the row is back in its edit or insert state and
    // before the error goes on to the caller (the handler should not raise).
    Event OnPostError;
    // A post refused because of one field's value (a required field left empty, a key already
    // taken), with the row in its edit or insert state, before the error goes on: where the
    // user corrects it (the handler should not raise).
    std::function<void(DataSet&, Field&)> OnFieldError;

    bool AutoCalcFields = true;

protected:
    // Set by a refusal that names the field to correct; Post passes it to OnFieldError.
    Field* m_errorField = nullptr;
    struct Row {
        qint64 id = 0;
        QVariantList data;
        QVariantList calc;
        bool calcValid = false;
    };

    // Fills FieldDefs and returns the rows in FieldDefs order. The base class has no source.
    virtual QList<QVariantList> InternalOpen();
    // A set read in packets, for a list too long to hold: InternalOpen gives the first packet and
    // this the rows after the last one given (none: the end). Moving past the held rows reads the
    // next packet and lets go of the rows before the current one; going back before them reads
    // the rows again from the start. Row numbers count from the first row read. Such a set is
    // read only, and Locate and Lookup see only the rows held.
    virtual QList<QVariantList> InternalNextPacket() { return {}; }
    void SetPacketed(bool on) { m_packeted = on; }
    bool Packeted() const { return m_packeted; }
    virtual void InternalClose() {}
    // A row was posted (inserted or modified) or is being deleted; `original` holds the values
    // before the change (empty for an insert).
    virtual void InternalPostRow(bool inserted, const Row& row, const QVariantList& original) {}
    virtual void InternalDeleteRow(const Row& row) {}
    // Called after the row has been stored and the state is browse again, before AfterPost.
    // What it raises refuses the post: InternalPostRefused undoes InternalPostRow and the row
    // returns to its edit or insert state.
    virtual void AfterInternalPost() {}
    virtual void InternalPostRefused(qint64 rowId) {}
    virtual void AfterInternalDelete() {}
    // A value the open left on the server (wire::DeferredBlob): the bytes of `field` of row
    // `rowId`, whose values as the server knows them are `stored`. The base class has no server.
    virtual QVariant FetchDeferred(qint64 rowId, const QVariantList& stored, const Field& field);
    // The fetched value took the place of the placeholder in slot `slot` of row `rowId`.
    virtual void DeferredResolved(qint64 rowId, int slot, const QVariant& value) {}

    // Data fields in slot order (what a row's data holds).
    QList<Field*> DataFields() const;
    const Row* RowById(qint64 id) const;
    Row* RowById(qint64 id);
    // Puts a row back (a refused delete).
    void RestoreRow(int index, Row row);
    std::vector<Row>& Rows() { return m_rows; }
    void NotifyDataSetChanged();

private:
    friend class Field;
    friend class DataSource;

    void CheckActive() const;
    void CheckEditing() const;
    void SetState(DataSetState s);
    void BindFields();
    void DoScroll(int newIndex, bool force);
    void BeginInsertAppend(bool append);
    void CalculateFields(Row& row);
    Row& CurrentRow();
    const Row* ActiveRow() const;
    // `resolve` false: a deferred blob is returned as its placeholder (null tests).
    QVariant ReadField(const Field& f, bool resolve = true) const;
    QVariant ResolveDeferred(Row& row, const Field& f);
    void WriteField(Field& f, const QVariant& v);
    QVariant OldFieldValue(const Field& f) const;
    bool RowMatches(const Row& row, const QList<Field*>& keys, const QVariantList& values, int options) const;
    QList<Field*> FieldList(const QString& names) const;

    void NotifyRecordChanged(Field* field);
    void NotifyStateChanged();

    QString m_name;
    QString m_caption;
    std::vector<std::unique_ptr<Field>> m_fields;
    QList<wire::FieldMeta> m_fieldDefs;
    std::vector<Row> m_rows;
    qint64 m_nextId = 1;
    int m_rec = -1;
    bool m_eof = true, m_bof = true;
    DataSetState m_state = DataSetState::dsInactive;
    bool m_modified = false;
    QVariantList m_editOriginal; // data of the row before the current edit
    QVariantList m_editBaseline; // data of the row once the edit's handlers had run
    int m_dataSlots = 0, m_calcSlots = 0;
    Row* m_calcRow = nullptr; // the row whose calculated fields are being computed
    int m_disableCount = 0;
    bool m_pendingChange = false;
    QList<DataSource*> m_sources;
    std::function<bool(DataSet&)> m_filter;
    std::vector<Row> m_hidden; // rows the filter set aside
    void ApplyFilter();
    void RestoreHidden();
    // Rows of the source (FieldDefs order) as rows of this set, after the held ones.
    void AppendRows(const QList<QVariantList>& rows);
    bool FetchPacket();
    void Rewind();
    void CheckWritable() const;
    bool m_packeted = false;
    bool m_morePackets = false;
    int m_base = 0; // row number of the first held row, less one
};

} // namespace data
