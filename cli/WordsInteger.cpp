#include "cli/WordsInteger.h"

#include "amountwords/EnteroEnPalabras.h"
#include "cli/LineBatch.h"

#include <cstdio>
#include <cstring>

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
    LineBatch batch;
    std::string odd;
    const auto put = [&] {
        odd.push_back('\n');
        char* at = batch.Room(odd.size());
        std::memcpy(at, odd.data(), odd.size());
        batch.Commit(at + odd.size());
    };
    const auto one = [&](std::string_view value) {
        std::uint64_t n;
        if (PlainInteger(value, n)) [[likely]] {
            char* end = palabras::PalabrasAscii(n, batch.Room(palabras::kMaxPalabras + 1));
            *end++ = '\n';
            batch.Commit(end);
            return;
        }
        odd.clear();
        status |= other(value, odd);
        put();
    };
    if (!fromStdin) {
        for (const std::string& v : values)
            one(v);
        return status;
    }
    std::string_view line;
    while (batch.Next(line)) {
        if (batch.TooLong()) {
            odd.assign("ERROR: ").append(LineTooLongMessage());
            put();
            status = 1;
            continue;
        }
        one(line);
    }
    return status;
}

} // namespace cli
