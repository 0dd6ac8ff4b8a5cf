#pragma once
// The system-wide text: a length-prefixed UTF-16 string with a terminating null. The pointer
// handed around is the first character; the 32-bit byte length sits just before it. Host and
// module both allocate and free through these functions (one copy, in morvik_rt), so a text
// allocated on one side may be freed on the other.
#include <cstdint>

#include <QString>

using SysChar = char16_t;
using SysString = SysChar*; // nullptr is the empty text

extern "C" {
// A copy of a zero-terminated text; nullptr for nullptr.
SysString SysAllocString(const SysChar* text);
// A copy of `length` characters of `text` (which may hold nulls); with `text` null the
// characters are zero. Returns nullptr when memory runs out.
SysString SysAllocStringLen(const SysChar* text, std::uint32_t length);
void SysFreeString(SysString text);
// Characters, from the prefix (embedded nulls count); 0 for nullptr.
std::uint32_t SysStringLen(SysString text);
}

namespace morvik {
QString FromSysString(const SysChar* text); // nullptr gives the empty text
SysString ToSysString(const QString& text); // the caller frees it with SysFreeString
} // namespace morvik
