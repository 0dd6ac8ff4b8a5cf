#pragma once
// The providers the module opens and applies to, as a table, and the two operations on them.
#include "server/Db.h"
#include "server/Session.h"
#include "wire/Types.h"

#include <vector>

namespace server {

struct ProviderParam {
    const char* name;
    wire::FieldType type;
};

struct ExtraField {
    const char* name;
    wire::FieldType type;
    int size;
};

struct ProviderDef {
    explicit ProviderDef(const char* n) : name(n) {}
    const char* name;
    // The statement the client sends, when it sends one; an empty text is always accepted.
    const char* clientStatement = nullptr;
    // What the server runs; nullptr: the client's own SELECT, read-only.
    const char* serverStatement = nullptr;
    std::vector<ProviderParam> params;
    const char* table = nullptr; // the table applies write; nullptr: read only
    bool canInsert = false, canModify = false, canDelete = false;
    std::vector<ExtraField> extra; // delivered with the rows, never written back
    // Blob columns of `table` that the open delivers as their size; FetchBlob gives the bytes.
    std::vector<const char*> deferred;
    bool sessionCompanyOnly = false; // the rows are the session company's only
};

const std::vector<ProviderDef>& Providers();
const ProviderDef* FindProvider(const QString& name);

// Parameters that carry a company and must name one granted to the user.
bool IsCompanyParam(const QString& name);
// The statements EjecutarSQL and the apply option run, exactly as the client sends them.
bool IsAllowedStatement(const QString& statement);
extern const char* const kConflictMessage;

wire::ResultSet OpenProvider(DbConn& c, const Session& s, const ProviderDef& p, const QString& commandText,
                             const wire::ParamList& params, const ClientLimits& limits);
// What an apply may store of a template's layout.
struct LayoutLimits {
    // A layout is a few tens of KB; pictures embedded as hex make some a few MB. 16 MB leaves room
    // for those, and a change carrying the old and the new layout in base64 still fits the 64 MB
    // of a request.
    qint64 bytes = qint64(16) * 1024 * 1024;
    // Layouts a template's history keeps; the oldest goes when a new one comes.
    int history = 20;
};

wire::ApplyResult ApplyProvider(DbConn& c, const Session& s, const ProviderDef& p,
                                const wire::ApplyRequest& req, const LayoutLimits& layouts = {});
// The bytes of a deferred blob column of one row, found by the table's whole key; null when null.
QVariant FetchBlob(DbConn& c, const Session& s, const ProviderDef& p, const QString& column,
                   const wire::ParamList& key);
// Runs one allow-listed statement: list = [statement, value1, value2...]; returns rows changed.
qint64 RunAllowedStatement(DbConn& c, const Session& s, const QVariantList& list);

} // namespace server
