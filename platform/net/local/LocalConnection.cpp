/*
 * Answers the client's requests with a dispatcher held in this process, and reports a database
 * that will not open as EDatabaseError.
 */
#include "platform/net/local/LocalConnection.h"

#include "platform/net/SDCOMConnection.h"
#include "platform/rt/Errors.h"
#include "server/Embedded.h"

namespace net {

LocalConnection::LocalConnection(std::shared_ptr<const server::Dispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher)) {}

std::unique_ptr<LocalConnection> LocalConnection::OnDatabase(const QString& target, bool demoIfEmpty) {
    try {
        return std::make_unique<LocalConnection>(server::EmbeddedDispatcher(target, demoIfEmpty));
    } catch (const std::exception& e) {
        throw morvik::EDatabaseError(QStringLiteral("No se pudo abrir la base de datos %1: %2")
                                         .arg(server::RedactTarget(target), QString::fromUtf8(e.what())));
    }
}

// Must run before an embedded target is opened; connections made this way keep demoIfEmpty at
// false.
void LocalConnection::Install() {
    SetEmbeddedFactory(
        [](const QString& target) -> std::unique_ptr<ClientConnection> { return OnDatabase(target); });
}

ClientConnection::Reply LocalConnection::Transport(const std::string& path, const std::string& body,
                                                   const std::string& authorization,
                                                   const std::string& company) {
    // Filled by position: the body goes last here, unlike in the parameters.
    server::Request r{path, authorization, company, body};
    server::Response out = m_dispatcher->Handle(r);
    return {out.status, std::move(out.body)};
}

} // namespace net
