// Rows per second of the template list report to PDF (prepare + paint + write), and the same
// texts drawn straight to a PDF writer in the same run; prints both and their ratio.
// Usage: bench_report_list [rows=10000] [runs=3] [file.pdf to keep the last run's output]
#include "platform/report/export/Export.h"
#include "platform/report/Painter.h"
#include "platform/rt/Application.h"
#include "platform/rt/Session.h"
#include "templates/DGnPpladReportes.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>

namespace {

void Fill(data::SClientDataSet& list, int rows) {
    list.AddField(QStringLiteral("COD_EMPR"), wire::FieldType::ftSmallint);
    list.AddField(QStringLiteral("COD_PPLA"), wire::FieldType::ftInteger);
    list.AddField(QStringLiteral("NOM_PPLA"), wire::FieldType::ftString, 128);
    list.AddField(QStringLiteral("PLA_PPLA"), wire::FieldType::ftBlob);
    list.CreateDataSet();
    list.AutoApply = false;
    for (int i = 1; i <= rows; ++i) {
        list.Append();
        list.FieldByName(QStringLiteral("COD_EMPR")).SetValue(1);
        list.FieldByName(QStringLiteral("COD_PPLA")).SetValue(i);
        list.FieldByName(QStringLiteral("NOM_PPLA"))
            .SetValue(QStringLiteral("Plantilla de documento número %1").arg(i));
        if (i % 2) list.FieldByName(QStringLiteral("PLA_PPLA")).SetValue(QByteArray("<TfrxReport/>"));
        list.Post();
    }
}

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
    Fill(QryGnPplad, rows);
    QryGnEmpre.AddField(QStringLiteral("NOM_EMPR"), wire::FieldType::ftString, 80);
    QryGnEmpre.AddField(QStringLiteral("NIT_EMPR"), wire::FieldType::ftFloat);
    QryGnEmpre.AddField(QStringLiteral("BMP_REPO"), wire::FieldType::ftBlob);
    QryGnEmpre.CreateDataSet();
    templates::TDtmGnPpladReportes rep(QryGnPplad, QryGnEmpre, QryTemporal, [] { return nullptr; });

    double bestEngine = 1e30, bestDirect = 1e30, bestPrepare = 1e30;
    int pages = 0;
    qint64 bytes = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        const report::PreparedReport& model = rep.frxRptGnPplad.Prepare();
        bestPrepare = std::min(bestPrepare, t.nsecsElapsed() / 1e9);
        const QByteArray pdf = report::RenderPdf(model, rep.Exportaciones.Pdf);
        bestEngine = std::min(bestEngine, t.nsecsElapsed() / 1e9);
        pages = int(model.pages.size());
        bytes = pdf.size();
        if (argc > 3 && run == runs - 1) report::WriteFileAtomically(QString::fromLocal8Bit(argv[3]), pdf);
        t.restart();
        const QByteArray direct = Direct(model);
        bestDirect = std::min(bestDirect, t.nsecsElapsed() / 1e9);
    }
    std::printf("rows: %d, pages: %d, PDF: %lld bytes, best of %d runs\n", rows, pages, bytes, runs);
    std::printf("engine (prepare + paint + PDF): %.3f s, %.0f rows/s\n", bestEngine, rows / bestEngine);
    std::printf("  of which prepare (page model): %.3f s\n", bestPrepare);
    std::printf("direct drawing to a PDF writer: %.3f s, %.0f rows/s\n", bestDirect, rows / bestDirect);
    std::printf("ratio engine/direct time: %.2f; target >= 20000 rows/s: %s\n", bestEngine / bestDirect,
                rows / bestEngine >= 20000 ? "met" : "NOT met");
    return 0;
}
