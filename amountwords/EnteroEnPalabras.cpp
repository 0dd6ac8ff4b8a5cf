#include "amountwords/EnteroEnPalabras.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdexcept>
#include <string_view>

rArDigitos gArDigitos{};

namespace {

constexpr std::array<rStUnidades, 10> kUnidades{{
    {"", "", ""},
    {"UN", "DIEZ", "CIEN"},
    {"DOS", "VEINTE", "DOSCIENTOS"},
    {"TRES", "TREINTA", "TRESCIENTOS"},
    {"CUATRO", "CUARENTA", "CUATROCIENTOS"},
    {"CINCO", "CINCUENTA", "QUINIENTOS"},
    {"SEIS", "SESENTA", "SEISCIENTOS"},
    {"SIETE", "SETENTA", "SETECIENTOS"},
    {"OCHO", "OCHENTA", "OCHOCIENTOS"},
    {"NUEVE", "NOVENTA", "NOVECIENTOS"},
}};

constexpr std::array<std::string_view, 10> kOnceADiecinueve{
    "", "ONCE", "DOCE", "TRECE", "CATORCE", "QUINCE", "DIECISEIS", "DIECISIETE", "DIECIOCHO", "DIECINUEVE"};

// Where the table builder writes a group (the longest is 33 bytes).
struct Salida {
    char buf[64];
    std::size_t n = 0;
    void Put(std::string_view s) {
        if (n + s.size() > sizeof buf) return;
        std::memcpy(buf + n, s.data(), s.size());
        n += s.size();
    }
    void Put(char c) {
        if (n < sizeof buf) buf[n++] = c;
    }
};

void EscribirGrupo(int g, const std::array<rStUnidades, 10>& tabla, Salida& out) {
    const int h = g / 100, t = g / 10 % 10, u = g % 10;
    // "CIENTO" takes two blanks after it: the printed forms have always looked like that.
    if (h == 1)
        out.Put(t == 0 && u == 0 ? std::string_view("CIEN ") : std::string_view("CIENTO  "));
    else if (h > 1) {
        out.Put(tabla[h].lStcentena);
        out.Put(' ');
    }
    switch (t) {
    case 0:
        if (u > 0) {
            out.Put(tabla[u].lStUnidad);
            out.Put(' ');
        }
        break;
    case 1:
        out.Put(u == 0 ? tabla[1].lStDecena : kOnceADiecinueve[u]);
        out.Put(' ');
        break;
    case 2:
        if (u == 0)
            out.Put(tabla[2].lStDecena);
        else {
            out.Put("VEINTI");
            out.Put(tabla[u].lStUnidad);
        }
        out.Put(' ');
        break;
    default:
        out.Put(tabla[t].lStDecena);
        if (u > 0) {
            out.Put(" Y ");
            out.Put(tabla[u].lStUnidad);
        }
        out.Put(' ');
        break;
    }
}

// The words of every group of three and the scale words, built once from the word table and
// kept end to end (23 KB, within the first-level cache). A number is a list of at most ten
// pieces of that text, copied in whole slots of kSlot bytes.
constexpr std::size_t kSlot = 48;

struct TablaGrupos {
    char texto[24 * 1024];
    std::uint32_t pieza[1000 + 6]; // start << 8 | length; the groups, then the scale words
};
enum Escala { kBillon = 1000, kBillones, kMil, kMillon, kMillones, kDe };

TablaGrupos ConstruirGrupos() {
    TablaGrupos t{};
    std::uint32_t usado = 0;
    auto add = [&](int i, std::string_view text) {
        if (usado + text.size() + kSlot > sizeof t.texto) throw std::length_error("TablaGrupos");
        std::memcpy(t.texto + usado, text.data(), text.size());
        t.pieza[i] = usado << 8 | std::uint32_t(text.size());
        usado += std::uint32_t(text.size());
    };
    for (int g = 0; g < 1000; ++g) {
        Salida s;
        EscribirGrupo(g, kUnidades, s);
        add(g, std::string_view(s.buf, s.n));
    }
    add(kBillon, "BILLON ");
    add(kBillones, "BILLONES ");
    add(kMil, "MIL ");
    add(kMillon, "MILLON ");
    add(kMillones, "MILLONES ");
    add(kDe, "DE ");
    return t;
}

const TablaGrupos& Grupos() {
    static const TablaGrupos tabla = ConstruirGrupos();
    return tabla;
}

// "000" to "999", four bytes apart, so a group's digits are one load and one store.
struct TablaDigitos {
    char d[1000 * 4 + 8];
};

const TablaDigitos& Digitos() {
    static const TablaDigitos tabla = [] {
        TablaDigitos t{};
        for (int g = 0; g < 1000; ++g) {
            t.d[4 * g] = char('0' + g / 100);
            t.d[4 * g + 1] = char('0' + g / 10 % 10);
            t.d[4 * g + 2] = char('0' + g % 10);
        }
        return t;
    }();
    return tabla;
}

// Where the words go: bytes, or UTF-16 widened on the way from the table. Each piece is copied
// in 32-unit moves (a second move for the few longer ones), so the destination needs kSlot units
// of room past the words.
struct DestinoAscii {
    char* dst;
    void Put(const char* texto, std::uint32_t pieza) {
        const char* src = texto + (pieza >> 8);
        const std::size_t len = pieza & 0xFF;
        std::memcpy(dst, src, 32);
        if (len > 32) std::memcpy(dst + 32, src + 32, 16);
        dst += len;
    }
};

struct DestinoUtf16 {
    char16_t* dst;
    void Put(const char* texto, std::uint32_t pieza) {
        const char* src = texto + (pieza >> 8);
        const std::size_t len = pieza & 0xFF;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        auto widen16 = [&](std::size_t j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j + 8), _mm_unpackhi_epi8(v, zero));
        };
        widen16(0);
        widen16(16);
        if (len > 32) widen16(32);
#else
        for (std::size_t j = 0; j < len; ++j)
            dst[j] = char16_t(static_cast<unsigned char>(src[j]));
#endif
        dst += len;
    }
};

// Writes the digits into gArDigitos and the words into `out`; false for 0 (no words).
template <bool conDigitos, class Destino> bool EscribirEnteroEn(std::uint64_t n, Destino& out) {
    const auto alto = unsigned(n / 1000000), bajo = unsigned(n % 1000000);
    const unsigned r = bajo % 1000, k = bajo / 1000, m = alto % 1000, t = alto / 1000 % 1000,
                   b = alto / 1000000;
    if constexpr (!conDigitos) {
        if (n == 0) return false;
    } else {
        // The plain digits, what the general number format gives for these whole numbers: the
        // leading group without its zeros, then three per group. Each store writes one byte more,
        // which the next group overwrites; the last ends inside the 16-byte buffer.
        const unsigned grupos[5] = {b, t, m, k, r};
        int lead = 0;
        while (lead < 4 && grupos[lead] == 0)
            ++lead;
        const unsigned g0 = grupos[lead];
        const int leadLen = g0 >= 100 ? 3 : g0 >= 10 ? 2 : 1;
        const char* digitos = Digitos().d;
        std::memcpy(gArDigitos.lArDigito, digitos + 4 * g0 + (3 - leadLen), 4);
        int len = leadLen;
        for (int i = lead + 1; i < 5; ++i, len += 3)
            std::memcpy(gArDigitos.lArDigito + len, digitos + 4 * grupos[i], 4);
        gArDigitos.lInLongitud = len;
        if (n == 0) return false;
    }

    const TablaGrupos& tabla = Grupos();
    const char* texto = tabla.texto;
    const std::uint32_t* pieza = tabla.pieza;
    if (b > 0) {
        out.Put(texto, pieza[b]);
        out.Put(texto, pieza[b == 1 ? kBillon : kBillones]);
    }
    if (t > 0) {
        out.Put(texto, pieza[t]);
        out.Put(texto, pieza[kMil]);
    }
    if (m > 0) out.Put(texto, pieza[m]);
    const unsigned millones = 1000 * t + m;
    if (millones == 1)
        out.Put(texto, pieza[kMillon]);
    else if (millones > 1)
        out.Put(texto, pieza[kMillones]);
    if (k > 0) {
        out.Put(texto, pieza[k]);
        out.Put(texto, pieza[kMil]);
    }
    if (r > 0) out.Put(texto, pieza[r]);
    // Ready for the currency word: "UN MILLON DE PESOS".
    if (r == 0 && k == 0 && n >= 1000000) out.Put(texto, pieza[kDe]);
    return true;
}

} // namespace

namespace palabras {

const std::array<rStUnidades, 10>& Unidades() {
    return kUnidades;
}

std::string_view OnceADiecinueve(int u) {
    return u >= 1 && u <= 9 ? kOnceADiecinueve[std::size_t(u)] : std::string_view();
}

char* EnteroAscii(std::uint64_t n, char* dst) {
    DestinoAscii out{dst};
    EscribirEnteroEn<true>(n, out);
    return out.dst;
}

char* PalabrasAscii(std::uint64_t n, char* dst) {
    DestinoAscii out{dst};
    EscribirEnteroEn<false>(n, out);
    return out.dst;
}

char16_t* EnteroUtf16(std::uint64_t n, char16_t* dst) {
    DestinoUtf16 out{dst};
    EscribirEnteroEn<true>(n, out);
    return out.dst;
}

} // namespace palabras
