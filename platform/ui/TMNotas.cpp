#include "platform/ui/TMNotas.h"

#include "platform/data/Field.h"
#include "platform/net/Connection.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "platform/ui/Icons.h"
#include "platform/ui/TDBMemo.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMorvikDBgrid.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace ui {

// ------------------------------------------------------------------------------ dialog

TFrmNotas::TFrmNotas(net::Connection* server, const QString& formName, const QString& keyValue,
                     const QString& title, QWidget* parent)
    : QDialog(parent), CdsNotas(QStringLiteral("CdsNotas")), m_server(server), m_formName(formName),
      m_keyValue(keyValue) {
    setObjectName(QStringLiteral("NotasMorvik"));
    setWindowTitle(title.isEmpty() ? QStringLiteral("Notas") : QStringLiteral("Notas - %1").arg(title));
    resize(560, 420);

    CdsNotas.SetProviderName(QStringLiteral("DtsPGnNotas"));
    CdsNotas.SetRemoteServer(server);
    CdsNotas.GetParams().CreateParam(wire::FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    CdsNotas.GetParams().CreateParam(wire::FieldType::ftString, QStringLiteral("P_NOM_FORM"));
    CdsNotas.GetParams().CreateParam(wire::FieldType::ftString, QStringLiteral("P_VAL_CLAV"));
    CdsNotas.OnNewRecord = [this](data::DataSet& ds) { NuevaNota(ds); };
    CdsNotas.BeforePost = [this](data::DataSet& ds) { AntesDeGrabar(ds); };
    DtsNotas.SetDataSet(&CdsNotas);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    LblRegistro = new QLabel(QStringLiteral("Registro: <b>%1</b>").arg(keyValue.toHtmlEscaped()), this);
    layout->addWidget(LblRegistro);

    auto* split = new QSplitter(Qt::Vertical, this);
    DBGNotas = new TMorvikDBgrid(split);
    DBGNotas->setObjectName(QStringLiteral("DBGNotas"));
    DBGNotas->SetReadOnly(true);
    DBGNotas->SetOptions(DBGNotas->GetOptions() | TMorvikDBgrid::dgRowSelect);
    DBGNotas->SetDataSource(&DtsNotas);
    DBGNotas->AddColumn(QStringLiteral("SEC_NOTA"), QStringLiteral("Nº"), 40);
    DBGNotas->AddColumn(QStringLiteral("ACT_HORA"), QStringLiteral("Fecha"), 140);
    DBGNotas->AddColumn(QStringLiteral("ACT_USUA"), QStringLiteral("Usuario"), 90);
    DBGNotas->AddColumn(QStringLiteral("TXT_NOTA"), QStringLiteral("Nota"), 240);
    DBMNota = new TDBMemo(split);
    DBMNota->setObjectName(QStringLiteral("DBMNota"));
    DBMNota->setPlaceholderText(QStringLiteral("Texto de la nota"));
    DBMNota->SetDataSource(&DtsNotas);
    DBMNota->SetDataField(QStringLiteral("TXT_NOTA"));
    split->addWidget(DBGNotas);
    split->addWidget(DBMNota);
    split->setSizes({150, 200});
    layout->addWidget(split, 1);

    auto* bottom = new QHBoxLayout;
    MNvgdrNotas = new TMNavegador(this);
    MNvgdrNotas->setObjectName(QStringLiteral("MNvgdrNotas"));
    MNvgdrNotas->SetDataSource(&DtsNotas);
    bottom->addWidget(MNvgdrNotas);
    bottom->addStretch(1);
    BtnCerrar = new QPushButton(QStringLiteral("Cerrar"), this);
    BtnCerrar->setDefault(false);
    BtnCerrar->setAutoDefault(false);
    bottom->addWidget(BtnCerrar);
    layout->addLayout(bottom);
    connect(BtnCerrar, &QPushButton::clicked, this, [this] {
        if (morvik::Application::Guard([this] { Cerrar(true); })) accept();
    });
    connect(this, &QDialog::rejected, this, [this] { Cerrar(false); });
}

TFrmNotas::~TFrmNotas() {
    // The controls go while the set they show still exists.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void TFrmNotas::Abrir() {
    CdsNotas.Close();
    CdsNotas.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(morvik::Application::Tag());
    CdsNotas.ParamByName(QStringLiteral("P_NOM_FORM")).SetAsString(m_formName);
    CdsNotas.ParamByName(QStringLiteral("P_VAL_CLAV")).SetAsString(m_keyValue);
    CdsNotas.Open();
    CdsNotas.Last();
}

void TFrmNotas::Cerrar(bool keep) {
    if (!CdsNotas.Active() || !CdsNotas.IsEditing()) return;
    if (keep)
        CdsNotas.CheckBrowseMode();
    else
        CdsNotas.Cancel();
}

void TFrmNotas::NuevaNota(data::DataSet& ds) {
    // The next sequence of this record's notes; the server's key refuses a clash.
    int next = 1;
    const data::Field& sec = ds.FieldByName(QStringLiteral("SEC_NOTA"));
    for (int i = 0; i < ds.RecordCount(); ++i)
        next = qMax(next, ds.ValueAt(i, sec).toInt() + 1);
    ds.FieldByName(QStringLiteral("COD_EMPR")).SetAsInteger(morvik::Application::Tag());
    ds.FieldByName(QStringLiteral("NOM_FORM")).SetAsString(m_formName);
    ds.FieldByName(QStringLiteral("VAL_CLAV")).SetAsString(m_keyValue);
    ds.FieldByName(QStringLiteral("SEC_NOTA")).SetAsInteger(next);
}

void TFrmNotas::AntesDeGrabar(data::DataSet& ds) {
    if (ds.FieldByName(QStringLiteral("TXT_NOTA")).AsString().trimmed().isEmpty())
        throw morvik::EMorvikError(QStringLiteral("Escriba el texto de la nota antes de grabarla."));
    QVariantList none;
    const QVariant now = m_server->Call(QStringLiteral("BuscarFechaServidor"), none);
    ds.FieldByName(QStringLiteral("ACT_USUA")).SetAsString(gStCodiUsua);
    ds.FieldByName(QStringLiteral("ACT_HORA")).SetValue(now);
}

// ------------------------------------------------------------------------------ button

TMNotas::TMNotas(QWidget* parent) : QToolButton(parent) {
    setText(QStringLiteral("Notas"));
    setToolTip(QStringLiteral("Notas del registro"));
    setIcon(Icons::Icon(Icons::Notes));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, [this] { Ejecutar(); });
}

net::Connection* TMNotas::RemoteServer() const {
    if (m_server) return m_server;
    if (auto* cds = dynamic_cast<data::ClientDataSet*>(m_dataSet)) return cds->RemoteServer();
    return nullptr;
}

QString TMNotas::ValorClave() const {
    if (!m_dataSet || !m_dataSet->Active() || m_dataSet->IsEmpty()) return {};
    QStringList names = Campo.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.isEmpty()) {
        for (const wire::FieldMeta& d : m_dataSet->FieldDefs())
            if (d.key && d.name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) != 0) names << d.name;
        if (names.isEmpty() && m_dataSet->FieldCount() > 0) names << m_dataSet->Fields(0).FieldName();
    }
    QStringList values;
    bool any = false;
    for (const QString& n : names) {
        const data::Field& f = m_dataSet->FieldByName(n.trimmed());
        values << f.AsString();
        any = any || !f.IsNull();
    }
    return any ? values.join(QLatin1Char(';')) : QString();
}

void TMNotas::Ejecutar() {
    morvik::Application::Guard([this] {
        net::Connection* server = RemoteServer();
        if (!server)
            throw morvik::EMorvikError(
                QStringLiteral("Las notas no tienen conexión con el servidor de aplicaciones."));
        if (m_dataSet && m_dataSet->State() == data::DataSetState::dsInsert)
            throw morvik::EMorvikError(QStringLiteral("Grabe el registro antes de agregarle notas."));
        const QString key = ValorClave();
        if (key.isEmpty()) {
            morvik::Application::MessageBox(
                QStringLiteral("No hay un registro seleccionado para sus notas."));
            return;
        }
        TFrmNotas dlg(server, Forma, key, TituloForma, window());
        if (AlAbrir && m_dataSet) AlAbrir(dlg.CdsNotas, *m_dataSet);
        dlg.Abrir();
        const int result = morvik::Dialogs::Instance().ExecModal(QStringLiteral("NotasMorvik"), &dlg);
        // The dialog's own buttons settle a pending note; an answer from elsewhere is taken as theirs.
        if (dlg.CdsNotas.IsEditing()) dlg.Cerrar(result == QDialog::Accepted);
    });
}

} // namespace ui
