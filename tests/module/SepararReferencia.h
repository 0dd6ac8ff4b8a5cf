/*
 * Takes one item at a time off the front of a shrinking text, then picks the condition out of the
 * collected items in a second pass.
 */
#pragma once
// The splitter written step by step on copies of the text, as slow as it reads: the yardstick
// the linear splitter is compared with.
#include "module/SepararParametros.h"

#include <string>

namespace referencia {

// Control characters count as blanks here, so a text made only of them becomes empty.
inline std::u16string Trim(const std::u16string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] <= u' ')
        ++a;
    while (b > a && s[b - 1] <= u' ')
        --b;
    return s.substr(a, b - a);
}

inline plantillas::ParametrosSeparados Separar(std::u16string S) {
    plantillas::ParametrosSeparados r;
    while (!Trim(S).empty()) {
        std::u16string T;
        const std::size_t n = S.size();
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t c = S[i];
            if (c != u' ' && c != u'"') T += c;
            // The second test catches the last word, which has no blank after it; without it the
            // outer loop would never end.
            if (c == u' ' || Trim(T) == Trim(S)) {
                r.items.push_back(Trim(T));
                if (!T.empty()) {
                    const auto p = S.find(T);
                    if (p != std::u16string::npos) S.erase(p, T.size());
                }
                S = Trim(S);
                break;
            } else if (c == u'"') {
                // Drops the first character, which is the quote only when the quote comes first.
                // With no further quote, an empty item is added and the rest is split as plain
                // words.
                S.erase(0, 1);
                const auto q = S.find(u'"');
                r.items.push_back(Trim(S.substr(0, q == std::u16string::npos ? 0 : q)));
                S = Trim(q == std::u16string::npos ? S : S.substr(q + 1));
                break;
            }
        }
    }
    S.clear();
    // Going backwards keeps the remaining indexes valid after an erase, and the last assignment,
    // the earliest match, wins.
    for (std::size_t i = r.items.size(); i-- > 0;) {
        std::u16string up = r.items[i].substr(0, 3);
        for (auto& c : up)
            if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
        if (up == u"AND") {
            S = r.items[i];
            r.items.erase(r.items.begin() + std::ptrdiff_t(i));
        }
    }
    r.condicion = S;
    return r;
}

} // namespace referencia
