#include "platform/net/HttpConnection.h"

#include "platform/rt/Errors.h"

#include <httplib.h>

#include <chrono>

namespace net {

namespace {
// The server closes a connection idle for its keep-alive time (5 s by default, counted in whole
// seconds, so a little less in fact). A request sent just as it closes is lost with a read
// error, so a socket idle for longer than this is not reused.
constexpr auto kIdleReuse = std::chrono::milliseconds(2000);
} // namespace

struct HttpConnection::Impl {
    std::unique_ptr<httplib::Client> client;
    std::chrono::steady_clock::time_point lastReply{};
};

HttpConnection::HttpConnection(const QString& address, const QString& caFile)
    : m_address(address), m_impl(new Impl) {
    QString url = address.trimmed();
    if (!url.contains(QLatin1String("://"))) url = QStringLiteral("http://") + url;
    m_impl->client = std::make_unique<httplib::Client>(url.toStdString());
    httplib::Client& c = *m_impl->client;
    if (!c.is_valid())
        throw morvik::EDatabaseError(
            QStringLiteral("Dirección del servidor de aplicaciones no válida: %1").arg(address));
    c.set_keep_alive(true);
    // Without it each request of a keep-alive connection waits for the delayed ACK.
    c.set_tcp_nodelay(true);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(600, 0);
    c.set_write_timeout(600, 0);
    if (url.startsWith(QLatin1String("https://"))) {
        c.enable_server_certificate_verification(true);
        if (!caFile.isEmpty()) c.set_ca_cert_path(caFile.toStdString());
    }
}

HttpConnection::~HttpConnection() = default;

ClientConnection::Reply HttpConnection::Transport(const std::string& path, const std::string& body,
                                                  const std::string& authorization,
                                                  const std::string& company) {
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    if (!company.empty()) headers.emplace("X-Morvik-Company", company);
    if (std::chrono::steady_clock::now() - m_impl->lastReply > kIdleReuse) m_impl->client->stop();
    httplib::Result res = m_impl->client->Post(path.c_str(), headers, body, "application/json");
    m_impl->lastReply = std::chrono::steady_clock::now();
    if (!res) {
        // The socket is dropped with the failure, so the next request connects afresh.
        m_impl->client->stop();
        throw morvik::EDatabaseError(
            QStringLiteral("No se pudo comunicar con el servidor de aplicaciones %1 (%2)")
                .arg(m_address, QString::fromStdString(httplib::to_string(res.error()))));
    }
    return {res->status, std::move(res->body)};
}

} // namespace net
