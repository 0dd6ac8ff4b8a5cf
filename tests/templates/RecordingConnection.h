#pragma once
// A connection that answers the server methods and records every request, for the tests that
// need no server.
#include "platform/net/Connection.h"

#include <QDateTime>
#include <QStringList>

struct RecordingConnection : net::Connection {
    struct CallMade {
        QString method;
        QVariantList args;
    };
    QList<CallMade> calls;
    QStringList opened; // provider names, in order
    QDateTime now{QDate(2026, 3, 4), QTime(10, 20, 30)};

    wire::ResultSet Open(const QString& provider, const QString&, const wire::ParamList&) override {
        opened.append(provider);
        return {};
    }
    wire::ApplyResult Apply(const wire::ApplyRequest&) override { return {}; }
    QVariant Call(const QString& method, QVariantList& args) override {
        calls.append({method, args});
        if (method == QLatin1String("BuscarFechaServidor")) return now;
        return {};
    }
};
