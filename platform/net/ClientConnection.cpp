#include "platform/net/ClientConnection.h"

#include "platform/rt/Errors.h"
#include "wire/Codec.h"

namespace net {

using morvik::EDatabaseError;
using wire::Json;

namespace {
[[noreturn]] void RaiseReply(int status, const std::string& body) {
    QString message = wire::ErrorMessageOf(body);
    if (message.isEmpty()) message = QStringLiteral("El servidor de aplicaciones respondió %1").arg(status);
    throw EDatabaseError(message);
}

Json Parse(const std::string& body) {
    try {
        return wire::ParseBody(body);
    } catch (const wire::DecodeError&) {
        throw EDatabaseError(QStringLiteral("Respuesta no válida del servidor de aplicaciones"));
    }
}

template <class F> auto Decode(F&& f) {
    try {
        return f();
    } catch (const wire::DecodeError& e) {
        throw EDatabaseError(QStringLiteral("Respuesta no válida del servidor de aplicaciones: %1")
                                 .arg(QString::fromUtf8(e.what())));
    } catch (const Json::exception& e) {
        throw EDatabaseError(QStringLiteral("Respuesta no válida del servidor de aplicaciones: %1")
                                 .arg(QString::fromUtf8(e.what())));
    }
}
} // namespace

void ClientConnection::Login(const QString& user, const QString& password) {
    const std::string body = Json{{"user", user.toStdString()}, {"password", password.toStdString()}}.dump();
    const Reply r = Transport("/v1/login", body, std::string(), std::string());
    if (r.status != 200) RaiseReply(r.status, r.body);
    Decode([&] {
        const Json j = Parse(r.body);
        m_token = j.at("token").get<std::string>();
        m_userCode = QString::fromStdString(j.value("userCode", std::string()));
        m_companies.clear();
        for (const Json& e : j.value("companies", Json::array()))
            m_companies.append(e.get<int>());
        return 0;
    });
    m_user = user;
    m_password = password;
}

void ClientConnection::Logout() {
    if (m_token.empty()) return;
    try {
        Transport("/v1/logout", "{}", "Bearer " + m_token, std::string());
    } catch (const EDatabaseError&) {
    }
    m_token.clear();
    m_password.clear();
}

std::string ClientConnection::Post(const std::string& path, const std::string& body) {
    if (m_token.empty())
        throw EDatabaseError(QStringLiteral("No hay sesión con el servidor de aplicaciones"));
    const std::string company = m_company > 0 ? std::to_string(m_company) : std::string();
    Reply r = Transport(path, body, "Bearer " + m_token, company);
    if (r.status == 401 && !m_password.isEmpty()) {
        // The token is gone (expired, or the server forgot it): log in again once and retry.
        Login(m_user, m_password);
        r = Transport(path, body, "Bearer " + m_token, company);
    }
    if (r.status != 200) RaiseReply(r.status, r.body);
    return std::move(r.body);
}

wire::ResultSet ClientConnection::Open(const QString& provider, const QString& commandText,
                                       const wire::ParamList& params) {
    Json req{{"params", wire::ToJson(params)}};
    if (!commandText.isEmpty()) req["commandText"] = commandText.toStdString();
    const std::string body = Post("/v1/providers/" + provider.toStdString() + "/open", req.dump());
    return Decode([&] { return wire::ResultSetFromJson(Parse(body)); });
}

QVariant Connection::FetchBlob(const QString& provider, const QString& column, const wire::ParamList&) {
    throw EDatabaseError(
        QStringLiteral("La conexión no entrega a pedido el campo %1 del proveedor %2").arg(column, provider));
}

QVariant ClientConnection::FetchBlob(const QString& provider, const QString& column,
                                     const wire::ParamList& key) {
    const Json req{{"column", column.toStdString()}, {"key", wire::ToJson(key)}};
    const std::string body = Post("/v1/providers/" + provider.toStdString() + "/blob", req.dump());
    return Decode([&] {
        const QVariant v = wire::ValueFromJson(Parse(body).at("value"), wire::FieldType::ftBlob);
        if (wire::IsDeferred(v)) throw wire::DecodeError("el servidor devolvió otro marcador");
        return v;
    });
}

wire::ApplyResult ClientConnection::Apply(const wire::ApplyRequest& request) {
    const std::string body =
        Post("/v1/providers/" + request.provider.toStdString() + "/apply", wire::ToJson(request).dump());
    return Decode([&] { return wire::ApplyResultFromJson(Parse(body)); });
}

QVariant ClientConnection::Call(const QString& method, QVariantList& args) {
    const std::string body =
        Post("/v1/methods/" + method.toStdString(), Json{{"args", wire::VariantToJson(args)}}.dump());
    return Decode([&] {
        const Json j = Parse(body);
        if (j.contains("args") && j["args"].is_array()) {
            const QVariantList back = wire::VariantFromJson(j["args"]).toList();
            if (back.size() == args.size()) args = back;
        }
        return wire::VariantFromJson(j.value("result", Json()));
    });
}

} // namespace net
