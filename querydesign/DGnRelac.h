#pragma once
// TDtmGnRelac: the relations data module. Owns the datasets over the relations catalogue
// (GN_RELAC) from which the query designer's tree is filled.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSet.h"
#include "platform/net/Connection.h"

namespace querydesign {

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

    // Reads the root options into the tree. The catalogue tree control is not built yet, so
    // this only takes the form's connection.
    void CargarArbol(net::Connection* connection);

    data::SClientDataSet QryGnRelac{QStringLiteral("QryGnRelac")};
    data::SClientDataSet QryGnRelacDetalles{QStringLiteral("QryGnRelacDetalles")};
    data::SClientDataSet QryCountGnRelac{QStringLiteral("QryCountGnRelac")};
    data::SClientDataSet QryConsGnRelac{QStringLiteral("QryConsGnRelac")};
    // Children already added to the tree, by (parent code, option code); roots never go in.
    data::DataSet CdsNodosAgregados{QStringLiteral("CdsNodosAgregados")};

private:
    net::Connection* FConnection = nullptr;
};

} // namespace querydesign

// The instance created at entry; set before its creation handler runs.
extern querydesign::TDtmGnRelac* DtmGnRelac;
