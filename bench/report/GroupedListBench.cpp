// A grouped list with totals: rows in groups of a state, a count and a sum in each group footer,
// the page's sum in its footer, "Página N de M" (a counting pass) and a grand total. Prints the
// time to prepare, beside the same list without groups or totals (one pass), and the peak
// resident memory of the process after each.
// Usage: bench_report_grouped [rows=100000] [rows per group=2000]
#include "platform/data/DataSet.h"
#include "platform/report/Report.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

namespace {

// Fills one data set, then prepares two reports over it, a plain list and a grouped one, and
// compares their times and memory. Layout joins the bands that Band writes as XML, and Run loads
// that text and times Prepare alone. The process's peak memory is read after each stage; since a
// peak can only rise, the plain list has to run before the grouped one.
void Fill(data::DataSet& ds, int rows, int perGroup) {
    ds.AddField(QStringLiteral("EST"), wire::FieldType::ftInteger);
    ds.AddField(QStringLiteral("NRO"), wire::FieldType::ftInteger);
    ds.AddField(QStringLiteral("NOM"), wire::FieldType::ftString, 60);
    ds.AddField(QStringLiteral("VAL"), wire::FieldType::ftFloat);
    ds.CreateDataSet();
    for (int i = 0; i < rows; ++i) {
        ds.Append();
        // Integer division keeps the rows of a group next to each other: with 2000 a group, rows 0
        // to 1999 get 0 and row 2000 gets 1.
        ds.FieldByName(QStringLiteral("EST")).SetValue(i / perGroup);
        ds.FieldByName(QStringLiteral("NRO")).SetValue(i + 1);
        ds.FieldByName(QStringLiteral("NOM")).SetValue(QStringLiteral("Empleado número %1").arg(i + 1));
        ds.FieldByName(QStringLiteral("VAL")).SetValue(1000.0 + i % 997);
        ds.Post();
    }
}

// attrs goes in as raw XML, so the caller escapes quotes inside its values, while text is escaped
// here and can be passed as it reads. The name also gives the memo its own, PH becoming PHTexto.
QString Band(const char* cls, const char* name, int top, const QString& attrs, const QString& text) {
    return QStringLiteral(
               R"(<%1 Name="%2" Left="0" Top="%3" Width="700" Height="18" %4>)"
               R"(<TfrxMemoView Name="%2Texto" Left="0" Top="0" Width="600" Height="16" Text="%5"/></%1>)")
        .arg(QLatin1String(cls), QLatin1String(name))
        .arg(top)
        .arg(attrs, text.toHtmlEscaped());
}

QString Layout(bool grouped) {
    QString bands =
        Band("TfrxPageHeader", "PH", 0, "", grouped ? "Página [Page#] de [TotalPages#]" : "Lista");
    if (grouped)
        bands += Band("TfrxGroupHeader", "GH", 40, R"(Condition="Q.&#34;EST&#34;")", "Estado [Q.\"EST\"]");
    bands += Band("TfrxMasterData", "MasterData1", 80, R"(DataSetName="Q")",
                  "[Q.\"NRO\"] [Q.\"NOM\"] [Q.\"VAL\"]");
    if (grouped) {
        // The totals name MasterData1, so the data band must keep that name. SUM reads the same in
        // the group, summary and page footers; the band it stands in decides which rows it covers.
        bands += Band("TfrxGroupFooter", "GF", 120, "",
                      "[COUNT(MasterData1)] filas, suma [SUM(<Q.\"VAL\">,MasterData1)]");
        bands += Band("TfrxReportSummary", "RS", 160, "",
                      "Total: [COUNT(MasterData1)] filas, [SUM(<Q.\"VAL\">,MasterData1)]");
        bands += Band("TfrxPageFooter", "PF", 200, "", "Suma de la página: [SUM(<Q.\"VAL\">,MasterData1)]");
    }
    // An XML declaration must be the first thing in the text, so nothing may come between the
    // opening parenthesis and it.
    return QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;end.">
  <Datasets><item DataSet="frxQ" DataSetName="Q"/></Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">%1</TfrxReportPage>
</TfrxReport>)")
        .arg(bands);
}

// Gives -1 where the file or the line is absent, which main prints as 0 MiB because -1 / 1024
// truncates to 0.
long PeakKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double Run(data::DataSet& ds, bool grouped, int& pages) {
    report::ReportDataSet q(QStringLiteral("frxQ"), QStringLiteral("Q"), &ds);
    report::Report r;
    r.AddDataSet(&q);
    r.LoadFromString(Layout(grouped));
    QElapsedTimer t;
    t.start();
    pages = int(r.Prepare().pages.size());
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    // At least 1, because Fill divides by it.
    const int perGroup = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    data::DataSet ds(QStringLiteral("T"));
    Fill(ds, rows, perGroup);
    const long base = PeakKb();
    int plainPages = 0, groupedPages = 0;
    const double plain = Run(ds, false, plainPages);
    const long afterPlain = PeakKb();
    const double grouped = Run(ds, true, groupedPages);
    const long afterGrouped = PeakKb();
    std::printf("rows %d, groups of %d\n", rows, perGroup);
    std::printf("plain list:   %.2f s, %d pages, peak %ld MiB (data alone %ld MiB)\n", plain, plainPages,
                afterPlain / 1024, base / 1024);
    std::printf("grouped list: %.2f s, %d pages (two passes), peak %ld MiB\n", grouped, groupedPages,
                afterGrouped / 1024);
    std::printf("grouped / plain: %.2f\n", grouped / plain);
    return 0;
}
