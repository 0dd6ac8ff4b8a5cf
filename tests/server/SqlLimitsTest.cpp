// A client statement meets hard limits of the engine itself: time (also inside one long function
// call), the size of a value, of the answer and of the statement. Each is an error for that
// request; the server answers the next one.
#include "tests/server/ServerFixture.h"

#include "platform/rt/Errors.h"

#include <QElapsedTimer>

namespace {

using morvik::EDatabaseError;

class SqlLimitsTest : public servertest::BackendTest {
protected:
    QString Refusal(const QString& sql, qint64* elapsedMs = nullptr) {
        QElapsedTimer t;
        t.start();
        QString message;
        try {
            demo->Open(QStringLiteral("DtsPTemporal"), sql, {});
        } catch (const EDatabaseError& e) {
            message = e.Message();
        }
        if (elapsedMs) *elapsedMs = t.elapsed();
        return message;
    }
    bool Sqlite() const { return GetParam() == "sqlite"; }
    QString Text(const QString& n, char c) const {
        return Sqlite() ? QStringLiteral("printf('%.*c', %1, '%2')").arg(n).arg(QLatin1Char(c))
                        : QStringLiteral("repeat('%2', %1)").arg(n).arg(QLatin1Char(c));
    }
};

TEST_P(SqlLimitsTest, OneLongMatchStopsAtTheTimeLimit) {
    // Text times pattern: hours of matching in one call of LIKE; the server's limit here is 1 s.
    qint64 ms = 0;
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM GN_DETID WHERE %1 LIKE '%' || %2 || 'b'")
                            .arg(Text(QStringLiteral("3000000"), 'a'), Text(QStringLiteral("900"), 'a'));
    const QString m = Refusal(sql, &ms);
    EXPECT_TRUE(m.contains(QLatin1String("tiempo"))) << m.toStdString();
    EXPECT_LT(ms, 8000);
    if (Sqlite()) {
        // A longer pattern is refused before any matching.
        const QString longer =
            Refusal(QStringLiteral("SELECT %1 LIKE '%' || %2 || 'b'")
                        .arg(Text(QStringLiteral("500000"), 'a'), Text(QStringLiteral("40000"), 'a')));
        EXPECT_TRUE(longer.contains(QStringLiteral("patrón"))) << longer.toStdString();
    }
    // LIKE itself still matches as before.
    const wire::ResultSet r =
        demo->Open(QStringLiteral("DtsPTemporal"),
                   QStringLiteral("SELECT 'Abc' LIKE 'a%', 'abc' LIKE '_b_', 'a%c' LIKE 'a!%c' ESCAPE '!', "
                                  "'abc' LIKE 'a!%c' ESCAPE '!', 'x' LIKE NULL FROM GN_DETID"),
                   {});
    ASSERT_FALSE(r.rows.isEmpty());
    const QVariantList& row = r.rows[0];
    EXPECT_EQ(row[0].toBool(),
              Sqlite()); // SQLite's LIKE ignores the case of ASCII letters, PostgreSQL's does not
    EXPECT_TRUE(row[1].toBool());
    EXPECT_TRUE(row[2].toBool());
    EXPECT_FALSE(row[3].toBool());
    EXPECT_TRUE(row[4].isNull());
}

TEST_P(SqlLimitsTest, TextFunctionsOfLongArgumentsAnswerWithinTheLimit) {
    if (!Sqlite()) GTEST_SKIP() << "SQLite's own text functions";
    // Each took SQLite's own functions from half a minute to hours in one call; the limit here is 1 s.
    const QString statements[] = {
        QStringLiteral("SELECT length(ltrim(replace(printf('%*s',160000,''),' ','a'), "
                       "replace(printf('%*s',160000,''),' ','b')||'a'))"),
        QStringLiteral("SELECT instr(%1, %2 || 'b')")
            .arg(Text(QStringLiteral("4000000"), 'a'), Text(QStringLiteral("2000000"), 'a')),
        QStringLiteral("SELECT length(replace(%1, %2 || 'b', ''))")
            .arg(Text(QStringLiteral("8000000"), 'a'), Text(QStringLiteral("100000"), 'a')),
        QStringLiteral("SELECT length(printf('%.*c', 2000000000, 'x'))"),
        // Many calls in one row are one step of the engine, which its interrupt does not see.
        [] {
            QStringList terms;
            for (int i = 0; i < 100; ++i)
                terms << QStringLiteral("length(printf('%.*c', 16000000, 'x'))");
            return QStringLiteral("SELECT ") + terms.join(QLatin1Char('+'));
        }(),
    };
    for (const QString& sql : statements) {
        QElapsedTimer t;
        t.start();
        QString answer;
        try {
            const wire::ResultSet r = demo->Open(QStringLiteral("DtsPTemporal"), sql, {});
            answer = r.rows.value(0).value(0).toString();
        } catch (const EDatabaseError& e) {
            answer = e.Message();
        }
        EXPECT_LT(t.elapsed(), 2000) << sql.left(60).toStdString() << ": " << answer.toStdString();
    }
}

TEST_P(SqlLimitsTest, LargeValuesAnswersAndStatementsAreRefused) {
    // SQLite refuses one value past its limit (its printf() gives an empty text instead); on
    // PostgreSQL one value larger than an answer may hold (little work for the backend, so the
    // refusal comes well within the statement's time limit on a busy machine too).
    const QString big = Sqlite()
                            ? QStringLiteral("SELECT replace(%1, 'x', %2)")
                                  .arg(Text(QStringLiteral("1000"), 'x'), Text(QStringLiteral("20000"), 'y'))
                            : QStringLiteral("SELECT %1").arg(Text(QStringLiteral("70000000"), 'x'));
    const QString m = Refusal(big);
    EXPECT_TRUE(m.contains(QStringLiteral("tamaño")) || m.contains(QLatin1String("MB"))) << m.toStdString();
    // Values within the limit, but more of them than an answer may hold.
    const QString rows = Refusal(QStringLiteral("SELECT %1 FROM GN_DETID CROSS JOIN GN_DETID b")
                                     .arg(Text(QStringLiteral("8000000"), 'x')));
    EXPECT_TRUE(rows.contains(QLatin1String("MB"))) << rows.toStdString();
    if (Sqlite()) {
        // One row of 150 values of 16 MB: what the engine holds for it is refused before the answer.
        QStringList columns;
        for (int i = 0; i < 150; ++i)
            columns << QStringLiteral("printf('%*s', 16000000, '')");
        const QString wide = Refusal(QStringLiteral("SELECT ") + columns.join(QLatin1Char(',')));
        EXPECT_TRUE(wide.contains(QLatin1String("memoria"))) << wide.toStdString();
    }
    const QString statement =
        Refusal(QStringLiteral("SELECT 1 /*%1*/").arg(QString(2 * 1024 * 1024, QLatin1Char('c'))));
    EXPECT_TRUE(statement.contains(QLatin1String("bytes"))) << statement.toStdString();

    // A computed column is named after its expression: never more than a short name.
    const wire::ResultSet r =
        demo->Open(QStringLiteral("DtsPTemporal"),
                   QStringLiteral("SELECT '%1' FROM GN_DETID").arg(QString(5000, QLatin1Char('n'))), {});
    ASSERT_EQ(r.fields.size(), 1);
    EXPECT_LE(r.fields[0].name.size(), 129);
    EXPECT_EQ(r.rows.value(0).value(0).toString().size(), 5000);
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlLimitsTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         servertest::BackendName);

} // namespace
