/*
 * Builds the small table and the list report that the engine tests share, and reads their stored
 * layouts. A test that draws text first creates a GuiApp; it then fills a data set with
 * FillTemplates, wraps it in a ReportDataSet and passes that to BuildList, which lays out the
 * bands and the script. After preparing, TextsOf picks out what one named object printed on a
 * page. The script, the bands and the table depend on each other's names, so a rename has to be
 * made in each of them.
 */
#pragma once
// Small reports and datasets for the engine tests.
#include "platform/data/DataSet.h"
#include "platform/report/CheckBoxView.h"
#include "platform/report/MemoView.h"
#include "platform/report/Report.h"

#include <QFile>
#include <QGuiApplication>
#include <gtest/gtest.h>

// Text needs the GUI layer (offscreen in tests).
struct GuiApp {
    // Qt allows one application object per process, so the first GuiApp creates it and later ones
    // find it there. The arguments are static because Qt keeps references to them for as long as
    // the application lives.
    GuiApp() {
        if (!QGuiApplication::instance()) {
            static int argc = 1;
            static char name[] = "report_tests";
            static char* argv[] = {name, nullptr};
            static QGuiApplication app(argc, argv);
        }
    }
};

// The text of a layout under tests/report/layouts/.
inline QString LayoutText(const QString& name) {
    // The variable must hold the root of the source tree. Without it the path starts at "/tests"
    // and the open below fails.
    QFile f(qEnvironmentVariable("PLANTILLAS_SOURCE") + QStringLiteral("/tests/report/layouts/") + name);
    // Not fatal: the failure is recorded and the caller gets an empty text.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(f.readAll());
}

// A table of templates: code, name, layout (null when none).
inline void FillTemplates(data::DataSet& ds, int count, int withLayoutEvery = 2) {
    // The fields are defined before CreateDataSet, which makes the table from them.
    ds.AddField(QStringLiteral("COD_PPLA"), wire::FieldType::ftInteger);
    ds.AddField(QStringLiteral("NOM_PPLA"), wire::FieldType::ftString, 128);
    ds.AddField(QStringLiteral("PLA_PPLA"), wire::FieldType::ftBlob);
    ds.CreateDataSet();
    for (int i = 1; i <= count; ++i) {
        ds.Append();
        ds.FieldByName(QStringLiteral("COD_PPLA")).SetValue(i);
        ds.FieldByName(QStringLiteral("NOM_PPLA")).SetValue(QStringLiteral("Plantilla %1").arg(i));
        // With the default of 2, rows 2, 4, 6 and so on get a layout and the odd ones stay null.
        // Zero means no layouts at all, and is tested first because it cannot be a divisor.
        if (withLayoutEvery && i % withLayoutEvery == 0)
            ds.FieldByName(QStringLiteral("PLA_PPLA")).SetValue(QByteArray("<x/>"));
        ds.Post();
    }
}

// Adds a memo with its place given in millimetres, left and top relative to the band. The
// reference returned lets a test go on to change it.
inline report::MemoView& AddMemo(report::Band& b, const QString& name, double l, double t, double w, double h,
                                 const QString& text) {
    auto& m = b.Add<report::MemoView>(name);
    m.SetMm(l, t, w, h);
    m.Text = text;
    return m;
}

// Letter page: page header, column header (reprinted), master data over "Q", page footer.
inline void BuildList(report::Report& r, report::ReportDataSet& q) {
    using namespace report;
    // The report keeps this pointer, so the data set must outlive its use in the report.
    r.AddDataSet(&q);
    // Runs before each data row and ticks the box when the row has a layout. It finds the data by
    // the user name "Q" and the box by its object name "Chk"; the band names the procedure in
    // OnBeforePrint below.
    r.ScriptText = {
        QStringLiteral("procedure MasterData1OnBeforePrint(Sender: TfrxComponent);"),
        QStringLiteral("begin"),
        QStringLiteral("  if <Q.\"PLA_PPLA\"> <> Null then Chk.Checked := True else Chk.Checked := False;"),
        QStringLiteral("end;"),
        QStringLiteral("begin"),
        QStringLiteral("end.")};
    ReportPage& p = r.AddPage();
    p.PaperSize = 1;
    p.PaperWidth = 215.9;
    p.PaperHeight = 279.4;
    Band& ph = p.AddBand(QStringLiteral("TfrxPageHeader"), QStringLiteral("PageHeader1"));
    ph.Height = MmToPx(10);
    // The total is known only once all pages have been made, which is why this report needs a
    // counting pass.
    AddMemo(ph, QStringLiteral("Title"), 0, 0, 100, 5, QStringLiteral("Página [PAGE#] de [TOTALPAGES#]"));
    Band& hd = p.AddBand(QStringLiteral("TfrxHeader"), QStringLiteral("Header1"));
    hd.Top = MmToPx(20);
    hd.Height = MmToPx(4);
    hd.ReprintOnNewPage = true;
    AddMemo(hd, QStringLiteral("H"), 0, 0, 30, 4, QStringLiteral("CÓDIGO"));
    Band& md = p.AddBand(QStringLiteral("TfrxMasterData"), QStringLiteral("MasterData1"));
    md.Top = MmToPx(30);
    md.Height = MmToPx(5);
    // The user name, not the component name "frxQ".
    md.DataSetName = QStringLiteral("Q");
    md.OnBeforePrint = QStringLiteral("MasterData1OnBeforePrint");
    AddMemo(md, QStringLiteral("Cod"), 0, 0, 30, 5, QStringLiteral("[Q.\"COD_PPLA\"]"));
    AddMemo(md, QStringLiteral("Nom"), 30, 0, 100, 5, QStringLiteral("[Q.\"NOM_PPLA\"]"));
    auto& chk = md.Add<CheckBoxView>(QStringLiteral("Chk"));
    chk.SetMm(150, 0, 5, 5);
    // Only the starting value: the script sets it again for each row.
    chk.Checked = false;
    chk.Style = CheckStyle::Cross;
    Band& pf = p.AddBand(QStringLiteral("TfrxPageFooter"), QStringLiteral("PageFooter1"));
    pf.Top = MmToPx(50);
    pf.Height = MmToPx(4);
    AddMemo(pf, QStringLiteral("Foot"), 0, 0, 60, 4, QStringLiteral("Pie [LINE#]"));
}

// Texts of one page's objects named `name`, in order.
inline QStringList TextsOf(const report::PreparedPage& p, const QString& name) {
    // An object printed several times on a page, such as a memo in the data band, gives one entry
    // for each time. A name that is not there gives an empty list.
    QStringList out;
    for (const auto& o : p.objects)
        if (o.name == name) out.append(o.text);
    return out;
}
