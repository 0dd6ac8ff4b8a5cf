#include "platform/rt/SysString.h"

#include <cstdlib>
#include <cstring>

namespace {
// The prefix holds the length in bytes, like the system's own string type.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
constexpr std::uint32_t kMaxChars = (0xFFFFFFFFu - 2u) / 2u;

std::uint32_t* Prefix(SysString text) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}
} // namespace

extern "C" {

SysString SysAllocStringLen(const SysChar* text, std::uint32_t length) {
    if (length > kMaxChars) return nullptr;
    const std::size_t bytes = std::size_t(length) * sizeof(SysChar);
    void* block = std::malloc(kPrefix + bytes + sizeof(SysChar));
    if (!block) return nullptr;
    *static_cast<std::uint32_t*>(block) = std::uint32_t(bytes);
    auto* chars = reinterpret_cast<SysChar*>(static_cast<char*>(block) + kPrefix);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

SysString SysAllocString(const SysChar* text) {
    if (!text) return nullptr;
    std::size_t n = 0;
    while (text[n])
        ++n;
    if (n > kMaxChars) return nullptr;
    return SysAllocStringLen(text, std::uint32_t(n));
}

void SysFreeString(SysString text) {
    if (text) std::free(Prefix(text));
}

std::uint32_t SysStringLen(SysString text) {
    return text ? *Prefix(text) / sizeof(SysChar) : 0;
}

} // extern "C"

namespace morvik {

QString FromSysString(const SysChar* text) {
    if (!text) return {};
    return QString(reinterpret_cast<const QChar*>(text),
                   qsizetype(SysStringLen(const_cast<SysString>(text))));
}

SysString ToSysString(const QString& text) {
    return SysAllocStringLen(reinterpret_cast<const SysChar*>(text.utf16()), std::uint32_t(text.size()));
}

} // namespace morvik
