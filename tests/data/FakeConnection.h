#pragma once
// An in-memory provider for the dataset tests: one table per provider, keyed by its first column.
#include "platform/net/Connection.h"
#include "platform/rt/Errors.h"

#include <QHash>
#include <QStringList>

struct FakeConnection : net::Connection {
    struct Table {
        QList<wire::FieldMeta> fields;
        QList<QVariantList> rows;
    };
    QHash<QString, Table> tables;
    QList<wire::ApplyRequest> applied;
    QStringList refuseWith; // the next applies are refused with these messages
    int opens = 0;

    wire::ResultSet Open(const QString& provider, const QString&, const wire::ParamList&) override {
        ++opens;
        if (!tables.contains(provider)) throw morvik::EDatabaseError("proveedor desconocido " + provider);
        wire::ResultSet rs;
        rs.fields = tables[provider].fields;
        rs.rows = tables[provider].rows;
        return rs;
    }

    wire::ApplyResult Apply(const wire::ApplyRequest& request) override {
        applied.append(request);
        wire::ApplyResult res;
        if (!refuseWith.isEmpty()) {
            res.errorCount = 1;
            res.errors.append({0, refuseWith.takeFirst()});
            res.committed = false;
            return res;
        }
        Table& t = tables[request.provider];
        for (const wire::RowChange& c : request.changes) {
            auto find = [&](const QVariantList& key) {
                for (int i = 0; i < t.rows.size(); ++i)
                    if (t.rows[i].value(0) == key.value(0)) return i;
                return -1;
            };
            if (c.kind == wire::ChangeKind::Insert) t.rows.append(c.current);
            if (c.kind == wire::ChangeKind::Modify) t.rows[find(c.original)] = c.current;
            if (c.kind == wire::ChangeKind::Delete) t.rows.removeAt(find(c.original));
        }
        return res;
    }

    QVariant Call(const QString& method, QVariantList&) override { return method; }
};
