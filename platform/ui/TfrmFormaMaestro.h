#pragma once
// The master form every maintenance screen of the suite derives from: header with the product
// picture and the company selector, tool panel (print, preview, notes, navigator), the list grid
// over dtsFrm and the detail scroll box the derived form fills, the audit and status panels, the
// print menu, the company list and the connection to the application server.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/net/SDCOMConnection.h"

#include <QList>
#include <QWidget>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QSplitter;
class QToolButton;

namespace ui {

class TDBEdit;
class TDBRadioGroup;
class TMDtstLgFrm;
class TMSDBQbe;
class TMNavegador;
class TMNotas;
class TMorvikDBgrid;

class TfrmFormaMaestro : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFormaMaestro(QWidget* parent = nullptr);
    ~TfrmFormaMaestro() override;

    // Connects and logs in with the session globals, loads the user's companies (choosing the
    // session's when granted, else the first, into Application::Tag), then opens and refreshes
    // the dataset of dtsFrm. Raises what the connection or the providers raise.
    virtual void FormCreate(QObject* sender = nullptr);
    // The user chose another company; the base puts its code in Application::Tag and reloads the list.
    virtual void cmbEmpresaChange(QObject* sender = nullptr);
    // dtsFrm's record changed (field nullptr: the whole record) or its state changed.
    virtual void dtsFrmDataChange(data::Field* field);
    virtual void dtsFrmStateChange();
    // The print buttons and menu commands; the derived form prints its report.
    virtual void ReporteClick(QObject* sender);
    // Later work attaches the frame's report preview to the reports the components own.
    virtual void TvAsignarRptPreview(const QList<QObject*>& components, int lastIndex);

    void CambiarTamano(int width, int height);
    void CambiarAltura(int height);
    // The index of the column of `grid` showing the field, -1 when none.
    static int NumeroColumna(const TMorvikDBgrid& grid, const QString& fieldName);

    // Chooses a company as the user would in the selector; false when it is not in the list.
    bool SeleccionarEmpresa(int codigo);
    // The company shown in the selector (0 when none).
    int EmpresaSeleccionada() const;

    // The list narrowed by DBQbe1's criteria or by the filter tool bar.
    bool FiltroActivo() const;
    // Lists every row again: the criteria and the client filter go.
    void QuitarFiltro();
    // Keeps the loaded rows whose value in the list's current column is the current row's
    // (client side); does nothing where DBQbe1->PermiteFiltro is off or no column is current.
    void FiltrarPorValor();

    // With edits pending in ConjuntosEditables(), asks whether to save them before `accion`
    // ("cambiar de empresa", "cerrar"): saved, discarded, or false when the user stays (also
    // when saving was refused, whose error has been shown).
    bool ConfirmarCambios(const QString& accion);
    // The same question about some of those datasets only.
    bool ConfirmarCambios(const QString& accion, const QList<data::DataSet*>& conjuntos);

    // --- non-visual components --------------------------------------------------------
    net::SDCOMConnection DCOMCnction;
    data::ClientDataSet CdsGnUempr;     // the companies granted to the user, from the server
    data::ClientDataSet CdsGnEmpre;     // the company list of the selector
    data::ClientDataSet CdsTemporal;    // scratch statements (DtsPTemporal)
    data::ClientDataSet CdsTmpExpExcel; // in-memory rows for exports
    data::SDataSource dtsFrm;

    // --- visual components ------------------------------------------------------------
    QMenuBar* MnuFrm;
    QMenu* Archivo1;
    QAction* Imprimir3;
    QAction* PrepararPgina1;
    QAction* Imprimir1;
    QFrame* PnlMorviK;
    QLabel* ImgMorvik;
    QLabel* LblSubtitulo;
    QLabel* LblTitulo;
    QLabel* LblEmpresa;
    QComboBox* cmbEmpresa;
    QFrame* PnlHerramientas;
    QToolButton* spbReporte;
    QToolButton* spbPreview;
    TMNotas* NotasMorvik;
    TMSDBQbe* DBQbe1;             // search by criteria on the list's dataset (Ctrl+F)
    QToolButton* spbFiltrarValor; // the filter tool bar
    QToolButton* spbQuitarFiltro;
    QToolButton* spbCambios; // opens the dataset log
    TMDtstLgFrm* MDtstLgFrm;
    TMNavegador* MNvgdrFrm;
    QSplitter* PnlPrincipal;
    TMorvikDBgrid* DBGFrm;
    QScrollArea* ScBFrm;
    QWidget* ScBFrmContenido; // the scroll box's content: the derived form's detail goes here
    QFrame* pnlAuditor;
    TDBEdit* DBEUsuario;
    TDBEdit* DBEHora;
    TDBRadioGroup* dbrgAuditor;
    QFrame* pnlEstado;
    QLabel* LblRegistro;
    QLabel* LblFiltro; // shown while a filter narrows the list
    QLabel* LblEstado;
    QLabel* LblUsuario;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing asks about pending edits; the host closes the form before unloading it.
    void closeEvent(QCloseEvent* event) override;
    // The datasets whose pending edits ConfirmarCambios asks about, details first.
    virtual QList<data::DataSet*> ConjuntosEditables();
    // Puts the focus where `campo` of `ds` is typed: its box, else its column in a grid, with
    // the pages around it brought into sight.
    void EnfocarCampo(const data::DataSet& ds, const data::Field& campo);
    // How the dataset log names a row of `ds` the user changed, from its stored values; empty:
    // by its key.
    virtual QString NombreDelRegistro(const data::ClientDataSet& ds, const QVariantMap& valores) const;
    // Height the detail would like beyond its minimum (a grid wanting more rows in sight): the
    // list gives it while it has room above its own minimum; past that the grid makes do.
    virtual int AlturaDeseadaExtra() const { return 0; }

private:
    void CrearComponentes();
    void CargarEmpresas();
    void EmpresaElegida();
    void ActualizarEstado();
    void AjustarHerramientas();
    void PedirReparto();
    void RepartirAltura();
    QList<QObject*> m_reportOwners;
    bool m_repartoPendiente = false;
    bool m_divisorMovido = false;
    // The list's and the detail's shares of the window's height.
    static constexpr int kParteLista = 2;
    static constexpr int kParteDetalle = 5;
    int m_anchoSinTexto = 0; // the form's width at which the tools' captions were cut
};

} // namespace ui
