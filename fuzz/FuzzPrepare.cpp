// Reads any bytes as a stored layout and prepares it over two small in-memory datasets ("Q" and
// "D"), so groups, details, child bands, sub-reports and totals run: it must end in pages or an
// error, never a crash. Rows the layout asks for without data are capped, to keep each run short.
#include "platform/data/DataSet.h"
#include "platform/report/Report.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

namespace {

void Fill(data::DataSet& ds, int rows) {
    ds.AddField(QStringLiteral("EST"), wire::FieldType::ftString, 10);
    ds.AddField(QStringLiteral("CIU"), wire::FieldType::ftString, 20);
    ds.AddField(QStringLiteral("VAL"), wire::FieldType::ftInteger);
    ds.AddField(QStringLiteral("FEC"), wire::FieldType::ftDateTime);
    ds.CreateDataSet();
    for (int i = 0; i < rows; ++i) {
        ds.Append();
        ds.FieldByName(QStringLiteral("EST")).SetValue(QString(QChar('A' + i / 3)));
        ds.FieldByName(QStringLiteral("CIU")).SetValue(QStringLiteral("Ciudad %1").arg(i % 4));
        if (i % 4) ds.FieldByName(QStringLiteral("VAL")).SetValue(i * 7 - 20);
        ds.FieldByName(QStringLiteral("FEC")).SetValue(QDateTime(QDate(2020, 1 + i % 12, 1), QTime(0, 0)));
        ds.Post();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_prepare";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    static data::DataSet q(QStringLiteral("Q")), d(QStringLiteral("D"));
    static bool filled = [] {
        Fill(q, 10);
        Fill(d, 7);
        return true;
    }();
    (void)filled;
    report::ReportDataSet rq(QStringLiteral("frxQ"), QStringLiteral("Q"), &q);
    report::ReportDataSet rd(QStringLiteral("frxD"), QStringLiteral("D"), &d);
    report::Report r;
    r.AddDataSet(&rq);
    r.AddDataSet(&rd);
    try {
        r.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        for (const auto& page : r.Pages)
            for (const auto& v : page->Bands)
                if (auto* b = dynamic_cast<report::Band*>(v.get())) b->RowCount = std::min(b->RowCount, 5);
        r.Prepare();
    } catch (const std::exception&) {
    }
    return 0;
}
