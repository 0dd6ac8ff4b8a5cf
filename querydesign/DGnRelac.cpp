#include "querydesign/DGnRelac.h"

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
}

TDtmGnRelac::~TDtmGnRelac() = default;

void TDtmGnRelac::SetConnection(net::Connection* connection) {
    FConnection = connection;
    for (data::ClientDataSet* ds : {&QryGnRelac, &QryGnRelacDetalles, &QryCountGnRelac, &QryConsGnRelac})
        ds->SetRemoteServer(connection);
}

void TDtmGnRelac::CargarArbol(net::Connection* connection) {
    SetConnection(connection);
}

} // namespace querydesign
