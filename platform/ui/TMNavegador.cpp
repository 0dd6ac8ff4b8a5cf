#include "platform/ui/TMNavegador.h"

#include "platform/data/DataSet.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/ui/Icons.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace ui {

class NavigatorLink : public data::DataLink {
public:
    explicit NavigatorLink(TMNavegador* nav) : m_nav(nav) {}
    void ActiveChanged() override { m_nav->UpdateButtons(); }
    void DataSetChanged() override { m_nav->UpdateButtons(); }
    void StateChanged() override { m_nav->UpdateButtons(); }
    void DataSourceDestroyed(data::DataSource* source) override {
        if (m_nav->m_source != source) return;
        m_nav->m_source = nullptr;
        m_nav->UpdateButtons();
    }

private:
    TMNavegador* m_nav;
};

namespace {

struct ButtonInfo {
    const char* name;
    const char* hint;
    Icons::Kind icon;
};

const ButtonInfo kInfo[TMNavegador::ButtonCount] = {
    {"First", "Primer registro", Icons::First},     {"Prior", "Registro anterior", Icons::Prior},
    {"Next", "Registro siguiente", Icons::Next},    {"Last", "Último registro", Icons::Last},
    {"Insert", "Insertar registro", Icons::Insert}, {"Delete", "Borrar registro", Icons::Delete},
    {"Edit", "Modificar registro", Icons::Edit},    {"Post", "Grabar cambios", Icons::Post},
    {"Cancel", "Cancelar cambios", Icons::Cancel},
};

} // namespace

TMNavegador::TMNavegador(QWidget* parent) : QWidget(parent), m_link(std::make_unique<NavigatorLink>(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (int i = 0; i < ButtonCount; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(kInfo[i].name));
        b->setToolTip(QString::fromUtf8(kInfo[i].hint));
        b->setIcon(Icons::Icon(kInfo[i].icon));
        b->setIconSize(QSize(18, 18));
        b->setAutoRaise(m_flat);
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
        m_buttons[size_t(i)] = b;
        const auto which = NavigateBtn(i);
        connect(b, &QToolButton::clicked, this, [this, which] { BtnClick(which); });
    }
    UpdateButtons();
}

TMNavegador::~TMNavegador() {
    if (m_source) m_source->RemoveLink(m_link.get());
}

void TMNavegador::SetDataSource(data::DataSource* source) {
    if (m_source == source) return;
    if (m_source) m_source->RemoveLink(m_link.get());
    m_source = source;
    if (m_source) m_source->AddLink(m_link.get());
    UpdateButtons();
}

void TMNavegador::SetVisibleButtons(Buttons buttons) {
    m_visible = buttons;
    for (int i = 0; i < ButtonCount; ++i)
        m_buttons[size_t(i)]->setVisible(buttons.testFlag(ButtonFlag(1 << i)));
}

void TMNavegador::SetFlat(bool flat) {
    m_flat = flat;
    for (QToolButton* b : m_buttons)
        b->setAutoRaise(flat);
}

bool TMNavegador::ButtonEnabled(NavigateBtn which) const {
    return m_buttons[size_t(which)]->isEnabled();
}

void TMNavegador::UpdateButtons() {
    const data::DataSet* ds = m_source ? m_source->GetDataSet() : nullptr;
    const bool active = ds && ds->Active();
    const bool editing = active && ds->IsEditing();
    const bool empty = !active || ds->IsEmpty();
    const bool atFirst = !active || empty || (!editing && ds->Bof()) || ds->RecNo() <= 1;
    const bool atLast = !active || empty || (!editing && ds->Eof()) || ds->RecNo() >= ds->RecordCount();
    const bool enabled[ButtonCount] = {
        active && !atFirst,
        active && !atFirst,
        active && !atLast,
        active && !atLast,
        active && !editing,
        active && !empty,
        active && !editing && !empty,
        editing,
        editing,
    };
    for (int i = 0; i < ButtonCount; ++i)
        m_buttons[size_t(i)]->setEnabled(enabled[i]);
}

void TMNavegador::BtnClick(NavigateBtn which) {
    morvik::Application::Guard([&] {
        if (BeforeAction) BeforeAction(this, which);
        DoAction(which);
        if (OnClick) OnClick(this, which);
    });
    UpdateButtons();
}

void TMNavegador::DoAction(NavigateBtn which) {
    data::DataSet* ds = m_source ? m_source->GetDataSet() : nullptr;
    if (!ds || !ds->Active()) morvik::Abort();
    switch (which) {
    case nbFirst:
        ds->First();
        break;
    case nbPrior:
        ds->Prior();
        break;
    case nbNext:
        ds->Next();
        break;
    case nbLast:
        ds->Last();
        break;
    case nbInsert:
        ds->Insert();
        break;
    case nbDelete: {
        if (ds->IsEmpty()) morvik::Abort();
        if (ConfirmDelete) {
            const int answer = morvik::Dialogs::Instance().Message(
                morvik::Application::Title(), QStringLiteral("¿Borrar el registro?"),
                morvik::Dialogs::Kind::Confirmation, morvik::Dialogs::Yes | morvik::Dialogs::No,
                morvik::Dialogs::No);
            if (answer != morvik::Dialogs::Yes) morvik::Abort();
        }
        ds->Delete();
        break;
    }
    case nbEdit:
        ds->Edit();
        break;
    case nbPost:
        ds->Post();
        break;
    case nbCancel:
        ds->Cancel();
        break;
    }
}

} // namespace ui
