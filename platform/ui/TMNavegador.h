#pragma once
// The record navigator: first, prior, next, last, insert, delete (after a question), edit, post
// and cancel on the data source's dataset, each button enabled by the dataset's state.
#include "platform/data/DataSource.h"

#include <QFlags>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QToolButton;

namespace ui {

class NavigatorLink;

class TMNavegador : public QWidget {
    Q_OBJECT
public:
    enum NavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel };
    static constexpr int ButtonCount = 9;
    enum ButtonFlag {
        vbFirst = 1 << nbFirst,
        vbPrior = 1 << nbPrior,
        vbNext = 1 << nbNext,
        vbLast = 1 << nbLast,
        vbInsert = 1 << nbInsert,
        vbDelete = 1 << nbDelete,
        vbEdit = 1 << nbEdit,
        vbPost = 1 << nbPost,
        vbCancel = 1 << nbCancel,
        vbNavigation = vbFirst | vbPrior | vbNext | vbLast,
        vbAll = (1 << ButtonCount) - 1
    };
    Q_DECLARE_FLAGS(Buttons, ButtonFlag)

    explicit TMNavegador(QWidget* parent = nullptr);
    ~TMNavegador() override;

    data::DataSource* DataSource() const { return m_source; }
    void SetDataSource(data::DataSource* source);

    Buttons VisibleButtons() const { return m_visible; }
    void SetVisibleButtons(Buttons buttons);
    bool Flat() const { return m_flat; }
    void SetFlat(bool flat);
    // Ask before deleting (on by default).
    bool ConfirmDelete = true;
    // A new record goes after the last one instead of before the current one.
    bool AgregarAlFinal = false;

    QToolButton* Button(NavigateBtn which) const { return m_buttons[size_t(which)]; }
    bool ButtonEnabled(NavigateBtn which) const;

    // Before a cancel drops what was typed in `ds`'s record, asks whether to discard it; false when
    // the user keeps editing. A record entered but left unchanged is not asked about.
    static bool ConfirmarDescarte(data::DataSet& ds);
    // The delete question naming the current record by its caption and key ("¿Borrar el registro
    // de Plantillas con Código 2?"); the company is the session's and goes unsaid.
    static QString PreguntaBorrar(data::DataSet& ds);

    // Does what the button does; errors go to the standard error display.
    void BtnClick(NavigateBtn which);

    // The keys work while the focus is inside `ambito` (Insert, Ctrl+Supr, Ctrl+Intro, Esc,
    // F5 to read the rows again); where two navigators' places nest, the inner one answers.
    void SetAmbitoTeclas(QWidget* ambito);
    QWidget* AmbitoTeclas() const { return m_ambito; }
    // After an insert or an edit the focus goes to the first editable control inside it.
    QWidget* AmbitoEdicion = nullptr;
    // F5: reads the rows again (a pending edit is saved first).
    void Refrescar();

    // Before the action (an EAbort stops it silently) and after it succeeded.
    std::function<void(TMNavegador* sender, NavigateBtn button)> BeforeAction;
    std::function<void(TMNavegador* sender, NavigateBtn button)> OnClick;

private:
    friend class NavigatorLink;
    void UpdateButtons();
    void DoAction(NavigateBtn which);
    void Tecla(int accion); // a NavigateBtn, or -1 for F5
    void EnfocarEditable();
    void AbrirCelda();

    data::DataSource* m_source = nullptr;
    std::unique_ptr<NavigatorLink> m_link;
    std::array<QToolButton*, ButtonCount> m_buttons{};
    Buttons m_visible = Buttons(vbAll);
    bool m_flat = true;
    QWidget* m_ambito = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TMNavegador::Buttons)

} // namespace ui
