#pragma once
// The query-by-example button: reopens a provider dataset with a condition added to its own
// statement. Its click asks the user for criteria over the dataset's fields; every typed value
// travels as a bound parameter (:QBE_1, :QBE_2, ...), never inside the statement's text.
#include "platform/ui/TFrmCriterios.h"

#include <QStringList>
#include <QToolButton>
#include <functional>

namespace data {
class ClientDataSet;
}

namespace ui {

class TMSDBQbe : public QToolButton {
    Q_OBJECT
public:
    explicit TMSDBQbe(QWidget* parent = nullptr);
    ~TMSDBQbe() override;

    // The dataset searched; its statement at this moment becomes the base statement.
    void SetDataset(data::ClientDataSet* dataset);
    data::ClientDataSet* Dataset() const { return m_dataset; }

    // Takes the dataset's current statement as the base statement and forgets the last
    // criteria; `abrir` also reopens the dataset with it.
    void Inicializar(bool abrir);
    // Reopens the dataset with the base statement followed by `condicion` (trusted text written
    // by the program, e.g. " WHERE 1=0"); an empty text reopens it with the base statement.
    void Mquery(const QString& condicion);
    // The base statement the conditions are added to.
    const QString& SentenciaBase() const { return m_base; }

    int Tag = 0; // 1 when the base statement already has a WHERE clause
    // The session company as decimal text; any but "" and "0" makes every reopening read that
    // company's rows only (the server scopes the statement by the parameter PSM_COD_EMPR).
    QString Empresa;
    QString FormatoFecha;           // how dates are typed in the criteria ("" : dd/MM/yyyy)
    bool AbrirSinCriterios = false; // accepting the criteria dialog with none given lists every row
    // Kept for the forms that set them: criteria always go to the server, and every reopening
    // reads the rows again.
    bool PermiteFiltro = true;
    bool Refrescar = false;
    bool SQLUpperCase = false; // text criteria compare upper case on both sides
    QStringList ExcluirCampos; // fields not offered in the criteria dialog

    // Before every reopening: the owner sets the dataset's own parameters.
    std::function<void()> OnSetupParametros;
    // Before the click's own work; a morvik::EAbort there cancels it.
    std::function<void(QObject* sender)> OnClick;

    // A press: OnClick, then the criteria dialog ("MSDBQbe" in the Dialogs service), then the
    // reopening. Returns true when the dataset was reopened. Errors propagate; a press by the
    // user shows them with the standard error display.
    bool Click();

    // The next press offers no criteria (the statement and its condition stay).
    void OlvidarCriterios() { m_ultimos.clear(); }

    // The condition last added to the base statement ("" when none).
    const QString& UltimaCondicion() const { return m_condicion; }

private:
    void Reabrir(const QString& sentencia, const QVariantList& valores, const QList<wire::FieldType>& tipos);
    QString Formato() const;
    data::ClientDataSet* m_dataset = nullptr;
    QString m_base, m_condicion;
    QList<CriterioQbe> m_ultimos; // offered again at the next press
};

} // namespace ui
