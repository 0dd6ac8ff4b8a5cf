// Function calls of the report language: a band event that assigns a memo the result of nine
// standard-function calls, for every one of 200 000 rows; prints the best time per call.
// Usage: bench_report_expr [runs=5] [rows=200000]
#include "platform/report/Report.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rows = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 10000000) : 200000;
    constexpr int kCallsPerRow = 9;
    report::Report r;
    r.LoadFromString(QStringLiteral(
        "<TfrxReport ScriptLanguage=\"PascalScript\" ScriptText.Text=\"procedure Fila(Sender: TfrxComponent);&#13;&#10;"
        "begin&#13;&#10;Memo1.Text := IIF(Length(Trim(UpperCase('  abc  '))) &#62; 2, LowerCase(Copy('ABCDEF', 2, 3)), "
        "FormatFloat('0.00', 3.14159)) + IntToStr(Round(2.5)) + StrToFloat('1');&#13;&#10;Memo1.Visible := False&#13;&#10;"
        "end;&#13;&#10;&#13;&#10;begin&#13;&#10;end.\"><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" "
        "PaperHeight=\"297\"><TfrxMasterData Name=\"MasterData1\" Height=\"0\" Width=\"700\" RowCount=\"%1\" "
        "OnBeforePrint=\"Fila\"><TfrxMemoView Name=\"Memo1\" Width=\"100\" Height=\"10\" Text=\"\"/></TfrxMasterData>"
        "</TfrxReportPage></TfrxReport>")
                         .arg(rows));
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        r.Prepare();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    std::printf("%d rows x %d calls, best of %d runs: %.3f s, %.1f ns per call (with its share of the row)\n", rows,
                kCallsPerRow, runs, best, best * 1e9 / (double(rows) * kCallsPerRow));
    return 0;
}
