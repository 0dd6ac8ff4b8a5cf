// The text functions of client statements give what SQLite's own give, for any text (malformed
// UTF-8, NUL bytes, blobs and numbers included), and stay fast where SQLite's take minutes.
#include "server/SqliteText.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

struct Handle {
    explicit Handle(bool ours) {
        sqlite3_open(":memory:", &db);
        if (ours)
            server::RegisterLinearTextFunctions(
                db, [](void*) { return false; }, nullptr);
    }
    ~Handle() { sqlite3_close(db); }
    // The value of a one-column SELECT, tagged with its type, or the error's text.
    std::string Eval(const std::string& sql, const std::vector<std::string>& blobs = {}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "prepare: " + sql;
        for (size_t i = 0; i < blobs.size(); ++i)
            sqlite3_bind_blob(st, int(i) + 1, blobs[i].data(), int(blobs[i].size()), SQLITE_TRANSIENT);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW) {
            const int t = sqlite3_column_type(st, 0);
            out = std::to_string(t) + ":";
            if (t != SQLITE_NULL)
                out.append(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                           size_t(sqlite3_column_bytes(st, 0)));
        } else {
            out = std::string("error: ") + sqlite3_errmsg(db);
        }
        sqlite3_finalize(st);
        return out;
    }
    sqlite3* db = nullptr;
};

TEST(SqliteTextTest, SameResultsAsSqlitesOwn) {
    Handle builtin(false), ours(true);
    // Texts built from bytes SQLite splits in odd ways: lead bytes without their continuation,
    // continuation bytes alone, NULs, and the characters of a large trim set.
    const char* cases[] = {
        "ltrim('  xx  ', ' ')",
        "rtrim('xxyxx', 'x')",
        "trim('abcxba', 'ab'||char(0)||'x')",
        "trim('abc', '')",
        "ltrim(NULL, 'a')",
        "rtrim('a', NULL)",
        "trim(5.0, '5')",
        "typeof(ltrim(12, '1'))",
        "ltrim(x'c3a9c3', x'c3')",
        "rtrim(CAST(x'41c3a9c3' AS TEXT), CAST(x'c3a9c3' AS TEXT))",
        "ltrim('ñaña', 'ñ')",
        "ltrim('abcdefghijklmnopq', 'ponmlkjihgfedcba')",
        "rtrim(CAST(x'61e282ac80808080' AS TEXT), CAST(x'c080808080e282ac' AS TEXT))",
        "instr('abc', '')",
        "instr('', '')",
        "instr('', 'a')",
        "instr('ñaña', 'aña')",
        "instr('ñaña', 'ña')",
        "instr(x'616263', x'63')",
        "instr(x'616263', 'c')",
        "instr(1234, 34)",
        "instr(NULL, 'a')",
        "instr('a', NULL)",
        "instr(CAST(x'c3a9a9' AS TEXT), CAST(x'a9' AS TEXT))",
        "instr(CAST(x'a9c3a9' AS TEXT), CAST(x'a9' AS TEXT))",
        "instr('abcabc', 'cab')",
        "instr('aaab', 'aab')",
        "replace('aaa', 'aa', 'b')",
        "replace(5, '', 'x')",
        "typeof(replace(5, '', 'x'))",
        "replace('abc', char(0)||'b', 'x')",
        "replace(NULL, 'a', 'b')",
        "replace('a', NULL, 'b')",
        "replace('a', 'a', NULL)",
        "replace(12.5, '.', ',')",
        "replace('ñaña', 'ñ', 'n')",
        "replace(x'610062', 'a', 'c')",
        "typeof(replace(x'61', 'a', 'c'))",
        "'abc' GLOB 'a*'",
        "'abc' GLOB 'A*'",
        "'abc' GLOB '*?c'",
        "'a]' GLOB 'a[]]'",
        "'a-' GLOB 'a[a-]'",
        "'b' GLOB '[^a-c]'",
        "'d' GLOB '[^a-c]'",
        "'ñ' GLOB '[ñ]'",
        "'ñ' GLOB '?'",
        "'a' GLOB '[a'",
        "'a' GLOB 'a*[b'",
        "printf('%d-%5.2f-%s-%q-%Q-%c-%x-%%', 7, 3.14159, 'a', 'it''s', NULL, 'ñu', 255)",
        "printf('%.*c|%*d', 3, 'z', 6, 42)",
        "printf('%-8s|%08.3f|%,d', 'ab', -2.5, 1234567)",
        "printf()",
        "printf(NULL, 1)",
        "printf('%s %s', 'solo')",
        "format('%.3s', 'abcdef')",
        "printf('%.*c', -4, 'q')",
        "printf('%y %d', 1, 2)",
        "'' GLOB '*'",
        "'' GLOB '?'",
        "NULL GLOB 'a'",
        "'a' GLOB NULL",
        "12 GLOB '1*'",
        "'a*b' GLOB 'a[*]b'",
    };
    for (const char* c : cases) {
        const std::string sql = std::string("SELECT ") + c;
        EXPECT_EQ(ours.Eval(sql), builtin.Eval(sql)) << c;
    }
    // Random bytes from a small alphabet, so that matches and partial matches are frequent.
    std::mt19937 rng(7);
    const std::string alphabet("a\xc3\xa9\x80 \0b", 7);
    auto random = [&](size_t max) {
        std::string s(rng() % (max + 1), ' ');
        for (char& ch : s)
            ch = alphabet[rng() % alphabet.size()];
        return s;
    };
    const char* calls[] = {"ltrim(CAST(?1 AS TEXT), CAST(?2 AS TEXT))",
                           "rtrim(CAST(?1 AS TEXT), CAST(?2 AS TEXT))",
                           "trim(CAST(?1 AS TEXT), CAST(?2 AS TEXT))",
                           "instr(CAST(?1 AS TEXT), CAST(?2 AS TEXT))",
                           "instr(?1, ?2)",
                           "replace(CAST(?1 AS TEXT), CAST(?2 AS TEXT), 'Z')"};
    const std::string patternAlphabet("a\xc3\xa9*?[]^-b\x80", 11);
    auto pattern = [&](size_t max) {
        std::string s(rng() % (max + 1), ' ');
        for (char& ch : s)
            ch = patternAlphabet[rng() % patternAlphabet.size()];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string sql = "SELECT CAST(?1 AS TEXT) GLOB CAST(?2 AS TEXT)";
        const std::vector<std::string> args = {random(12), pattern(8)};
        ASSERT_EQ(ours.Eval(sql, args), builtin.Eval(sql, args)) << args[1] << " #" << i;
    }
    for (int i = 0; i < 3000; ++i) {
        const std::string a = random(24), b = random(i % 3 == 0 ? 12 : 3);
        for (const char* c : calls) {
            const std::string sql = std::string("SELECT ") + c;
            ASSERT_EQ(ours.Eval(sql, {a, b}), builtin.Eval(sql, {a, b})) << c << " #" << i;
        }
    }
}

TEST(SqliteTextTest, LongArgumentsTakeLinearTime) {
    Handle ours(true);
    sqlite3_limit(ours.db, SQLITE_LIMIT_LENGTH, 16 * 1024 * 1024);
    const auto start = std::chrono::steady_clock::now();
    // Each of these takes SQLite's own functions between half a minute and hours.
    EXPECT_EQ(ours.Eval("SELECT length(ltrim(replace(printf('%*s',160000,''),' ','a'), "
                        "replace(printf('%*s',160000,''),' ','b')||'a'))"),
              "1:0");
    EXPECT_EQ(ours.Eval("SELECT instr(printf('%.*c', 4000000, 'a'), printf('%.*c', 2000000, 'a') || 'b')"),
              "1:0");
    EXPECT_EQ(
        ours.Eval(
            "SELECT length(replace(printf('%.*c', 8000000, 'a'), printf('%.*c', 4000, 'a') || 'b', ''))"),
        "1:8000000");
    EXPECT_EQ(ours.Eval("SELECT length(rtrim(printf('%.*c', 8000000, 'a'), "
                        "(WITH RECURSIVE n(v) AS (SELECT 256 UNION ALL SELECT v + 1 FROM n WHERE v < 50000) "
                        "SELECT group_concat(char(v), '') FROM n)))"),
              ours.Eval("SELECT length(printf('%.*c', 8000000, 'a'))"));
    // SQLite's printf repeats a %c one at a time even past the size limit; then its value is NULL.
    EXPECT_EQ(ours.Eval("SELECT typeof(printf('%.*c', 2000000000, 'x'))"), "3:null");
    // A result past the engine's size limit is its error, not a value made anyway.
    EXPECT_NE(ours.Eval("SELECT replace(printf('%.*c', 1000, 'x'), 'x', printf('%.*c', 20000, 'y'))")
                  .find("too big"),
              std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SqliteTextTest, AMalformedTrimSetAndALongGlobStopWhenTheStatementIsOutOfTime) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // In time when each call starts, out of time within it.
    int asked = 0;
    server::RegisterLinearTextFunctions(
        db, [](void* n) { return ++*static_cast<int*>(n) > 1; }, &asked);
    // Characters of many continuation bytes each are compared one by one.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ltrim(CAST(?1 AS TEXT), CAST(?2 AS TEXT))", -1, &st, nullptr),
              SQLITE_OK);
    std::string set, last;
    for (int i = 0; i < 20000; ++i) {
        last = {'\xc0', char(0x80 + ((i >> 12) & 63)), char(0x80 + ((i >> 6) & 63)), char(0x80 + (i & 63)),
                '\x80'};
        set += last;
    }
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += last;
    sqlite3_bind_blob(st, 1, text.data(), int(text.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, set.data(), int(set.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(st), SQLITE_INTERRUPT);
    sqlite3_finalize(st);
    asked = -8; // the calls of printf ask too
    // GLOB backs up to its last '*' at every character: text times pattern.
    ASSERT_EQ(sqlite3_prepare_v2(
                  db, "SELECT printf('%.*c', 16000000, 'a') GLOB '*' || printf('%.*c', 999, 'a') || 'b'", -1,
                  &st, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), SQLITE_INTERRUPT);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

} // namespace
