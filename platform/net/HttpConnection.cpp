#include "platform/net/HttpConnection.h"

#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace net {

namespace {
// What went wrong, in the user's words rather than the library's.
QString Motivo(httplib::Error e) {
    switch (e) {
    case httplib::Error::Connection:
    case httplib::Error::BindIPAddress:
        return QStringLiteral("no responde o no está en marcha");
    case httplib::Error::ConnectionTimeout:
        return QStringLiteral("no respondió a tiempo al conectar");
    case httplib::Error::Read:
        return QStringLiteral("la respuesta no llegó o se cortó");
    case httplib::Error::Write:
        return QStringLiteral("no se pudo enviar la petición");
    case httplib::Error::Canceled:
        return QStringLiteral("la petición se canceló");
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
        return QStringLiteral("la conexión segura falló o su certificado no es de confianza");
    default:
        return QStringLiteral("error de comunicación");
    }
}

// The server closes a connection idle for its keep-alive time (5 s by default, counted in whole
// seconds, so a little less in fact). A request sent just as it closes is lost with a read
// error, so a socket idle for longer than this is not reused.
constexpr auto kIdleReuse = std::chrono::milliseconds(2000);
} // namespace

// One request sent by the worker; the GUI thread owns `loop`, the worker only sets the rest.
struct HttpConnection::Envio {
    std::atomic<bool> listo{false};
    std::optional<Reply> respuesta;
    QString error;
    QEventLoop* loop = nullptr;
    // Receives the worker's wake-up on the GUI thread. Its going takes a wake-up not yet
    // delivered with it, so no call into this code outlives the request (the module that holds
    // it may be unloaded).
    std::unique_ptr<QObject> despertador = std::make_unique<QObject>();
};

struct HttpConnection::Impl {
    std::unique_ptr<httplib::Client> client;
    std::chrono::steady_clock::time_point lastReply{};
    std::thread trabajador;
    std::shared_ptr<Envio> enCurso;
};

const QString HttpConnection::kTextoEspera = QStringLiteral("Esperando al servidor de aplicaciones\u2026");

int HttpConnection::ReadTimeoutSeconds() {
    bool ok = false;
    const int s = qEnvironmentVariableIntValue("MORVIK_READ_TIMEOUT", &ok);
    return ok && s > 0 ? s : kReadTimeoutSeconds;
}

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
    c.set_read_timeout(ReadTimeoutSeconds(), 0);
    c.set_write_timeout(ReadTimeoutSeconds(), 0);
    if (url.startsWith(QLatin1String("https://"))) {
        c.enable_server_certificate_verification(true);
        if (!caFile.isEmpty()) c.set_ca_cert_path(caFile.toStdString());
    }
}

HttpConnection::~HttpConnection() {
    if (m_impl->trabajador.joinable()) {
        m_impl->client->stop();
        m_impl->trabajador.join();
    }
}

ClientConnection::Reply HttpConnection::Transport(const std::string& path, const std::string& body,
                                                  const std::string& authorization,
                                                  const std::string& company) {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return Enviar(path, body, authorization, company);

    TerminarAnterior();
    auto envio = std::make_shared<Envio>();
    m_impl->enCurso = envio;
    m_impl->trabajador = std::thread([this, envio, path, body, authorization, company] {
        try {
            envio->respuesta = Enviar(path, body, authorization, company);
        } catch (const morvik::Exception& e) {
            envio->error = e.Message();
        } catch (const std::exception& e) {
            envio->error = QString::fromUtf8(e.what());
        }
        envio->listo = true;
        // Wakes the loop waiting on the GUI thread, if one still is; the GUI thread joins this
        // thread before it lets the request go.
        Envio* e = envio.get();
        QMetaObject::invokeMethod(
            e->despertador.get(),
            [e] {
                if (e->loop) e->loop->quit();
            },
            Qt::QueuedConnection);
    });
    const bool escritura =
        path.find("/apply") != std::string::npos || path.find("/methods/") != std::string::npos;
    if (!Esperar(*envio)) {
        if (!escritura && m_impl->enCurso == envio) {
            // A read is abandoned: its socket goes, and the screen stays as it was.
            m_impl->client->stop();
            m_impl->trabajador.join();
            m_impl->enCurso.reset();
        }
        if (!escritura) morvik::Abort();
        // A change already sent may be stored: the answer is awaited before the next request.
        throw morvik::EDatabaseError(
            QStringLiteral("Se dejó de esperar la respuesta del servidor de aplicaciones; puede que haya "
                           "guardado el cambio. "
                           "Consulte el registro de nuevo antes de volver a grabarlo."));
    }
    // Not when a request made while this one was awaited has already collected it.
    if (m_impl->enCurso == envio) {
        m_impl->trabajador.join();
        m_impl->enCurso.reset();
    }
    if (!envio->respuesta) throw morvik::EDatabaseError(envio->error);
    return std::move(*envio->respuesta);
}

void HttpConnection::TerminarAnterior() {
    // While the previous request is awaited, a request made then (a paint reading a looked-up
    // value) may collect it and leave one of its own, or none: look again after every wait.
    while (m_impl->trabajador.joinable()) {
        if (const std::shared_ptr<Envio> anterior = m_impl->enCurso; anterior && !anterior->listo) {
            if (!Esperar(*anterior)) morvik::Abort();
            continue;
        }
        m_impl->trabajador.join();
        m_impl->enCurso.reset();
    }
}

bool HttpConnection::Esperar(Envio& envio) {
    if (envio.listo) return true;
    morvik::HourglassCursor reloj;
    QEventLoop loop;
    QEventLoop* exterior = std::exchange(envio.loop, &loop);
    // First only painting and timers: no click runs while the request is out. A timer of this
    // scope, not a single-shot one, which would outlive it (and the module) when the answer is quick.
    QTimer aviso;
    aviso.setSingleShot(true);
    QObject::connect(&aviso, &QTimer::timeout, &loop, &QEventLoop::quit);
    aviso.start(m_avisoMs);
    if (!envio.listo) loop.exec(QEventLoop::ExcludeUserInputEvents);
    bool cancelado = false;
    if (!envio.listo) {
        morvik::Dialogs& d = morvik::Dialogs::Instance();
        d.MostrarEspera(kTextoEspera, [&cancelado, l = &loop] {
            cancelado = true;
            l->quit();
        });
        // The box is application-modal: it alone takes input now.
        while (!envio.listo && !cancelado)
            loop.exec();
        d.CerrarEspera();
    }
    envio.loop = exterior;
    // A request waited for inside another wait also ends the outer one.
    if (exterior && envio.listo) QMetaObject::invokeMethod(exterior, &QEventLoop::quit, Qt::QueuedConnection);
    return !cancelado;
}

ClientConnection::Reply HttpConnection::Enviar(const std::string& path, const std::string& body,
                                               const std::string& authorization, const std::string& company) {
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
            QStringLiteral("No se pudo comunicar con el servidor de aplicaciones %1: %2")
                .arg(m_address, Motivo(res.error())));
    }
    return {res->status, std::move(res->body)};
}

} // namespace net
