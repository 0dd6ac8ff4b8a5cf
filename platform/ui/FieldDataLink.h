#pragma once
// The link of a single-field control: follows the record and the state of a data source and
// knows the control's field by name (fields may be rebuilt on every open, so it is looked up each time).
#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"

#include <QString>
#include <functional>

namespace ui {

class FieldDataLink : public data::DataLink {
public:
    FieldDataLink() = default;
    ~FieldDataLink() override;
    FieldDataLink(const FieldDataLink&) = delete;
    FieldDataLink& operator=(const FieldDataLink&) = delete;

    data::DataSource* DataSource() const { return m_source; }
    void SetDataSource(data::DataSource* source);
    const QString& DataField() const { return m_fieldName; }
    void SetDataField(const QString& name);

    data::DataSet* DataSet() const { return m_source ? m_source->GetDataSet() : nullptr; }
    // An open dataset without rows (an empty or filtered-out list): nothing to type into.
    bool SinRegistro() const { return DataSet() && DataSet()->Active() && DataSet()->IsEmpty(); }
    bool Active() const;
    // The bound field of the current open; nullptr when unbound or closed.
    data::Field* Field() const;
    bool Editing() const;
    // The control can write: active, a data field (not calculated or looked up) that is not read-only.
    bool CanModify() const;
    // Puts the dataset into edit mode (a no-op when it already is); raises as the dataset does.
    void Edit();

    // What the control does when the shown value may have changed, when editing starts or stops,
    // and when pending input must reach the field.
    std::function<void()> OnDataChange;
    std::function<void()> OnEditingChange;
    std::function<void()> OnUpdateData;

    void ActiveChanged() override { Changed(); }
    void DataSetChanged() override { Changed(); }
    void RecordChanged(data::Field* field) override;
    void StateChanged() override;
    void UpdateData() override;
    void DataSourceDestroyed(data::DataSource* source) override;

private:
    void Changed();
    data::DataSource* m_source = nullptr;
    QString m_fieldName;
    bool m_inEdit = false;
};

} // namespace ui
