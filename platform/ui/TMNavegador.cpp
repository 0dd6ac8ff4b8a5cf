#include "platform/ui/TMNavegador.h"

#include "platform/data/DataSet.h"
#include "platform/data/Field.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/ui/Icons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QTextEdit>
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
    {"First", "Primer registro", Icons::First},
    {"Prior", "Registro anterior", Icons::Prior},
    {"Next", "Registro siguiente", Icons::Next},
    {"Last", "Último registro", Icons::Last},
    {"Insert", "Insertar registro (Insert)", Icons::Insert},
    {"Delete", "Borrar registro (Ctrl+Supr)", Icons::Delete},
    {"Edit", "Modificar registro (F2)", Icons::Edit},
    {"Post", "Grabar cambios (Ctrl+Intro)", Icons::Post},
    {"Cancel", "Cancelar cambios (Esc)", Icons::Cancel},
};

// Every navigator with keys, so that the one of the innermost place answers.
QList<QPointer<TMNavegador>>& ConTeclas() {
    static QList<QPointer<TMNavegador>> lista;
    return lista;
}

bool Editable(QWidget* w) {
    if (!w->isVisible() || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus) return false;
    if (auto* e = qobject_cast<QLineEdit*>(w)) return !e->isReadOnly();
    if (auto* t = qobject_cast<QTextEdit*>(w)) return !t->isReadOnly();
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return !t->isReadOnly();
    return qobject_cast<QCheckBox*>(w) || qobject_cast<QAbstractItemView*>(w);
}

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
    ConTeclas().removeAll(this);
}

void TMNavegador::SetAmbitoTeclas(QWidget* ambito) {
    if (m_ambito || !ambito) return;
    m_ambito = ambito;
    ConTeclas().append(this);
    const struct {
        QKeySequence tecla;
        int accion;
    } teclas[] = {
        {QKeySequence(Qt::Key_Insert), nbInsert},
        {QKeySequence(Qt::CTRL | Qt::Key_Delete), nbDelete},
        {QKeySequence(Qt::Key_F2), nbEdit},
        {QKeySequence(Qt::CTRL | Qt::Key_Return), nbPost},
        {QKeySequence(Qt::CTRL | Qt::Key_Enter), nbPost},
        {QKeySequence(Qt::Key_Escape), nbCancel},
        {QKeySequence(Qt::Key_F5), -1},
    };
    for (const auto& t : teclas) {
        auto* atajo = new QShortcut(t.tecla, ambito, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        const int accion = t.accion;
        connect(atajo, &QShortcut::activated, this, [this, accion] { Tecla(accion); });
        connect(atajo, &QShortcut::activatedAmbiguously, this, [this, accion] { Tecla(accion); });
    }
}

void TMNavegador::Tecla(int accion) {
    // Nested places make the key ambiguous: it goes to the navigator of the innermost one.
    QWidget* foco = QApplication::focusWidget();
    TMNavegador* elegido = nullptr;
    for (const QPointer<TMNavegador>& n : ConTeclas()) {
        if (!n || !n->m_ambito || !n->m_ambito->isVisible()) continue;
        if (foco && n->m_ambito != foco && !n->m_ambito->isAncestorOf(foco)) continue;
        if (!elegido || elegido->m_ambito->isAncestorOf(n->m_ambito)) elegido = n;
    }
    if (!elegido) elegido = this;
    if (accion < 0) {
        elegido->Refrescar();
        return;
    }
    if (elegido->ButtonEnabled(NavigateBtn(accion))) elegido->BtnClick(NavigateBtn(accion));
}

void TMNavegador::Refrescar() {
    data::DataSet* ds = m_source ? m_source->GetDataSet() : nullptr;
    if (!ds || !ds->Active()) return;
    morvik::Application::Guard([ds] {
        morvik::HourglassCursor reloj;
        ds->Refresh();
    });
}

void TMNavegador::EnfocarEditable() {
    if (!AmbitoEdicion) return;
    QWidget* w = AmbitoEdicion;
    for (int vueltas = 0; vueltas < 2000 && w; ++vueltas) {
        if ((w == AmbitoEdicion || AmbitoEdicion->isAncestorOf(w)) && Editable(w)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
        w = w->nextInFocusChain();
        if (w == AmbitoEdicion) return;
    }
}

void TMNavegador::AbrirCelda() {
    // A grid edited in place opens the current cell, as F2 does in any grid.
    auto* v = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
    if (!v || !AmbitoEdicion || (v != AmbitoEdicion && !AmbitoEdicion->isAncestorOf(v))) return;
    if ((v->editTriggers() & QAbstractItemView::EditKeyPressed) && v->currentIndex().isValid())
        v->edit(v->currentIndex());
}

QString TMNavegador::PreguntaBorrar(data::DataSet& ds) {
    QStringList partes;
    for (int i = 0; i < ds.FieldCount(); ++i) {
        const data::Field& f = ds.Fields(i);
        if (!(f.ProviderFlags() & data::pfInKey) || f.IsNull() ||
            f.FieldName().compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0)
            continue;
        partes << QStringLiteral("%1 %2").arg(f.DisplayName(), f.AsString());
    }
    if (partes.isEmpty()) return QStringLiteral("¿Borrar el registro?");
    const QString de = ds.Caption().isEmpty() ? QString() : QStringLiteral("de %1 ").arg(ds.Caption());
    return QStringLiteral("¿Borrar el registro %1con %2?").arg(de, partes.join(QStringLiteral(", ")));
}

bool TMNavegador::ConfirmarDescarte(data::DataSet& ds) {
    if (!ds.IsEditing()) return true;
    // What is typed in a box but not yet in its field counts too; a value its field refuses is
    // a change as well, and no reason for an error box when it is about to be dropped.
    bool escrito = true;
    try {
        ds.UpdateRecord();
    } catch (const std::exception&) {
        escrito = false;
    }
    if (escrito && !ds.ChangedSinceEdit()) return true;
    const QString texto =
        ds.State() == data::DataSetState::dsInsert
            ? QStringLiteral("El registro nuevo tiene datos sin guardar. ¿Desea descartarlos?")
            : QStringLiteral("Hay cambios sin guardar en el registro. ¿Desea descartarlos?");
    return morvik::Dialogs::Instance().Message(morvik::Application::Title(), texto,
                                               morvik::Dialogs::Kind::Confirmation,
                                               morvik::Dialogs::Discard | morvik::Dialogs::Cancel,
                                               morvik::Dialogs::Cancel) == morvik::Dialogs::Discard;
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
        if (which == nbInsert || which == nbEdit) EnfocarEditable();
        if (which == nbEdit) AbrirCelda();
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
        if (AgregarAlFinal)
            ds->Append();
        else
            ds->Insert();
        break;
    case nbDelete: {
        if (ds->IsEmpty()) morvik::Abort();
        if (ConfirmDelete) {
            const int answer = morvik::Dialogs::Instance().Message(
                morvik::Application::Title(), PreguntaBorrar(*ds), morvik::Dialogs::Kind::Confirmation,
                morvik::Dialogs::Yes | morvik::Dialogs::No, morvik::Dialogs::No);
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
        if (!ConfirmarDescarte(*ds)) morvik::Abort();
        ds->Cancel();
        break;
    }
}

} // namespace ui
