// Splits every input; short ones are checked against the step-by-step algorithm. A hang shows
// as a libFuzzer timeout, a fault as a crash.
#include "module/SepararParametros.h"
#include "tests/module/SepararReferencia.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One byte per character keeps blanks and quotes frequent; the high bit picks a character
    // beyond Latin-1 so non-ASCII text is covered too.
    std::u16string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        text.push_back(data[i] & 0x80 ? char16_t(0x2000 + data[i]) : char16_t(data[i]));

    const auto got = plantillas::SepararTexto(text);
    if (size <= 512 && !referencia::Trim(text).empty()) {
        const auto want = referencia::Separar(text);
        if (got.items != want.items || got.condicion != want.condicion) std::abort();
    }
    return 0;
}
