/*
 * Spells batches of whole numbers, from a list or from standard input. WordsInteger hands values
 * to PlainInteger, and what that accepts is spelled straight into the output batch's memory. The
 * rest goes to the callback, whose answer is gathered in a scratch string and then copied in. The
 * usual lengths are read eight characters at a time, which relies on little-endian byte order.
 */
#include "cli/WordsInteger.h"

#include "amountwords/EnteroEnPalabras.h"
#include "cli/LineBatch.h"

#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// Eight digit characters read as one word, least significant byte first: whether all are
// digits, and their value.
constexpr std::uint64_t kZeros = 0x3030303030303030ULL;

bool EightDigits(std::uint64_t v) {
    // A digit byte, 0x30 to 0x39, keeps the high nibble 3 even after adding 6; ":" (0x3A) becomes
    // 0x40 and gives 0x34 instead of 0x33.
    return ((v & 0xF0F0F0F0F0F0F0F0ULL) | (((v + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
           0x3333333333333333ULL;
}

std::uint32_t EightDigitsValue(std::uint64_t v) {
    v -= kZeros;
    // For "12345678" the even bytes now hold 12, 34, 56 and 78. The products then add 12000000 +
    // 5600 and 340000 + 78 in the upper half.
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    return std::uint32_t(v);
}

std::uint64_t Load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

} // namespace

bool PlainInteger(std::string_view text, std::uint64_t& n) {
    // Nine to fifteen bare digits, the usual line, in two overlapping words: the last eight and
    // the first ones with '0's shifted in before them.
    const std::size_t len = text.size();
    if (len >= 9 && len <= 15) {
        const std::uint64_t lo = Load8(text.data() + len - 8);
        const unsigned shift = unsigned(16 - len) * 8; // drops the digits the low word holds
        // For "123456789" the shift is 56: hi reads "00000001" and lo "23456789". Lengths 8 and 16
        // would make one of the shifts 64 bits, which is undefined.
        const std::uint64_t hi = (Load8(text.data()) << shift) | (kZeros >> (64 - shift));
        if (EightDigits(lo) && EightDigits(hi)) {
            n = std::uint64_t(EightDigitsValue(hi)) * 100000000ULL + EightDigitsValue(lo);
            return true;
        }
    }

    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    if (b < e && text[b] == '+') ++b;
    if (b == e || e - b > 18) return false;
    std::uint64_t v = 0;
    for (std::size_t i = b; i < e; ++i) {
        // Characters below "0" wrap to large values, so one comparison rejects both sides.
        const unsigned d = unsigned(text[i]) - '0';
        if (d > 9) return false;
        v = v * 10 + d;
    }
    // Checked on the value, not the length, so leading zeros are accepted.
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
            // The extra byte is for the line break.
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
