#pragma once
// Connects data-aware controls to a dataset: record and state changes flow out, pending edits in.
#include <QList>
#include <functional>

namespace data {

class DataSet;
class DataSource;
class Field;

// What a bound control implements.
class DataLink {
public:
    virtual ~DataLink() = default;
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() {}            // scroll, open, post, cancel, refresh: the whole record
    virtual void RecordChanged(Field* field) {} // a field of the current record changed
    virtual void StateChanged() {}
    virtual void UpdateData() {} // before posting: write pending edits into the fields
    // The data source is being destroyed: forget it (controls may outlive the form's data source).
    virtual void DataSourceDestroyed(DataSource* source) {}
};

class DataSource {
public:
    explicit DataSource(DataSet* dataSet = nullptr);
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    DataSet* GetDataSet() const { return m_dataSet; }
    void SetDataSet(DataSet* dataSet);

    void AddLink(DataLink* link);
    void RemoveLink(DataLink* link);

    // Field is nullptr when the whole record changed.
    std::function<void(DataSource&, Field*)> OnDataChange;
    std::function<void(DataSource&)> OnStateChange;
    std::function<void(DataSource&)> OnUpdateData;

private:
    friend class DataSet;
    void NotifyDataChange(Field* field);
    void NotifyStateChange();
    void NotifyActiveChange();
    void NotifyUpdateData();
    DataSet* m_dataSet = nullptr;
    QList<DataLink*> m_links;
};

// The suite's data source class; nothing of its own beyond the platform's.
using SDataSource = DataSource;

} // namespace data
