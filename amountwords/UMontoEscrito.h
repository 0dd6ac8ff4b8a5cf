#pragma once
// Whole numbers and amounts of money in Spanish words, with the company's currency texts.
// Module-level state, one caller at a time (the report engine's thread); not re-entrant.
#include "amountwords/EnteroEnPalabras.h"

#include <QString>
#include <array>
#include <string>
#include <string_view>

namespace data {
class DataSet;
}

// ---------------------------------------------------------------- number words

// Indexed 1 to 9 by a digit (row 0 stays empty). Rewritten by every CargarTextosMonto.
extern std::array<rStUnidades, 10> gArUnidades;

// "11" to "19" give their word ("ONCE" ... "DIECINUEVE"); any other text gives the empty text.
QString EscribirOnceADiecinueve(const QString& pStValor);

// The words of a whole number from 0 to 999 999 999 999 999, each followed by one blank
// ("" for 0). Raises morvik::EConvertError for 10^15 or more, a negative or fractional value,
// or a value that is not a number.
QString EscribirEntero(long double pExValor);
// The same words appended to `pStSalida` as ASCII bytes.
void EscribirEnteroAscii(long double pExValor, std::string& pStSalida);

// ---------------------------------------------------------------- currency texts

// UTF-8. Empty before the first load and after LiberarTextosMonto.
extern std::string gStUnidad;         // singular unit word, "PESO"
extern std::string gStUnidades;       // plural unit word, "PESOS"
extern std::string gStCentavos;       // cents word, "CENTAVOS"
extern std::string gStTerminal;       // closing word, "MCTE"
extern std::string gStFormatoCentavo; // how cents are written, "$U"

// Selects the ini section: "MONTO" for 1, otherwise "MONTO" and the number.
extern short gSmSeccionMonto;

// The currency words of a company: its GN_EMPRE row through `pDataSet` (the caller's client
// dataset on the scratch provider), and when that read fails the ini file; then the word table.
// Never raises.
void CargarTextosMonto(int pInCodEmpr, data::DataSet* pDataSet);

// The column's value as text, or `pStDefecto` when it is null. Raises morvik::EMorvikError
// "DataSet No Asignado" / "Campo No Asignado".
QString LeerCampoTexto(data::DataSet* pDataSet, const QString& pStCampo, const QString& pStDefecto);

// Sets the whole text of the dataset's statement property "SQL" or "CommandText"; false when
// the dataset has no such property or setting it failed.
bool AsignarTextoSQL(data::DataSet* pDataSet, const QString& pStPropiedad, const QString& pStTexto);

// Where the ini file with the currency words is: MORVIK_TEXTOS_INI, else
// $XDG_CONFIG_HOME/morvik/Version/textos.ini (~/.config when XDG_CONFIG_HOME is not set).
QString RutaTextosIni();

// Empties the currency texts and the word table (module unload).
void LiberarTextosMonto();

// ---------------------------------------------------------------- the amount phrase

// "CIENTO  VEINTITRES PESOS CON CINCUENTA CENTAVOS  MCTE *****". Loads the company's texts
// first. Raises morvik::EConvertError when the integer part has more than fifteen digits.
QString EscribirMonto(int pInCodEmpr, data::DataSet* pDataSet, long double pExValor);
// The same phrase as UTF-8 bytes.
std::string EscribirMontoTexto(int pInCodEmpr, data::DataSet* pDataSet, long double pExValor);
