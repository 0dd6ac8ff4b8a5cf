#include "server/HttpServer.h"

#include "server/HeadWatch.h"
#include "server/MemoryBudget.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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
std::string PeerAddress(const sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}
} // namespace

std::string ClientKey(const sockaddr* a) {
    if (a->sa_family == AF_INET)
        return std::string(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr),
                           4);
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
    for (addrinfo* a = found; a; a = a->ai_next)
        loopback = loopback && IsLoopbackAddress(a->ai_addr);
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

} // namespace

namespace {

constexpr std::size_t kMaxHead = 32 * 1024;   // a request line and its headers
constexpr std::size_t kReadChunk = 16 * 1024; // read at a time
constexpr std::size_t kLingerBytes = 1 << 20; // read and dropped after a closing answer
constexpr int kLingerMs = 2000;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}
std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

bool SameText(std::string_view a, std::string_view b) { // ASCII, ignoring case
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Whether `list` (a comma-separated header value) names `token`.
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (SameText(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

bool ParseSize(std::string_view text, std::size_t* out, int base = 10) {
    if (text.empty() || text.size() > 15) return false;
    std::size_t v = 0;
    for (char ch : text) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return false;
        v = v * std::size_t(base) + std::size_t(d);
    }
    *out = v;
    return true;
}

// The path of a request target: its query dropped, its escapes decoded.
bool DecodePath(std::string_view target, std::string& out) {
    target = target.substr(0, target.find('?'));
    out.clear();
    for (std::size_t i = 0; i < target.size(); ++i) {
        const char ch = target[i];
        if (ch != '%') {
            out += ch;
            continue;
        }
        std::size_t v = 0;
        if (i + 2 >= target.size() + 0 || !ParseSize(target.substr(i + 1, 2), &v, 16)) return false;
        out += char(v);
        i += 2;
    }
    return !out.empty() && out.front() == '/';
}

const char* Reason(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 417:
        return "Expectation Failed";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    default:
        return "Status";
    }
}

void AppendNumber(std::string& to, std::size_t n) {
    char digits[24];
    char* p = std::end(digits);
    do
        *--p = char('0' + n % 10);
    while (n /= 10);
    to.append(p, std::size_t(std::end(digits) - p));
}

// Bytes read from a connection and not yet used: one block, kept across its requests.
class InBuffer {
public:
    const char* Data() const { return m_data.get() + m_begin; }
    std::size_t Size() const { return m_end - m_begin; }
    void Consume(std::size_t n) {
        m_begin += n;
        if (m_begin == m_end) m_begin = m_end = 0;
    }
    char* Space(std::size_t n) { // room for n more bytes at the end
        if (m_cap - m_end >= n) return m_data.get() + m_end;
        const std::size_t size = Size();
        if (m_begin > 0 && m_cap - size >= n) {
            std::memmove(m_data.get(), Data(), size);
        } else {
            const std::size_t cap = std::max(m_cap * 2, size + n);
            std::unique_ptr<char[]> bigger(new char[cap]);
            if (size) std::memcpy(bigger.get(), Data(), size);
            m_data = std::move(bigger);
            m_cap = cap;
        }
        m_begin = 0;
        m_end = size;
        return m_data.get() + m_end;
    }
    void Grew(std::size_t n) { m_end += n; }
    void Shrink() { // after a large head or a burst, back to a small block
        if (Size() == 0 && m_cap > 4 * kReadChunk) {
            m_data.reset();
            m_cap = m_begin = m_end = 0;
        }
    }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_cap = 0, m_begin = 0, m_end = 0;
};

} // namespace

struct HttpServer::Impl {
    Impl(const Dispatcher& d, HttpOptions o) : dispatcher(d), options(std::move(o)) {}
    const Dispatcher& dispatcher;
    HttpOptions options;

    // A body is held as it came, parsed, turned into values and often echoed in the answer: about
    // five times its size by the time it is worked on, taken from the budget before it is read.
    static constexpr std::size_t kBodyCost = 5;

    enum class Phase { Head, Body, Discard, Work, Closing };
    enum class Job { None, Authorize, Handle };
    enum class Step { Read, Write, Parked, Close };

    struct Conn;

    // One event set and the thread that runs it. Its thread works the requests it reads itself;
    // should one take longer than kTakeOverUs, another thread takes the set over, so the other
    // connections of the set wait no longer than that for a long request.
    struct Shard {
        int epollFd = -1;
        // (epoch << 2) | Looping, Working or TakenOver: the epoch names the thread that owns it.
        std::atomic<std::uint64_t> state{0};
        std::atomic<std::int64_t> since{0}; // when its work began, microseconds
        std::atomic<unsigned> worked{0};    // requests its thread began to work
        // The events of its last wait, taken one at a time: what a thread held by a long request
        // has not taken yet, the thread taking the set over does.
        epoll_event events[32];
        std::atomic<int> count{0}, next{0};
        // Connections closed while another thread may still hold an event naming them: freed by
        // the set's loop before its next wait, once every event of the last one is taken.
        std::mutex closedMutex;
        std::vector<Conn*> closed;
        std::atomic<bool> anyClosed{false};
    };
    static constexpr std::uint64_t kLooping = 0, kWorking = 1, kTakenOver = 2;
    static constexpr std::int64_t kTakeOverUs = 2000;

    // Who holds a connection. Its events are edge-triggered and may reach any thread running its
    // set; the one that takes it serves it until the socket would block, and an event meanwhile
    // only tells that holder to look again before letting go.
    static constexpr int kFree = 0, kHeld = 1, kHeldAgain = 2, kGone = 3;

    struct Conn {
        Shard* shard = nullptr;
        int fd = -1;
        std::atomic<int> holder{kHeld};
        bool writeEvents = false; // asked for once a write first blocks
        HeadWatch::Entry* head = nullptr;
        SSL* ssl = nullptr;
        std::string key; // counted by (ClientKey)
        InBuffer in;
        std::size_t scanned = 0; // of `in`, searched for the end of the head
        bool drained = false;    // the last read found the socket empty
        // The client's end of the connection came with an event: the next read will find it, and
        // no later event will say so again, so a short read is no reason to stop reading.
        std::atomic<bool> hungUp{false};
        Phase phase = Phase::Head;
        // The request under way.
        Request request;
        std::string method;
        bool keepAlive = true, http10 = false, expectContinue = false, ping = false;
        bool chunked = false;
        int chunkState = 0;        // 0 size line, 1 data, 2 the CRLF after it, 3 trailers
        std::size_t remaining = 0; // of a declared body, or of the chunk being read
        std::size_t limit = 0, received = 0, bodyCharged = 0;
        Job job = Job::None;
        Response response;
        Clock::time_point start;
        MemoryCharge charge;
        // The answer going out.
        std::string outHead, outBody;
        std::size_t outDone = 0;
        bool closeAfter = false;
        // For the housekeeper: the time of the last byte, and how long it may wait for the next one.
        std::atomic<std::int64_t> lastIo{0};
        std::atomic<int> idleMs{0}; // 0: no limit (being worked on)
        std::atomic<bool> unreadCounts{true};
        std::atomic<bool> cutOff{false};
        explicit Conn(MemoryBudget* budget) : charge(budget) {}
    };

    // Listening, the event sets and the threads that serve them. Each connection belongs to one
    // set, its events armed for one taker at a time; the thread that takes it reads its request,
    // works it and writes the answer itself, then arms it again: no hand-over on the way. Idle and
    // slow connections wait in their set and hold no thread.
    int listenFd = -1;
    int wakeFd = -1;
    char listenTag = 0, wakeTag = 0;
    SSL_CTX* tls = nullptr;
    std::atomic<bool> stopping{false};
    bool started = false;
    std::vector<std::unique_ptr<Shard>> shards;
    std::atomic<unsigned> nextShard{0};
    std::mutex threadsMutex;
    std::condition_variable spareWake;
    std::vector<std::thread> threads;
    std::deque<Shard*> unowned; // sets taken over, for a spare thread
    int spares = 0;
    static thread_local Shard* t_loop; // the set this thread runs, if any
    static thread_local std::uint64_t t_epoch;

    // Work slots: requests worked on at once. A request that finds none waits, holding no thread,
    // until a slot is given back; the thread giving it back works that request next.
    std::atomic<int> freeSlots{0};
    std::atomic<int> waitingCount{0};
    std::mutex slotMutex;
    std::deque<Conn*> waitingForSlot;
    static thread_local std::vector<Conn*> t_handed;

    std::mutex connsMutex;
    std::unordered_set<Conn*> conns;
    std::atomic<int> open{0};
    std::mutex addressMutex;
    std::unordered_map<std::string, int> perAddress; // open connections by client address

    std::unique_ptr<HeadWatch> heads;
    std::unique_ptr<MemoryBudget> memory;

    // Idle limits, and memory the allocator keeps after large requests or a burst of work goes
    // back to the system once the server is quiet, so its size returns to a steady figure.
    std::mutex houseMutex;
    std::condition_variable houseWake;
    bool houseStopping = false;
    std::atomic<bool> trimWanted{false};
    std::thread housekeeper;

    void Housekeeping() {
        std::unique_lock<std::mutex> lock(houseMutex);
        auto lastTrim = Clock::now(), lastSweep = Clock::now(), lastWork = Clock::now();
        unsigned worked = 0;
        while (!houseStopping) {
            // Every millisecond while requests come, to take a held set over in time; a quiet
            // server is looked at ten times a second.
            const bool quiet = Clock::now() - lastWork > std::chrono::milliseconds(200);
            houseWake.wait_for(lock, std::chrono::milliseconds(quiet ? 100 : 1));
            if (houseStopping) break;
            const std::int64_t us = NowUs();
            unsigned sum = 0;
            for (auto& shard : shards)
                sum += shard->worked.load(std::memory_order_relaxed);
            if (sum != worked) {
                worked = sum;
                lastWork = Clock::now();
            }
            for (auto& shard : shards) {
                std::uint64_t st = shard->state.load(std::memory_order_acquire);
                if ((st & 3) == kWorking &&
                    us - shard->since.load(std::memory_order_relaxed) >= kTakeOverUs &&
                    shard->state.compare_exchange_strong(st, (st & ~std::uint64_t(3)) | kTakenOver))
                    TakeOver(shard.get());
            }
            if (Clock::now() - lastSweep < std::chrono::milliseconds(100)) continue;
            lastSweep = Clock::now();
            const std::int64_t now = NowMs();
            {
                std::lock_guard<std::mutex> c(connsMutex);
                for (Conn* conn : conns) {
                    const int limit = conn->idleMs.load(std::memory_order_relaxed);
                    if (limit <= 0 || now - conn->lastIo.load(std::memory_order_relaxed) <= limit) continue;
                    int unread = 0;
                    if (conn->unreadCounts.load(std::memory_order_relaxed) &&
                        ::ioctl(conn->fd, FIONREAD, &unread) == 0 && unread > 0)
                        continue;
                    if (!conn->cutOff.exchange(true))
                        ::shutdown(conn->fd, SHUT_RDWR); // its thread sees the client gone
                }
            }
            if (Clock::now() - lastTrim >= std::chrono::seconds(2)) {
                lastTrim = Clock::now();
                // No slot taken: nothing is being worked on.
                if (freeSlots.load() == std::max(1, options.threads) && trimWanted.exchange(false)) {
                    lock.unlock();
                    malloc_trim(0);
                    lock.lock();
                }
            }
        }
    }

    // `unread`: bytes the client sent that this server has not read yet count as a byte, as the
    // client is not idle when the server is slow to read it.
    void SetIdle(Conn* c, int ms, bool unread = true) {
        c->lastIo.store(NowMs(), std::memory_order_relaxed);
        c->unreadCounts.store(unread, std::memory_order_relaxed);
        c->idleMs.store(ms, std::memory_order_relaxed);
    }

    // ---- threads and events

    // An event for `c`: whether this thread now holds it.
    static bool Take(Conn* c) {
        int h = c->holder.load(std::memory_order_acquire);
        for (;;) {
            if (h == kFree) {
                if (c->holder.compare_exchange_weak(h, kHeld, std::memory_order_acquire)) return true;
            } else if (h == kHeld) {
                if (c->holder.compare_exchange_weak(h, kHeldAgain, std::memory_order_acq_rel)) return false;
            } else {
                return false;
            }
        }
    }

    // The holder of `c`, its socket blocked: lets it wait for its next event, or, when one came
    // meanwhile, keeps it (false) to look again.
    static bool LetGo(Conn* c) {
        c->drained = false;
        int h = kHeld;
        if (c->holder.compare_exchange_strong(h, kFree, std::memory_order_acq_rel)) return true;
        c->holder.store(kHeld, std::memory_order_relaxed); // kHeldAgain: nobody else writes it
        return false;
    }

    // LetGo for a socket that blocked on a write (`write`) or a read. Whether the caller is done
    // with `c`: false when it is still its holder, to look again.
    bool Wait(Conn* c, bool write) {
        if (write && !c->writeEvents) {
            // Most connections never fill their send buffer: they are not woken for room in it.
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
            ev.data.ptr = c;
            if (::epoll_ctl(c->shard->epollFd, EPOLL_CTL_MOD, c->fd, &ev) != 0) {
                Close(c);
                return true;
            }
            c->writeEvents = true;
        }
        return LetGo(c);
    }

    void FreeClosed(Shard* s) {
        if (!s->anyClosed.load(std::memory_order_acquire)) return;
        std::vector<Conn*> gone;
        {
            std::lock_guard<std::mutex> lock(s->closedMutex);
            gone.swap(s->closed);
            s->anyClosed.store(false, std::memory_order_relaxed);
        }
        for (Conn* c : gone)
            delete c;
    }

    // A thread runs a set's loop; a set taken over from it, it waits as a spare for another.
    void ThreadMain(Shard* first) {
        pthread_setname_np(pthread_self(), "http");
        Shard* s = first;
        for (;;) {
            if (s) Loop(s);
            std::unique_lock<std::mutex> lock(threadsMutex);
            ++spares;
            spareWake.wait(lock, [this] { return stopping.load() || !unowned.empty(); });
            --spares;
            if (stopping) return;
            s = unowned.front();
            unowned.pop_front();
        }
    }

    void TakeOver(Shard* s) {
        std::lock_guard<std::mutex> lock(threadsMutex);
        if (stopping) return;
        unowned.push_back(s);
        if (spares >= int(unowned.size()))
            spareWake.notify_one();
        else
            threads.emplace_back([this] { ThreadMain(nullptr); });
    }

    void Loop(Shard* s) {
        t_epoch = (s->state.load() >> 2) + 1;
        t_loop = s;
        s->state.store(t_epoch << 2 | kLooping, std::memory_order_release);
        while (!stopping.load(std::memory_order_relaxed)) {
            for (int i; (i = s->next.fetch_add(1)) < s->count.load();) {
                void* what = s->events[i].data.ptr;
                if (what == &listenTag) {
                    Accept();
                } else if (what != &wakeTag) {
                    auto* c = static_cast<Conn*>(what);
                    if (s->events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                        c->hungUp.store(true, std::memory_order_relaxed);
                    if (Take(c)) Serve(c);
                }
                RunHanded();
                if (t_loop != s) return; // taken over: the rest is the new thread's
            }
            FreeClosed(s);
            const int n = ::epoll_wait(s->epollFd, s->events, int(std::size(s->events)), -1);
            s->next.store(0);
            s->count.store(std::max(n, 0));
        }
        t_loop = nullptr;
    }

    void Accept() {
        for (int i = 0; i < 64 && !stopping; ++i) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            const int fd =
                ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) break;
            const sockaddr* a = reinterpret_cast<const sockaddr*>(&ss);
            if (open.load() >= std::max(1, options.maxConnections) || !MayConnect(a)) {
                ::close(fd);
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto* c = new Conn(memory.get());
            c->shard = shards[nextShard.fetch_add(1, std::memory_order_relaxed) % shards.size()].get();
            c->fd = fd;
            c->key = ClientKey(a);
            c->request.peer = PeerAddress(a);
            if (tls) {
                c->ssl = SSL_new(tls);
                if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) {
                    if (c->ssl) SSL_free(c->ssl);
                    ::close(fd);
                    delete c;
                    continue;
                }
                SSL_set_accept_state(c->ssl);
            }
            open.fetch_add(1);
            if (options.maxConnectionsPerAddress > 0) {
                std::lock_guard<std::mutex> lock(addressMutex);
                ++perAddress[c->key];
            }
            {
                std::lock_guard<std::mutex> lock(connsMutex);
                conns.insert(c);
            }
            c->head = heads->Opened(fd, c->key);
            SetIdle(c, options.keepAliveSeconds * 1000);
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
            ev.data.ptr = c;
            c->holder.store(kFree, std::memory_order_release);
            if (::epoll_ctl(c->shard->epollFd, EPOLL_CTL_ADD, fd, &ev) != 0 && Take(c)) Close(c);
        }
    }

    bool MayConnect(const sockaddr* a) {
        const std::string key = ClientKey(a);
        if (options.maxConnectionsPerAddress > 0) {
            std::lock_guard<std::mutex> lock(addressMutex);
            auto it = perAddress.find(key);
            if (it != perAddress.end() && it->second >= options.maxConnectionsPerAddress) return false;
        }
        return heads->MakeRoom(key);
    }

    // By its holder, or once every thread is gone (`now`).
    void Close(Conn* c, bool now = false) {
        {
            std::lock_guard<std::mutex> lock(connsMutex);
            conns.erase(c);
        }
        heads->Closed(c->head); // before the descriptor may be another connection's
        c->head = nullptr;
        if (options.maxConnectionsPerAddress > 0) {
            std::lock_guard<std::mutex> lock(addressMutex);
            auto it = perAddress.find(c->key);
            if (it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
        }
        if (c->ssl) SSL_free(c->ssl);
        ::close(c->fd);
        open.fetch_sub(1);
        c->holder.store(kGone, std::memory_order_release);
        if (now) {
            delete c;
            return;
        }
        std::lock_guard<std::mutex> lock(c->shard->closedMutex);
        c->shard->closed.push_back(c);
        c->shard->anyClosed.store(true, std::memory_order_release);
    }

    // ---- bytes in and out

    static constexpr long kWantRead = -1, kWantWrite = -2, kFailed = -3;

    long Recv(Conn* c, char* to, std::size_t n) {
        if (c->ssl) {
            const int r = SSL_read(c->ssl, to, int(n));
            if (r > 0) return r;
            const int e = SSL_get_error(c->ssl, r);
            ERR_clear_error();
            return e == SSL_ERROR_WANT_READ ? kWantRead : e == SSL_ERROR_WANT_WRITE ? kWantWrite : kFailed;
        }
        for (;;) {
            const ssize_t r = ::recv(c->fd, to, n, 0);
            if (r > 0) return long(r);
            if (r == 0) return kFailed;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? kWantRead : kFailed;
        }
    }

    // Writes what is left of the answer: true once it is all out; `*want` the event to wait for.
    bool Flush(Conn* c, long* want) {
        const std::size_t total = c->outHead.size() + c->outBody.size();
        // The request's share goes back before its last bytes can reach the client, so a client
        // that reads the answer and asks again finds it free; what a slow reader leaves unsent
        // is held again.
        c->charge.Reset();
        while (c->outDone < total) {
            long r;
            if (c->ssl) {
                const bool head = c->outDone < c->outHead.size();
                const char* from = head ? c->outHead.data() + c->outDone
                                        : c->outBody.data() + (c->outDone - c->outHead.size());
                const std::size_t n = head ? c->outHead.size() - c->outDone : total - c->outDone;
                const int w = SSL_write(c->ssl, from, int(std::min<std::size_t>(n, 1 << 30)));
                if (w > 0)
                    r = w;
                else {
                    const int e = SSL_get_error(c->ssl, w);
                    ERR_clear_error();
                    r = e == SSL_ERROR_WANT_READ    ? kWantRead
                        : e == SSL_ERROR_WANT_WRITE ? kWantWrite
                                                    : kFailed;
                }
            } else {
                iovec v[2];
                int count = 0;
                if (c->outDone < c->outHead.size())
                    v[count++] = {c->outHead.data() + c->outDone, c->outHead.size() - c->outDone};
                const std::size_t bodyDone =
                    c->outDone > c->outHead.size() ? c->outDone - c->outHead.size() : 0;
                if (bodyDone < c->outBody.size())
                    v[count++] = {c->outBody.data() + bodyDone, c->outBody.size() - bodyDone};
                msghdr m{};
                m.msg_iov = v;
                m.msg_iovlen = std::size_t(count);
                const ssize_t w = ::sendmsg(c->fd, &m, MSG_NOSIGNAL);
                if (w >= 0)
                    r = long(w);
                else if (errno == EINTR)
                    continue;
                else
                    r = errno == EAGAIN || errno == EWOULDBLOCK ? kWantWrite : kFailed;
            }
            if (r < 0) {
                *want = r;
                if (r != kFailed) {
                    c->charge.Hold(total - c->outDone);
                    SetIdle(c, options.readTimeoutSeconds * 1000, false);
                }
                return false;
            }
            c->outDone += std::size_t(r);
            c->lastIo.store(NowMs(), std::memory_order_relaxed);
        }
        return true;
    }

    // ---- requests

    void Reset(Conn* c) {
        c->phase = Phase::Head;
        c->request.path.clear();
        c->request.authorization.clear();
        c->request.company.clear();
        if (c->request.body.capacity() > 64 * 1024)
            std::string().swap(c->request.body);
        else
            c->request.body.clear();
        c->keepAlive = true;
        c->expectContinue = c->ping = c->chunked = false;
        c->chunkState = 0;
        c->remaining = c->limit = c->received = c->bodyCharged = 0;
        c->job = Job::None;
        c->response.status = 200;
        c->response.body.clear();
        c->charge.Reset();
    }

    // Queues the answer and writes it; Step::Read when it is out and the connection goes on.
    Step Answer(Conn* c, int status, std::string body) {
        c->response.status = status;
        const bool close = c->closeAfter || !c->keepAlive;
        c->closeAfter = close;
        std::string& h = c->outHead;
        h.clear();
        h += "HTTP/1.1 ";
        h += std::to_string(status);
        h += ' ';
        h += Reason(status);
        h += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
        AppendNumber(h, body.size());
        h += close       ? "\r\nConnection: close\r\n\r\n"
             : c->http10 ? "\r\nConnection: keep-alive\r\n\r\n"
                         : "\r\n\r\n";
        c->outBody = std::move(body);
        c->outDone = 0;
        long want = 0;
        if (!Flush(c, &want))
            return want == kFailed ? Step::Close : want == kWantRead ? Step::Read : Step::Write;
        return Answered(c);
    }

    bool Writing(const Conn* c) const { return c->outDone < c->outHead.size() + c->outBody.size(); }

    Step Answered(Conn* c) {
        if (options.logRequests) {
            // Method, path and status only: bodies and headers carry passwords and tokens.
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c->start).count();
            std::fprintf(stderr, "%s %s %d %lldus\n", LogSafe(c->method, 16).c_str(),
                         LogSafe(c->request.path).c_str(), c->response.status, static_cast<long long>(us));
        }
        if (c->outBody.capacity() > 64 * 1024) std::string().swap(c->outBody);
        c->outHead.clear();
        c->outBody.clear();
        c->outDone = 0;
        if (c->closeAfter) {
            // What the client still sends is read and dropped for a moment, so that closing does
            // not reset the connection before it has read the answer.
            if (c->ssl) SSL_shutdown(c->ssl);
            ::shutdown(c->fd, SHUT_WR);
            c->phase = Phase::Closing;
            c->received = 0;
            SetIdle(c, kLingerMs, false);
            heads->Working(c->head);
            return Step::Read;
        }
        Reset(c);
        // Kept alive, it may idle for the keep-alive, then send its next head.
        heads->Waiting(c->head, std::chrono::seconds(options.keepAliveSeconds + options.headTimeoutSeconds));
        SetIdle(c, options.keepAliveSeconds * 1000);
        return Step::Read;
    }

    Step Fail(Conn* c, int status, const QString& message) {
        c->closeAfter = true;
        return Answer(c, status, wire::ErrorBody(message));
    }

    // The head from `in`, whole: the request line and the headers this server reads.
    Step BeginRequest(Conn* c, std::string_view head) {
        heads->Working(c->head);
        c->start = Clock::now();
        const std::size_t eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1 || sp1 == 0)
            return Fail(c, 400, QStringLiteral("Petición HTTP mal formada"));
        const std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                               version = line.substr(sp2 + 1);
        c->method.assign(method);
        if (version == "HTTP/1.0")
            c->http10 = true, c->keepAlive = false;
        else if (version == "HTTP/1.1")
            c->http10 = false;
        else
            return Fail(c, 505, QStringLiteral("Versión de HTTP no admitida"));
        if (!DecodePath(target, c->request.path))
            return Fail(c, 400, QStringLiteral("Petición HTTP mal formada"));
        bool hasLength = false, hasEncoding = false;
        std::size_t declared = 0;
        std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        while (!rest.empty()) {
            const std::size_t end = rest.find("\r\n");
            const std::string_view h = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
            const std::size_t colon = h.find(':');
            // No folded lines and no space before the colon: either could make this server and a
            // proxy in front of it read different requests.
            if (colon == std::string_view::npos || colon == 0 || h.front() == ' ' || h.front() == '\t' ||
                h[colon - 1] == ' ' || h[colon - 1] == '\t')
                return Fail(c, 400, QStringLiteral("Petición HTTP mal formada"));
            const std::string_view name = h.substr(0, colon);
            std::string_view value = h.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            if (SameText(name, "Authorization"))
                c->request.authorization.assign(value);
            else if (SameText(name, "X-Morvik-Company"))
                c->request.company.assign(value);
            else if (SameText(name, "Content-Length")) {
                std::size_t n = 0;
                if (!ParseSize(value, &n) || (hasLength && n != declared))
                    return Fail(c, 400,
                                QStringLiteral("Petición HTTP mal formada: Content-Length no válido"));
                hasLength = true;
                declared = n;
            } else if (SameText(name, "Transfer-Encoding")) {
                if (hasEncoding || !SameText(value, "chunked"))
                    return Fail(c, 501, QStringLiteral("Codificación de transferencia no admitida"));
                hasEncoding = true;
            } else if (SameText(name, "Connection")) {
                if (HasToken(value, "close"))
                    c->keepAlive = false;
                else if (c->http10 && HasToken(value, "keep-alive"))
                    c->keepAlive = true;
            } else if (SameText(name, "Expect")) {
                if (!SameText(value, "100-continue"))
                    return Fail(c, 417, QStringLiteral("Expectativa no admitida"));
                c->expectContinue = !c->http10;
            }
        }
        if (hasLength && hasEncoding)
            return Fail(c, 400,
                        QStringLiteral("Petición HTTP mal formada: Content-Length y Transfer-Encoding"));
        c->chunked = hasEncoding;
        c->remaining = declared;
        const bool body = c->chunked || declared > 0;
        const std::string& path = c->request.path;
        c->phase = Phase::Body;
        SetIdle(c, options.readTimeoutSeconds * 1000);
        // The probe of load balancers and monitors: never waits for a work slot.
        if (path == "/v1/ping" && c->method == "GET") {
            c->ping = true;
            c->limit = options.maxAnonymousBody;
            if (!body) return Answer(c, 200, "{\"ok\":true}");
            return Discard(c, 200, "{\"ok\":true}");
        }
        if (c->method != "POST" || path.rfind("/v1/", 0) != 0) {
            c->limit = options.maxAnonymousBody;
            if (body) c->closeAfter = true;
            return Answer(c, 404, wire::ErrorBody(QStringLiteral("Ruta desconocida")));
        }
        const bool anonymous = path == "/v1/login" || c->request.authorization.rfind("Bearer ", 0) != 0;
        c->limit = anonymous ? options.maxAnonymousBody : options.maxBody;
        if (hasLength && declared > c->limit) {
            const QString what =
                anonymous ? QStringLiteral("Una petición sin sesión") : QStringLiteral("La petición");
            return Fail(c, 413,
                        QStringLiteral("%1 no puede pasar de %2")
                            .arg(what, QString::fromStdString(HumanSize(c->limit))));
        }
        if (hasLength && !c->charge.Take(declared * kBodyCost))
            // Read and dropped, as a refused session's: the client still sending it gets the answer.
            return Discard(c, 503, wire::ErrorBody(MemoryExhausted::Message()));
        if (hasLength) {
            c->bodyCharged = declared;
            try {
                c->request.body.reserve(declared);
            } catch (const std::bad_alloc&) {
                return Fail(c, 503, MemoryExhausted::Message());
            }
        }
        if (!anonymous && (!hasLength || declared > options.maxAnonymousBody)) {
            // A body larger than anyone may send is read only for a session that holds.
            c->job = Job::Authorize;
            c->phase = Phase::Work;
            return Step::Read;
        }
        return Continue(c);
    }

    // Reading the body from now; a client that asked is told to send it.
    Step Continue(Conn* c) {
        c->phase = Phase::Body;
        if (c->expectContinue && (c->chunked || c->remaining > 0)) {
            c->expectContinue = false;
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            // Tiny, on a socket just read from: it fits; if not, the client sends its body anyway.
            if (c->ssl)
                SSL_write(c->ssl, kContinue, int(sizeof kContinue - 1));
            else
                (void)::send(c->fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        }
        return Step::Read;
    }

    // The rest of the body is read and dropped; then `body` is the answer.
    Step Discard(Conn* c, int status, std::string body) {
        if (c->expectContinue) {
            c->closeAfter = true;
            return Answer(c, status, std::move(body));
        }
        Drop(c, status, std::move(body));
        return Step::Read;
    }
    void Drop(Conn* c, int status, std::string body) {
        c->charge.Reset();
        std::string().swap(c->request.body);
        c->response = {status, std::move(body)};
        c->phase = Phase::Discard;
    }

    enum class Body { Whole, More, Close };

    // Takes what `in` holds of the body: kept while the request is read, dropped once it is refused.
    Body TakeBody(Conn* c) {
        auto add = [&](const char* data, std::size_t n) -> bool {
            c->received += n;
            if (c->received > c->limit) return false; // only a body without a declared length gets here
            if (c->phase != Phase::Body) return true;
            // A body of no declared length takes its share as it arrives.
            if (c->received > c->bodyCharged) {
                if (!c->charge.Take((c->received - c->bodyCharged) * kBodyCost)) {
                    Drop(c, 503, wire::ErrorBody(MemoryExhausted::Message()));
                    return true;
                }
                c->bodyCharged = c->received;
            }
            try {
                c->request.body.append(data, n);
            } catch (const std::bad_alloc&) {
                return false; // this connection goes, the server stays
            }
            return true;
        };
        if (!c->chunked) {
            const std::size_t n = std::min(c->remaining, c->in.Size());
            if (n && !add(c->in.Data(), n)) return Body::Close;
            c->in.Consume(n);
            c->remaining -= n;
            return c->remaining == 0 ? Body::Whole : Body::More;
        }
        for (;;) {
            const std::string_view data(c->in.Data(), c->in.Size());
            if (c->chunkState == 1) {
                const std::size_t n = std::min(c->remaining, data.size());
                if (n && !add(data.data(), n)) return Body::Close;
                c->in.Consume(n);
                c->remaining -= n;
                if (c->remaining > 0) return Body::More;
                c->chunkState = 2;
                continue;
            }
            const std::size_t eol = data.find("\r\n");
            if (eol == std::string_view::npos) return data.size() > 4096 ? Body::Close : Body::More;
            const std::string_view line = data.substr(0, eol);
            if (c->chunkState == 2) {
                if (!line.empty()) return Body::Close;
                c->chunkState = 0;
            } else if (c->chunkState == 0) {
                std::size_t size = 0;
                if (!ParseSize(line.substr(0, line.find(';')), &size, 16)) return Body::Close;
                c->remaining = size;
                c->chunkState = size ? 1 : 3;
            } else if (line.empty()) { // the end of the trailers
                c->in.Consume(eol + 2);
                return Body::Whole;
            }
            c->in.Consume(eol + 2);
        }
    }

    // Parses and works what `in` holds, answering in order; returns what it waits for.
    Step Process(Conn* c) {
        for (;;) {
            if (Writing(c)) return Step::Write;
            switch (c->phase) {
            case Phase::Closing: {
                c->received += c->in.Size();
                c->in.Consume(c->in.Size());
                if (c->received > kLingerBytes) return Step::Close;
                return Step::Read;
            }
            case Phase::Head: {
                // Blank lines before a request line are allowed.
                while (c->in.Size() >= 2 && c->in.Data()[0] == '\r' && c->in.Data()[1] == '\n')
                    c->in.Consume(2);
                const std::string_view data(c->in.Data(), c->in.Size());
                const std::size_t from = c->scanned > 3 ? c->scanned - 3 : 0;
                const std::size_t end = data.find("\r\n\r\n", from);
                if (end == std::string_view::npos) {
                    if (data.empty()) c->in.Shrink();
                    c->scanned = data.size();
                    if (data.size() > kMaxHead)
                        return Fail(c, 431,
                                    QStringLiteral("Los encabezados de la petición son demasiado grandes"));
                    return Step::Read;
                }
                c->scanned = 0;
                if (end > kMaxHead)
                    return Fail(c, 431,
                                QStringLiteral("Los encabezados de la petición son demasiado grandes"));
                const Step s = BeginRequest(c, data.substr(0, end));
                c->in.Consume(end + 4);
                if (s != Step::Read) return s;
                break;
            }
            case Phase::Body:
            case Phase::Discard: {
                const Body b = TakeBody(c);
                if (b == Body::Close) return Step::Close;
                if (b == Body::More) return Step::Read;
                if (c->phase == Phase::Discard) {
                    std::string body = std::move(c->response.body);
                    const Step a = Answer(c, c->response.status, std::move(body));
                    if (a != Step::Read) return a;
                    break;
                }
                c->job = Job::Handle;
                c->phase = Phase::Work;
                break;
            }
            case Phase::Work: {
                if (!TakeSlot(c)) return Step::Parked;
                const Step s = Work(c);
                GiveSlot();
                if (s != Step::Read) return s;
                break;
            }
            }
        }
    }

    // With a work slot: the request's job, on this thread.
    Step Work(Conn* c) {
        c->idleMs.store(0, std::memory_order_relaxed);
        Shard* loop = t_loop;
        if (loop) {
            loop->worked.fetch_add(1, std::memory_order_relaxed);
            loop->since.store(NowUs(), std::memory_order_relaxed);
            loop->state.store(t_epoch << 2 | kWorking, std::memory_order_release);
        }
        Response r;
        try {
            ChargeScope scope(&c->charge);
            r = c->job == Job::Authorize ? dispatcher.Authorize(c->request) : dispatcher.Handle(c->request);
        } catch (...) {
            r = {500, wire::ErrorBody(QStringLiteral("Error del servidor"))};
        }
        if (loop) {
            std::uint64_t working = t_epoch << 2 | kWorking;
            if (!loop->state.compare_exchange_strong(working, t_epoch << 2 | kLooping)) t_loop = nullptr;
        }
        if (c->job == Job::Authorize) {
            c->job = Job::None;
            // A refused session's body is read and dropped, so that the client, still sending
            // it, gets the answer (and logs in again) instead of a reset connection.
            if (r.status != 200) return Discard(c, r.status, std::move(r.body));
            return Continue(c);
        }
        c->job = Job::None;
        if (!trimWanted.load(std::memory_order_relaxed)) trimWanted.store(true, std::memory_order_relaxed);
        return Answer(c, r.status, std::move(r.body));
    }

    bool TryFreeSlot() {
        int free = freeSlots.load();
        while (free > 0)
            if (freeSlots.compare_exchange_weak(free, free - 1)) return true;
        return false;
    }
    // With slotMutex held: slots free now go to the requests waiting, to be worked on this thread.
    void HandWaiting() {
        while (!waitingForSlot.empty() && TryFreeSlot()) {
            t_handed.push_back(waitingForSlot.front());
            waitingForSlot.pop_front();
            waitingCount.fetch_sub(1);
        }
    }
    bool TakeSlot(Conn* c) {
        if (TryFreeSlot()) return true;
        c->idleMs.store(0, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(slotMutex);
        waitingForSlot.push_back(c);
        waitingCount.fetch_add(1);
        HandWaiting(); // a slot given back meanwhile
        return false;
    }
    void GiveSlot() {
        freeSlots.fetch_add(1);
        if (waitingCount.load() == 0) return;
        std::lock_guard<std::mutex> lock(slotMutex);
        HandWaiting();
    }
    void RunHanded() {
        while (!t_handed.empty()) {
            Conn* c = t_handed.back();
            t_handed.pop_back();
            const Step s = Work(c);
            GiveSlot();
            After(c, s);
        }
    }

    // What follows a step: another one, the event to wait for, or the end.
    void After(Conn* c, Step s) {
        if (s == Step::Read || (s == Step::Write && !Wait(c, true)))
            Serve(c);
        else if (s == Step::Close)
            Close(c);
    }

    // A ready connection, taken by this thread until it waits again.
    void Serve(Conn* c) {
        for (;;) {
            if (Writing(c)) {
                long want = 0;
                if (!Flush(c, &want)) {
                    if (want == kFailed)
                        Close(c);
                    else if (!Wait(c, want == kWantWrite))
                        continue;
                    return;
                }
                if (Answered(c) == Step::Close) {
                    Close(c);
                    return;
                }
            }
            const Step s = Process(c);
            if (s == Step::Parked) return;
            if (s == Step::Close) {
                Close(c);
                return;
            }
            if (s == Step::Write) {
                if (!Wait(c, true)) continue;
                return;
            }
            if (c->drained && !c->hungUp.load(std::memory_order_relaxed)) {
                if (!Wait(c, false)) continue;
                return;
            }
            const long n = Recv(c, c->in.Space(kReadChunk), kReadChunk);
            if (n > 0) {
                c->in.Grew(std::size_t(n));
                c->lastIo.store(NowMs(), std::memory_order_relaxed);
                c->drained = !c->ssl && std::size_t(n) < kReadChunk;
                continue;
            }
            if (n == kFailed) {
                Close(c);
                return;
            }
            if (!Wait(c, n == kWantWrite)) continue;
            return;
        }
    }
};

thread_local std::vector<HttpServer::Impl::Conn*> HttpServer::Impl::t_handed;
thread_local HttpServer::Impl::Shard* HttpServer::Impl::t_loop = nullptr;
thread_local std::uint64_t HttpServer::Impl::t_epoch = 0;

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

} // namespace

int HttpServer::Start() {
    Impl& d = *m_impl;
    if (d.started) return m_port;
    const HttpOptions& o = d.options;
    const bool tls = !o.tlsCert.empty() || !o.tlsKey.empty();
    if (!IsLoopback(o.bind) && !tls)
        throw std::runtime_error("listening on " + o.bind + " needs --tls-cert and --tls-key");
    if (tls) {
        if (o.tlsCert.empty() || o.tlsKey.empty())
            throw std::runtime_error("TLS needs both --tls-cert and --tls-key");
        d.tls = SSL_CTX_new(TLS_server_method());
        if (!d.tls || SSL_CTX_set_min_proto_version(d.tls, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate_chain_file(d.tls, o.tlsCert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(d.tls, o.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(d.tls) != 1) {
            ERR_clear_error();
            if (d.tls) SSL_CTX_free(d.tls);
            d.tls = nullptr;
            throw std::runtime_error("the TLS certificate or key cannot be loaded");
        }
        SSL_CTX_set_mode(d.tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_options(d.tls, SSL_OP_NO_RENEGOTIATION);
        // The library writes to the socket itself: a client gone mid-answer must not end the
        // process. Only where nobody has chosen otherwise.
        struct sigaction now {};
        if (::sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    }
    int port = 0;
    d.listenFd = Listen(o.bind, o.port, o.backlog, &port);
    ::fcntl(d.listenFd, F_SETFL, ::fcntl(d.listenFd, F_GETFL) | O_NONBLOCK);
    d.memory = std::make_unique<MemoryBudget>(o.memoryBudget);
    d.heads = std::make_unique<HeadWatch>(o.maxWaitingConnections,
                                          std::chrono::seconds(std::max(1, o.headTimeoutSeconds)));
    d.freeSlots = std::max(1, o.threads);
    d.stopping = false;
    const int sets =
        o.ioThreads > 0 ? o.ioThreads : int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    d.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool ok = d.wakeFd >= 0;
    for (int i = 0; ok && i < sets; ++i) {
        auto shard = std::make_unique<Impl::Shard>();
        shard->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event wake{};
        wake.events = EPOLLIN; // level: every set sees it
        wake.data.ptr = &d.wakeTag;
        epoll_event listen{};
        listen.events = EPOLLIN | EPOLLEXCLUSIVE; // whichever set is free accepts
        listen.data.ptr = &d.listenTag;
        ok = shard->epollFd >= 0 && ::epoll_ctl(shard->epollFd, EPOLL_CTL_ADD, d.wakeFd, &wake) == 0 &&
             ::epoll_ctl(shard->epollFd, EPOLL_CTL_ADD, d.listenFd, &listen) == 0;
        d.shards.push_back(std::move(shard));
    }
    if (!ok) {
        for (auto& shard : d.shards)
            if (shard->epollFd >= 0) ::close(shard->epollFd);
        d.shards.clear();
        if (d.wakeFd >= 0) ::close(d.wakeFd);
        ::close(d.listenFd);
        d.wakeFd = d.listenFd = -1;
        throw std::runtime_error("cannot start the HTTP server");
    }
    d.houseStopping = false;
    d.housekeeper = std::thread([&d] { d.Housekeeping(); });
    {
        std::lock_guard<std::mutex> lock(d.threadsMutex);
        for (auto& shard : d.shards)
            d.threads.emplace_back([&d, s = shard.get()] { d.ThreadMain(s); });
    }
    d.started = true;
    m_port = port;
    return port;
}

void HttpServer::Stop() {
    if (!m_impl || !m_impl->started) return;
    Impl& d = *m_impl;
    {
        std::lock_guard<std::mutex> lock(d.houseMutex);
        d.houseStopping = true;
    }
    d.houseWake.notify_all();
    d.housekeeper.join();
    // The threads finish what they are working on (and the requests handed to them), then go.
    {
        std::lock_guard<std::mutex> lock(d.threadsMutex);
        d.stopping = true;
    }
    d.spareWake.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(d.wakeFd, &one, sizeof one);
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(d.threadsMutex);
            threads.swap(d.threads);
        }
        if (threads.empty()) break;
        for (std::thread& t : threads)
            t.join();
    }
    std::vector<Impl::Conn*> left;
    {
        std::lock_guard<std::mutex> lock(d.connsMutex);
        left.assign(d.conns.begin(), d.conns.end());
    }
    for (Impl::Conn* c : left)
        d.Close(c, true);
    for (auto& shard : d.shards)
        d.FreeClosed(shard.get());
    d.waitingForSlot.clear();
    d.waitingCount = 0;
    d.unowned.clear();
    for (auto& shard : d.shards)
        ::close(shard->epollFd);
    d.shards.clear();
    ::close(d.wakeFd);
    ::close(d.listenFd);
    d.wakeFd = d.listenFd = -1;
    if (d.tls) SSL_CTX_free(d.tls);
    d.tls = nullptr;
    d.heads.reset();
    d.started = false;
}

} // namespace server
