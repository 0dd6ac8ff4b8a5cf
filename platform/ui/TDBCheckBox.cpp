#include "platform/ui/TDBCheckBox.h"

#include "platform/data/Field.h"
#include "platform/rt/Application.h"

namespace ui {

TDBCheckBox::TDBCheckBox(QWidget* parent) : TDBCheckBox(QString(), parent) {}

TDBCheckBox::TDBCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {
    m_link.OnDataChange = [this] { LoadFromField(); };
    connect(this, &QAbstractButton::clicked, this, &TDBCheckBox::Clicked);
}

void TDBCheckBox::LoadFromField() {
    const data::Field* f = m_link.Field();
    const bool checked = f && !f->IsNull() && f->AsString() == ValueChecked;
    if (checked != isChecked()) setChecked(checked);
}

void TDBCheckBox::nextCheckState() {
    m_toggled = false;
    if (m_readOnly || !m_link.CanModify()) return;
    morvik::Application::Guard([this] {
        m_link.Edit();
        const bool checked = !isChecked();
        m_link.Field()->SetAsString(checked ? ValueChecked : ValueUnchecked);
        // The field may refuse or keep another value; the box shows what the field holds.
        LoadFromField();
        m_toggled = true;
    });
}

void TDBCheckBox::Clicked() {
    if (!m_toggled) return;
    m_toggled = false;
    if (OnClick) morvik::Application::Guard([this] { OnClick(this); });
}

} // namespace ui
