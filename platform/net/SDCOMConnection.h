#pragma once
// The suite's connection component: names the application server ("MGnPplad.MGnPpladDmr") and
// resolves it through the session's server setting gStParSrv ("host:port" over HTTP, or
// "embedded:FILE" for a server in this process), logging in with gStParUsu / gStParPas.
#include "platform/net/Connection.h"

#include <QString>
#include <functional>
#include <memory>

namespace net {

class ClientConnection;

// How "embedded:FILE" is served. Only the programs that carry the server in their process (the
// command line, the tests) set one, so that the module links no database; elsewhere such a
// target is refused.
using EmbeddedFactory = std::function<std::unique_ptr<ClientConnection>(const QString& target)>;
void SetEmbeddedFactory(EmbeddedFactory factory);

class SDCOMConnection : public Connection {
public:
    explicit SDCOMConnection(const QString& serverName = QStringLiteral("MGnPplad.MGnPpladDmr"));
    ~SDCOMConnection() override;

    const QString& ServerName() const { return m_serverName; }
    void SetServerName(const QString& name) { m_serverName = name; }

    // Opens (resolves, connects, logs in) with the session globals; raises EDatabaseError.
    void Open();
    void Close();
    bool Connected() const;
    void SetConnected(bool c) { c ? Open() : Close(); }

    // Uses an existing connection instead of resolving gStParSrv (tests, the CLI). Not owned.
    void UseConnection(Connection* connection);

    wire::ResultSet Open(const QString& provider, const QString& commandText,
                         const wire::ParamList& params) override;
    wire::ApplyResult Apply(const wire::ApplyRequest& request) override;
    QVariant Call(const QString& method, QVariantList& args) override;
    QVariant FetchBlob(const QString& provider, const QString& column, const wire::ParamList& key) override;
    // The server's methods by name, as the module calls them.
    QVariant AppServer(const QString& method, QVariantList& args) { return Call(method, args); }
    QVariant AppServer(const QString& method) {
        QVariantList none;
        return Call(method, none);
    }

private:
    Connection& Live();
    QString m_serverName;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace net
