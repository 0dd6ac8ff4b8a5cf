#pragma once
// A blocking HTTP/1.1 connection to a running mgnpplad-server: one keep-alive socket per
// session, reopened by the next request after the server went away.
#include "platform/net/ClientConnection.h"

#include <memory>

namespace net {

class HttpConnection : public ClientConnection {
public:
    // `address`: "host:port", "http://host:port" or "https://host:port". `caFile`: the
    // certificates that sign the server's (https), empty for the system's.
    explicit HttpConnection(const QString& address, const QString& caFile = QString());
    ~HttpConnection() override;
    const QString& Address() const { return m_address; }

protected:
    Reply Transport(const std::string& path, const std::string& body, const std::string& authorization,
                    const std::string& company) override;

private:
    QString m_address;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace net
