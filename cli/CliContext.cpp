#include "cli/CliContext.h"

#include "platform/rt/Errors.h"

namespace cli {

struct CliContext::Impl {
    std::unique_ptr<net::Connection> connection;
};

CliContext::CliContext() = default;
CliContext::~CliContext() = default;

net::Connection& CliContext::Connect() {
    if (!m_impl) m_impl = std::make_unique<Impl>();
    if (!m_impl->connection)
        throw morvik::EDatabaseError(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
    return *m_impl->connection;
}

} // namespace cli
