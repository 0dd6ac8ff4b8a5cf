/*
 * Serves a dataset in place of a real connection: a test fills rows by company code, and each Open
 * picks at most one row by the PIN_COD_EMPR parameter. It records the last request, which tests
 * read back through opens, lastCommand and lastParams. Setting refuse makes Open raise instead.
 */
#pragma once
// A scratch provider that answers the currency statement from a table of company rows.
#include "platform/net/Connection.h"
#include "platform/rt/Errors.h"

#include <QMap>

struct FakeEmpresas : net::Connection {
    QList<wire::FieldMeta> fields{{"UNI_DADE", wire::FieldType::ftString, 30},
                                  {"UNI_DADS", wire::FieldType::ftString, 30},
                                  {"CEN_TAVO", wire::FieldType::ftString, 30},
                                  {"TER_MINA", wire::FieldType::ftString, 30},
                                  {"FOR_CTVO", wire::FieldType::ftString, 30}};
    QMap<int, QVariantList> rows; // company code -> the five values
    bool refuse = false;
    int opens = 0;
    QString lastCommand;
    wire::ParamList lastParams;

    wire::ResultSet Open(const QString& provider, const QString& commandText,
                         const wire::ParamList& params) override {
        // Counted and recorded before the refusal below, so a refused read shows up in opens as
        // well.
        ++opens;
        lastCommand = commandText;
        lastParams = params;
        if (refuse || provider != "DtsPTemporal") throw morvik::EDatabaseError("consulta rechazada");
        wire::ResultSet rs;
        rs.fields = fields;
        int company = -1;
        for (const auto& p : params)
            if (p.name.compare("PIN_COD_EMPR", Qt::CaseInsensitive) == 0) company = p.value.toInt();
        // An unknown company yields columns without a row, not an error. The cut to fields.size()
        // keeps the row as wide as the columns after a test drops one.
        if (rows.contains(company)) rs.rows.append(rows[company].mid(0, fields.size()));
        return rs;
    }
    wire::ApplyResult Apply(const wire::ApplyRequest&) override {
        throw morvik::EDatabaseError("solo lectura");
    }
    QVariant Call(const QString&, QVariantList&) override { return {}; }
};
