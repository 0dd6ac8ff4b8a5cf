// Rows per second of the template list report to PDF (prepare + paint + write, pages streamed
// to the writer as they are made), beside the same texts drawn straight onto Qt's QPdfWriter in
// the same run, and the prepared pages written by QPdfWriter through the page painter (the
// writer the engine used before); prints each and the ratios.
// Usage: bench_report_list [rows=10000] [runs=3] [file.pdf to keep the streamed output]
#include "bench/report/TemplateRows.h"
#include "platform/report/Painter.h"
#include "platform/report/Report.h"
#include "platform/report/export/Export.h"
#include "platform/rt/Application.h"
#include "platform/rt/Session.h"
#include "templates/DGnPpladReportes.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// The same texts and boxes at the same places, drawn without the engine.
QByteArray Direct(const report::PreparedReport& model) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(600);
    writer.setPageSize(QPageSize(model.pages.first().paperMm, QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    const double scale = 600 / 96.0;
    p.scale(scale, scale);
    const QFont font = report::MakeFont(report::FontSpec{QStringLiteral("Arial"), 8, 0, Qt::black},
                                        96.0 / writer.logicalDpiY());
    p.setFont(font);
    for (int i = 0; i < model.pages.size(); ++i) {
        if (i) writer.newPage();
        for (const report::PreparedObject& o : model.pages[i].objects) {
            if (o.kind == report::PreparedObject::Kind::Text)
                p.drawText(o.rect, Qt::AlignLeft | Qt::AlignVCenter, o.text);
            else if (o.kind == report::PreparedObject::Kind::CheckBox)
                p.drawRect(o.rect);
        }
    }
    p.end();
    return buffer.data();
}

// The kept pages through the page painter onto QPdfWriter.
QByteArray ThroughQt(const report::PreparedReport& model) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(600);
    writer.setPageSize(QPageSize(model.pages.first().paperMm, QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    for (int i = 0; i < model.pages.size(); ++i) {
        if (i) writer.newPage();
        report::PaintPage(p, model.pages[i], 600 / 96.0);
    }
    p.end();
    return buffer.data();
}

// The process's peak resident memory so far, in kB (Linux).
long PeakKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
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

    double bestEngine = 1e30, bestDirect = 1e30, bestPrepare = 1e30, bestOurs = 1e30, bestQt = 1e30;
    int pages = 0;
    qint64 bytes = 0, qtBytes = 0;
    long peakBefore = 0, peakStreamed = 0;
    QTemporaryDir scratch;
    const QString out =
        argc > 3 ? QString::fromLocal8Bit(argv[3]) : scratch.filePath(QStringLiteral("list.pdf"));
    for (int run = 0; run < runs; ++run) {
        if (run == 0) peakBefore = PeakKb();
        QElapsedTimer t;
        t.start();
        {
            // To a file, as the command writes it: only the page being made is in memory.
            report::PdfDocument doc(out, rep.Exportaciones.Pdf,
                                    QStringLiteral("Definición Plantillas Dinámicas"));
            pages = rep.frxRptGnPplad.PrepareTo(doc).pageCount;
            doc.Finish();
        }
        bestEngine = std::min(bestEngine, t.nsecsElapsed() / 1e9);
        bytes = QFileInfo(out).size();
        if (run == 0) peakStreamed = PeakKb();

        // Kept pages are bounded: past that, only the streamed run is measured.
        if (rows > 200000) continue;
        t.restart();
        const report::PreparedReport& model = rep.frxRptGnPplad.Prepare();
        bestPrepare = std::min(bestPrepare, t.nsecsElapsed() / 1e9);
        t.restart();
        const QByteArray ours = report::RenderPdf(model, rep.Exportaciones.Pdf);
        bestOurs = std::min(bestOurs, t.nsecsElapsed() / 1e9);
        t.restart();
        qtBytes = ThroughQt(model).size();
        bestQt = std::min(bestQt, t.nsecsElapsed() / 1e9);
        t.restart();
        const QByteArray direct = Direct(model);
        bestDirect = std::min(bestDirect, t.nsecsElapsed() / 1e9);
    }
    std::printf("rows: %d, pages: %d, PDF: %lld bytes (QPdfWriter: %lld), best of %d runs\n", rows, pages,
                bytes, qtBytes, runs);
    std::printf("engine, streamed (prepare + paint + PDF): %.3f s, %.0f rows/s\n", bestEngine,
                rows / bestEngine);
    std::printf("  peak memory before the first streamed run %ld MB, after it %ld MB (+%ld MB)\n",
                peakBefore / 1024, peakStreamed / 1024, (peakStreamed - peakBefore) / 1024);
    if (rows > 200000) return 0;
    std::printf("  prepare alone (pages kept): %.3f s\n", bestPrepare);
    std::printf(
        "  writing the kept pages: our writer %.3f s, QPdfWriter through the page painter %.3f s (%.2fx)\n",
        bestOurs, bestQt, bestQt / bestOurs);
    std::printf("direct drawing onto QPdfWriter: %.3f s, %.0f rows/s\n", bestDirect, rows / bestDirect);
    const double ratio = bestDirect / bestEngine;
    std::printf("speed engine/direct: %.2fx (target >= 1.2: %s)\n", ratio, ratio >= 1.2 ? "met" : "NOT met");
    return 0;
}
