#include "platform/ui/FieldDataLink.h"

#include "platform/data/Field.h"

namespace ui {

FieldDataLink::~FieldDataLink() {
    if (m_source) m_source->RemoveLink(this);
}

void FieldDataLink::SetDataSource(data::DataSource* source) {
    if (m_source == source) return;
    if (m_source) m_source->RemoveLink(this);
    m_source = source;
    if (m_source) m_source->AddLink(this);
    Changed();
}

void FieldDataLink::SetDataField(const QString& name) {
    m_fieldName = name;
    Changed();
}

bool FieldDataLink::Active() const {
    const data::DataSet* ds = DataSet();
    return ds && ds->Active();
}

data::Field* FieldDataLink::Field() const {
    if (!Active() || m_fieldName.isEmpty()) return nullptr;
    return DataSet()->FindField(m_fieldName);
}

bool FieldDataLink::Editing() const {
    const data::DataSet* ds = DataSet();
    return ds && ds->IsEditing();
}

bool FieldDataLink::CanModify() const {
    const data::Field* f = Field();
    return f && f->IsData() && !f->ReadOnly();
}

void FieldDataLink::Edit() {
    data::DataSet* ds = DataSet();
    if (!ds || ds->IsEditing()) return;
    // Entering edit mode repaints the record; the control keeps what the user is typing.
    m_inEdit = true;
    try {
        ds->Edit();
    } catch (...) {
        m_inEdit = false;
        throw;
    }
    m_inEdit = false;
}

void FieldDataLink::RecordChanged(data::Field* field) {
    if (field && field->FieldName().compare(m_fieldName, Qt::CaseInsensitive) != 0) return;
    Changed();
}

void FieldDataLink::StateChanged() {
    if (OnEditingChange) OnEditingChange();
}

void FieldDataLink::UpdateData() {
    if (OnUpdateData) OnUpdateData();
}

void FieldDataLink::DataSourceDestroyed(data::DataSource* source) {
    if (m_source != source) return;
    m_source = nullptr;
    Changed();
}

void FieldDataLink::Changed() {
    if (m_inEdit) return;
    if (OnDataChange) OnDataChange();
}

} // namespace ui
