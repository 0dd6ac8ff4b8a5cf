#include "platform/net/SDCOMConnection.h"

#include "platform/net/HttpConnection.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"

namespace net {

using morvik::EDatabaseError;

struct SDCOMConnection::Impl {
    std::unique_ptr<ClientConnection> owned;
    Connection* external = nullptr;
};

namespace {
EmbeddedFactory& Embedded() {
    static EmbeddedFactory factory;
    return factory;
}
} // namespace

void SetEmbeddedFactory(EmbeddedFactory factory) {
    Embedded() = std::move(factory);
}

SDCOMConnection::SDCOMConnection(const QString& serverName) : m_serverName(serverName), m_impl(new Impl) {}
SDCOMConnection::~SDCOMConnection() = default;

void SDCOMConnection::Open() {
    Close();
    if (m_serverName != QLatin1String("MGnPplad.MGnPpladDmr"))
        throw EDatabaseError(QStringLiteral("Servidor de aplicaciones desconocido: %1").arg(m_serverName));
    const QString target = gStParSrv.trimmed();
    if (target.isEmpty())
        throw EDatabaseError(
            QStringLiteral("No está configurado el servidor de aplicaciones %1").arg(m_serverName));
    std::unique_ptr<ClientConnection> c;
    if (target.startsWith(QLatin1String("embedded:"))) {
        const QString file = target.mid(9);
        if (file.isEmpty())
            throw EDatabaseError(QStringLiteral("Falta la base de datos del servidor embebido"));
        if (!Embedded())
            throw EDatabaseError(QStringLiteral("Este programa no incluye el servidor embebido: indique "
                                                "el servidor de aplicaciones (servidor:puerto)"));
        c = Embedded()(file);
    } else {
        c = std::make_unique<HttpConnection>(target, qEnvironmentVariable("MORVIK_CA_FILE"));
    }
    c->Login(gStParUsu, gStParPas);
    if (gStCodiUsua.isEmpty()) gStCodiUsua = c->UserCode();
    m_impl->owned = std::move(c);
}

void SDCOMConnection::Close() {
    if (m_impl->owned) m_impl->owned->Logout();
    m_impl->owned.reset();
}

bool SDCOMConnection::Connected() const {
    return m_impl->external || (m_impl->owned && m_impl->owned->LoggedIn());
}

void SDCOMConnection::UseConnection(Connection* connection) {
    Close();
    m_impl->external = connection;
}

Connection& SDCOMConnection::Live() {
    if (m_impl->external) return *m_impl->external;
    if (!m_impl->owned) Open(); // a dataset opened on a closed connection connects it, as the platform does
    m_impl->owned->SetCompany(morvik::Application::Tag());
    return *m_impl->owned;
}

wire::ResultSet SDCOMConnection::Open(const QString& provider, const QString& commandText,
                                      const wire::ParamList& params) {
    return Live().Open(provider, commandText, params);
}

wire::ApplyResult SDCOMConnection::Apply(const wire::ApplyRequest& request) {
    return Live().Apply(request);
}

QVariant SDCOMConnection::Call(const QString& method, QVariantList& args) {
    return Live().Call(method, args);
}

QVariant SDCOMConnection::FetchBlob(const QString& provider, const QString& column,
                                    const wire::ParamList& key) {
    return Live().FetchBlob(provider, column, key);
}

} // namespace net
