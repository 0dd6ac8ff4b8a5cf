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

#include <chrono>
#include <cstdint>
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
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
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
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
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
        const std::string body = std::string(R"({"user":"demo","password":")") + password.toStdString() + "\"}";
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
    for (std::size_t at = bytes.find("@T@"); at != std::string::npos; at = bytes.find("@T@", at + f.token.size()))
        bytes.replace(at, 3, f.token);
    Exchange(f.port, bytes, 1000);
    return 0;
}
