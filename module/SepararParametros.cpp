#include "module/SepararParametros.h"

namespace plantillas {
namespace {

constexpr char16_t kBlank = u' ';
constexpr char16_t kQuote = u'"';

// Trimming drops blanks and control characters.
bool Trimmed(char16_t c) {
    return c <= u' ';
}

std::u16string Trim(std::u16string_view v) {
    std::size_t a = 0, b = v.size();
    while (a < b && Trimmed(v[a]))
        ++a;
    while (b > a && Trimmed(v[b - 1]))
        --b;
    return std::u16string(v.substr(a, b - a));
}

bool EmpiezaConAnd(const std::u16string& item) {
    auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    return item.size() >= 3 && up(item[0]) == u'A' && up(item[1]) == u'N' && up(item[2]) == u'D';
}

} // namespace

// S is the window [s, e) of the text. The item being gathered, T, is always a prefix of S
// (the scan stops at the first blank or quote), so "remove T from S" moves s, and "T trimmed
// equals S trimmed" holds exactly when T reaches past the last character that trimming keeps.
// Every round consumes at least one character, so the split ends on every input.
ParametrosSeparados SepararTexto(std::u16string_view texto) {
    ParametrosSeparados r;
    std::size_t s = 0, e = texto.size();
    auto trimS = [&] {
        while (s < e && Trimmed(texto[s]))
            ++s;
        while (e > s && Trimmed(texto[e - 1]))
            --e;
    };
    auto emptyTrimmed = [&] {
        for (std::size_t i = s; i < e; ++i)
            if (!Trimmed(texto[i])) return false;
        return true;
    };

    while (!emptyTrimmed()) {
        std::size_t last = e; // one past the last character trimming keeps
        while (last > s && Trimmed(texto[last - 1]))
            --last;
        std::size_t t = 0; // length of T, counted from s
        for (std::size_t i = s; i < e; ++i) {
            const char16_t c = texto[i];
            if (c != kBlank && c != kQuote) ++t;
            const bool sameAsS = s + t >= last;
            if (c == kBlank || sameAsS) {
                r.items.push_back(Trim(texto.substr(s, t)));
                s += t;
                trimS();
                break;
            }
            if (c == kQuote) {
                ++s; // the first character of S goes, whatever it is
                std::size_t q = s;
                while (q < e && texto[q] != kQuote)
                    ++q;
                if (q < e) {
                    r.items.push_back(Trim(texto.substr(s, q - s)));
                    s = q + 1;
                } else {
                    r.items.push_back({}); // unmatched quote: an empty item, the rest is split again
                }
                trimS();
                break;
            }
        }
    }

    // Walking backwards leaves the first condition of the list in S.
    std::vector<std::u16string> kept;
    kept.reserve(r.items.size());
    bool found = false;
    for (auto& item : r.items) {
        if (EmpiezaConAnd(item)) {
            if (!found) r.condicion = item;
            found = true;
        } else {
            kept.push_back(std::move(item));
        }
    }
    r.items = std::move(kept);
    return r;
}

} // namespace plantillas
