#pragma once
// The host's extra parameter string: blank-separated words, double-quoted phrases kept whole,
// and the first item beginning with "AND" (a condition) set apart.
#include <string>
#include <string_view>
#include <vector>

class QString;

namespace plantillas {

struct ParametrosSeparados {
    std::vector<std::u16string> items; // what goes to gSlParams
    std::u16string condicion;          // what stays in gStParHpv
};

// Pure and linear in the length of the text; no Qt, so the fuzz target builds it alone.
ParametrosSeparados SepararTexto(std::u16string_view texto);

} // namespace plantillas

// Publishes a new gSlParams with the items of S and leaves in S the condition or "".
void SepararParametros(QString& S);
