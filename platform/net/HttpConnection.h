#pragma once
// A blocking HTTP/1.1 connection to a running mgnpplad-server: one keep-alive socket per
// session, reopened by the next request after the server went away. On the GUI thread a request
// travels on a worker thread while the windows keep painting (and take no input); after a few
// seconds a box offers to stop waiting.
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

    // How long an answer may take to arrive: MORVIK_READ_TIMEOUT seconds, else this.
    static constexpr int kReadTimeoutSeconds = 60;
    static int ReadTimeoutSeconds();
    // After this long the waiting box appears (milliseconds).
    void SetAvisoEspera(int ms) { m_avisoMs = ms; }
    static const QString kTextoEspera; // "Esperando al servidor de aplicaciones…"

protected:
    Reply Transport(const std::string& path, const std::string& body, const std::string& authorization,
                    const std::string& company) override;

private:
    struct Impl;
    struct Envio;
    Reply Enviar(const std::string& path, const std::string& body, const std::string& authorization,
                 const std::string& company);
    // Waits on the GUI thread for the request in flight; false when the user stopped waiting.
    bool Esperar(Envio& envio);
    // A request left running after "Cancelar" is waited for before the next one is sent.
    void TerminarAnterior();
    QString m_address;
    int m_avisoMs = 3000;
    std::unique_ptr<Impl> m_impl;
};

} // namespace net
