#pragma once
// The amount phrase the report function "ValorEscrito" prints.
#include <QString>

namespace data {
class DataSet;
}

// What EscribirMonto gives for the same amount, company and dataset.
QString ValorEscrito(long double pExValor, int pInCodEmpr, data::DataSet* pDataSet);
