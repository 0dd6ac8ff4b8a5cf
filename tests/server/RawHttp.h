#pragma once
// A bare HTTP/1.1 client over a socket, for what a real client library would never send:
// partial headers, idle connections, bodies of any shape.
#include <string>

namespace rawhttp {

struct Reply {
    int status = 0; // 0: no answer (closed, reset or timed out)
    std::string body;
};

class Socket {
public:
    // Connects to 127.0.0.1, from `source` (another loopback address) when given.
    explicit Socket(int port, int timeoutMs = 10000, const char* source = nullptr);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::string& bytes);
    Reply Read();                  // one answer, by its Content-Length
    bool ClosedByPeer(int waitMs); // whether the server closed it within waitMs
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_buffer;
};

std::string Post(const std::string& path, const std::string& body, const std::string& token = {});
// One request on a fresh connection.
Reply Request(int port, const std::string& path, const std::string& body, const std::string& token = {});
// The token of a login, empty when it fails.
std::string Login(int port, const std::string& user, const std::string& password);

} // namespace rawhttp
