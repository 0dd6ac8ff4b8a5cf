#include "cli/LineBatch.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {
constexpr std::size_t kReadSize = std::size_t(1) << 16;
}

const char* LineTooLongMessage() {
    return "La línea pasa de 1048576 bytes y no se leyó";
}

// One buffer in flight: the thread writes it while the batch fills the other.
struct LineBatch::Behind {
    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;
    bool busy = false, done = false;
    std::thread thread;
};

LineBatch::LineBatch(int in, int out, bool writeBehind) : m_in(in), m_outFd(out) {
    m_buf.reserve(kReadSize * 2);
    m_out.reserve(kFlushAt + 4096);
    if (!writeBehind) return;
    m_behind = std::make_unique<Behind>();
    m_behind->pending.reserve(kFlushAt + 4096);
    m_behind->thread = std::thread([this] {
        Behind& b = *m_behind;
        std::unique_lock<std::mutex> lock(b.mutex);
        for (;;) {
            b.changed.wait(lock, [&] { return b.busy || b.done; });
            if (!b.busy) return;
            lock.unlock();
            WriteAll(b.pending);
            lock.lock();
            b.pending.clear();
            b.busy = false;
            b.changed.notify_all();
        }
    });
}

LineBatch::~LineBatch() {
    Flush();
    if (!m_behind) return;
    {
        std::unique_lock<std::mutex> lock(m_behind->mutex);
        m_behind->changed.wait(lock, [&] { return !m_behind->busy; });
        m_behind->done = true;
    }
    m_behind->changed.notify_all();
    m_behind->thread.join();
}

bool LineBatch::InputReady() const {
    pollfd p{m_in, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

bool LineBatch::Fill() {
    m_buf.erase(0, m_pos);
    m_scan -= m_pos;
    m_pos = 0;
    // About to wait for the writer: whatever it asked so far must reach it first.
    if (!m_out.empty() && !InputReady()) Flush();
    const std::size_t had = m_buf.size();
    m_buf.resize(had + kReadSize);
    ssize_t n;
    do {
        n = ::read(m_in, m_buf.data() + had, kReadSize);
    } while (n < 0 && errno == EINTR);
    m_buf.resize(had + std::size_t(n > 0 ? n : 0));
    return n > 0;
}

bool LineBatch::Next(std::string_view& line) {
    m_tooLong = false;
    for (;;) {
        const std::size_t nl = m_buf.find('\n', m_scan);
        if (nl != std::string::npos) {
            const std::size_t begin = m_pos;
            m_pos = m_scan = nl + 1;
            if (m_skipping || nl - begin > kMaxLine) {
                m_skipping = false;
                m_tooLong = true;
                line = {};
                return true;
            }
            std::size_t end = nl;
            if (end > begin && m_buf[end - 1] == '\r') --end;
            line = std::string_view(m_buf).substr(begin, end - begin);
            return true;
        }
        if (m_skipping || m_buf.size() - m_pos > kMaxLine) {
            m_skipping = true;
            m_buf.clear();
            m_pos = 0;
        }
        m_scan = m_buf.size();
        if (m_eof) {
            if (m_skipping) {
                m_skipping = false;
                m_tooLong = true;
                line = {};
                return true;
            }
            if (m_pos == m_buf.size()) return false;
            // A last line without its line break.
            std::size_t end = m_buf.size();
            if (end > m_pos && m_buf[end - 1] == '\r') --end;
            line = std::string_view(m_buf).substr(m_pos, end - m_pos);
            m_pos = m_scan = m_buf.size();
            return true;
        }
        if (!Fill()) m_eof = true;
    }
}

void LineBatch::WriteAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_outFd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the reader is gone: nothing more can be said to it
        done += std::size_t(n);
    }
}

void LineBatch::Flush() {
    if (m_out.empty()) return;
    if (!m_behind) {
        WriteAll(m_out);
        m_out.clear();
        return;
    }
    // Handed over, not awaited: before the batch waits for input the answers are on their way.
    std::unique_lock<std::mutex> lock(m_behind->mutex);
    m_behind->changed.wait(lock, [&] { return !m_behind->busy; });
    m_out.swap(m_behind->pending);
    m_behind->busy = true;
    lock.unlock();
    m_behind->changed.notify_all();
    m_out.clear();
}

} // namespace cli
