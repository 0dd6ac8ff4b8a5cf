#include "amountwords/DeletrearDigitos.h"

#include "amountwords/UMontoEscrito.h"
#include "platform/rt/Errors.h"
#include "platform/rt/FormatSettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* Deletreo(QChar c) {
    static const char* const kDigitos[10] = {"CERO",  "UNO",  "DOS",   "TRES", "CUATRO",
                                             "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE"};
    if (c >= u'0' && c <= u'9') return kDigitos[c.unicode() - u'0'];
    if (c == u',') return "COMA";
    if (c == u'.') return "PUNTO";
    return nullptr;
}

void QuitarTodos(std::string& s, const std::string& what) {
    if (what.empty()) return;
    for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos))
        s.erase(pos, what.size());
}

// The amount phrase without its currency words, asterisks and outer blanks.
std::string Limpiar(std::string s) {
    QuitarTodos(s, gStUnidades);
    QuitarTodos(s, gStUnidad);
    QuitarTodos(s, gStCentavos);
    QuitarTodos(s, gStTerminal);
    std::erase(s, '*');
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// The value's digits as the general number format gives them (fifteen significant digits),
// always written positionally: a tiny value keeps its leading zeros instead of an exponent.
struct Decimal {
    bool negativo = false;
    std::string entero = "0";
    std::string fraccion;
};

Decimal Descomponer(long double x) {
    Decimal d;
    if (x == 0) return d;
    d.negativo = x < 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14Le", std::fabs(x));
    // The C library writes the locale's decimal point, of any width: keep only the digits.
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    const int exponent = *p ? std::atoi(p + 1) : 0;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    if (exponent >= 0) {
        const std::size_t whole = std::size_t(exponent) + 1;
        d.entero = digits.substr(0, whole);
        if (d.entero.size() < whole) d.entero.append(whole - d.entero.size(), '0');
        if (digits.size() > whole) d.fraccion = digits.substr(whole);
    } else {
        d.fraccion = std::string(std::size_t(-exponent - 1), '0') + digits;
    }
    return d;
}

} // namespace

QString DeletrearDigitos(const QString& pStValor, const QString& pStSeparador) {
    QString result;
    for (qsizetype i = 0; i < pStValor.size(); ++i) {
        const char* word = Deletreo(pStValor[i]);
        if (!word) throw morvik::EMorvikError(QStringLiteral("Caractér no permitido"));
        result.append(QLatin1String(word));
        if (i + 1 < pStValor.size()) result.append(pStSeparador);
    }
    return result;
}

QString EscribirNumero(int pInCodEmpr, data::DataSet* pDataSet, long double pExValor) {
    if (!std::isfinite(pExValor)) EscribirEntero(pExValor); // raises: not a number, or too large
    CargarTextosMonto(pInCodEmpr, pDataSet);
    // Integer part and fraction come from the same text, so a value such as 2.9999999999999999
    // that the text rounds to 3 is not written "DOS".
    const Decimal d = Descomponer(pExValor);
    const long double entero = std::strtold(d.entero.c_str(), nullptr);

    std::string out = Limpiar(EscribirMontoTexto(pInCodEmpr, pDataSet, d.negativo ? -entero : entero));
    if (d.negativo && entero == 0) out.insert(0, "MENOS "); // -0.5 keeps its sign
    // A number stands alone here: "DOS MILLONES", not the phrase's "DOS MILLONES DE".
    if (entero >= 1e6L && std::fmod(entero, 1e6L) == 0 && out.ends_with(" DE")) out.resize(out.size() - 3);

    if (d.fraccion.empty()) {
        out.push_back(' ');
        return QString::fromStdString(out);
    }
    const QChar sep = morvik::DecimalSeparator();
    out.append(sep == u'.' ? " PUNTO " : sep == u',' ? " COMA " : " ");
    // Leading zeros of the fraction are words of their own: 1.05 is "UN PUNTO CERO CINCO".
    std::size_t ceros = 0;
    while (ceros < d.fraccion.size() && d.fraccion[ceros] == '0')
        ++ceros;
    for (std::size_t i = 0; i < ceros; ++i)
        out.append("CERO ");
    const long double fraccion = std::strtold(d.fraccion.c_str() + ceros, nullptr);
    out.append(Limpiar(EscribirMontoTexto(pInCodEmpr, pDataSet, fraccion)));
    return QString::fromStdString(out);
}
