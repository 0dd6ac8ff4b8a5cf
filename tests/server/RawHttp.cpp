#include "tests/server/RawHttp.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace rawhttp {

Socket::Socket(int port, int timeoutMs, const char* source) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

Socket::~Socket() {
    if (m_fd >= 0) ::close(m_fd);
}

bool Socket::Send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

Reply Socket::Read() {
    Reply r;
    char buf[65536];
    size_t headerEnd;
    while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return r;
        m_buffer.append(buf, size_t(n));
    }
    const std::string head = m_buffer.substr(0, headerEnd);
    if (head.size() < 12) return r;
    r.status = std::atoi(head.c_str() + 9);
    size_t length = 0;
    std::string lower = head;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t cl = lower.find("content-length:");
    if (cl != std::string::npos) length = size_t(std::atoll(head.c_str() + cl + 15));
    while (m_buffer.size() < headerEnd + 4 + length) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        m_buffer.append(buf, size_t(n));
    }
    r.body = m_buffer.substr(headerEnd + 4, length);
    m_buffer.erase(0, std::min(m_buffer.size(), headerEnd + 4 + length));
    return r;
}

bool Socket::ClosedByPeer(int waitMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char c;
    return ::recv(m_fd, &c, 1, MSG_PEEK) <= 0;
}

std::string Post(const std::string& path, const std::string& body, const std::string& token) {
    std::string s = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.empty()) s += "Authorization: Bearer " + token + "\r\n";
    s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return s + body;
}

Reply Request(int port, const std::string& path, const std::string& body, const std::string& token) {
    Socket s(port, 60000);
    if (!s.Connected() || !s.Send(Post(path, body, token))) return {};
    return s.Read();
}

std::string Login(int port, const std::string& user, const std::string& password) {
    const Reply r = Request(port, "/v1/login", nlohmann::json{{"user", user}, {"password", password}}.dump());
    if (r.status != 200) return {};
    return nlohmann::json::parse(r.body).value("token", std::string());
}

} // namespace rawhttp
