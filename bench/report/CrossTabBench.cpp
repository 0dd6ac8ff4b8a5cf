// A cross-tab of 1 000 rows (1 000 areas × 12 months from 12 000 records, sum and average)
// prepared and written to PDF; prints the best time of the runs. With more months than the
// landscape page holds (16), the columns go on over further pages sideways.
// Usage: bench_report_crosstab [runs=5] [months=12]
#include "platform/report/Report.h"
#include "platform/report/export/Export.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int months = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 400) : 12;
    data::DataSet ds(QStringLiteral("T"));
    ds.AddField(QStringLiteral("AREA"), wire::FieldType::ftString, 20);
    ds.AddField(QStringLiteral("MES"), wire::FieldType::ftInteger);
    ds.AddField(QStringLiteral("VALOR"), wire::FieldType::ftFloat);
    ds.CreateDataSet();
    for (int a = 1; a <= 1000; ++a)
        for (int m = 1; m <= months; ++m) {
            ds.Append();
            ds.FieldByName(QStringLiteral("AREA"))
                .SetValue(QStringLiteral("Área %1").arg(a, 4, 10, QLatin1Char('0')));
            ds.FieldByName(QStringLiteral("MES")).SetValue(m);
            ds.FieldByName(QStringLiteral("VALOR")).SetValue(a * 1.5 + m);
            ds.Post();
        }
    report::ReportDataSet q(QStringLiteral("frxQ"), QStringLiteral("Q"), &ds);
    report::Report r;
    r.LoadFromString(QStringLiteral(
        "<TfrxReport><TfrxReportPage Name=\"Page1\" PaperWidth=\"297\" PaperHeight=\"210\" LeftMargin=\"10\" "
        "RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\"><TfrxReportTitle Name=\"T\" Height=\"60\" "
        "Width=\"1046\"><TfrxDBCrossView Name=\"Cruce\" Width=\"1000\" Height=\"60\" DataSetName=\"Q\" "
        "RowFields=\"AREA\" ColumnFields=\"MES\" CellFields=\"VALOR\" CellFunctions=\"Sum\" CellWidth=\"60\" "
        "HeaderWidth=\"90\" RowHeight=\"16\" "
        "Font.Height=\"-10\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>"));
    r.AddDataSet(&q);
    double bestPrepare = 1e30, bestTotal = 1e30;
    int pages = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        const report::PreparedReport& model = r.Prepare();
        bestPrepare = std::min(bestPrepare, t.nsecsElapsed() / 1e9);
        pages = int(model.pages.size());
        report::RenderPdf(model);
        bestTotal = std::min(bestTotal, t.nsecsElapsed() / 1e9);
    }
    std::printf("cross-tab of 1000 rows x %d columns + totals from %d records, %d pages, best of %d runs\n",
                months, 1000 * months, pages, runs);
    std::printf("prepare (aggregate + lay out): %.3f s; prepare + PDF: %.3f s; %.0f table rows/s\n",
                bestPrepare, bestTotal, 1000 / bestTotal);
    return 0;
}
