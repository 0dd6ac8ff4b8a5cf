// Reads any bytes as a stored layout. What loads must save, load again and save the same text
// (nothing lost or changed by a round trip); what does not load must fail with an error.
#include "platform/report/Report.h"
#include "platform/report/ReportError.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    report::Report first;
    try {
        first.LoadFromBytes(bytes);
    } catch (const std::exception&) {
        return 0;
    }
    const QString saved = first.SaveToString();
    report::Report second;
    try {
        second.LoadFromString(saved);
    } catch (const std::exception&) {
        std::abort(); // our own stored form must always load
    }
    if (second.SaveToString() != saved) std::abort();
    return 0;
}
