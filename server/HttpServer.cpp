#include "server/HttpServer.h"

#include "server/HeadWatch.h"
#include "server/MemoryBudget.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace server {

namespace {
bool IsLoopbackAddress(const sockaddr* a) {
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
    if (a->sa_family == AF_INET6) {
        const in6_addr& x = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&x) || (IN6_IS_ADDR_V4MAPPED(&x) && x.s6_addr[12] == 127);
    }
    return false;
}
std::string PeerAddress(MHD_Connection* conn) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}
} // namespace

std::string ClientKey(const sockaddr* a) {
    if (a->sa_family == AF_INET)
        return std::string(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr), 4);
    if (a->sa_family == AF_INET6) {
        const in6_addr& x = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
        const char* bytes = reinterpret_cast<const char*>(x.s6_addr);
        return IN6_IS_ADDR_V4MAPPED(&x) ? std::string(bytes + 12, 4) : std::string(bytes, 8);
    }
    return {};
}

// Decided on the addresses, never on the text: "127.example.invalid" is a host name like any other.
// Only "localhost" is looked up; anything else must be a numeric address.
bool IsLoopback(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = host == "localhost" ? 0 : AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    bool loopback = true;
    for (addrinfo* a = found; a; a = a->ai_next) loopback = loopback && IsLoopbackAddress(a->ai_addr);
    freeaddrinfo(found);
    return loopback;
}

std::string LogSafe(const std::string& text, std::size_t max) {
    std::string out;
    out.reserve(std::min(text.size(), max));
    for (unsigned char c : text) {
        if (out.size() >= max) {
            out += "...";
            break;
        }
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

namespace {

using Clock = std::chrono::steady_clock;

std::string HumanSize(std::size_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes) + " bytes";
}

std::string ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path);
    return f.readAll().toStdString();
}

} // namespace

struct HttpServer::Impl {
    Impl(const Dispatcher& d, HttpOptions o) : dispatcher(d), options(std::move(o)) {}
    const Dispatcher& dispatcher;
    HttpOptions options;
    std::string cert, key; // PEM text; MHD keeps pointers to it
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;
    // At most `threads` requests worked on at once, whatever the number of connections.
    std::unique_ptr<std::counting_semaphore<>> workSlots;
    std::atomic<int> busy{0}; // requests being worked on
    std::mutex mutex;
    // Memory the allocator keeps after large requests or a burst of work goes back to the system
    // once the server is quiet, so its size returns to a steady figure after load.
    std::atomic<bool> trimWanted{false};
    std::condition_variable trimWake;
    bool stopping = false;
    std::thread trimmer;

    void Trim() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            trimWake.wait_for(lock, std::chrono::seconds(2));
            if (stopping || busy.load() > 0 || !trimWanted.exchange(false)) continue;
            lock.unlock();
            malloc_trim(0);
            lock.lock();
        }
    }
    std::mutex addressMutex;
    std::unordered_map<std::string, int> perAddress; // open connections by client address

    std::unique_ptr<HeadWatch> heads;
    std::unique_ptr<MemoryBudget> memory;

    bool MayConnect(const sockaddr* a) {
        const std::string key = ClientKey(a);
        if (options.maxConnectionsPerAddress > 0) {
            std::lock_guard<std::mutex> lock(addressMutex);
            auto it = perAddress.find(key);
            if (it != perAddress.end() && it->second >= options.maxConnectionsPerAddress) return false;
        }
        return heads->MakeRoom(key);
    }
    void Connection(MHD_Connection* conn, void** socketContext, MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* fd = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo* peer = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            if (fd) heads->Opened(conn, fd->connect_fd, peer && peer->client_addr ? ClientKey(peer->client_addr) : std::string());
        } else {
            heads->Closed(conn);
        }
        if (options.maxConnectionsPerAddress <= 0) return;
        std::lock_guard<std::mutex> lock(addressMutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            if (!info || !info->client_addr) return;
            auto* key = new std::string(ClientKey(info->client_addr));
            ++perAddress[*key];
            *socketContext = key;
        } else if (auto* key = static_cast<std::string*>(*socketContext)) {
            auto it = perAddress.find(*key);
            if (it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
            delete key;
            *socketContext = nullptr;
        }
    }

    // One request on its way through: headers, body, the work, the answer.
    struct Exchange {
        enum State { Receiving, Discarding, Ping };
        State state = Receiving;
        Request request;
        std::string method;
        std::size_t limit = 0;
        Response response;
        bool refused = false; // the session check before the body failed
        std::size_t discarded = 0;
        Clock::time_point start = Clock::now();
        MemoryCharge charge; // held until the answer is sent
        std::size_t bodyCharged = 0; // body bytes the charge covers
        explicit Exchange(MemoryBudget* budget) : charge(budget) {}
    };
    // A body is held as it came, parsed, turned into values and often echoed in the answer: about
    // five times its size by the time it is worked on, taken from the budget before it is read.
    static constexpr std::size_t kBodyCost = 5;

    // Runs `work` on the connection's own thread, within the bound of requests at once. A request
    // takes a slot only once it is whole (or its session is to be checked): reading it takes none.
    template <class F> void Work(Exchange* x, F&& work) {
        workSlots->acquire();
        busy.fetch_add(1, std::memory_order_relaxed);
        try {
            ChargeScope scope(&x->charge);
            work();
        } catch (...) {
            x->refused = true;
            x->response = {500, wire::ErrorBody(QStringLiteral("Error del servidor"))};
        }
        busy.fetch_sub(1, std::memory_order_relaxed);
        workSlots->release();
    }

    MHD_Result Answer(MHD_Connection* conn, Exchange* x, int status, std::string body) {
        x->response.status = status;
        auto* owned = new std::string(std::move(body));
        MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
            owned->size(), owned->data(), [](void* p) { delete static_cast<std::string*>(p); }, owned);
        if (!r) {
            delete owned;
            return MHD_NO;
        }
        MHD_add_response_header(r, "Content-Type", "application/json; charset=utf-8");
        // Back to the idle limit now that the request is whole.
        MHD_set_connection_option(conn, MHD_CONNECTION_OPTION_TIMEOUT, unsigned(options.keepAliveSeconds));
        const MHD_Result ok = MHD_queue_response(conn, unsigned(status), r);
        MHD_destroy_response(r);
        return ok;
    }

    MHD_Result Error(MHD_Connection* conn, Exchange* x, int status, const QString& message) {
        return Answer(conn, x, status, wire::ErrorBody(message));
    }

    MHD_Result Handle(MHD_Connection* conn, const char* url, const char* method, const char* data,
                      size_t* size, void** cls) {
        auto* x = static_cast<Exchange*>(*cls);
        if (!x) {
            heads->Working(conn);
            x = new Exchange(memory.get());
            *cls = x;
            x->method = method;
            x->request.path = url;
            const char* auth =
                MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
            const char* company = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "X-Morvik-Company");
            x->request.authorization = auth ? auth : "";
            x->request.company = company ? company : "";
            x->request.peer = PeerAddress(conn);
            const std::string& path = x->request.path;
            if (path == "/v1/ping" && x->method == "GET") {
                x->state = Exchange::Ping;
                return MHD_YES; // answered on the next call: a response before it would close the connection
            }
            if (x->method != "POST" || path.rfind("/v1/", 0) != 0)
                return Error(conn, x, 404, QStringLiteral("Ruta desconocida"));
            const bool anonymous = path == "/v1/login" || x->request.authorization.rfind("Bearer ", 0) != 0;
            x->limit = anonymous ? options.maxAnonymousBody : options.maxBody;
            const char* length =
                MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            unsigned long long declared = 0;
            const bool known = length && std::sscanf(length, "%llu", &declared) == 1;
            if (known && declared > x->limit) {
                const QString what =
                    anonymous ? QStringLiteral("Una petición sin sesión") : QStringLiteral("La petición");
                return Error(conn, x, 413,
                             QStringLiteral("%1 no puede pasar de %2")
                                 .arg(what, QString::fromStdString(HumanSize(x->limit))));
            }
            if (known && !x->charge.Take(std::size_t(declared) * kBodyCost)) {
                // Read and dropped, as a refused session's: the client still sending it gets the answer.
                x->refused = true;
                x->response = {503, wire::ErrorBody(MemoryExhausted::Message())};
                x->state = Exchange::Discarding;
                return MHD_YES;
            }
            if (known) x->bodyCharged = std::size_t(declared);
            if (known) {
                try {
                    x->request.body.reserve(std::size_t(declared));
                } catch (const std::bad_alloc&) {
                    return Error(conn, x, 503, MemoryExhausted::Message());
                }
            }
            MHD_set_connection_option(conn, MHD_CONNECTION_OPTION_TIMEOUT,
                                      unsigned(options.readTimeoutSeconds));
            if (!anonymous && (!known || declared > options.maxAnonymousBody)) {
                // A body larger than anyone may send is read only for a session that holds.
                // A refused session's body is read and dropped, so that the client, still sending
                // it, gets the answer (and logs in again) instead of a reset connection.
                Work(x, [this, x] {
                    const Response r = dispatcher.Authorize(x->request);
                    if (r.status != 200) {
                        x->refused = true;
                        x->response = r;
                    }
                });
                if (x->refused) x->state = Exchange::Discarding;
            }
            return MHD_YES;
        }
        // The probe of load balancers and monitors: never waits for a work slot.
        if (x->state == Exchange::Ping) {
            *size = 0;
            return Answer(conn, x, 200, "{\"ok\":true}");
        }
        if (x->state == Exchange::Discarding) {
            if (*size > 0) {
                x->discarded += *size;
                *size = 0;
                return x->discarded > x->limit ? MHD_NO : MHD_YES;
            }
            return Answer(conn, x, x->response.status, std::move(x->response.body));
        }
        if (*size > 0) {
            // Only a body without a declared length gets here past its limit: the connection goes.
            if (x->request.body.size() + *size > x->limit) return MHD_NO;
            // A body of no declared length takes its share as it arrives.
            const std::size_t whole = x->request.body.size() + *size;
            if (whole > x->bodyCharged && !x->charge.Take((whole - x->bodyCharged) * kBodyCost)) {
                x->refused = true;
                x->response = {503, wire::ErrorBody(MemoryExhausted::Message())};
                x->state = Exchange::Discarding;
                x->discarded = whole;
                std::string().swap(x->request.body);
                *size = 0;
                return MHD_YES;
            }
            x->bodyCharged = std::max(x->bodyCharged, whole);
            try {
                x->request.body.append(data, *size);
            } catch (const std::bad_alloc&) {
                return MHD_NO; // this connection goes, the server stays
            }
            *size = 0;
            return MHD_YES;
        }
        Work(x, [this, x] {
            x->response = dispatcher.Handle(x->request);
            trimWanted = true;
        });
        return Answer(conn, x, x->response.status, std::move(x->response.body));
    }

    void Completed(MHD_Connection* conn, void** cls, MHD_RequestTerminationCode) {
        // Kept alive, it may idle for the keep-alive, then send its next head.
        heads->Waiting(conn, std::chrono::seconds(options.keepAliveSeconds + options.headTimeoutSeconds));
        auto* x = static_cast<Exchange*>(*cls);
        if (!x) return;
        if (options.logRequests) {
            // Method, path and status only: bodies and headers carry passwords and tokens.
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - x->start).count();
            std::fprintf(stderr, "%s %s %d %lldus\n", LogSafe(x->method, 16).c_str(),
                         LogSafe(x->request.path).c_str(), x->response.status, static_cast<long long>(us));
        }
        delete x;
        *cls = nullptr;
    }
};

HttpServer::HttpServer(const Dispatcher& dispatcher, HttpOptions options)
    : m_impl(new Impl(dispatcher, std::move(options))) {}

HttpServer::~HttpServer() {
    Stop();
}

namespace {

int Listen(const std::string& host, int port, int backlog, int* boundPort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot resolve " + host);
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        throw std::runtime_error("cannot bind " + host + (port ? ":" + std::to_string(port) : std::string()));
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    *boundPort = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

void Logger(void* cls, const char* fmt, va_list ap) {
    if (!*static_cast<bool*>(cls)) return;
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, ap);
    std::fprintf(stderr, "mgnpplad-server: %s", LogSafe(line, 400).c_str());
    std::fputc('\n', stderr);
}

} // namespace

int HttpServer::Start() {
    Impl& d = *m_impl;
    if (d.daemon) return m_port;
    const HttpOptions& o = d.options;
    const bool tls = !o.tlsCert.empty() || !o.tlsKey.empty();
    if (!IsLoopback(o.bind) && !tls)
        throw std::runtime_error("listening on " + o.bind + " needs --tls-cert and --tls-key");
    if (tls) {
        if (o.tlsCert.empty() || o.tlsKey.empty())
            throw std::runtime_error("TLS needs both --tls-cert and --tls-key");
        d.cert = ReadFile(o.tlsCert);
        d.key = ReadFile(o.tlsKey);
    }
    int port = 0;
    d.listenFd = Listen(o.bind, o.port, o.backlog, &port);
    d.workSlots = std::make_unique<std::counting_semaphore<>>(std::max(1, o.threads));
    d.memory = std::make_unique<MemoryBudget>(o.memoryBudget);
    d.heads = std::make_unique<HeadWatch>(o.maxWaitingConnections,
                                          std::chrono::seconds(std::max(1, o.headTimeoutSeconds)));
    d.stopping = false;
    d.trimmer = std::thread([&d] { d.Trim(); });
    // A thread of its own for each connection, which reads, works and writes: no hand-over
    // between threads on the way, which cost as much as the work of a short request. An idle or
    // slow client holds its thread blocked on its socket, never one of the `threads` work slots.
    // The internal thread accepts; the ITC lets Stop quiesce it.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC |
                     MHD_USE_ERROR_LOG;
    if (tls) flags |= MHD_USE_TLS;
    static bool logMhd = false;
    logMhd = o.logRequests;
    using Handler = MHD_Result (*)(void*, MHD_Connection*, const char*, const char*, const char*, const char*,
                                   size_t*, void**);
    const Handler handler = [](void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                               const char* data, size_t* size, void** ctx) {
        return static_cast<Impl*>(cls)->Handle(c, url, method, data, size, ctx);
    };
    using Done = void (*)(void*, MHD_Connection*, void**, MHD_RequestTerminationCode);
    const Done completed = [](void* cls, MHD_Connection* c, void** ctx, MHD_RequestTerminationCode why) {
        static_cast<Impl*>(cls)->Completed(c, ctx, why);
    };
    using Notify = void (*)(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode);
    const Notify notify = [](void* cls, MHD_Connection* c, void** ctx, MHD_ConnectionNotificationCode code) {
        static_cast<Impl*>(cls)->Connection(c, ctx, code);
    };
    std::vector<MHD_OptionItem> opts = {
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&Logger), &logMhd},
        {MHD_OPTION_LISTEN_SOCKET, d.listenFd, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(std::max(1, o.keepAliveSeconds)), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(std::max(1, o.maxConnections)), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(completed), &d},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(notify), &d},
    };
    if (tls) {
        opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(d.cert.c_str())});
        opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(d.key.c_str())});
    }
    opts.push_back({MHD_OPTION_END, 0, nullptr});
    // The library's own per-address limit does not hold here; this one counts what is open.
    const MHD_AcceptPolicyCallback accept = [](void* cls, const sockaddr* a, socklen_t) {
        return static_cast<Impl*>(cls)->MayConnect(a) ? MHD_YES : MHD_NO;
    };
    d.daemon =
        MHD_start_daemon(flags, 0, accept, &d, handler, &d, MHD_OPTION_ARRAY, opts.data(), MHD_OPTION_END);
    if (!d.daemon) {
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            d.stopping = true;
        }
        d.trimWake.notify_all();
        d.trimmer.join();
        ::close(d.listenFd);
        d.listenFd = -1;
        d.workSlots.reset();
        d.heads.reset();
        throw std::runtime_error(tls ? "the TLS certificate or key cannot be loaded"
                                     : "cannot start the HTTP server");
    }
    m_port = port;
    return port;
}

void HttpServer::Stop() {
    if (!m_impl || !m_impl->daemon) return;
    Impl& d = *m_impl;
    const MHD_socket fd = MHD_quiesce_daemon(d.daemon);
    while (d.busy.load() > 0) // the requests being worked on finish
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MHD_stop_daemon(d.daemon);
    d.daemon = nullptr;
    if (fd != MHD_INVALID_SOCKET) ::close(fd);
    d.listenFd = -1;
    d.workSlots.reset();
    d.heads.reset();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.stopping = true;
    }
    d.trimWake.notify_all();
    d.trimmer.join();
}

} // namespace server
