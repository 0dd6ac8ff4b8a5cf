#pragma once
// Standard input a line at a time and standard output for the batch subcommands. The answers are
// gathered and written in large pieces: when the buffer fills, at the end, and whenever the input
// has nothing more ready, so a program talking through a pipe still gets each answer at once
// while a file of a million lines costs a few hundred writes instead of a million.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace cli {

class LineBatch {
public:
    // A longer line is answered with an error and skipped, so a stream without line breaks cannot
    // grow the buffer without bound.
    static constexpr std::size_t kMaxLine = std::size_t(1) << 20;

    explicit LineBatch(int in = 0, int out = 1);
    ~LineBatch(); // writes what is left
    LineBatch(const LineBatch&) = delete;
    LineBatch& operator=(const LineBatch&) = delete;

    // The next line without its line break (nor a CR before it); false at the end of the input.
    // The view lasts until the next call. A line over kMaxLine comes back empty with TooLong().
    bool Next(std::string_view& line);
    bool TooLong() const { return m_tooLong; }

    // Where the answers go; call Wrote() after appending.
    std::string& Out() { return m_out; }
    void Wrote() {
        if (m_out.size() >= kFlushAt) Flush();
    }
    // Answers made in place, for a batch that never uses Out(): `n` bytes of room past what is
    // written, kept up to `end` by Commit.
    char* Room(std::size_t n) {
        if (m_rawLen + n > m_rawCap) Grow(n);
        return m_raw.get() + m_rawLen;
    }
    void Commit(const char* end) {
        m_rawLen = std::size_t(end - m_raw.get());
        if (m_rawLen >= kFlushAt) Flush();
    }
    void Flush();

private:
    static constexpr std::size_t kFlushAt = std::size_t(1) << 20;
    bool Fill(); // reads more input; false at its end
    bool InputReady() const;

    int m_in, m_outFd;
    std::string m_buf; // input not yet handed out, from m_pos
    std::size_t m_pos = 0;
    std::size_t m_scan = 0; // where the search for the next line break resumes
    bool m_eof = false;
    bool m_tooLong = false;
    bool m_skipping = false; // inside an over-long line: drop bytes up to its line break
    std::string m_out;
    void Grow(std::size_t n);
    void WriteAll(const char* data, std::size_t size);
    std::unique_ptr<char[]> m_raw;
    std::size_t m_rawLen = 0, m_rawCap = 0;
};

// The answer to an over-long line, after "ERROR: ".
const char* LineTooLongMessage();

} // namespace cli
