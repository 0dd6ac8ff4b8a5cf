#pragma once
// A check box bound to a flag field: checked when the field holds ValueChecked ("S"), unchecked
// otherwise (a null flag included). A click puts the dataset into edit mode, writes
// ValueChecked / ValueUnchecked at once, and then runs OnClick.
#include "platform/ui/FieldDataLink.h"

#include <QCheckBox>
#include <functional>

namespace ui {

class TDBCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TDBCheckBox(QWidget* parent = nullptr);
    TDBCheckBox(const QString& caption, QWidget* parent = nullptr);

    data::DataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(data::DataSource* source) { m_link.SetDataSource(source); }
    const QString& DataField() const { return m_link.DataField(); }
    void SetDataField(const QString& name) { m_link.SetDataField(name); }
    data::Field* Field() const { return m_link.Field(); }

    QString ValueChecked = QStringLiteral("S");
    QString ValueUnchecked = QStringLiteral("N");

    bool Checked() const { return isChecked(); }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // Runs after the new value is in the field; errors it raises are shown, not swallowed.
    std::function<void(TDBCheckBox* sender)> OnClick;

protected:
    void nextCheckState() override;

private:
    void LoadFromField();
    void Clicked();

    void ToggledFromOutside(bool checked);

    FieldDataLink m_link;
    bool m_readOnly = false;
    bool m_toggled = false;
    bool m_propio = false; // the box itself is changing its state
};

} // namespace ui
