// A layout with 100 bar codes (50 Code 128, 50 QR, values from expressions) prepared and written
// to PDF; prints the best time of the runs and bar codes per second.
// Usage: bench_report_barcodes [runs=5]
#include "platform/report/Report.h"
#include "platform/report/export/Export.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    QString objects;
    for (int i = 0; i < 100; ++i) {
        const bool qr = i % 2;
        objects += QStringLiteral(
                       "<%1 Name=\"B%2\" Left=\"%3\" Top=\"%4\" Width=\"%5\" Height=\"%6\" BarType=\"%7\" "
                       "Expression=\"'PLA-2026-' + IntToStr(%2 * 7919)\"/>")
                       .arg(qr ? "TfrxBarCode2DView" : "TfrxBarCodeView")
                       .arg(i)
                       .arg((i % 5) * 140)
                       .arg((i / 5) * 48)
                       .arg(qr ? 44 : 130)
                       .arg(44)
                       .arg(qr ? "bcCodeQR" : "bcCode128");
    }
    report::Report r;
    r.LoadFromString(
        QStringLiteral("<TfrxReport><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" "
                       "LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">"
                       "<TfrxReportTitle Name=\"T\" Height=\"980\" Width=\"718\">%1</TfrxReportTitle>"
                       "</TfrxReportPage></TfrxReport>")
            .arg(objects));
    double bestPrepare = 1e30, bestTotal = 1e30;
    qint64 bytes = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        const report::PreparedReport& model = r.Prepare();
        bestPrepare = std::min(bestPrepare, t.nsecsElapsed() / 1e9);
        bytes = report::RenderPdf(model).size();
        bestTotal = std::min(bestTotal, t.nsecsElapsed() / 1e9);
    }
    std::printf("100 bar codes (50 Code 128, 50 QR), PDF %lld bytes, best of %d runs\n", bytes, runs);
    std::printf("prepare (encode): %.4f s; prepare + PDF: %.4f s; %.0f bar codes/s\n", bestPrepare, bestTotal,
                100 / bestTotal);
    return 0;
}
