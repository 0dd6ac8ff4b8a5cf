#pragma once
// The words of whole numbers below 10^15, from tables built once. Without Qt, so that a program
// that only spells numbers loads nothing else.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct rStUnidades {
    std::string_view lStUnidad;  // the digit as a unit ("UN")
    std::string_view lStDecena;  // the digit as tens ("DIEZ")
    std::string_view lStcentena; // the digit as hundreds ("CIEN")
};

// The decimal text of the number last written, most significant digit first.
struct rArDigitos {
    char lArDigito[16];
    int lInLongitud;
};
extern rArDigitos gArDigitos;

namespace palabras {

constexpr std::uint64_t kLimite = 1000000000000000ULL;
// Room a number's words need: the longest (fifteen digits) and the whole-slot copies past it.
constexpr std::size_t kMaxPalabras = 256;

// The word table, indexed 1 to 9 by a digit (row 0 empty).
const std::array<rStUnidades, 10>& Unidades();
// "ONCE" to "DIECINUEVE" for 1 to 9; empty for any other.
std::string_view OnceADiecinueve(int u);

// Writes the digits of n (below kLimite) into gArDigitos and its words at dst, each followed
// by one blank, none for 0; dst has kMaxPalabras units of room. Returns the end of the words.
char* EnteroAscii(std::uint64_t n, char* dst);
char16_t* EnteroUtf16(std::uint64_t n, char16_t* dst);
// The words alone, gArDigitos untouched: for batches, where nobody reads the digits.
char* PalabrasAscii(std::uint64_t n, char* dst);

} // namespace palabras
