#include "cli/LineBatch.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace cli {

namespace {
constexpr std::size_t kReadSize = std::size_t(1) << 16;
}

const char* LineTooLongMessage() {
    return "La línea pasa de 1048576 bytes y no se leyó";
}

LineBatch::LineBatch(int in, int out) : m_in(in), m_outFd(out) {
    m_buf.reserve(kReadSize * 2);
    m_out.reserve(kFlushAt + 4096);
}

LineBatch::~LineBatch() {
    Flush();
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
    if ((!m_out.empty() || m_rawLen > 0) && !InputReady()) Flush();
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

void LineBatch::WriteAll(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_outFd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the reader is gone: nothing more can be said to it
        done += std::size_t(n);
    }
}

void LineBatch::Flush() {
    WriteAll(m_raw.get(), m_rawLen);
    m_rawLen = 0;
    WriteAll(m_out.data(), m_out.size());
    m_out.clear();
}

void LineBatch::Grow(std::size_t n) {
    Flush();
    if (n <= m_rawCap) return;
    m_rawCap = std::max(n, kFlushAt + 4096);
    m_raw = std::make_unique<char[]>(m_rawCap);
}

} // namespace cli
