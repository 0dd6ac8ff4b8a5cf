#include "lookup/DLLUFORM.h"

#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/Session.h"
#include "platform/ui/MorvikLogo.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMPField.h"
#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"
#include "platform/ui/TMsCmbCodigo.h"

#include "platform/ui/Accesibilidad.h"
#include <QDate>
#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

TCaptura* Captura = nullptr;
ui::TMPField* gPfCampoActual = nullptr;
QStringList* gSlTitulos = nullptr;
bool gBoAceptadoDobleClic = false;
QString gStUltimaBusqueda;

namespace {

using wire::FieldType;

QIcon LupaBusqueda() {
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x34, 0x4A, 0x5E);
    p.setPen(QPen(ink, 2));
    p.setBrush(QColor(0xDD, 0xEA, 0xF7));
    p.drawEllipse(QRectF(2.5, 2.5, 9, 9));
    p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10.5, 10.5), QPointF(15.5, 15.5));
    return QIcon(pm);
}

// The search text as a value of the column's type; false when it is not one.
bool ValorDeBusqueda(const data::Field& f, const QString& texto, QVariant& out) {
    bool ok = true;
    switch (f.DataType()) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint:
        out = texto.trimmed().toLongLong(&ok);
        return ok;
    case FieldType::ftFloat: {
        QString t = texto.trimmed();
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        out = t.toDouble(&ok);
        return ok;
    }
    case FieldType::ftDateTime: {
        const QDate d = QDate::fromString(texto.trimmed(), gStDateFormat);
        if (!d.isValid()) return false;
        out = d.toString(QStringLiteral("yyyy-MM-dd"));
        return true;
    }
    case FieldType::ftBoolean: {
        const QString u = texto.trimmed().toUpper();
        if (u != QLatin1String("TRUE") && u != QLatin1String("FALSE")) return false;
        out = u == QLatin1String("TRUE");
        return true;
    }
    default:
        out = texto;
        return true;
    }
}

data::Field* ColumnaDe(data::DataSet& ds, const QString& nombre) {
    for (int i = 0; i < ds.FieldCount(); ++i)
        if (ds.Fields(i).FieldName().trimmed().toUpper() == nombre) return &ds.Fields(i);
    return nullptr;
}

} // namespace

TCaptura::TCaptura(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Captura"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(721, 409);
    QFont f(QString::fromLatin1("MS Sans Serif")); // Qt's font cache outlives the module: no literal
    f.setPixelSize(11);
    setFont(f);

    CdsTmp.SetProviderName(QStringLiteral("DtsPTemporal"));
    CdsTmp.AfterOpen = [this](data::DataSet&) { CdsTmpAfterOpen(); };
    Datos1.OnDataChange = [this](data::DataSource&, data::Field*) { Datos1DataChange(); };

    Label3 = new QLabel(QStringLiteral("Campo"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(13, 7, 190, 15);
    CmbCampos = new ui::TMsCmbCodigo(this);
    CmbCampos->setObjectName(QStringLiteral("CmbCampos"));
    CmbCampos->setGeometry(13, 23, 190, 22);
    CmbCampos->setMaxVisibleItems(15);
    CmbCampos->OnClick = [this](QObject*) { CmbCamposClick(); };

    Label4 = new QLabel(QStringLiteral("Busqueda Incremental"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(203, 7, 356, 15);
    edtBusqueda = new QLineEdit(this);
    edtBusqueda->setObjectName(QStringLiteral("edtBusqueda"));
    edtBusqueda->setGeometry(203, 23, 356, 22);
    edtBusqueda->installEventFilter(this);
    connect(edtBusqueda, &QLineEdit::textChanged, this,
            [this] { morvik::Application::Guard([this] { edtBusquedaChange(); }); });

    Label5 = new QLabel(QStringLiteral("Busqueda por Valor"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setGeometry(560, 7, 121, 15);
    edtValor = new QLineEdit(this);
    edtValor->setObjectName(QStringLiteral("edtValor"));
    edtValor->setGeometry(560, 23, 121, 22);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setGeometry(681, 19, 28, 28);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(LupaBusqueda());
    SpeedButton1->setIconSize(QSize(18, 18));
    SpeedButton1->setToolTip(QStringLiteral("Buscar el valor"));
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { SpeedButton1Click(); }); });

    DBGrid1 = new ui::TMorvikDBgrid(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setAccessibleName(QStringLiteral("Valores para elegir"));
    DBGrid1->setGeometry(13, 50, 546, 327);
    DBGrid1->SetDataSource(&Datos1);
    DBGrid1->installEventFilter(this);
    DBGrid1->SetOptions(ui::TMorvikDBgrid::dgTitles | ui::TMorvikDBgrid::dgIndicator |
                        ui::TMorvikDBgrid::dgColumnResize | ui::TMorvikDBgrid::dgColLines |
                        ui::TMorvikDBgrid::dgRowLines | ui::TMorvikDBgrid::dgTabs |
                        ui::TMorvikDBgrid::dgAlwaysShowEditor | ui::TMorvikDBgrid::dgConfirmDelete);
    DBGrid1->SetReadOnly(true);
    DBGrid1->SetColorFilaA(Qt::white);
    DBGrid1->SetColorFilaB(palette().color(QPalette::ToolTipBase));
    DBGrid1->SetColorFoco(palette().color(QPalette::Highlight));
    DBGrid1->OnDblClick = [this](ui::TMorvikDBgrid*) { DBGrid1DblClick(); };

    MNavegador1 = new ui::TMNavegador(this);
    MNavegador1->setObjectName(QStringLiteral("MNavegador1"));
    MNavegador1->setGeometry(291, 378, 268, 28);
    MNavegador1->SetVisibleButtons(ui::TMNavegador::vbNavigation);
    MNavegador1->SetDataSource(&Datos1);

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::StyledPanel);
    Panel2->setGeometry(565, 50, 145, 148);
    BitBtnAceptar = new QPushButton(QStringLiteral("Aceptar"), Panel2);
    BitBtnAceptar->setObjectName(QStringLiteral("BitBtnAceptar"));
    BitBtnAceptar->setGeometry(26, 13, 92, 29);
    BitBtnAceptar->setDefault(true);
    // The dialog closes with the OK result whatever the handler did.
    connect(BitBtnAceptar, &QPushButton::clicked, this, [this] {
        morvik::Application::Guard([this] { BitBtnAceptarClick(); });
        done(QDialog::Accepted);
    });
    BitBtn2 = new QPushButton(QStringLiteral("Cancelar"), Panel2);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(26, 44, 92, 29);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    MSDBQbe1 = new ui::TMSDBQbe(Panel2);
    MSDBQbe1->setObjectName(QStringLiteral("MSDBQbe1"));
    MSDBQbe1->setGeometry(26, 76, 92, 29);
    MSDBQbe1->setText(QStringLiteral("Buscar"));
    MSDBQbe1->setToolTip(QStringLiteral("Buscar por criterios"));
    MSDBQbe1->PermiteFiltro = false;
    MSDBQbe1->Refrescar = true;
    MSDBQbe1->SQLUpperCase = true;
    BitBtn3 = new QPushButton(QStringLiteral("Ayuda"), Panel2);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setGeometry(26, 107, 92, 29);

    sistemas = new QFrame(this);
    sistemas->setObjectName(QStringLiteral("sistemas"));
    sistemas->setFrameShape(QFrame::StyledPanel);
    sistemas->setGeometry(565, 199, 145, 117);
    ImgMorvik = new QLabel(sistemas);
    ImgMorvik->setObjectName(QStringLiteral("ImgMorvik"));
    ImgMorvik->setGeometry(8, 8, 129, 48);
    ImgMorvik->setAlignment(Qt::AlignCenter);
    ImgMorvik->setPixmap(ui::MorvikLogo(40));
    ImgMorvik->setToolTip(QStringLiteral("Acerca de MorviK"));
    LblVersion = new QLabel(sistemas);
    LblVersion->setObjectName(QStringLiteral("LblVersion"));
    LblVersion->setGeometry(8, 66, 129, 16);
    LblVersion->setAlignment(Qt::AlignCenter);
    LblNmVersion = new QLabel(QStringLiteral("by Selvara"), sistemas);
    LblNmVersion->setObjectName(QStringLiteral("LblNmVersion"));
    LblNmVersion->setGeometry(8, 86, 129, 16);
    LblNmVersion->setAlignment(Qt::AlignCenter);
    Datos1DataChange();
}

TCaptura::~TCaptura() {
    CdsTmp.AfterOpen = nullptr;
    Datos1.OnDataChange = nullptr;
    // The bound controls go while their data source still exists.
    delete DBGrid1;
    delete MNavegador1;
    gStUltimaBusqueda.clear();
    gSlTitulos = nullptr;
    gPfCampoActual = nullptr;
}

bool TCaptura::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(event);
        const bool enter =
            (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && k->modifiers() == Qt::NoModifier;
        // Enter takes the highlighted row, from the search box as from the grid.
        if (enter && (watched == edtBusqueda || watched == DBGrid1)) {
            if (BitBtnAceptar->isEnabled()) BitBtnAceptar->click();
            return true;
        }
        if (watched == edtBusqueda && CdsTmp.Active() && k->modifiers() == Qt::NoModifier &&
            (k->key() == Qt::Key_Down || k->key() == Qt::Key_Up)) {
            // The arrows move through the rows while the typing stays in the box.
            morvik::Application::Guard([&] { k->key() == Qt::Key_Down ? CdsTmp.Next() : CdsTmp.Prior(); });
            return true;
        }
        if (watched == edtBusqueda) edtBusquedaKeyPress();
    }
    return QDialog::eventFilter(watched, event);
}

void TCaptura::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui::NombrarControles(this);
    edtBusqueda->setFocus(Qt::OtherFocusReason);
}

void TCaptura::FormShow() {
    MSDBQbe1->setAutoRaise(false);
    const QDate hoy = QDate::currentDate();
    LblVersion->setText(QStringLiteral("Versión %1.0 %2")
                            .arg(hoy.toString(QStringLiteral("yy")), hoy.toString(QStringLiteral("yyyy"))));
    if (FBoAbrir)
        MSDBQbe1->Mquery(QString());
    else
        MSDBQbe1->Click();

    CmbCampos->Limpiar();
    const bool titulos = gSlTitulos && !gSlTitulos->isEmpty();
    for (int i = 0; i < CdsTmp.FieldCount(); ++i) {
        const QString nombre = CdsTmp.Fields(i).FieldName();
        // A title list shorter than the columns falls back to the column names.
        const QString item = titulos && i < gSlTitulos->size() ? gSlTitulos->at(i) : nombre;
        CmbCampos->Agregar(item, nombre);
    }
    CmbCampos->SetItemIndex(CmbCampos->count() > 0 ? 0 : -1);
    edtBusqueda->clear();
    edtValor->clear();
    edtBusqueda->setFocus(Qt::OtherFocusReason);
}

void TCaptura::CdsTmpAfterOpen() {
    if (gSlTitulos && !gSlTitulos->isEmpty()) {
        if (gSlTitulos->size() != CdsTmp.FieldCount()) {
            morvik::Application::MessageBox(
                QStringLiteral("[Error en TITULOS][Falta definicion de titulos]"));
        } else {
            for (int i = 0; i < CdsTmp.FieldCount(); ++i)
                CdsTmp.Fields(i).SetDisplayLabel(gSlTitulos->at(i));
        }
    }
    // Long names would push the last columns out of sight: a list shows their beginning.
    for (int i = 0; i < CdsTmp.FieldCount(); ++i) {
        data::Field& f = CdsTmp.Fields(i);
        f.SetDisplayWidth(qMin(f.DisplayWidth(), qMax(18, int(f.DisplayName().size()))));
    }
    // The grid lays out the new titles.
    DBGrid1->resize(DBGrid1->width() + 1, DBGrid1->height());
    DBGrid1->resize(DBGrid1->width() - 1, DBGrid1->height());
    DBGrid1->AjustarAlContenido();
    // Default columns were laid out before the titles existed.
    if (DBGrid1->ColumnCount() > 0) DBGrid1->Columns(0).SetWidth(0);
    DBGrid1->horizontalHeader()->viewport()->update();
}

void TCaptura::Datos1DataChange() {
    BitBtnAceptar->setEnabled(CdsTmp.Active() && CdsTmp.RecordCount() > 0);
}

void TCaptura::DBGrid1DblClick() {
    if (!CdsTmp.Active() || CdsTmp.RecordCount() == 0) return;
    BitBtnAceptarClick();
    done(QDialog::Rejected);
    gBoAceptadoDobleClic = true;
}

void TCaptura::CmbCamposClick() {
    edtBusqueda->clear();
    edtValor->clear();
}

void TCaptura::edtBusquedaKeyPress() {
    gStUltimaBusqueda = edtBusqueda->text();
    m_cursorAnterior = edtBusqueda->cursorPosition();
}

void TCaptura::edtBusquedaChange() {
    if (m_restaurando) return;
    const QString texto = edtBusqueda->text();
    if (texto.isEmpty() || !CdsTmp.Active()) return;
    const QString columna = CmbCampos->Codigo();
    data::Field* f = CdsTmp.FindField(columna);
    if (!f) return;
    QVariant valor;
    if (!ValorDeBusqueda(*f, texto, valor)) {
        m_restaurando = true;
        edtBusqueda->setText(gStUltimaBusqueda);
        edtBusqueda->setCursorPosition(qMin(m_cursorAnterior, int(gStUltimaBusqueda.size())));
        m_restaurando = false;
        edtValor->clear();
        return;
    }
    CdsTmp.Locate(columna, valor, data::loCaseInsensitive | data::loPartialKey);
}

void TCaptura::SpeedButton1Click() {
    gStUltimaBusqueda = edtBusqueda->text();
    m_cursorAnterior = edtBusqueda->cursorPosition();
    if (edtBusqueda->text() == edtValor->text())
        edtBusquedaChange();
    else
        edtBusqueda->setText(edtValor->text());
}

void TCaptura::BitBtnAceptarClick() {
    for (int n = 0; n < FVariables.size(); ++n) {
        const QString linea = QString::number(n + 1);
        FVariables[n] = FVariables[n].trimmed().toUpper();
        const QString variable = FVariables[n];
        if (variable.isEmpty()) {
            morvik::Application::MessageBox(
                QStringLiteral("[Error en VARIABLES][Linea (%1) vacia ]").arg(linea));
            return;
        }
        data::Field* columna = ColumnaDe(CdsTmp, variable);
        // Also without a destination: a missing column is a configuration error, not a crash.
        if (!columna) {
            morvik::Application::MessageBox(
                QStringLiteral("[Error en VARIABLES][no existe variable <%1> en Query ]").arg(variable));
            return;
        }
        FValores << columna->AsString();
        if (!FDataSet) continue;

        if (n >= FDestino.size()) FDestino << QString();
        FDestino[n] = FDestino[n].trimmed().toUpper();
        if (FDestino[n].isEmpty()) {
            morvik::Application::MessageBox(
                QStringLiteral("[Error en DESTINO][Linea (%1) vacia ]").arg(linea));
            return;
        }
        if (!FDataSet->IsEditing()) continue;

        ui::TMPField* campo = gPfCampoActual;
        if (campo) {
            const QString lookUp = campo->LookUpField.trimmed();
            if (!lookUp.isEmpty()) {
                if (data::Field* lf = CdsTmp.FindField(lookUp))
                    campo->ValorLookUp = lf->AsString();
                else
                    morvik::Dialogs::Instance().Message(
                        morvik::Application::Title(),
                        QStringLiteral(" Error de parametrización de componente [%1] campo LookUpField [%2] "
                                       "no encontrado en query de consulta ")
                            .arg(campo->Name(), campo->LookUpField),
                        morvik::Dialogs::Kind::Error, morvik::Dialogs::Ok);
            } else {
                campo->ValorLookUp.clear();
            }
        }

        data::Field& destino = FDataSet->FieldByName(FDestino[n]);
        const int tag = destino.Tag();
        destino.SetTag(tag + 1000);
        try {
            destino.SetAsString(columna->AsString());
        } catch (...) {
            destino.SetTag(tag);
            throw;
        }
        destino.SetTag(tag);
    }
}

namespace lookup {

bool AbrirListaValores(ui::TMPField* pfCampo) {
    // Only a loaded module has its dialog.
    if (!Captura || !pfCampo)
        throw morvik::EMorvikError(QStringLiteral("La lista de valores no está disponible"));
    Captura->FBoAbrir = pfCampo->Tag == 0;
    gPfCampoActual = pfCampo;
    return EjecutarListaValores(pfCampo->Servidor, pfCampo->DataSet, pfCampo->Consulta, pfCampo->Titulo,
                                pfCampo->Titulos, pfCampo->Valores, pfCampo->Destino, pfCampo->Variables);
}

bool EjecutarListaValores(net::Connection* pServidor, data::DataSet* pDataSet, const QStringList& pConsulta,
                          const QString& pTitulo, QStringList& pTitulos, QStringList& pValores,
                          const QStringList& pDestino, const QStringList& pVariables) {
    TCaptura& c = *Captura;
    gBoAceptadoDobleClic = false;
    c.FVariables.clear();
    c.FValores.clear();
    c.FDestino.clear();
    c.FVariables = pVariables;
    c.FDestino = pDestino;
    c.FDataSet = pDataSet;
    c.setWindowTitle(pTitulo);

    c.CdsTmp.Close();
    c.CdsTmp.SetRemoteServer(pServidor);
    c.CdsTmp.SetCommandText(QString());
    QString texto;
    for (const QString& l : pConsulta)
        texto += l + QLatin1Char('\n');
    c.CdsTmp.SetCommandText(texto);
    c.MSDBQbe1->SetDataset(&c.CdsTmp);
    gSlTitulos = &pTitulos;

    c.MSDBQbe1->Tag = 0;
    for (const QString& l : pConsulta) {
        if (l.toUpper().contains(QLatin1String("WHERE"))) {
            c.MSDBQbe1->Tag = 1;
            break;
        }
    }

    // The session's one date format: the workstation's, the suite's own where it has none.
    if (gStDateFormat.trimmed().isEmpty()) gStDateFormat = morvik::ShortDateFormat();
    c.MSDBQbe1->FormatoFecha = gStDateFormat;
    c.MSDBQbe1->AbrirSinCriterios = true;
    c.MSDBQbe1->Inicializar(false);
    c.MSDBQbe1->Mquery(c.MSDBQbe1->Tag == 1 ? QStringLiteral(" AND 1=0") : QStringLiteral(" WHERE 1=0"));
    c.DBGrid1->setEnabled(true);

    c.FormShow();
    const int resultado = morvik::Dialogs::Instance().ExecModal(QStringLiteral("Captura"), &c);
    const bool aceptado = resultado == QDialog::Accepted || gBoAceptadoDobleClic;
    if (!c.FValores.isEmpty()) pValores = c.FValores;
    c.CdsTmp.Close();
    return aceptado;
}

} // namespace lookup
