#include "platform/ui/TDBRadioGroup.h"

#include "platform/data/Field.h"
#include "platform/rt/Application.h"

#include <QHBoxLayout>
#include <QRadioButton>

namespace ui {

TDBRadioGroup::TDBRadioGroup(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
    m_group.setExclusive(false); // so that "no value" can show no button at all
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    m_link.OnDataChange = [this] { LoadFromField(); };
    connect(&m_group, &QButtonGroup::idClicked, this, &TDBRadioGroup::Chosen);
}

void TDBRadioGroup::SetItems(const QStringList& items, const QStringList& values) {
    for (QAbstractButton* b : m_group.buttons()) {
        m_group.removeButton(b);
        delete b;
    }
    m_items = items;
    m_values = values;
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        b->setAttribute(Qt::WA_TransparentForMouseEvents, m_readOnly);
        b->setFocusPolicy(m_readOnly ? Qt::NoFocus : Qt::StrongFocus);
        m_group.addButton(b, i);
        layout()->addWidget(b);
    }
    LoadFromField();
}

int TDBRadioGroup::ItemIndex() const {
    for (int i = 0; i < m_items.size(); ++i)
        if (m_group.button(i)->isChecked()) return i;
    return -1;
}

void TDBRadioGroup::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    // Read-only shows the value plainly (not greyed out) and takes no clicks.
    for (QAbstractButton* b : m_group.buttons()) {
        b->setAttribute(Qt::WA_TransparentForMouseEvents, readOnly);
        b->setFocusPolicy(readOnly ? Qt::NoFocus : Qt::StrongFocus);
    }
}

void TDBRadioGroup::LoadFromField() {
    const data::Field* f = m_link.Field();
    const QString value = f ? f->AsString() : QString();
    m_loading = true;
    for (int i = 0; i < m_items.size(); ++i)
        m_group.button(i)->setChecked(!value.isEmpty() && ValueOf(i) == value);
    m_loading = false;
}

void TDBRadioGroup::Chosen(int index) {
    if (m_loading) return;
    if (m_readOnly || !m_link.CanModify()) {
        LoadFromField();
        return;
    }
    morvik::Application::Guard([&] {
        m_link.Edit();
        m_link.Field()->SetAsString(ValueOf(index));
    });
    LoadFromField();
}

} // namespace ui
