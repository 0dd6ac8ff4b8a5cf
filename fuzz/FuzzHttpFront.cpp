// Sends any bytes to the server's HTTP front over a loopback connection, as a client would, and
// reads what comes back until the server closes or a second passes. The server runs in this
// process on a demo database, so a crash, a sanitizer report or a hang in the front, the
// dispatcher or a provider stops the run. "@T@" in the input becomes a valid bearer token, so
// the requests of a logged-in user are reached as well as the anonymous ones.
#include "server/Demo.h"
#include "server/Dispatcher.h"
#include "server/HttpServer.h"
#include "server/Migrations.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Front {
    QTemporaryDir dir;
    std::unique_ptr<server::Db> db;
    std::unique_ptr<server::Dispatcher> dispatcher;
    std::unique_ptr<server::HttpServer> http;
    int port = 0;
    std::string token;
};

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The fuzzer's timer interrupts a connect that waits: it goes on, and is waited for here. One
    // that cannot complete in five seconds means the server no longer takes connections.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "fuzz_http_front: connect: %s\n", std::strerror(errno));
            std::abort();
        }
        pollfd p{fd, POLLOUT, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int err = 0;
        socklen_t len = sizeof err;
        while (::poll(&p, 1, 100) <= 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP)))
            if (std::chrono::steady_clock::now() > end) {
                std::fprintf(stderr, "fuzz_http_front: the server takes no connection\n");
                std::abort();
            }
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            std::fprintf(stderr, "fuzz_http_front: connect: %s\n", std::strerror(err));
            std::abort();
        }
    }
    return fd;
}

// Writes what it can and reads what comes, until the server closes or `ms` pass.
std::string Exchange(int port, const std::string& bytes, int ms) {
    const int fd = Connect(port);
    std::string answer;
    std::size_t sent = 0;
    bool halfClosed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[16384];
    for (;;) {
        if (sent == bytes.size() && !halfClosed) {
            ::shutdown(fd, SHUT_WR);
            halfClosed = true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) break;
        pollfd p{fd, short(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, int(left)) <= 0) break;
        if (p.revents & POLLIN) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (answer.size() < (1u << 20)) answer.append(buf, std::size_t(n));
        } else if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        } else {
            break;
        }
    }
    // Closed with a reset: a run makes thousands of connections a second, and closed gracefully
    // each would hold its port in TIME_WAIT for a minute, on one side or the other, until
    // loopback has none left.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return answer;
}

Front& TheFront() {
    static Front* f = [] {
        static int argc = 1;
        static char name[] = "fuzz_http_front";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        auto* front = new Front;
        const QString password = QStringLiteral("fuzz-demo-password");
        front->db = server::OpenDb(front->dir.filePath(QStringLiteral("fuzz.db")));
        server::Migrate(*front->db);
        server::SeedDemo(*front->db, password);
        server::DispatcherOptions d;
        d.limits.timeoutMs = 200;
        front->dispatcher = std::make_unique<server::Dispatcher>(*front->db, d);
        server::HttpOptions o;
        o.threads = 4;
        o.keepAliveSeconds = 1;
        o.headTimeoutSeconds = 1;
        o.readTimeoutSeconds = 1;
        o.maxBody = std::size_t(1) << 20;
        o.memoryBudget = std::size_t(64) << 20;
        front->http = std::make_unique<server::HttpServer>(*front->dispatcher, o);
        front->port = front->http->Start();
        const std::string body =
            std::string(R"({"user":"demo","password":")") + password.toStdString() + "\"}";
        const std::string login = "POST /v1/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        const std::string answer = Exchange(front->port, login, 5000);
        const std::size_t at = answer.find("\"token\":\"");
        if (at == std::string::npos) std::abort();
        const std::size_t from = at + 9;
        front->token = answer.substr(from, answer.find('"', from) - from);
        return front;
    }();
    return *f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Front& f = TheFront();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = bytes.find("@T@"); at != std::string::npos;
         at = bytes.find("@T@", at + f.token.size()))
        bytes.replace(at, 3, f.token);
    Exchange(f.port, bytes, 1000);
    return 0;
}
