#pragma once
// TCaptura: the list-of-values dialog. Shows the rows of a lookup query, lets the user pick one
// and hands its values to the record being edited.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"

#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"
#include "platform/ui/TMsCmbCodigo.h"

// The dialog's controls are driven from outside (the runner, tests answering the dialog).
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

namespace ui {
class TMNavegador;
class TMPField;
} // namespace ui

class TCaptura : public QDialog {
    Q_OBJECT
public:
    explicit TCaptura(QWidget* parent = nullptr);
    ~TCaptura() override;

    // Creation handler; nothing to open until a lookup prepares the dialog.
    void FormCreate() {}

    // --- handlers ---------------------------------------------------------------------
    // Loads the rows (all, or through the criteria dialog) and fills the column combo. The
    // runner calls it before the dialog is run, as the Dialogs service may show no window.
    void FormShow();
    void CdsTmpAfterOpen();
    void Datos1DataChange();
    void DBGrid1DblClick();
    void CmbCamposClick();
    void edtBusquedaKeyPress();
    void edtBusquedaChange();
    void SpeedButton1Click();
    void BitBtnAceptarClick();

    // Set by the lookup runner.
    QStringList FVariables; // query columns taken from the chosen row
    QStringList FValores;   // the values taken, one per variable
    QStringList FDestino;   // destination field names, line by line with FVariables
    data::DataSet* FDataSet = nullptr;
    bool FBoAbrir = true; // true: all rows at once; false: the criteria dialog first

    data::SClientDataSet CdsTmp{QStringLiteral("CdsTmp")};
    data::DataSource Datos1{&CdsTmp};

    QLabel* Label3 = nullptr;
    ui::TMsCmbCodigo* CmbCampos = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* edtBusqueda = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edtValor = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    ui::TMorvikDBgrid* DBGrid1 = nullptr;
    ui::TMNavegador* MNavegador1 = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* BitBtnAceptar = nullptr;
    QPushButton* BitBtn2 = nullptr;
    ui::TMSDBQbe* MSDBQbe1 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QFrame* sistemas = nullptr;
    QLabel* ImgMorvik = nullptr;
    QLabel* LblVersion = nullptr;
    QLabel* LblNmVersion = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_restaurando = false;
    int m_cursorAnterior = 0;
};

// The instance created at entry; set before its creation handler runs.
extern TCaptura* Captura;

// Unit variables shared by the runner and the dialog (one lookup at a time).
extern ui::TMPField* gPfCampoActual; // the lookup button being served
extern QStringList* gSlTitulos;      // its column titles (the button's own list)
extern bool gBoAceptadoDobleClic;    // the user accepted by double-clicking a row
extern QString gStUltimaBusqueda;    // the search text before the last key

namespace lookup {

// Prepares Captura from the button's settings and shows it ("Captura" in the Dialogs service).
// Returns true when the user accepted a row (with "Aceptar" or a double-click); the button's
// Valores then hold the row's values. A query the server refuses raises EDatabaseError.
bool AbrirListaValores(ui::TMPField* pfCampo);

bool EjecutarListaValores(net::Connection* pServidor, data::DataSet* pDataSet, const QStringList& pConsulta,
                          const QString& pTitulo, QStringList& pTitulos, QStringList& pValores,
                          const QStringList& pDestino, const QStringList& pVariables);

} // namespace lookup
