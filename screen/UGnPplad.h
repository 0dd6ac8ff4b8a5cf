#pragma once
// TFrmGnPplad: the template maintenance screen. The frame comes from TfrmFormaMaestro; this
// form adds the template's detail, its creation sequence, its reactions to company, record
// and state changes, the rules that enable groups of options, and the template list report.
#include "platform/ui/TfrmFormaMaestro.h"
#include "templates/ITemplateForm.h"

#include <QList>

class QComboBox;
class QGroupBox;
class QLabel;
class QTabWidget;
class QToolButton;
class QWidget;
class TFraDisenoConsulta;

namespace templates {
class TDtmGnPplad;
}

namespace report {
struct PreparedReport;
}

namespace ui {
class TDBCheckBox;
class TDBEdit;
class TDBImage;
class TDBMemo;
class TMNavegador;
class TMNotas;
class TMorvikDBgrid;
class TMPField;
class TMSDBQbe;
} // namespace ui

class TFrmGnPplad : public ui::TfrmFormaMaestro, public templates::ITemplateForm {
    Q_OBJECT
public:
    explicit TFrmGnPplad(QWidget* parent = nullptr);
    ~TFrmGnPplad() override;

    void FormCreate(QObject* sender = nullptr) override;
    void cmbEmpresaChange(QObject* sender = nullptr) override;
    void dtsFrmDataChange(data::Field* field) override;
    void dtsFrmStateChange() override;
    void ReporteClick(QObject* sender) override { BtnReporteClick(sender); }

    // The session user code and the program name; other units take them from here.
    QString CodUsua() const override;
    QString NomProg() const;

    // ITemplateForm
    void SetTbsSQLQbeVisible(bool visible) override;
    void ShowPgCDatosCampos() override;
    void SetMsDBQbeSQLEnabled(bool enabled) override;
    void ShowTbsSQLQbe() override;
    QWidget* Ventana() override { return this; }
    void RegistrarBorrado(const QString& tabla, const QString& registro) override;

    // "Editar Plantilla": the current template's layout in the designer.
    void SpdBtnEdtRepoClick(QObject* Sender);

    // Enables or disables a group of controls; bound edit boxes also take the window colour
    // (enabled) or the button-face colour (disabled).
    static void HabilitarGrupo(const QList<QWidget*>& grupo, bool habilitar);
    // The options that depend on "Maneja Flujo de Tareas".
    void ReglaFlujoTareas(bool habilitar);

    // Option boxes
    void DBChckBxMAN_FLWTClick(QObject* Sender);
    void DBChckBxMAN_PAKCClick(QObject* Sender);
    void DBChckBxMAN_INGDClick(QObject* Sender);
    void DBChckBxEMA_NOTIClick(QObject* Sender);
    void DBChckBxMAN_DGSTClick(QObject* Sender);
    void DBChckBxMAN_GRAFClick(QObject* Sender);
    void DBChckBxMAN_FLADClick(QObject* Sender);

    // Notification tags and signature image
    void CbxTagsClick(QObject* Sender);
    void SpdBttnLoadGrafoClick(QObject* Sender);

    // Code lookups: each fills its button's query for the session company and, when the record
    // that receives the code is being edited or inserted, opens the list of values.
    void MPFieldRMT_TIPOClick(QObject* Sender);
    void MPFieldCOD_DOCUClick(QObject* Sender);
    void MPFieldCOD_GENEClick(QObject* Sender);
    void MPFieldCOD_RTFAClick(QObject* Sender);

    // Approval stages
    void DBGridEtapasEditButtonClick(QObject* Sender);
    void MSDBQbeEtapasClick(QObject* Sender);
    void MSDBQbeEtapasSetupParametros();
    // The stage search's criteria go: every stage of the current template is listed again.
    void QuitarFiltroEtapas();

    // Print, preview and printer set-up of the template list.
    void BtnReporteClick(QObject* Sender);

    // Whether a tab of a page control is shown.
    static bool TabVisible(const QTabWidget* pages, const QWidget* tab);
    static void SetTabVisible(QTabWidget* pages, QWidget* tab, bool visible);

    // The printer chosen with "Preparar página" (empty: the report's own) and, when the user
    // chose to print to a file, that file.
    QString FStImpresora;
    QString FStArchivoImpresion;

    // --- detail ---------------------------------------------------------------------------
    QGroupBox* GrbDetalle = nullptr;
    QLabel* Label1 = nullptr;
    ui::TDBEdit* DBEdtCodPpla = nullptr;
    QLabel* Label2 = nullptr;
    ui::TDBEdit* DBENOM_PPLA = nullptr;
    ui::TMNotas* MNotas = nullptr;
    QToolButton* SpdBtnEdtRepo = nullptr;
    ui::TDBCheckBox* DBChckBxMAN_FLWT = nullptr;
    ui::TDBCheckBox* DBChkBUsaDqbe = nullptr;
    QTabWidget* PageControl2 = nullptr;
    QWidget* TbsFlujoTareas = nullptr;
    QWidget* TbsSQLQbe = nullptr;
    TFraDisenoConsulta* FraDisenoConsulta = nullptr; // the tab's contents

    // --- tab "Flujo de Tareas" ------------------------------------------------------------
    ui::TDBCheckBox* DBChckBxMAN_ONLI = nullptr;
    ui::TDBCheckBox* DBChckBxMAN_PAKC = nullptr;
    ui::TDBCheckBox* DBChckBxMAN_INGD = nullptr;
    ui::TDBCheckBox* DBChckBxEMA_NOTI = nullptr;
    ui::TDBCheckBox* DBChckBxMAN_DGST = nullptr;
    ui::TDBCheckBox* DBChckBxMAN_FLAD = nullptr;
    QLabel* Label3 = nullptr;
    ui::TDBEdit* DBECOD_TIPO = nullptr;
    ui::TDBEdit* DBEDtfNmbTipo = nullptr;
    ui::TMPField* MPFieldRMT_TIPO = nullptr;
    QLabel* Label4 = nullptr;
    ui::TDBEdit* DBECOD_DOCU = nullptr;
    ui::TDBEdit* DBEDtfNmbDocumento = nullptr;
    ui::TMPField* MPFieldCOD_DOCU = nullptr;
    QLabel* Label5 = nullptr;
    ui::TDBEdit* DBECOD_GENE = nullptr;
    ui::TDBEdit* DBEDtfNmbEmpleado = nullptr;
    ui::TMPField* MPFieldCOD_GENE = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QLabel* Label7 = nullptr;
    ui::TDBEdit* DBEKEY_FLDS = nullptr;

    // --- page "Textos/Correo" ---------------------------------------------------------------
    QWidget* TbShtTextosCorreo = nullptr;
    QLabel* Label11 = nullptr;
    QComboBox* CbxTags = nullptr;
    ui::TDBMemo* DBMemoTXT_NOTI = nullptr;

    // --- page "Grafo/Marca" -----------------------------------------------------------------
    QWidget* TbShtGrafo = nullptr;
    ui::TDBCheckBox* DBChckBxMAN_GRAF = nullptr;
    ui::TDBCheckBox* DBChckBxMAN_MKWR = nullptr;
    ui::TDBImage* DBImageGRA_DGST = nullptr;
    QToolButton* SpdBttnLoadGrafo = nullptr;

    // --- page "Flujo Documentos" ------------------------------------------------------------
    QWidget* TbShtFlujoAprobacion = nullptr;
    ui::TMorvikDBgrid* DBGridEtapas = nullptr;
    ui::TMNavegador* MNvgdEtapas = nullptr;
    ui::TMSDBQbe* MSDBQbeEtapas = nullptr;
    ui::TMPField* MPFieldCOD_RTFA = nullptr; // reached through the grid's ellipsis
    QLabel* LblFiltroEtapas = nullptr;       // shown while a search narrows the stages
    QToolButton* SpdBtnQuitarFiltroEtapas = nullptr;

    // --- groups switched together -----------------------------------------------------------
    QList<QWidget*> GrupoDocumento;
    QList<QWidget*> GrupoTipoDocumento;
    QList<QWidget*> GrupoFirma;
    QList<QWidget*> GrupoGrafo;
    QList<QWidget*> GrupoNotificacion;

private:
    void CrearDetalle();
    void CrearFlujoTareas();
    void CrearTextosCorreo();
    void CrearGrafo();
    void CrearFlujoDocumentos();
    void MostrarFiltroEtapas();
    void TeclasBusqueda();
    // Before the current template changes: asks about pending stage and image edits; aborts
    // the change when the user stays or the save was refused.
    void ConfirmarDetalles();
    ui::TMPField* CrearBusqueda(const char* name, QWidget* parent, data::DataSet* destino);
    // Replaces the button's query lines and opens the list when `destino` is being edited.
    static void AbrirBusqueda(ui::TMPField* boton, const QStringList& consulta, const data::DataSet& destino);
    // Reopens the company row of the report header for the session company.
    void AbrirEmpresa();
    // Prepares the template list without reloading the detail sets row by row.
    const report::PreparedReport& PrepararReporte();
    // The list of the session company prepared by `prepare`, with the form's progress and cursor.
    template <class F> decltype(auto) PrepararReporte(F prepare);
    void VistaPrevia();
    void Imprimir();
    void PrepararPagina();

    int FInPpladCriteriosEtapas = -1; // the template the stage search's last criteria were given for

protected:
    // The stage being edited, then the template.
    QList<data::DataSet*> ConjuntosEditables() override;
    QString NombreDelRegistro(const data::ClientDataSet& ds, const QVariantMap& valores) const override;
    int AlturaDeseadaExtra() const override;
};

// The instances created at entry, each set before its creation handler runs. The template
// data module's unit keeps no reference of its own, so the form's unit holds it.
extern TFrmGnPplad* FrmGnPplad;
extern templates::TDtmGnPplad* DtmGnPplad;
