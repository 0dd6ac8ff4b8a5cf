// Function calls of the report language: a band event assigns a memo the result of 40
// standard-function calls, for every one of 200 000 rows; prints the best time per call, for
// calls that do real work on text and for cheap calls where looking the function up is most of it.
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
    constexpr int kCallsPerRow = 40;
    // Ten calls each.
    const struct {
        const char* name;
        const char* calls;
    } groups[] = {
        {"text", "IIF(Length(Trim(UpperCase('  abc  '))) &#62; 2, LowerCase(Copy('ABCDEF', 2, 3)), "
                 "FormatFloat('0.00', "
                 "3.14159)) + IntToStr(Round(2.5)) + FloatToStr(StrToFloat('1'))"},
        {"cheap", "Round(1) + StrToInt(2) + Round(3) + StrToInt(4) + Round(5) + Length('a') + Round(7) + "
                  "StrToInt(8) + "
                  "Round(9) + StrToInt(10)"},
    };
    for (const auto& g : groups) {
        report::Report r;
        r.LoadFromString(
            QStringLiteral("<TfrxReport ScriptLanguage=\"PascalScript\" ScriptText.Text=\"procedure "
                           "Fila(Sender: TfrxComponent);&#13;&#10;"
                           "begin&#13;&#10;Memo1.Text := %2;&#13;&#10;Memo1.Visible := False&#13;&#10;"
                           "end;&#13;&#10;&#13;&#10;begin&#13;&#10;end.\"><TfrxReportPage Name=\"Page1\" "
                           "PaperWidth=\"210\" "
                           "PaperHeight=\"297\"><TfrxMasterData Name=\"MasterData1\" Height=\"0\" "
                           "Width=\"700\" RowCount=\"%1\" "
                           "OnBeforePrint=\"Fila\"><TfrxMemoView Name=\"Memo1\" Width=\"100\" Height=\"10\" "
                           "Text=\"\"/></TfrxMasterData>"
                           "</TfrxReportPage></TfrxReport>")
                .arg(rows)
                .arg(QStringList(kCallsPerRow / 10, QString::fromUtf8(g.calls)).join(QStringLiteral(" + "))));
        double best = 1e30;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer t;
            t.start();
            r.Prepare();
            best = std::min(best, t.nsecsElapsed() / 1e9);
        }
        std::printf("%-5s calls: %d rows x %d calls, best of %d runs: %.3f s, %.1f ns per call (with its "
                    "share of the row)\n",
                    g.name, rows, kCallsPerRow, runs, best, best * 1e9 / (double(rows) * kCallsPerRow));
    }
    return 0;
}
