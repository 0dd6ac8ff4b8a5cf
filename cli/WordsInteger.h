#pragma once
// `plantillas words integer`, which the small program runs by itself: a line of plain digits is
// spelled here, and any other (a sign, a fraction, an exponent, a value out of range) goes to
// `other`, the command line's own reading, so both answer every line alike.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Appends the answer to one line, without its line break; 1 when it is an error, else 0.
using LineAnswer = int (*)(std::string_view line, std::string& out);

// One answer a value, or a line of standard input when `fromStdin`; returns the exit status.
int WordsInteger(const std::vector<std::string>& values, bool fromStdin, LineAnswer other);

// The value of a text that the command reads as plain digits (blanks and tabs around, a "+",
// at most 18 digits) when it is below 10^15; false for any other text.
bool PlainInteger(std::string_view text, std::uint64_t& n);

} // namespace cli
