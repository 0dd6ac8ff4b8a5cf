// plantillas words integer|amount|number|spell: the word routines for administrators and scripts.
// One output line per value: the routine's text as it stands, or "ERROR: " and the message.
#include "amountwords/DeletrearDigitos.h"
#include "amountwords/UMontoEscrito.h"
#include "cli/CliContext.h"
#include "cli/LineBatch.h"
#include "cli/WordsInteger.h"
#include "platform/data/ClientDataSet.h"
#include "platform/rt/Errors.h"
#include "platform/rt/FormatSettings.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Values are always written with "." whatever the workstation's separator, so scripts are portable.
long double ParseNumber(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    const char* first = text.data() + b;
    const char* last = text.data() + e;
    if (first != last && *first == '+') ++first;
    // Plain digits, the usual case, are read exactly without the general (and slow) conversion.
    if (last - first <= 18) {
        std::uint64_t whole = 0;
        const auto [end, ec] = std::from_chars(first, last, whole);
        if (first != last && ec == std::errc() && end == last) return static_cast<long double>(whole);
    }
    long double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last)
        throw morvik::EConvertError(QStringLiteral("\"%1\" no es un número válido")
                                        .arg(QString::fromUtf8(text.data(), qsizetype(text.size()))));
    return value;
}

QString Text(std::string_view v) {
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

void Append(std::string& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), std::size_t(bytes.size()));
}

// Any text `words integer` reads: its words, or "ERROR: " and why it has none.
int IntegerLine(std::string_view value, std::string& out) {
    const std::size_t mark = out.size();
    try {
        EscribirEnteroAscii(ParseNumber(value), out);
        return 0;
    } catch (const std::exception& e) {
        out.resize(mark);
        out.append("ERROR: ").append(e.what());
        return 1;
    }
}

// Runs `write` on each value (standard input, a line each, when none were given); `write`
// appends the value's answer to the output.
using Writer = std::function<void(std::string_view value, std::string& out)>;
int ForEachValue(const std::vector<std::string>& values, bool fromStdin, const Writer& write) {
    int status = 0;
    std::fflush(stdout);
    cli::LineBatch batch;
    std::string& out = batch.Out();
    auto one = [&](std::string_view value) {
        const std::size_t mark = out.size();
        try {
            write(value, out);
        } catch (const std::exception& e) {
            out.resize(mark);
            out.append("ERROR: ").append(e.what());
            status = 1;
        }
        out.push_back('\n');
        batch.Wrote();
    };
    if (!fromStdin) {
        for (const std::string& v : values)
            one(v);
    } else {
        std::string_view line;
        while (batch.Next(line)) {
            if (batch.TooLong()) {
                out.append("ERROR: ").append(cli::LineTooLongMessage()).push_back('\n');
                status = 1;
                batch.Wrote();
                continue;
            }
            one(line);
        }
    }
    return status;
}

// The scratch dataset the currency texts are read through, on the run's connection.
std::unique_ptr<data::ClientDataSet> QryTemporal(cli::CliContext& ctx) {
    auto qry = std::make_unique<data::ClientDataSet>(QStringLiteral("QryTemporal"));
    qry->SetProviderName(QStringLiteral("DtsPTemporal"));
    qry->SetRemoteServer(&ctx.Connect());
    return qry;
}

struct WordsOptions {
    std::vector<std::string> values;
    std::string decimalSeparator;
    std::string separator = " ";
};

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext& ctx, int& exitCode) {
    auto opts = std::make_shared<WordsOptions>();
    CLI::App* words = app.add_subcommand("words", "números y montos en palabras");
    words->require_subcommand(1);

    CLI::App* integer =
        words->add_subcommand("integer", "un número entero de 0 a 999999999999999 en palabras");
    integer->add_option("N", opts->values, "números (de la entrada estándar, uno por línea, si no hay)");
    integer->callback([opts, integer, &exitCode] {
        exitCode = cli::WordsInteger(opts->values, integer->count("N") == 0, IntegerLine);
    });

    CLI::App* amount =
        words->add_subcommand("amount", "un monto con las palabras de la moneda de la empresa (--company)");
    amount->add_option("A", opts->values, "montos (de la entrada estándar, uno por línea, si no hay)");
    amount->callback([opts, amount, &ctx, &exitCode] {
        auto qry = QryTemporal(ctx);
        exitCode =
            ForEachValue(opts->values, amount->count("A") == 0, [&](std::string_view v, std::string& out) {
                out += EscribirMontoTexto(ctx.company, qry.get(), ParseNumber(v));
            });
    });

    CLI::App* number = words->add_subcommand("number", "un número con su fracción en palabras");
    number->add_option("--decimal-separator", opts->decimalSeparator,
                       "el separador decimal de la estación para esta ejecución (un carácter)");
    number->add_option("X", opts->values,
                       "números escritos con \".\" (de la entrada estándar, uno por línea, si no hay)");
    number->callback([opts, number, &ctx, &exitCode] {
        if (number->count("--decimal-separator")) {
            const QString sep = QString::fromStdString(opts->decimalSeparator);
            if (sep.size() != 1)
                throw CLI::ValidationError("--decimal-separator", "must be exactly one character");
            morvik::SetDecimalSeparator(sep.front());
        }
        auto qry = QryTemporal(ctx);
        exitCode =
            ForEachValue(opts->values, number->count("X") == 0, [&](std::string_view v, std::string& out) {
                Append(out, EscribirNumero(ctx.company, qry.get(), ParseNumber(v)));
            });
    });

    CLI::App* spell =
        words->add_subcommand("spell", "un texto de dígitos, \",\" y \".\" deletreado uno a uno");
    spell->add_option("--separator", opts->separator,
                      "texto entre las palabras (por omisión un blanco; puede ser vacío)");
    spell->add_option("TEXT", opts->values, "textos (de la entrada estándar, uno por línea, si no hay)");
    spell->callback([opts, spell, &exitCode] {
        const QString sep = QString::fromStdString(opts->separator);
        exitCode =
            ForEachValue(opts->values, spell->count("TEXT") == 0, [&](std::string_view v, std::string& out) {
                Append(out, DeletrearDigitos(Text(v), sep));
            });
    });
});

} // namespace

// The small program's way to the lines it does not read itself.
extern "C" __attribute__((visibility("default"))) int
plantillas_integer_line(const char* line, std::size_t size, std::string* out) {
    return IntegerLine(std::string_view(line, size), *out);
}
