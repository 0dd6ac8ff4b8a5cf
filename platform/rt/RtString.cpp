#include "platform/rt/RtString.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
RtStringHeader* Header(RtChar* text) {
    return reinterpret_cast<RtStringHeader*>(reinterpret_cast<char*>(text) - sizeof(RtStringHeader));
}
constexpr std::int32_t kConstant = -1;
} // namespace

extern "C" {

RtChar* RtStringAlloc(const RtChar* text, std::int32_t length) {
    if (length <= 0) return nullptr;
    if (std::size_t(length) > (std::numeric_limits<std::size_t>::max() - sizeof(RtStringHeader)) / 2 - 1)
        return nullptr;
    void* block = std::malloc(sizeof(RtStringHeader) + (std::size_t(length) + 1) * sizeof(RtChar));
    if (!block) return nullptr;
    auto* header = static_cast<RtStringHeader*>(block);
    header->codePage = 1200;
    header->elemSize = sizeof(RtChar);
    header->refCount = 1;
    header->length = length;
    auto* chars = reinterpret_cast<RtChar*>(header + 1);
    if (text)
        std::memcpy(chars, text, std::size_t(length) * sizeof(RtChar));
    else
        std::memset(chars, 0, std::size_t(length) * sizeof(RtChar));
    chars[length] = 0;
    return chars;
}

RtChar* RtStringAddRef(RtChar* text) {
    if (text && Header(text)->refCount != kConstant)
        std::atomic_ref<std::int32_t>(Header(text)->refCount).fetch_add(1, std::memory_order_relaxed);
    return text;
}

void RtStringRelease(RtChar* text) {
    if (!text || Header(text)->refCount == kConstant) return;
    if (std::atomic_ref<std::int32_t>(Header(text)->refCount).fetch_sub(1, std::memory_order_acq_rel) == 1)
        std::free(Header(text));
}

std::int32_t RtStringLength(const RtChar* text) {
    return text ? morvik::RtHeader(text)->length : 0;
}

std::int32_t RtStringRefCount(const RtChar* text) {
    return text ? morvik::RtHeader(text)->refCount : 0;
}

} // extern "C"

namespace morvik {

QString FromRtString(const RtChar* text) {
    if (!text) return {};
    return QString(reinterpret_cast<const QChar*>(text), RtStringLength(text));
}

RtChar* ToRtString(const QString& text) {
    if (text.size() > std::numeric_limits<std::int32_t>::max()) return nullptr;
    return RtStringAlloc(reinterpret_cast<const RtChar*>(text.utf16()), std::int32_t(text.size()));
}

} // namespace morvik
