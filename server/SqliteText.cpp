#include "server/SqliteText.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {

namespace {

struct Limit {
    bool (*expired)(void*);
    void* ctx;
    std::uint64_t steps = 0;
    bool Tick() { return (++steps & 0xFFFF) == 0 && expired && expired(ctx); }
};

// What the functions of one handle share: the limit, and a handle of SQLite's own functions
// where printf is formatted once its arguments have passed.
struct Shared : Limit {
    sqlite3* formatter = nullptr;
    std::vector<sqlite3_stmt*> printfs; // by number of arguments
    ~Shared() {
        for (sqlite3_stmt* st : printfs)
            sqlite3_finalize(st);
        sqlite3_close(formatter);
    }
    sqlite3_stmt* Printf(int argc) {
        if (!formatter && sqlite3_open_v2(":memory:", &formatter, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                          nullptr) != SQLITE_OK)
            return nullptr;
        if (printfs.size() <= std::size_t(argc)) printfs.resize(std::size_t(argc) + 1, nullptr);
        if (!printfs[std::size_t(argc)]) {
            std::string sql = "SELECT printf(";
            for (int i = 1; i <= argc; ++i)
                sql += (i > 1 ? ",?" : "?") + std::to_string(i);
            sql += ")";
            sqlite3_prepare_v3(formatter, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                               &printfs[std::size_t(argc)], nullptr);
        }
        return printfs[std::size_t(argc)];
    }
};

// Asked on entry: many calls in one row are one engine step, which the interrupt reaches only
// once they are all done.
bool OutOfTime(sqlite3_context* ctx) {
    const Limit* l = static_cast<const Shared*>(sqlite3_user_data(ctx));
    if (!l->expired || !l->expired(l->ctx)) return false;
    sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
    return true;
}

bool Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The characters of a trim set as SQLite splits them: a byte, and after a lead byte the
// continuation bytes that follow it, up to the first NUL. At a position the first character of
// the set that matches there is the one removed, as SQLite's loop over the set finds it; a
// large set is looked up by its characters of up to four bytes, in one step whatever its size.
class TrimSet {
public:
    explicit TrimSet(const unsigned char* z) {
        for (const unsigned char* c = z; *c;) {
            const unsigned char* start = c;
            if (*c++ >= 0xC0)
                while (Continuation(*c))
                    ++c;
            m_chars.emplace_back(reinterpret_cast<const char*>(start), std::size_t(c - start));
        }
        if (m_chars.size() <= kDirect) return;
        for (unsigned i = 0; i < m_chars.size(); ++i) {
            const std::string_view ch = m_chars[i];
            if (ch.size() > 4) {
                m_long.push_back(i);
            } else {
                m_short.try_emplace(ch, i);
                m_lengths |= 1u << ch.size();
            }
        }
    }
    bool Empty() const { return m_chars.empty(); }
    // The length of the character removed at the start (or the end) of `text`; 0: none; -1: out of time.
    long Match(std::string_view text, bool atEnd, Limit& limit) const {
        auto at = [&](std::size_t n) { return atEnd ? text.substr(text.size() - n) : text.substr(0, n); };
        if (m_chars.size() <= kDirect) {
            for (const std::string_view ch : m_chars)
                if (ch.size() <= text.size() && at(ch.size()) == ch) return long(ch.size());
            return 0;
        }
        unsigned best = unsigned(m_chars.size());
        for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
            if (!(m_lengths & (1u << n))) continue;
            const auto it = m_short.find(at(n));
            if (it != m_short.end() && it->second < best) best = it->second;
        }
        for (const unsigned i : m_long) {
            if (i >= best) break;
            if (limit.Tick()) return -1;
            const std::string_view ch = m_chars[i];
            if (ch.size() <= text.size() && at(ch.size()) == ch) {
                best = i;
                break;
            }
        }
        return best < m_chars.size() ? long(m_chars[best].size()) : 0;
    }

private:
    static constexpr std::size_t kDirect = 8; // SQLite's own loop, as fast for a few characters
    std::vector<std::string_view> m_chars;
    std::unordered_map<std::string_view, unsigned> m_short;
    std::vector<unsigned> m_long;
    unsigned m_lengths = 0;
};

void Trim(sqlite3_context* ctx, sqlite3_value** argv, bool left, bool right) {
    if (OutOfTime(ctx)) return;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    const unsigned char* in = sqlite3_value_text(argv[0]);
    if (!in) return;
    std::string_view text(reinterpret_cast<const char*>(in), std::size_t(sqlite3_value_bytes(argv[0])));
    const unsigned char* set = sqlite3_value_text(argv[1]);
    if (!set) return;
    const TrimSet chars(set);
    Limit limit = *static_cast<Shared*>(sqlite3_user_data(ctx));
    for (int side = 0; side < 2 && !chars.Empty(); ++side) {
        if (!(side == 0 ? left : right)) continue;
        while (!text.empty()) {
            const long n = chars.Match(text, side == 1, limit);
            if (n < 0) return sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
            if (n == 0) break;
            text = side == 0 ? text.substr(std::size_t(n)) : text.substr(0, text.size() - std::size_t(n));
        }
    }
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void LTrim(sqlite3_context* c, int, sqlite3_value** v) {
    Trim(c, v, true, false);
}
void RTrim(sqlite3_context* c, int, sqlite3_value** v) {
    Trim(c, v, false, true);
}
void BothTrim(sqlite3_context* c, int, sqlite3_value** v) {
    Trim(c, v, true, true);
}

// The 1-based position of the needle, in characters of a text or bytes of two blobs; a text is
// searched only where a character starts, as SQLite does.
void Instr(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (OutOfTime(ctx)) return;
    const int typeH = sqlite3_value_type(argv[0]), typeN = sqlite3_value_type(argv[1]);
    if (typeH == SQLITE_NULL || typeN == SQLITE_NULL) return;
    struct Dup {
        sqlite3_value* v = nullptr;
        ~Dup() { sqlite3_value_free(v); }
    } dupH, dupN;
    std::size_t nH = std::size_t(sqlite3_value_bytes(argv[0])),
                nN = std::size_t(sqlite3_value_bytes(argv[1]));
    long long position = 1;
    if (nN > 0) {
        const unsigned char *h = nullptr, *n = nullptr;
        bool isText = true;
        if (typeH == SQLITE_BLOB && typeN == SQLITE_BLOB) {
            h = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
            n = static_cast<const unsigned char*>(sqlite3_value_blob(argv[1]));
            isText = false;
        } else if (typeH != SQLITE_BLOB && typeN != SQLITE_BLOB) {
            h = sqlite3_value_text(argv[0]);
            n = sqlite3_value_text(argv[1]);
        } else {
            dupH.v = sqlite3_value_dup(argv[0]);
            h = dupH.v ? sqlite3_value_text(dupH.v) : nullptr;
            if (!h) return sqlite3_result_error_nomem(ctx);
            nH = std::size_t(sqlite3_value_bytes(dupH.v));
            dupN.v = sqlite3_value_dup(argv[1]);
            n = dupN.v ? sqlite3_value_text(dupN.v) : nullptr;
            if (!n) return sqlite3_result_error_nomem(ctx);
            nN = std::size_t(sqlite3_value_bytes(dupN.v));
        }
        if (!n || (nH && !h)) return sqlite3_result_error_nomem(ctx);
        if (nN > nH) {
            position = 0;
        } else if (isText && Continuation(n[0])) {
            // Only the start of the text is ever compared with such a needle.
            position = std::memcmp(h, n, nN) == 0 ? 1 : 0;
        } else {
            const void* found = memmem(h, nH, n, nN); // linear in glibc: two-way for the hard cases
            if (!found) {
                position = 0;
            } else {
                const std::size_t at = std::size_t(static_cast<const unsigned char*>(found) - h);
                if (!isText) {
                    position = (long long)at + 1;
                } else {
                    for (std::size_t i = 1; i <= at; ++i)
                        if (!Continuation(h[i])) ++position;
                }
            }
        }
    }
    sqlite3_result_int64(ctx, position);
}

// Every occurrence of the pattern, left to right without overlaps, in bytes; an empty pattern (or
// one beginning with NUL) gives the text back as it came.
void Replace(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (OutOfTime(ctx)) return;
    const unsigned char* s = sqlite3_value_text(argv[0]);
    if (!s) return;
    const std::size_t ns = std::size_t(sqlite3_value_bytes(argv[0]));
    const unsigned char* p = sqlite3_value_text(argv[1]);
    if (!p) return;
    if (p[0] == 0) return sqlite3_result_value(ctx, argv[0]);
    const std::size_t np = std::size_t(sqlite3_value_bytes(argv[1]));
    const unsigned char* r = sqlite3_value_text(argv[2]);
    if (!r) return;
    const std::size_t nr = std::size_t(sqlite3_value_bytes(argv[2]));
    const std::size_t limit =
        std::size_t(sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1));
    // Sized first, so the value is made once and never past the limit.
    std::size_t size = 0, from = 0;
    auto next = [&](std::size_t i) -> std::size_t {
        if (i + np > ns) return ns;
        const void* f = memmem(s + i, ns - i, p, np);
        return f ? std::size_t(static_cast<const unsigned char*>(f) - s) : ns;
    };
    for (std::size_t at; (at = next(from)) < ns; from = at + np) {
        size += at - from + nr;
        if (size > limit) return sqlite3_result_error_toobig(ctx);
    }
    size += ns - from;
    if (size > limit) return sqlite3_result_error_toobig(ctx);
    auto* out = static_cast<char*>(sqlite3_malloc64(size + 1));
    if (!out) return sqlite3_result_error_nomem(ctx);
    char* w = out;
    from = 0;
    for (std::size_t at; (at = next(from)) < ns; from = at + np) {
        std::memcpy(w, s + from, at - from);
        w += at - from;
        std::memcpy(w, r, nr);
        w += nr;
    }
    std::memcpy(w, s + from, ns - from);
    out[size] = 0;
    sqlite3_result_text64(ctx, out, size, sqlite3_free, SQLITE_UTF8);
}

// A character as SQLite reads one: a lead byte takes every continuation byte after it, and a
// sequence that is overlong, a surrogate or U+FFFE/U+FFFF reads as U+FFFD.
std::uint32_t Utf8Read(const unsigned char*& z) {
    std::uint32_t c = *z++;
    if (c >= 0xC0) {
        static const unsigned char payload[] = {0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};
        const unsigned lead = c >= 0xFE   ? 5
                              : c >= 0xFC ? 4
                              : c >= 0xF8 ? 3
                              : c >= 0xF0 ? 2
                              : c >= 0xE0 ? 1
                                          : 0;
        c &= payload[lead];
        while (Continuation(*z))
            c = (c << 6) + (0x3F & *z++);
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    }
    return c;
}

// One element of a GLOB pattern: '*', '?', a literal character or a "[...]" set.
struct GlobItem {
    enum Kind { Star, One, Literal, Set } kind;
    explicit GlobItem(Kind k, std::uint32_t ch = 0) : kind(k), c(ch) {}
    std::uint32_t c;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges; // of a set
    bool invert = false;
    bool Matches(std::uint32_t ch) const {
        switch (kind) {
        case One:
            return true;
        case Literal:
            return ch == c;
        case Set: {
            bool seen = false;
            for (const auto& [lo, hi] : ranges)
                seen = seen || (ch >= lo && ch <= hi);
            return seen != invert;
        }
        default:
            return false;
        }
    }
};

// The pattern's elements; false when a set is never closed, which SQLite's GLOB never matches.
bool ParseGlob(const unsigned char* p, std::vector<GlobItem>& out) {
    while (*p) {
        const std::uint32_t c = Utf8Read(p);
        if (c == '*') {
            if (out.empty() || out.back().kind != GlobItem::Star) out.emplace_back(GlobItem::Star);
        } else if (c == '?') {
            out.emplace_back(GlobItem::One);
        } else if (c == '[') {
            GlobItem set(GlobItem::Set);
            std::uint32_t c2 = *p ? Utf8Read(p) : 0, prior = 0;
            if (c2 == '^') {
                set.invert = true;
                c2 = *p ? Utf8Read(p) : 0;
            }
            if (c2 == ']') {
                set.ranges.emplace_back(']', ']');
                c2 = *p ? Utf8Read(p) : 0;
            }
            while (c2 && c2 != ']') {
                if (c2 == '-' && *p != ']' && *p != 0 && prior > 0) {
                    c2 = Utf8Read(p);
                    set.ranges.emplace_back(prior, c2);
                    prior = 0;
                } else {
                    set.ranges.emplace_back(c2, c2);
                    prior = c2;
                }
                c2 = *p ? Utf8Read(p) : 0;
            }
            if (c2 == 0) return false;
            out.push_back(std::move(set));
        } else {
            out.emplace_back(GlobItem::Literal, c);
        }
    }
    return true;
}

// GLOB as SQLite's own (case-sensitive; '*', '?' and "[...]" sets with ranges and '^'), by
// matching that backs up only to the last '*': every other element is one character. It costs
// text times pattern at worst, like SQLite's, but stops at the statement's time limit.
void Glob(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (OutOfTime(ctx)) return;
    const unsigned char* pattern = sqlite3_value_text(argv[0]);
    const int patternBytes = sqlite3_value_bytes(argv[0]);
    if (patternBytes > sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))
        return sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
    const unsigned char* text = sqlite3_value_text(argv[1]);
    if (!pattern || !text) return;
    thread_local std::vector<GlobItem> items;
    thread_local std::vector<std::uint32_t> s;
    items.clear();
    s.clear();
    if (!ParseGlob(pattern, items)) return sqlite3_result_int(ctx, 0);
    for (const unsigned char* z = text; *z;)
        s.push_back(Utf8Read(z));
    struct Shrink { // a worker keeps no large text after the call
        ~Shrink() {
            if (s.capacity() > (1u << 16)) std::vector<std::uint32_t>().swap(s);
        }
    } shrink;
    Limit limit = *static_cast<Shared*>(sqlite3_user_data(ctx));
    std::size_t pi = 0, si = 0, starP = SIZE_MAX, starS = 0;
    while (si < s.size()) {
        if (limit.Tick()) return sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
        if (pi < items.size() && items[pi].kind == GlobItem::Star) {
            starP = ++pi;
            starS = si;
            continue;
        }
        if (pi < items.size() && items[pi].Matches(s[si])) {
            ++pi;
            ++si;
            continue;
        }
        if (starP == SIZE_MAX) return sqlite3_result_int(ctx, 0);
        pi = starP;
        si = ++starS;
    }
    while (pi < items.size() && items[pi].kind == GlobItem::Star)
        ++pi;
    sqlite3_result_int(ctx, pi == items.size() ? 1 : 0);
}

// Whether a %c of the format repeats its character more times than a value may hold: SQLite's
// printf appends it one at a time, even once the value is past its limit (seconds, in one call),
// and then gives NULL. The format is read as SQLite's printf reads it.
bool RepeatsPastLimit(const unsigned char* f, int argc, sqlite3_value** argv, long long limit) {
    int next = 1; // argv[0] is the format
    auto intArg = [&]() -> long long { return next < argc ? sqlite3_value_int64(argv[next++]) : 0; };
    while (*f) {
        if (*f++ != '%') continue;
        while (*f && std::strchr("-+ #!0,", *f))
            ++f;
        if (*f == '*') {
            intArg();
            ++f;
        } else {
            while (*f >= '0' && *f <= '9')
                ++f;
        }
        long long precision = -1;
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                const int p = int(intArg());
                precision = p < 0 ? -(long long)p : p;
                ++f;
            } else {
                unsigned px = 0;
                while (*f >= '0' && *f <= '9')
                    px = px * 10 + unsigned(*f++ - '0');
                precision = px & 0x7fffffff;
            }
        }
        while (*f == 'l')
            ++f;
        const unsigned char c = *f;
        if (!c || !std::strchr("dsgzqQwcouxXfeEGinpTSr%", c)) return false; // where SQLite stops
        ++f;
        if (c == '%' || c == 'n') continue;
        if (c == 'c' && precision > limit) return true;
        ++next;
    }
    return false;
}

void Printf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (OutOfTime(ctx)) return;
    if (argc < 1) return;
    const unsigned char* format = sqlite3_value_text(argv[0]);
    if (!format) return;
    sqlite3* db = sqlite3_context_db_handle(ctx);
    const int limit = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
    if (RepeatsPastLimit(format, argc, argv, limit)) return sqlite3_result_null(ctx);
    auto* shared = static_cast<Shared*>(sqlite3_user_data(ctx));
    sqlite3_stmt* st = shared->Printf(argc);
    if (!st) return sqlite3_result_error_nomem(ctx);
    sqlite3_limit(shared->formatter, SQLITE_LIMIT_LENGTH, limit);
    for (int i = 0; i < argc; ++i)
        sqlite3_bind_value(st, i + 1, argv[i]);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
    } else if (rc == SQLITE_ROW) {
        // Copied by hand: a copy that cannot be made must end the statement, not become NULL.
        const unsigned char* text = sqlite3_column_text(st, 0);
        const std::size_t n = std::size_t(sqlite3_column_bytes(st, 0));
        char* copy = text ? static_cast<char*>(sqlite3_malloc64(n + 1)) : nullptr;
        if (!copy) {
            sqlite3_result_error_nomem(ctx);
        } else {
            std::memcpy(copy, text, n + 1);
            sqlite3_result_text64(ctx, copy, n, sqlite3_free, SQLITE_UTF8);
        }
    } else if (rc == SQLITE_NOMEM)
        sqlite3_result_error_nomem(ctx);
    else if (rc == SQLITE_TOOBIG)
        sqlite3_result_error_toobig(ctx);
    else
        sqlite3_result_error(ctx, sqlite3_errmsg(shared->formatter), -1);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
}

} // namespace

void RegisterLinearTextFunctions(sqlite3* db, bool (*expired)(void*), void* ctx) {
    auto* limit = new Shared;
    limit->expired = expired;
    limit->ctx = ctx;
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    auto destroy = [](void* p) { delete static_cast<Shared*>(p); };
    // The destructor goes with the last registration, which SQLite calls when the handle closes.
    sqlite3_create_function_v2(db, "ltrim", 2, flags, limit, LTrim, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "rtrim", 2, flags, limit, RTrim, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "trim", 2, flags, limit, BothTrim, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "instr", 2, flags, limit, Instr, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "glob", 2, flags, limit, Glob, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "printf", -1, flags, limit, Printf, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "format", -1, flags, limit, Printf, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "replace", 3, flags, limit, Replace, nullptr, nullptr, destroy);
}

} // namespace server
