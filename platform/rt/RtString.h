#pragma once
// The runtime string: reference-counted UTF-16. The pointer handed around is the first
// character; before it sit the code page and element size (two 16-bit words), the reference
// count (32 bits) and the length in characters (32 bits); after the last character a null.
// A reference count of -1 marks a constant that is never freed.
#include <cstdint>

#include <QString>

using RtChar = char16_t;

struct RtStringHeader {
    std::uint16_t codePage; // 1200: UTF-16 little endian
    std::uint16_t elemSize; // 2
    std::int32_t refCount;
    std::int32_t length;
};
static_assert(sizeof(RtStringHeader) == 12);

extern "C" {
// A new string holding `length` characters of `text`, reference count 1; nullptr for length 0
// (the empty runtime string is the null pointer) or when memory runs out.
RtChar* RtStringAlloc(const RtChar* text, std::int32_t length);
// Adds a reference and returns the string (nullptr stays nullptr).
RtChar* RtStringAddRef(RtChar* text);
// Drops a reference; the last one frees the string.
void RtStringRelease(RtChar* text);
std::int32_t RtStringLength(const RtChar* text);
std::int32_t RtStringRefCount(const RtChar* text);
}

namespace morvik {

inline const RtStringHeader* RtHeader(const RtChar* text) {
    return reinterpret_cast<const RtStringHeader*>(reinterpret_cast<const char*>(text) -
                                                   sizeof(RtStringHeader));
}

QString FromRtString(const RtChar* text);
RtChar* ToRtString(const QString& text); // one reference, the caller's

// Holds one reference for a scope.
class RtStringRef {
public:
    explicit RtStringRef(RtChar* text) : m_text(RtStringAddRef(text)) {}
    ~RtStringRef() { RtStringRelease(m_text); }
    RtStringRef(const RtStringRef&) = delete;
    RtStringRef& operator=(const RtStringRef&) = delete;
    RtChar* get() const { return m_text; }

private:
    RtChar* m_text;
};

} // namespace morvik
