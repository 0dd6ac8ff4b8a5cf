#pragma once
// TDtmGnRelac: the relations data module. Owns the datasets over the relations catalogue
// (GN_RELAC), fills the query designer's tree from it (roots at once, children on demand) and
// composes a design's statement from the fragments of the chosen options.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSet.h"
#include "platform/net/Connection.h"
#include "platform/ui/TVirtualStringTree.h"
#include "querydesign/ComposicionSql.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>

namespace querydesign {

// What a tree node knows of its catalogue option: texts trimmed, null numbers as 0.
struct TDatosNodoRelac {
    qint32 COD_OPCI = 0;
    QString TIP_OPCI;
    QString NOM_OPCI;
    QString NOM_TABL;
    QString NOM_CAMP;
    QString NOM_RELA;
    qint32 COD_ANTE = 0;
    QString TIP_RELA;
    QString NOM_REL1;
    qint16 ImagenNormal = 0;
    qint16 ImagenSeleccion = 0;
};

using TNotifyEvent = std::function<void(QObject* Sender)>;

class TDtmGnRelac {
public:
    TDtmGnRelac();
    ~TDtmGnRelac();
    TDtmGnRelac(const TDtmGnRelac&) = delete;
    TDtmGnRelac& operator=(const TDtmGnRelac&) = delete;

    // The connection exists only once the form is created, so creation opens nothing.
    void DataModuleCreate() {}
    void SetConnection(net::Connection* connection);
    net::Connection* Connection() const { return FConnection; }

    // Reloads pArbol with the root options of the catalogue and takes over its callbacks;
    // pNeDblClick runs after the tree's own double-click handling. Raises when the server fails
    // (the nodes added so far stay).
    void CargarArbol(net::Connection* pServidor, ui::TVirtualStringTree* pArbol,
                     TNotifyEvent pNeDblClick = {});
    // Only attaches the datasets; the tree is filled by the query design tab.
    void CargarArbol(net::Connection* pServidor) { SetConnection(pServidor); }

    // Adds under pNodo the children of option pCodAnte not added before.
    void CargarHijos(ui::PVirtualNode pNodo, int pCodAnte);

    // The tree's callbacks.
    void VirtualStringTreeDblClick(QObject* Sender);
    void VirtualStringTreeGetText(ui::TVirtualStringTree* Sender, ui::PVirtualNode Node, int Column,
                                  ui::TVSTTextType TextType, QString& CellText);
    void VirtualStringTreeGetImageIndex(ui::TVirtualStringTree* Sender, ui::PVirtualNode Node,
                                        ui::TVTImageKind Kind, int Column, bool& Ghosted, int& ImageIndex);
    void VirtualStringTreePaintText(ui::TVirtualStringTree* Sender, ui::TCanvas& TargetCanvas,
                                    ui::PVirtualNode Node, int Column, ui::TVSTTextType TextType);

    // The record of a node of the tree being filled (nullptr for none).
    TDatosNodoRelac* Datos(ui::PVirtualNode node) const;
    ui::TVirtualStringTree* Arbol() const { return gVsArbol; }

    // QryConsGnRelac positioned on option pCodOpci; false when the catalogue has no such option.
    bool ConsultarOpcion(int pCodOpci);
    // The statement of the chosen options, in their order; codes the catalogue lacks are skipped.
    TComposicionSql ComponerConsulta(const QList<int>& codigos);

    data::SClientDataSet QryGnRelac{QStringLiteral("QryGnRelac")};
    data::SClientDataSet QryGnRelacDetalles{QStringLiteral("QryGnRelacDetalles")};
    data::SClientDataSet QryCountGnRelac{QStringLiteral("QryCountGnRelac")};
    data::SClientDataSet QryConsGnRelac{QStringLiteral("QryConsGnRelac")};
    // Children already added to the tree, by (parent code, option code); roots never go in.
    data::DataSet CdsNodosAgregados{QStringLiteral("CdsNodosAgregados")};
    // 0, 1: an option without children, normal and selected; 2 to 7: with children, by depth.
    ui::TImageList ImgArbolReportes{16, 16};

private:
    void LlenarNodo(ui::PVirtualNode node, const data::DataSet& row);
    void AsignarImagenes(ui::PVirtualNode node);

    net::Connection* FConnection = nullptr;
    // The form owns the tree and may free it first.
    QPointer<ui::TVirtualStringTree> gVsArbol;
    TNotifyEvent gDobleClick;
};

} // namespace querydesign

// The instance created at entry; set before its creation handler runs.
extern querydesign::TDtmGnRelac* DtmGnRelac;
