#include "cli/WordsInteger.h"

#include "amountwords/EnteroEnPalabras.h"
#include "cli/LineBatch.h"

#include <cstdio>

namespace cli {

bool PlainInteger(std::string_view text, std::uint64_t& n) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    if (b < e && text[b] == '+') ++b;
    if (b == e || e - b > 18) return false;
    std::uint64_t v = 0;
    for (std::size_t i = b; i < e; ++i) {
        const unsigned d = unsigned(text[i]) - '0';
        if (d > 9) return false;
        v = v * 10 + d;
    }
    if (v >= palabras::kLimite) return false;
    n = v;
    return true;
}

int WordsInteger(const std::vector<std::string>& values, bool fromStdin, LineAnswer other) {
    int status = 0;
    std::fflush(stdout);
    LineBatch batch(0, 1, true);
    std::string& out = batch.Out();
    char words[palabras::kMaxPalabras + 1];
    const auto one = [&](std::string_view value) {
        std::uint64_t n;
        if (PlainInteger(value, n)) [[likely]] {
            char* end = palabras::PalabrasAscii(n, words);
            *end++ = '\n';
            out.append(words, std::size_t(end - words));
        } else {
            status |= other(value, out);
            out.push_back('\n');
        }
        batch.Wrote();
    };
    if (!fromStdin) {
        for (const std::string& v : values)
            one(v);
        return status;
    }
    std::string_view line;
    while (batch.Next(line)) {
        if (batch.TooLong()) {
            out.append("ERROR: ").append(LineTooLongMessage()).push_back('\n');
            status = 1;
            batch.Wrote();
            continue;
        }
        one(line);
    }
    return status;
}

} // namespace cli
