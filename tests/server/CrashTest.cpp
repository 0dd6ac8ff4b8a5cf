// A server process killed in the middle of an apply leaves all of it or none of it.
#include "platform/net/HttpConnection.h"
#include "platform/rt/Errors.h"
#include "server/Demo.h"
#include "server/Migrations.h"
#include "tests/support/Programs.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <thread>

namespace {

using wire::FieldType;

// Runs the real server program as a child process and kills it at chosen moments of one large
// apply. An unbroken apply of 4000 notes is timed first, then fresh servers on the same database
// file are killed at 20, 50 and 80 percent of that time. After each kill the rows are counted by
// opening the database directly, and the table is emptied before the next round. The count must be
// zero or 4000, and 4000 if the client had been told the apply was committed.
class ServerProcess {
public:
    explicit ServerProcess(const QString& db) {
        const QString bin = testsupport::ProgramDir();
        m_process.setProgram(bin + QStringLiteral("/mgnpplad-server"));
        // Port 0 lets the system pick a free port; the real one is read from the server's output.
        m_process.setArguments({QStringLiteral("--db"), db, QStringLiteral("--port"), QStringLiteral("0")});
        m_process.start();
        m_process.waitForStarted();
        QString out;
        QElapsedTimer t;
        t.start();
        // Ends at the first full line, after 20 seconds, or when the process exits. Without a port
        // in the output the address stays empty, which the callers assert on.
        while (!out.contains(QLatin1Char('\n')) && t.elapsed() < 20000 &&
               m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(100);
            out += QString::fromUtf8(m_process.readAllStandardOutput());
        }
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(":(\\d+),")).match(out);
        if (m.hasMatch()) m_address = QStringLiteral("127.0.0.1:") + m.captured(1);
    }
    ~ServerProcess() { Kill(); }
    const QString& Address() const { return m_address; }
    void Kill() {
        // Lets the destructor run after an explicit kill.
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill(); // SIGKILL: no chance to finish anything
        // Waits until the process is gone, so what is counted afterwards can no longer change.
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    QString m_address;
};

// Builds one request of n inserts, told apart by SEC_NOTA running from 0 to n - 1. With 2000
// characters of text each, 4000 notes carry 8 million characters, which gives the kills a long
// apply to land in.
wire::ApplyRequest ManyNotes(int n) {
    wire::ApplyRequest req;
    req.provider = QStringLiteral("DtsPGnNotas");
    req.fields = {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint},
                  {QStringLiteral("NOM_FORM"), FieldType::ftString, 60},
                  {QStringLiteral("VAL_CLAV"), FieldType::ftString, 100},
                  {QStringLiteral("SEC_NOTA"), FieldType::ftInteger},
                  {QStringLiteral("TXT_NOTA"), FieldType::ftMemo}};
    const QString text(2000, QLatin1Char('x'));
    for (int i = 0; i < n; ++i)
        req.changes.append(
            {wire::ChangeKind::Insert, {}, {1, QStringLiteral("FrmCrash"), QStringLiteral("k"), i, text}});
    return req;
}

// Counts through its own database handle, so it works with the server dead.
int64_t Notes(const QString& db) {
    std::unique_ptr<server::Db> d = server::OpenDb(db);
    server::ConnHandle c = d->Acquire();
    return c->Query(QStringLiteral("SELECT COUNT(*) FROM GN_NOTAS"), {}).rows[0][0].toLongLong();
}

TEST(CrashTest, AServerKilledDuringAnApplyLeavesAllOrNothing) {
    if (!QFile::exists(testsupport::ProgramDir() + QStringLiteral("/mgnpplad-server")))
        GTEST_SKIP() << "mgnpplad-server not built in " << testsupport::ProgramDir().toStdString();
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("crash.db"));
    const QString password = QStringLiteral("clave-de-prueba");
    {
        // Scoped so this handle is closed before the server process opens the file.
        std::unique_ptr<server::Db> d = server::OpenDb(db);
        server::Migrate(*d);
        server::SeedDemo(*d, password);
    }
    const int n = 4000;
    // How long a whole apply takes, to aim the kills inside it.
    qint64 fullMs = 0;
    {
        ServerProcess p(db);
        ASSERT_FALSE(p.Address().isEmpty()) << "the server did not start";
        net::HttpConnection c(p.Address());
        c.Login(QStringLiteral("demo"), password);
        QElapsedTimer t;
        // Started after the login, so only the apply is timed.
        t.start();
        ASSERT_TRUE(c.Apply(ManyNotes(n)).committed);
        fullMs = t.elapsed();
        ASSERT_EQ(Notes(db), n);
        c.Open(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT COUNT(*) FROM GN_DETID"), {});
    }
    {
        std::unique_ptr<server::Db> d = server::OpenDb(db);
        server::ConnHandle c = d->Acquire();
        // The kill rounds must start from an empty table, or a count of zero could not show that
        // nothing was written.
        c->ExecScript(QStringLiteral("DELETE FROM GN_NOTAS"));
    }
    for (double at : {0.2, 0.5, 0.8}) {
        SCOPED_TRACE(at);
        ServerProcess p(db);
        ASSERT_FALSE(p.Address().isEmpty());
        net::HttpConnection c(p.Address());
        c.Login(QStringLiteral("demo"), password);
        // The kill needs its own thread because Apply blocks this one. For a full time of 1000 ms
        // it falls at 200, 500 and 800 ms, and after at least 1 ms however short the full time
        // was.
        std::thread killer([&] {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(qMax<qint64>(1, qint64(double(fullMs) * at))));
            p.Kill();
        });
        bool answered = false;
        try {
            // A connection cut by the kill raises the error caught below and leaves answered
            // false.
            answered = c.Apply(ManyNotes(n)).committed;
        } catch (const morvik::EDatabaseError&) {
        }
        // Joined before counting, so the server is dead even when the apply was answered before
        // the kill.
        killer.join();
        const int64_t written = Notes(db);
        EXPECT_TRUE(written == 0 || written == n) << written << " of " << n << " rows survived";
        // Without an answer all n rows may still be there: the commit can succeed and its reply be
        // lost.
        if (answered) {
            EXPECT_EQ(written, n); // an apply reported as done is on disk
        }
        if (written) {
            std::unique_ptr<server::Db> d = server::OpenDb(db);
            server::ConnHandle cc = d->Acquire();
            cc->ExecScript(QStringLiteral("DELETE FROM GN_NOTAS"));
        }
    }
}

} // namespace
