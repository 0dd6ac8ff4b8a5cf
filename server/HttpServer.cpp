#include "server/HttpServer.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace server {

bool IsLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

struct HttpServer::Impl {
    const Dispatcher& dispatcher;
    HttpOptions options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
};

HttpServer::HttpServer(const Dispatcher& dispatcher, HttpOptions options) : m_impl(new Impl{dispatcher, std::move(options), {}, {}}) {}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Bind() {
    Impl& d = *m_impl;
    const bool tls = !d.options.tlsCert.empty() || !d.options.tlsKey.empty();
    if (!IsLoopback(d.options.bind) && !tls)
        throw std::runtime_error("listening on " + d.options.bind + " needs --tls-cert and --tls-key");
    if (tls) {
        if (d.options.tlsCert.empty() || d.options.tlsKey.empty()) throw std::runtime_error("TLS needs both --tls-cert and --tls-key");
        auto s = std::make_unique<httplib::SSLServer>(d.options.tlsCert.c_str(), d.options.tlsKey.c_str());
        if (!s->is_valid()) throw std::runtime_error("the TLS certificate or key cannot be loaded");
        d.server = std::move(s);
    } else {
        d.server = std::make_unique<httplib::Server>();
    }
    httplib::Server& svr = *d.server;
    const int threads = d.options.threads;
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    // Without it every keep-alive request waits for the delayed ACK.
    svr.set_tcp_nodelay(true);
    svr.set_keep_alive_max_count(100000);
    svr.set_keep_alive_timeout(d.options.keepAliveSeconds);
    svr.set_read_timeout(60, 0);
    svr.set_write_timeout(600, 0);
    svr.set_payload_max_length(size_t(512) * 1024 * 1024);
    const Dispatcher* dispatcher = &d.dispatcher;
    const bool log = d.options.logRequests;
    auto handler = [dispatcher, log](const httplib::Request& req, httplib::Response& res) {
        const auto start = std::chrono::steady_clock::now();
        Request r;
        r.path = req.path;
        r.authorization = req.get_header_value("Authorization");
        r.company = req.get_header_value("X-Morvik-Company");
        r.body = req.body;
        Response out = dispatcher->Handle(r);
        res.status = out.status;
        res.set_content(std::move(out.body), "application/json; charset=utf-8");
        if (log) {
            // Path and status only: bodies and headers carry passwords and tokens.
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "%s %s %d %lldus\n", req.method.c_str(), req.path.c_str(), res.status, static_cast<long long>(us));
        }
    };
    svr.Post(R"(/v1/.*)", handler);
    svr.Get("/v1/ping", handler);
    int port = d.options.port;
    if (port == 0) {
        port = svr.bind_to_any_port(d.options.bind.c_str());
        if (port < 0) throw std::runtime_error("cannot bind " + d.options.bind);
    } else if (!svr.bind_to_port(d.options.bind.c_str(), port)) {
        throw std::runtime_error("cannot bind " + d.options.bind + ":" + std::to_string(port));
    }
    m_port = port;
    return port;
}

int HttpServer::Start() {
    const int port = Bind();
    httplib::Server* svr = m_impl->server.get();
    m_impl->thread = std::thread([svr] { svr->listen_after_bind(); });
    // stop() before the loop is running would be lost, and the thread never joined.
    while (!svr->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void HttpServer::Stop() {
    if (!m_impl || !m_impl->server) return;
    m_impl->server->stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

} // namespace server
