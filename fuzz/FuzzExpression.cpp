// Parses any text as an expression and as a text with [expressions], and evaluates what parses
// against a scope that answers every name: errors are exceptions, never faults.
#include "platform/report/Expr.h"

#include <cstdint>

namespace {

struct Scope : report::ExprScope {
    QVariant Identifier(const QString& name) override {
        return name.size() % 2 ? QVariant(name) : QVariant(7);
    }
    QVariant Field(const QString&, const QString& f) override {
        return f.isEmpty() ? QVariant() : QVariant(1.5);
    }
    QVariant Call(const QString&, const QVariantList& args) override { return args.value(0); }
    QVariant Property(const QString& o, const QStringList&) override { return o; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    Scope scope;
    // Every function of the standard table is reachable; the budget keeps each run short.
    scope.maxTextChars = 1 << 20;
    scope.stepsLeft = 200000;
    try {
        report::Evaluate(*report::ParseExpression(text), scope);
    } catch (const std::exception&) {
    }
    scope.stepsLeft = 200000;
    try {
        const report::TextTemplate t = report::TextTemplate::Parse(text);
        for (const auto& part : t.parts)
            if (part.expr) report::Evaluate(*part.expr, scope);
    } catch (const std::exception&) {
    }
    return 0;
}
