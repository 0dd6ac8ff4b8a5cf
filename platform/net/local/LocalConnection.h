#pragma once
// The server's dispatcher in this process, spoken to through the same encoding as over HTTP.
#include "platform/net/ClientConnection.h"

#include <memory>

namespace server {
class Dispatcher;
}

namespace net {

class LocalConnection : public ClientConnection {
public:
    explicit LocalConnection(std::shared_ptr<const server::Dispatcher> dispatcher);
    // The embedded server on a database file (or postgresql:// URL), opened and migrated on first use.
    static std::unique_ptr<LocalConnection> OnDatabase(const QString& target, bool demoIfEmpty = false);
    // Lets SDCOMConnection serve "embedded:FILE" in this program.
    static void Install();

protected:
    Reply Transport(const std::string& path, const std::string& body, const std::string& authorization,
                    const std::string& company) override;

private:
    std::shared_ptr<const server::Dispatcher> m_dispatcher;
};

} // namespace net
