#pragma once
// A group of radio buttons bound to a field: button i stands for Values[i] (Items[i] when no values).
// Choosing a button puts the dataset into edit mode and writes its value.
#include "platform/ui/FieldDataLink.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace ui {

class TDBRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TDBRadioGroup(const QString& caption = QString(), QWidget* parent = nullptr);

    data::DataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(data::DataSource* source) { m_link.SetDataSource(source); }
    const QString& DataField() const { return m_link.DataField(); }
    void SetDataField(const QString& name) { m_link.SetDataField(name); }

    void SetItems(const QStringList& items, const QStringList& values = {});
    const QStringList& Items() const { return m_items; }
    // The index of the button for the field's value, -1 when none matches.
    int ItemIndex() const;

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);

private:
    void LoadFromField();
    void Chosen(int index);
    QString ValueOf(int index) const {
        return index < m_values.size() ? m_values[index] : m_items.value(index);
    }

    FieldDataLink m_link;
    QButtonGroup m_group;
    QStringList m_items, m_values;
    bool m_readOnly = false;
    bool m_loading = false;
};

} // namespace ui
