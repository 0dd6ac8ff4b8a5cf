// Parses any text as a report script and runs its main block and procedures against a host that
// accepts every assignment: errors are exceptions, never faults.
#include "platform/report/Script.h"

#include <cstdint>

namespace {

struct Host : report::ScriptHost {
    QVariant Identifier(const QString& name) override { return name.size(); }
    QVariant Field(const QString&, const QString&) override { return QVariant(); }
    QVariant Call(const QString&, const QVariantList& args) override { return args.size(); }
    QVariant Property(const QString&, const QStringList& p) override { return p.size() % 2 == 0; }
    void Assign(const QStringList&, const QVariant&, int) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    Host host;
    try {
        const report::Script s = report::Script::Parse(text.split(QLatin1Char('\n')));
        // Loops are bounded by the step budget, as in the engine: a budget for each run.
        host.maxTextChars = 1 << 20;
        host.stepsLeft = 200000;
        s.RunMain(host);
        for (const QString& p : s.Procedures()) {
            host.stepsLeft = 200000;
            s.RunProcedure(p, host);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
