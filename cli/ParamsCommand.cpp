// plantillas params split [STRING...]: what the entry function leaves of the host's extra
// parameter string, one JSON line per string (or per line of standard input).
#include "cli/CliContext.h"
#include "cli/LineBatch.h"
#include "module/SepararParametros.h"

#include <CLI/CLI.hpp>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/rt/Session.h"

namespace {

std::string SplitLine(const QString& text) {
    QJsonArray items;
    QString condition = text;
    // A blank string is not split: the entry function leaves it as it came.
    if (!text.trimmed().isEmpty()) {
        SepararParametros(condition);
        for (const QString& item : *gSlParams)
            items.append(item);
    }
    // Written by hand so "items" comes first (QJsonObject sorts its keys).
    const QByteArray list = QJsonDocument(items).toJson(QJsonDocument::Compact);
    const QByteArray quoted = QJsonDocument(QJsonArray{condition}).toJson(QJsonDocument::Compact);
    return ("{\"items\":" + list + ",\"condition\":" + quoted.mid(1, quoted.size() - 2) + "}").toStdString();
}

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext&, int&) {
    auto* params = app.add_subcommand("params", "la cadena de parámetros adicionales del anfitrión");
    params->require_subcommand(1);
    auto* split = params->add_subcommand(
        "split",
        "separa cada STRING (o cada línea de la entrada estándar) como lo hace la función de entrada");
    auto strings = std::make_shared<std::vector<std::string>>();
    split->add_option("STRING", *strings, "cadenas de parámetros");
    split->callback([strings] {
        std::fflush(stdout);
        cli::LineBatch batch;
        std::string& out = batch.Out();
        auto one = [&](std::string_view s) {
            out += SplitLine(QString::fromUtf8(s.data(), qsizetype(s.size())));
            out.push_back('\n');
            batch.Wrote();
        };
        if (!strings->empty()) {
            for (const auto& s : *strings)
                one(s);
        } else {
            std::string_view line;
            while (batch.Next(line)) {
                // Every line has its answer, so a script can pair them: an over-long one gets an error
                // object.
                if (batch.TooLong()) {
                    out += "{\"error\":\"";
                    out += cli::LineTooLongMessage();
                    out += "\"}\n";
                    batch.Wrote();
                    continue;
                }
                one(line);
            }
        }
    });
});

} // namespace
