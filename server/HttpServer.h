#pragma once
// HTTP/1.1 front of the dispatcher: keep-alive, a thread pool, TLS when it listens beyond loopback.
#include "server/Dispatcher.h"

#include <memory>
#include <string>

namespace server {

struct HttpOptions {
    std::string bind = "127.0.0.1";
    int port = 0; // 0: any free port
    std::string tlsCert, tlsKey;
    int threads = 64; // each keep-alive client holds a worker while connected
    int keepAliveSeconds = 5; // an idle connection closes after this; stopping waits for it
    bool logRequests = false;
};

bool IsLoopback(const std::string& host);

class HttpServer {
public:
    HttpServer(const Dispatcher& dispatcher, HttpOptions options);
    ~HttpServer();
    // Binds and starts serving on a thread of its own; returns the port. Raises on failure.
    int Start();
    void Stop();
    int Port() const { return m_port; }

private:
    int Bind();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

} // namespace server
