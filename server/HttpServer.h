#pragma once
// HTTP/1.1 front of the dispatcher (keep-alive, pipelined requests, chunked bodies): connections
// are spread over a few event sets, each run by a thread that reads a request, works it and
// writes the answer itself, with no hand-over between threads; a set whose thread is held by a
// long request is taken over by another thread within milliseconds. An idle or slow connection
// holds no thread; a whole request takes one of a bounded number of work slots, and waits,
// holding nothing, when none is free. TLS (OpenSSL) when it listens beyond loopback.
#include "server/Dispatcher.h"

#include <cstddef>
#include <memory>
#include <string>

struct sockaddr;

namespace server {

struct HttpOptions {
    std::string bind = "127.0.0.1";
    int port = 0; // 0: any free port
    std::string tlsCert, tlsKey;
    int threads = 64;  // requests worked on at once (work slots; connections are not bounded by it)
    int ioThreads = 0; // event sets, each run by a thread that also works what it reads; 0: one a
                       // processor, at most 16
    int keepAliveSeconds =
        5; // an idle connection, or one sending its headers, closes after this long without a byte
    int readTimeoutSeconds = 10; // a request whose body stops arriving for this long is dropped
    // A request head must be whole within this of the connection's opening (or, kept alive, of
    // the previous answer plus the keep-alive), however its bytes trickle.
    int headTimeoutSeconds = 5;
    int maxConnections = 1000; // open connections in all
    // Connections waiting for their head at once; past it, a new one ends the longest waiting. 0: none
    int maxWaitingConnections = 500;
    int maxConnectionsPerAddress = 100; // from one client address; 0: no limit (behind a load balancer)
    int backlog = 1024;                 // connections the kernel queues before they are accepted
    std::size_t maxAnonymousBody =
        std::size_t(64) * 1024; // a login, or any request before its session is checked
    std::size_t maxBody = std::size_t(64) * 1024 * 1024; // a request of a valid session
    // What requests hold at once in all (their bodies and what they cost, answers being built,
    // statements' working memory); a request past it is 503. 0: no limit.
    std::size_t memoryBudget = std::size_t(512) * 1024 * 1024;
    bool logRequests = false;
};

bool IsLoopback(const std::string& host);
// The address a client is counted by: IPv4 whole, IPv6 by its /64 (a site is given a /64 or more,
// so its hosts share it), an IPv4-mapped IPv6 address as the IPv4 one. Empty for other families.
std::string ClientKey(const ::sockaddr* address);
// A text fit for one log line: control characters and DEL as \xNN, at most `max` bytes.
std::string LogSafe(const std::string& text, std::size_t max = 200);

class HttpServer {
public:
    HttpServer(const Dispatcher& dispatcher, HttpOptions options);
    ~HttpServer();
    // Binds and starts serving on threads of its own; returns the port. Raises on failure.
    int Start();
    // Stops accepting, lets the requests being worked on finish, and closes every connection.
    void Stop();
    int Port() const { return m_port; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

} // namespace server
