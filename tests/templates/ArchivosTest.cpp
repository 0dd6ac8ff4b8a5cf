#include "platform/rt/Errors.h"
#include "templates/DGnPplad.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using templates::TDtmGnPplad;

namespace {

QByteArray Pattern(int n) {
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(i * 7 + 3);
    return b;
}

int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// A source of `available` bytes that records the size of every read asked of it.
struct TracedSource {
    explicit TracedSource(QByteArray d) : data(std::move(d)) {}
    QByteArray data;
    qint64 pos = 0;
    QList<qint64> asked, got;
    qint64 operator()(char* buffer, qint64 max) {
        const qint64 n = std::min<qint64>(max, data.size() - pos);
        memcpy(buffer, data.constData() + pos, size_t(n));
        pos += n;
        asked.append(max);
        got.append(n);
        return n;
    }
};

} // namespace

TEST(FileToByteArray, ReadsInBlocksOfAtMost1024) {
    struct Case {
        int size;
        QList<qint64> asked, got;
    };
    const Case cases[] = {
        {0, {0}, {0}},
        {1500, {1024, 476}, {1024, 476}},
        {2048, {1024, 1024, 0}, {1024, 1024, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TracedSource src(Pattern(c.size));
        const QByteArray out = TDtmGnPplad::LeerBloques(
            c.size, [&](char* b, qint64 m) { return src(b, m); }, QStringLiteral("x"));
        EXPECT_EQ(out, src.data);
        EXPECT_EQ(src.asked, c.asked);
        EXPECT_EQ(src.got, c.got);
    }
}

TEST(FileToByteArray, ReturnsTheWholeFileAndClosesIt) {
    QTemporaryDir dir;
    TDtmGnPplad dtm;
    for (int size : {0, 1500, 2048, 5000}) {
        SCOPED_TRACE(size);
        const QString name = dir.filePath(QStringLiteral("f%1.bin").arg(size));
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Pattern(size));
        f.close();
        const int before = OpenDescriptors();
        EXPECT_EQ(dtm.FileToByteArray(name), Pattern(size));
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST(FileToByteArray, AFileThatShrinksIsAnErrorNotPadding) {
    // The size was taken as 3000 but only 1500 bytes arrive.
    TracedSource src(Pattern(1500));
    try {
        TDtmGnPplad::LeerBloques(
            3000, [&](char* b, qint64 m) { return src(b, m); }, QStringLiteral("grafo.png"));
        FAIL() << "no error";
    } catch (const morvik::EInOutError& e) {
        EXPECT_TRUE(e.Message().contains("grafo.png"));
    }
}

TEST(FileToByteArray, AReadErrorOrAMissingFileIsAnInOutError) {
    EXPECT_THROW(TDtmGnPplad::LeerBloques(
                     10, [](char*, qint64) { return qint64(-1); }, QStringLiteral("x")),
                 morvik::EInOutError);
    TDtmGnPplad dtm;
    const int before = OpenDescriptors();
    EXPECT_THROW(dtm.FileToByteArray(QStringLiteral("/nonexistent/grafo.png")), morvik::EInOutError);
    QTemporaryDir dir; // a folder opens but cannot be read
    EXPECT_THROW(dtm.FileToByteArray(dir.path()), morvik::EInOutError);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(CopyToStream, WritesAllBytesAtTheCurrentPosition) {
    TDtmGnPplad dtm;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    buffer.write("head");
    dtm.CopyToStream(QByteArray(), buffer);
    EXPECT_EQ(buffer.pos(), 4);
    EXPECT_EQ(buffer.data(), "head");
    dtm.CopyToStream(Pattern(1500), buffer);
    EXPECT_EQ(buffer.pos(), 1504);
    EXPECT_EQ(buffer.data(), "head" + Pattern(1500));
}

TEST(CopyToStream, AShortWriteIsAnError) {
    TDtmGnPplad dtm;
    QBuffer closed; // not open: every write fails
    EXPECT_THROW(dtm.CopyToStream(Pattern(10), closed), morvik::EInOutError);
}
