// Peak memory of previewing the template list: the report prepared, the preview opened offscreen
// and gone to its last page, with every page kept in memory and with the pages in the preview's
// page store. Each way runs in a process of its own, so each peak is its own; prints both and
// their ratio.
// Usage: bench_report_preview [rows=100000]            (both ways, each in a child process)
//        bench_report_preview ROWS kept|store [shot.png] (one way, in this process; the window saved)
//        bench_report_preview ROWS show                  (the streamed preview, left open to be used)
#include "bench/report/TemplateRows.h"
#include "platform/report/PageStore.h"
#include "platform/report/Report.h"
#include "platform/report/preview/UFrxPreview.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "templates/DGnPpladReportes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>

namespace {

// The process's resident memory, in kB (Linux): "VmHWM:" its peak so far, "VmRSS:" now.
long StatusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}
long PeakKb() {
    return StatusKb("VmHWM:");
}
long NowKb() {
    return StatusKb("VmRSS:");
}

// One way, in this process: "<pages> <peak before kB> <peak after kB> <seconds> <resident before kB>
// <resident after kB>".
int RunOne(int rows, bool kept, const QString& shot, bool show = false) {
    morvik::Application::SetTag(1);
    gStCodiUsua = QStringLiteral("DEMO");
    gStDateFormat = QStringLiteral("dd/MM/yyyy");
    data::SClientDataSet QryGnPplad(QStringLiteral("QryGnPplad")), QryGnEmpre(QStringLiteral("QryGnEmpre")),
        QryTemporal(QStringLiteral("QryTemporal"));
    benchrows::FillTemplateList(QryGnPplad, rows);
    QryGnEmpre.AddField(QStringLiteral("NOM_EMPR"), wire::FieldType::ftString, 80);
    QryGnEmpre.AddField(QStringLiteral("NIT_EMPR"), wire::FieldType::ftFloat);
    QryGnEmpre.AddField(QStringLiteral("BMP_REPO"), wire::FieldType::ftBlob);
    QryGnEmpre.CreateDataSet();
    templates::TDtmGnPpladReportes rep(QryGnPplad, QryGnEmpre, QryTemporal, [] { return nullptr; });
    report::Report& r = rep.frxRptGnPplad;

    const long before = PeakKb(), nowBefore = NowKb();
    QElapsedTimer t;
    t.start();
    std::unique_ptr<TFrmPreview> preview;
    if (kept) {
        try {
            preview = std::make_unique<TFrmPreview>(r, r.Prepare(), rep.Exportaciones);
        } catch (const morvik::Exception& e) {
            std::fprintf(stderr, "pages kept: %s\n", qPrintable(e.Message()));
            return 2;
        }
    } else {
        auto store = std::make_unique<report::PageStore>();
        const report::PreparedReport head = r.PrepareTo(*store);
        preview = std::make_unique<TFrmPreview>(r, std::move(store), head, rep.Exportaciones);
    }
    preview->show();
    QApplication::processEvents();
    preview->SetPageNo(preview->PageCount());
    QApplication::processEvents();
    if (preview->PageImage().isNull()) return 1;
    const double seconds = t.nsecsElapsed() / 1e9;
    if (!shot.isEmpty()) preview->grab().save(shot);
    if (show) return preview->exec(), 0;
    std::printf("%d %ld %ld %.3f %ld %ld\n", preview->PageCount(), before, PeakKb(), seconds, nowBefore,
                NowKb());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (argc > 2 && QByteArray(argv[2]) == "show") return RunOne(rows, false, QString(), true);
    if (argc > 2)
        return RunOne(rows, QByteArray(argv[2]) == "kept",
                      argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());

    struct Figures {
        int pages = 0;
        long before = 0, after = 0;
        double seconds = 0;
        long nowBefore = 0, nowAfter = 0;
    };
    const auto child = [&](const char* way) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {QString::number(rows), QString::fromLatin1(way)});
        Figures f;
        if (!p.waitForFinished(-1) || p.exitCode() != 0) return f;
        const QList<QByteArray> w = p.readAllStandardOutput().trimmed().split(' ');
        if (w.size() == 6)
            f = {w[0].toInt(), w[1].toLong(), w[2].toLong(), w[3].toDouble(), w[4].toLong(), w[5].toLong()};
        return f;
    };
    const Figures kept = child("kept"), store = child("store");
    std::printf("rows: %d, pages: %d (kept), %d (store)\n", rows, kept.pages, store.pages);
    for (const auto& [name, f] :
         {std::pair{"pages kept in memory", kept}, std::pair{"pages in the page store", store}})
        if (f.pages == 0)
            std::printf("  %-24s cannot preview this list\n", name);
        else
            std::printf(
                "  %-24s prepare + open + last page %.2f s, peak %ld MB (data alone %ld MB, +%ld MB); "
                "resident %ld MB after, %ld MB before\n",
                name, f.seconds, f.after / 1024, f.before / 1024, (f.after - f.before) / 1024,
                f.nowAfter / 1024, f.nowBefore / 1024);
    if (kept.after > 0 && store.after > 0)
        std::printf("peak memory kept/store: %.2fx; growth kept/store: %.1fx\n",
                    double(kept.after) / store.after,
                    double(kept.after - kept.before) / std::max(1L, store.after - store.before));
    return store.pages > 0 ? 0 : 1;
}
