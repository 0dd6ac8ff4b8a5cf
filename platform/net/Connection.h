#pragma once
// The one road from the client to the application server. HttpConnection talks to a server
// process; LocalConnection (platform/net/local, linked by the command line and the tests) runs the server's
// dispatcher in-process through the same encoding.
#include "wire/Types.h"

#include <QString>
#include <QVariant>

namespace net {

class Connection {
public:
    virtual ~Connection() = default;

    // Opens the provider: with `commandText` empty the provider's own statement runs.
    virtual wire::ResultSet Open(const QString& provider, const QString& commandText,
                                 const wire::ParamList& params) = 0;
    // Sends a change log; one call is one server transaction.
    virtual wire::ApplyResult Apply(const wire::ApplyRequest& request) = 0;
    // Calls a server method by name; `args` are passed by reference and may come back changed.
    virtual QVariant Call(const QString& method, QVariantList& args) = 0;
    // The bytes of a blob the open delivered deferred (wire::DeferredBlob): `column` of the row
    // whose key columns have the values `key`. Null when the blob is null by now.
    virtual QVariant FetchBlob(const QString& provider, const QString& column, const wire::ParamList& key);

    // Every failure raises morvik::EDatabaseError with the server's message.
};

} // namespace net
