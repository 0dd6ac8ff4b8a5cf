#include "amountwords/ValorEscrito.h"

#include "amountwords/UMontoEscrito.h"

QString ValorEscrito(long double pExValor, int pInCodEmpr, data::DataSet* pDataSet) {
    return EscribirMonto(pInCodEmpr, pDataSet, pExValor);
}
