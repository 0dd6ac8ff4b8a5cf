#pragma once
// Digit-by-digit spelling and numbers with their fraction in words, for the report functions.
#include <QString>

namespace data {
class DataSet;
}

// "123" with "-" gives "UNO-DOS-TRES": the separator between words, never at the ends.
// Raises morvik::EMorvikError "Caractér no permitido" for anything but digits, "," and ".".
QString DeletrearDigitos(const QString& pStValor, const QString& pStSeparador);

// 123.45 gives "CIENTO  VEINTITRES PUNTO CUARENTA Y CINCO" (" COMA " when the workstation's
// decimal separator is ","); a whole number ends with one blank ("SIETE "). The company's
// currency words are loaded and removed again. Raises morvik::EConvertError when the integer
// part has more than fifteen digits.
QString EscribirNumero(int pInCodEmpr, data::DataSet* pDataSet, long double pExValor);
