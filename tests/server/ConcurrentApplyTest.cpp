// Applies arriving together on SQLite are committed together: each still stands or falls alone.
#include "tests/server/ServerFixture.h"

#include <QDateTime>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Twelve client threads each open the template list on a connection of their own, rename one row
// that no other client touches, and apply it, six times over. A shared counter holds them until
// all are connected, so their applies overlap from the first round. The threads only count wrong
// answers. After the joins the main thread checks that count and then the names left in the table.
TEST(ConcurrentApply, ApplysCommittedTogetherStandOrFallAlone) {
    testsupport::TestServer server;
    constexpr int kClients = 12, kRounds = 6, kFirst = 500;
    for (int i = 0; i < kClients; ++i)
        server.Exec(
            QStringLiteral(
                "INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, MAN_FLWT)"
                " VALUES ('DEMO', :H, 'A', 1, :C, :N, 'N')"),
            {{QStringLiteral("H"), QDateTime(QDate(2026, 2, 1), QTime(9, 0))},
             {QStringLiteral("C"), kFirst + i},
             {QStringLiteral("N"), QStringLiteral("Inicial %1").arg(i)}});
    // Shared by the threads, hence atomic; wrong is compared only after the joins.
    std::atomic<int> wrong{0}, ready{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            std::unique_ptr<net::Connection> c = server.Connect();
            ++ready;
            while (ready < kClients)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Reopened each round so the original sent with the change holds the name written
                // by the round before.
                const wire::ResultSet rs = c->Open(QStringLiteral("DtsPGnPplad"), QString(), {});
                int row = -1;
                for (int r = 0; r < rs.rows.size(); ++r)
                    if (rs.rows[r][rs.IndexOf(QStringLiteral("COD_PPLA"))].toInt() == kFirst + i) row = r;
                wire::ApplyRequest req;
                req.provider = QStringLiteral("DtsPGnPplad");
                req.fields = rs.fields;
                wire::RowChange ch;
                ch.kind = wire::ChangeKind::Modify;
                ch.original = rs.rows.value(row);
                ch.current = ch.original;
                // Every other client's last round is refused (a name past its width): that apply
                // writes nothing, its neighbours in the same commit are written.
                const bool refused = i % 2 && round == kRounds - 1;
                ch.current[rs.IndexOf(QStringLiteral("NOM_PPLA"))] =
                    refused ? QString(500, QLatin1Char('x'))
                            : QStringLiteral("Cliente %1 vuelta %2").arg(i).arg(round);
                req.changes.append(ch);
                const wire::ApplyResult res = c->Apply(req);
                // A refused apply must give one error and committed false, a good one no errors
                // and committed true; any other pairing counts.
                if (res.errorCount != (refused ? 1 : 0) || res.committed == refused) ++wrong;
            }
        });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < kClients; ++i) {
        // Odd clients keep the name from the round before the refused one: client 3 ends at vuelta
        // 4, client 4 at vuelta 5.
        const int last = i % 2 ? kRounds - 2 : kRounds - 1;
        EXPECT_EQ(
            server
                .Scalar(QStringLiteral("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1")
                            .arg(kFirst + i)
                            .toUtf8()
                            .constData())
                .toString(),
            QStringLiteral("Cliente %1 vuelta %2").arg(i).arg(last));
    }
}

} // namespace
