#include "querydesign/DGnRelac.h"

#include <QColor>
#include <QPainter>

querydesign::TDtmGnRelac* DtmGnRelac = nullptr;

namespace querydesign {
namespace {

using wire::FieldType;

// The nine catalogue columns every catalogue dataset reads, in this order.
void CamposCatalogo(data::DataSet& ds) {
    ds.AddField(QStringLiteral("COD_OPCI"), FieldType::ftInteger).SetRequired(true);
    ds.AddField(QStringLiteral("TIP_OPCI"), FieldType::ftFixedChar, 1).SetRequired(true);
    ds.AddField(QStringLiteral("NOM_OPCI"), FieldType::ftFixedChar, 30).SetRequired(true);
    ds.AddField(QStringLiteral("NOM_TABL"), FieldType::ftFixedChar, 40);
    ds.AddField(QStringLiteral("NOM_CAMP"), FieldType::ftFixedChar, 40);
    ds.AddField(QStringLiteral("NOM_RELA"), FieldType::ftFixedChar, 200);
    ds.AddField(QStringLiteral("COD_ANTE"), FieldType::ftInteger).SetRequired(true);
    ds.AddField(QStringLiteral("TIP_RELA"), FieldType::ftFixedChar, 1);
    ds.AddField(QStringLiteral("NOM_REL1"), FieldType::ftFixedChar, 250);
}

// A page with folded corner: an option that can be chosen.
QImage Hoja(bool seleccionada) {
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor borde = seleccionada ? QColor(0, 84, 166) : QColor(96, 96, 96);
    const QColor fondo = seleccionada ? QColor(204, 228, 255) : QColor(255, 255, 255);
    const QPolygon pagina({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)});
    p.setPen(borde);
    p.setBrush(fondo);
    p.drawPolygon(pagina);
    p.drawLine(10, 1, 10, 4);
    p.drawLine(10, 4, 13, 4);
    p.setPen(seleccionada ? QColor(0, 84, 166) : QColor(150, 150, 150));
    for (int y = 7; y <= 11; y += 2)
        p.drawLine(5, y, 11, y);
    return img;
}

// A folder, one colour per depth, so the levels can be told apart.
QImage Carpeta(const QColor& color) {
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(color.darker(160));
    p.setBrush(color.darker(115));
    p.drawRect(1, 3, 6, 2);
    p.setBrush(color);
    p.drawRect(1, 5, 13, 9);
    p.setPen(color.lighter(140));
    p.drawLine(2, 6, 13, 6);
    return img;
}

} // namespace

TDtmGnRelac::TDtmGnRelac() {
    QryGnRelac.SetProviderName(QStringLiteral("DtsPGnRelac"));
    CamposCatalogo(QryGnRelac);

    QryGnRelacDetalles.SetProviderName(QStringLiteral("DtsPGnRelacDetalles"));
    QryGnRelacDetalles.GetParams().CreateParam(FieldType::ftInteger, QStringLiteral("PIN_COD_ANTE"));
    CamposCatalogo(QryGnRelacDetalles);

    QryCountGnRelac.SetProviderName(QStringLiteral("DtsPCountGnRelac"));
    QryCountGnRelac.GetParams().CreateParam(FieldType::ftInteger, QStringLiteral("PIN_COD_ANTE"));
    QryCountGnRelac.AddField(QStringLiteral("CONTEO"), FieldType::ftInteger);

    QryConsGnRelac.SetProviderName(QStringLiteral("DtsPConsGnRelac"));
    QryConsGnRelac.GetParams().CreateParam(FieldType::ftInteger, QStringLiteral("PIN_COD_OPCI"));
    CamposCatalogo(QryConsGnRelac);

    CdsNodosAgregados.AddField(QStringLiteral("COD_ANTE"), FieldType::ftInteger);
    CdsNodosAgregados.AddField(QStringLiteral("COD_OPCI"), FieldType::ftInteger);
    CdsNodosAgregados.CreateDataSet();

    ImgArbolReportes.Add(Hoja(false));
    ImgArbolReportes.Add(Hoja(true));
    for (const QColor& c : {QColor(230, 180, 60), QColor(90, 150, 220), QColor(110, 180, 90),
                            QColor(200, 110, 90), QColor(150, 110, 190), QColor(120, 120, 120)})
        ImgArbolReportes.Add(Carpeta(c));
}

TDtmGnRelac::~TDtmGnRelac() {
    // The tree may outlive the module; its callbacks must not reach it.
    if (gVsArbol) {
        gVsArbol->OnDblClick = nullptr;
        gVsArbol->OnExpandir = nullptr;
        gVsArbol->OnGetText = nullptr;
        gVsArbol->OnGetImageIndex = nullptr;
        gVsArbol->OnPaintText = nullptr;
        if (gVsArbol->Images() == &ImgArbolReportes) gVsArbol->SetImages(nullptr);
    }
}

void TDtmGnRelac::SetConnection(net::Connection* connection) {
    FConnection = connection;
    for (data::ClientDataSet* ds : {&QryGnRelac, &QryGnRelacDetalles, &QryCountGnRelac, &QryConsGnRelac})
        ds->SetRemoteServer(connection);
}

void TDtmGnRelac::CargarArbol(net::Connection* pServidor, ui::TVirtualStringTree* pArbol,
                              TNotifyEvent pNeDblClick) {
    gVsArbol = pArbol;
    pArbol->BeginUpdate();
    struct Bracket {
        ui::TVirtualStringTree* t;
        ~Bracket() { t->EndUpdate(); }
    } bracket{pArbol};

    pArbol->SetNodeDataType<TDatosNodoRelac>();
    pArbol->Clear();
    SetConnection(pServidor);
    QryGnRelac.Close();
    QryGnRelac.Open();
    gDobleClick = std::move(pNeDblClick);

    pArbol->OnDblClick = [this](QObject* sender) { VirtualStringTreeDblClick(sender); };
    pArbol->OnExpandir = [this](ui::PVirtualNode node) {
        if (TDatosNodoRelac* d = Datos(node); d && d->TIP_OPCI != QLatin1String("C"))
            CargarHijos(node, d->COD_OPCI);
    };
    pArbol->OnGetText = [this](ui::TVirtualStringTree* s, ui::PVirtualNode n, int c, ui::TVSTTextType t,
                               QString& text) { VirtualStringTreeGetText(s, n, c, t, text); };
    pArbol->SetImages(&ImgArbolReportes);
    pArbol->OnGetImageIndex = [this](ui::TVirtualStringTree* s, ui::PVirtualNode n, ui::TVTImageKind k, int c,
                                     bool& g, int& i) { VirtualStringTreeGetImageIndex(s, n, k, c, g, i); };
    pArbol->OnPaintText = [this](ui::TVirtualStringTree* s, ui::TCanvas& canvas, ui::PVirtualNode n, int c,
                                 ui::TVSTTextType t) { VirtualStringTreePaintText(s, canvas, n, c, t); };

    if (!CdsNodosAgregados.Active()) {
        CdsNodosAgregados.FieldDefs().clear();
        CdsNodosAgregados.CreateDataSet();
    }
    CdsNodosAgregados.EmptyDataSet();

    for (QryGnRelac.First(); !QryGnRelac.Eof(); QryGnRelac.Next()) {
        ui::PVirtualNode node = pArbol->AddChild(nullptr);
        LlenarNodo(node, QryGnRelac);
        AsignarImagenes(node);
    }
}

void TDtmGnRelac::CargarHijos(ui::PVirtualNode pNodo, int pCodAnte) {
    QryGnRelacDetalles.Close();
    QryGnRelacDetalles.ParamByName(QStringLiteral("PIN_COD_ANTE")).SetAsInteger(pCodAnte);
    QryGnRelacDetalles.Open();
    QryGnRelacDetalles.First();
    const QString clave = QStringLiteral("COD_ANTE;COD_OPCI");
    for (; !QryGnRelacDetalles.Eof(); QryGnRelacDetalles.Next()) {
        const QVariant ante = QryGnRelacDetalles.FieldByName(QStringLiteral("COD_ANTE")).Value();
        const QVariant opci = QryGnRelacDetalles.FieldByName(QStringLiteral("COD_OPCI")).Value();
        if (CdsNodosAgregados.Locate(clave, QVariantList{ante, opci})) continue;
        CdsNodosAgregados.Append();
        CdsNodosAgregados.FieldByName(QStringLiteral("COD_ANTE")).SetValue(ante);
        CdsNodosAgregados.FieldByName(QStringLiteral("COD_OPCI")).SetValue(opci);
        CdsNodosAgregados.Post();
        ui::PVirtualNode node = gVsArbol->AddChild(pNodo);
        LlenarNodo(node, QryGnRelacDetalles);
        AsignarImagenes(node);
    }
}

void TDtmGnRelac::LlenarNodo(ui::PVirtualNode node, const data::DataSet& row) {
    TDatosNodoRelac* d = Datos(node);
    auto text = [&](const char* name) {
        return row.FieldByName(QString::fromLatin1(name)).AsString().trimmed();
    };
    auto number = [&](const char* name) {
        const data::Field& f = row.FieldByName(QString::fromLatin1(name));
        return f.IsNull() ? 0 : f.AsInteger();
    };
    d->COD_OPCI = number("COD_OPCI");
    d->TIP_OPCI = text("TIP_OPCI");
    d->NOM_OPCI = text("NOM_OPCI");
    d->NOM_TABL = text("NOM_TABL");
    d->NOM_CAMP = text("NOM_CAMP");
    d->NOM_RELA = text("NOM_RELA");
    d->COD_ANTE = number("COD_ANTE");
    d->TIP_RELA = text("TIP_RELA");
    d->NOM_REL1 = text("NOM_REL1");
}

void TDtmGnRelac::AsignarImagenes(ui::PVirtualNode node) {
    TDatosNodoRelac* d = Datos(node);
    QryCountGnRelac.Close();
    QryCountGnRelac.ParamByName(QStringLiteral("PIN_COD_ANTE")).SetAsInteger(d->COD_OPCI);
    QryCountGnRelac.Open();
    const data::Field& conteo = QryCountGnRelac.FieldByName(QStringLiteral("CONTEO"));
    const int hijos = QryCountGnRelac.IsEmpty() || conteo.IsNull() ? 0 : conteo.AsInteger();
    if (hijos < 1) {
        d->ImagenNormal = 0;
        d->ImagenSeleccion = 1;
        return;
    }
    const int nivel = gVsArbol->GetNodeLevel(node);
    if (nivel <= 5) d->ImagenNormal = d->ImagenSeleccion = qint16(2 + nivel);
}

TDatosNodoRelac* TDtmGnRelac::Datos(ui::PVirtualNode node) const {
    return gVsArbol ? gVsArbol->GetNodeData<TDatosNodoRelac>(node) : nullptr;
}

void TDtmGnRelac::VirtualStringTreeDblClick(QObject* Sender) {
    ui::PVirtualNode node = gVsArbol ? gVsArbol->FocusedNode() : nullptr;
    if (TDatosNodoRelac* d = Datos(node); d && d->TIP_OPCI != QLatin1String("C")) {
        const bool primera = gVsArbol->ChildCount(node) == 0;
        CargarHijos(node, d->COD_OPCI);
        // The double click that loads the children opens the node too; later ones toggle it.
        if (primera && gVsArbol->ChildCount(node) > 0) node->setExpanded(true);
    }
    if (gDobleClick) gDobleClick(Sender);
}

void TDtmGnRelac::VirtualStringTreeGetText(ui::TVirtualStringTree* Sender, ui::PVirtualNode Node, int Column,
                                           ui::TVSTTextType, QString& CellText) {
    if (Column != 0) return;
    const TDatosNodoRelac* d = Sender->GetNodeData<TDatosNodoRelac>(Node);
    if (!d) return;
    CellText = Sender->GetNodeLevel(Node) == 0
                   ? d->NOM_OPCI
                   : QString::number(d->COD_OPCI) + QLatin1Char(' ') + d->NOM_OPCI;
}

void TDtmGnRelac::VirtualStringTreeGetImageIndex(ui::TVirtualStringTree* Sender, ui::PVirtualNode Node,
                                                 ui::TVTImageKind Kind, int Column, bool&, int& ImageIndex) {
    if (Column != 0) return;
    const TDatosNodoRelac* d = Sender->GetNodeData<TDatosNodoRelac>(Node);
    if (!d) return;
    ImageIndex = Kind == ui::TVTImageKind::ikSelected ? d->ImagenSeleccion : d->ImagenNormal;
}

void TDtmGnRelac::VirtualStringTreePaintText(ui::TVirtualStringTree*, ui::TCanvas& TargetCanvas,
                                             ui::PVirtualNode, int Column, ui::TVSTTextType) {
    if (Column != 0) return;
    TargetCanvas.Font.setFamily(
        QString::fromLatin1("Arial")); // no literal: Qt's font cache outlives the module
    TargetCanvas.Font.setPointSize(8);
}

bool TDtmGnRelac::ConsultarOpcion(int pCodOpci) {
    QryConsGnRelac.Close();
    QryConsGnRelac.ParamByName(QStringLiteral("PIN_COD_OPCI")).SetAsInteger(pCodOpci);
    QryConsGnRelac.Open();
    return QryConsGnRelac.Locate(QStringLiteral("COD_OPCI"), pCodOpci);
}

TComposicionSql TDtmGnRelac::ComponerConsulta(const QList<int>& codigos) {
    TComposicionSql sql;
    for (int codigo : codigos) {
        if (!ConsultarOpcion(codigo)) continue;
        auto value = [&](const char* name) {
            return QryConsGnRelac.FieldByName(QString::fromLatin1(name)).Value();
        };
        sql.Agregar({value("NOM_CAMP"), value("NOM_TABL"), value("NOM_RELA"), value("NOM_REL1")});
    }
    return sql;
}

} // namespace querydesign
