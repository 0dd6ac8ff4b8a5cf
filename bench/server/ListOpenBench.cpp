// The open of the template list (provider DtsPGnPplad, as the dispatcher answers it) on 100 000
// templates with a 30 KB layout each against the same with 100-byte layouts, on SQLite, after
// the migrations that move the layout last and keep its length beside it; and for comparison the
// list's former statement on the schema before them; and the answer's rows made JSON text as a
// tree against written as they go. Best of 3 each; prints the ratios.
// Usage: bench_list_open [templates=100000] [layout_bytes=30720]
#include "server/Auth.h"
#include "server/Demo.h"
#include "server/Dispatcher.h"
#include "server/Migrations.h"
#include "server/ServerMain.h"
#include "wire/Codec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using wire::FieldType;

struct Base {
    std::unique_ptr<server::Db> db;
    std::unique_ptr<server::Dispatcher> dispatcher;
    std::string token;
};

Base Build(const QString& file, int templates, int layoutBytes) {
    Base b;
    b.db = server::OpenDb(file);
    server::Migrate(*b.db, 1);
    const QString password = server::RandomSecret(12);
    server::SeedDemo(*b.db, password);
    QByteArray layout = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport Version=\"5.0\">";
    while (layout.size() < layoutBytes - 20)
        layout += "<TfrxMemoView/>";
    layout += "</TfrxReport>";
    layout.resize(layoutBytes, ' ');
    server::ConnHandle c = b.db->Acquire();
    server::InTransaction(*c, [&] {
        for (int i = 0; i < templates; ++i)
            c->Exec(
                QStringLiteral("INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                               "NOM_PPLA, PLA_PPLA,"
                               " MAN_FLWT, COD_TIPO, COD_DOCU, COD_GENE) VALUES ('DEMO', :H, 'A', 1, :C, :N, "
                               ":L, 'S', 1, 10, 1001)"),
                {{QStringLiteral("H"), FieldType::ftDateTime, QDateTime(QDate(2026, 1, 15), QTime(8, 30))},
                 {QStringLiteral("C"), FieldType::ftInteger, 1000 + i},
                 {QStringLiteral("N"), FieldType::ftString,
                  QStringLiteral("Plantilla de documento %1").arg(i)},
                 {QStringLiteral("L"), FieldType::ftBlob, layout}});
    });
    c.reset();
    b.dispatcher = std::make_unique<server::Dispatcher>(*b.db);
    const server::Response login = b.dispatcher->Handle(
        {"/v1/login", "", "", "{\"user\":\"demo\",\"password\":\"" + password.toStdString() + "\"}"});
    const size_t at = login.body.find("\"token\":\"") + 9;
    b.token = login.body.substr(at, login.body.find('"', at) - at);
    return b;
}

// The list statement as it was before the layout's length was kept, straight on the database.
double BestFormerStatement(const Base& b) {
    static const QString sql = QStringLiteral(
        "SELECT p.ACT_USUA, p.ACT_HORA, p.ACT_ESTA, p.COD_EMPR, p.CAS_CONT, p.COD_PPLA, p.NOM_PPLA,"
        " LENGTH(p.PLA_PPLA) AS PLA_PPLA, p.COD_DOCU, p.COD_GENE, p.MAN_DGST, p.EMA_NOTI, p.TXT_NOTI,"
        " p.MAN_INGD, p.MAN_PAKC, p.MAN_ONLI, p.KEY_FLDS, p.MAN_FLWT, p.COD_TIPO, p.MAN_GRAF, p.MAN_MKWR,"
        " p.USA_DQBE, p.QBE_SSQL, p.ADJ_GUID, p.MAN_FLAD FROM GN_PPLAD p WHERE p.COD_EMPR = 1 ORDER BY "
        "p.COD_PPLA");
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        server::ConnHandle c = b.db->Acquire();
        c->Query(sql, {});
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

double BestOpen(const Base& b, std::string* answer) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        const server::Response r =
            b.dispatcher->Handle({"/v1/providers/DtsPGnPplad/open", "Bearer " + b.token, "1", "{}"});
        best = std::min(best, t.nsecsElapsed() / 1e9);
        if (r.status != 200) {
            std::fprintf(stderr, "open: %d %s\n", r.status, r.body.substr(0, 200).c_str());
            std::exit(1);
        }
        *answer = r.body;
    }
    return best;
}

// The answer's rows made JSON text: as a tree then dumped, and written as they go.
template <class F> double Best(F&& f) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        const std::string text = f();
        best = std::min(best, t.nsecsElapsed() / 1e9);
        if (text.empty()) std::exit(1);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    server::PinLocalTimeZone(); // as the server program does
    QCoreApplication app(argc, argv);
    const int templates = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int layoutBytes = argc > 2 ? std::atoi(argv[2]) : 30 * 1024;
    QTemporaryDir dir;
    Base big = Build(dir.filePath(QStringLiteral("grandes.db")), templates, layoutBytes);
    Base small = Build(dir.filePath(QStringLiteral("pequenas.db")), templates, 100);
    std::string answer;
    const double bigBefore = BestFormerStatement(big), smallBefore = BestFormerStatement(small);
    QElapsedTimer t;
    t.start();
    server::Migrate(*big.db);
    const double migration = t.nsecsElapsed() / 1e9;
    server::Migrate(*small.db);
    const double bigAfter = BestOpen(big, &answer), smallAfter = BestOpen(small, &answer);
    std::printf("Template list open, %d templates, layouts of %d bytes against 100 bytes (best of 3):\n",
                templates, layoutBytes);
    std::printf("  before (layout mid-row, its statement alone): %.2f s against %.2f s: %.2fx\n", bigBefore,
                smallBefore, bigBefore / smallBefore);
    std::printf(
        "  the list open now:                            %.2f s against %.2f s: %.2fx (target <= 1.2: %s)\n",
        bigAfter, smallAfter, bigAfter / smallAfter, bigAfter / smallAfter <= 1.2 ? "met" : "NOT met");
    std::printf("  the migrations of the large one:              %.1f s; the answer: %.1f MB\n", migration,
                double(answer.size()) / 1e6);
    const wire::ResultSet rows = wire::ResultSetFromJson(wire::Json::parse(answer));
    const double tree = Best([&] { return wire::ToJson(rows).dump(); });
    const double text = Best([&] { return wire::ToJsonText(rows); });
    std::printf("  the answer's JSON: as a tree %.3f s, written as it goes %.3f s: %.2fx\n", tree, text,
                tree / text);
    return 0;
}
