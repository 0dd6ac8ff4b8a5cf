#include "platform/ui/TDBCheckBox.h"

#include "platform/data/Field.h"
#include "platform/rt/Application.h"

namespace ui {

TDBCheckBox::TDBCheckBox(QWidget* parent) : TDBCheckBox(QString(), parent) {}

TDBCheckBox::TDBCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {
    m_link.OnDataChange = [this] { LoadFromField(); };
    connect(this, &QAbstractButton::clicked, this, &TDBCheckBox::Clicked);
    connect(this, &QAbstractButton::toggled, this, &TDBCheckBox::ToggledFromOutside);
}

void TDBCheckBox::LoadFromField() {
    const data::Field* f = m_link.Field();
    const bool checked = f && !f->IsNull() && f->AsString() == ValueChecked;
    const bool antes = m_propio;
    m_propio = true;
    if (checked != isChecked()) setChecked(checked);
    m_propio = antes;
}

// A toggle from outside (assistive tools, automation) goes through the same rules as a click.
void TDBCheckBox::ToggledFromOutside(bool checked) {
    if (m_propio) return;
    m_propio = true;
    setChecked(!checked);
    m_propio = false;
    if (!isEnabled()) return;
    nextCheckState();
    Clicked();
}

void TDBCheckBox::nextCheckState() {
    m_toggled = false;
    const bool antes = m_propio;
    m_propio = true;
    struct Volver {
        bool& b;
        bool v;
        ~Volver() { b = v; }
    } volver{m_propio, antes};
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
