// plantillas params split [STRING...]: what the entry function leaves of the host's extra
// parameter string, one JSON line per string (or per line of standard input).
#include "cli/CliContext.h"
#include "module/SepararParametros.h"

#include <CLI/CLI.hpp>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <iostream>
#include <string>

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
    auto* params = app.add_subcommand("params", "the host's extra parameter string");
    params->require_subcommand(1);
    auto* split = params->add_subcommand(
        "split", "split each STRING (or each line of standard input) as the entry function does");
    auto strings = std::make_shared<std::vector<std::string>>();
    split->add_option("STRING", *strings, "parameter strings");
    split->callback([strings] {
        if (!strings->empty()) {
            for (const auto& s : *strings)
                std::cout << SplitLine(QString::fromStdString(s)) << '\n';
        } else {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::cout << SplitLine(QString::fromStdString(line)) << '\n';
            }
        }
        std::cout.flush();
    });
});

} // namespace
