// The yardstick for `plantillas words integer`: ICU's Spanish spell-out in a plain batch program,
// one number a line of standard input, one line of words out, with buffered standard streams.
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main() {
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, icu::Locale("es"), status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "ICU spell-out for \"es\" is not available\n");
        return 2;
    }
    std::string line, words;
    icu::UnicodeString out;
    while (std::getline(std::cin, line)) {
        out.remove();
        format.format(static_cast<int64_t>(std::strtoll(line.c_str(), nullptr, 10)), out);
        words.clear();
        out.toUTF8String(words);
        words.push_back('\n');
        std::cout.write(words.data(), std::streamsize(words.size()));
    }
    std::cout.flush();
    return 0;
}
