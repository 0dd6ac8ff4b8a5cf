#pragma once
// A layout with one object of every kind the engine prints, over a small in-memory dataset.
#include "platform/data/ClientDataSet.h"
#include "platform/report/CheckBoxView.h"
#include "platform/report/LineShapeView.h"
#include "platform/report/MemoView.h"
#include "platform/report/PictureView.h"
#include "platform/report/Report.h"
#include "platform/report/designer/Canvas.h"
#include "platform/report/designer/Designer.h"
#include "platform/rt/Dialogs.h"

#include <QApplication>

#include <gtest/gtest.h>

struct DesignFixture {
    data::ClientDataSet rows;
    report::ReportDataSet q{QStringLiteral("frxDBQ"), QStringLiteral("Q"), &rows};
    report::Report r{QStringLiteral("Prueba")};

    DesignFixture() {
        using namespace report;
        rows.AddField(QStringLiteral("COD"), wire::FieldType::ftInteger);
        rows.AddField(QStringLiteral("NOM"), wire::FieldType::ftString, 40);
        rows.CreateDataSet();
        for (int i = 1; i <= 3; ++i) {
            rows.Append();
            rows.FieldByName(QStringLiteral("COD")).SetValue(i);
            rows.FieldByName(QStringLiteral("NOM")).SetValue(QStringLiteral("Fila %1").arg(i));
            rows.Post();
        }
        r.AddDataSet(&q);
        r.AddCategory(QStringLiteral(" Globales"));
        r.AddVariable(QStringLiteral("gStCodUsua"));
        r.AddFunction(QStringLiteral("Function NumeroEscrito(pDoValor: Double):string;"),
                      QStringLiteral("Funciones Morvik"), QStringLiteral("Devuelve un número en letras"));
        r.OnUserFunction = [](const QString&, const QVariantList& a) {
            return QVariant(QStringLiteral("N=%1").arg(a.value(0).toString()));
        };
        r.OnGetValue = [](const QString& n, QVariant& v) {
            if (n == QLatin1String("gStCodUsua")) v = QStringLiteral("ADMIN");
        };
        ReportPage& p = r.AddPage();
        p.PaperSize = 1;
        p.PaperWidth = 215.9;
        p.PaperHeight = 279.4;
        Band& ph = p.AddBand(QStringLiteral("TfrxPageHeader"), QStringLiteral("PageHeader1"));
        ph.SetMm(0, 5, 195.9, 25);
        auto& title = ph.Add<MemoView>(QStringLiteral("Memo1"));
        title.SetMm(40, 3, 120, 5);
        title.Text = QStringLiteral("Título [gStCodUsua]");
        title.ParentFont = false;
        title.Font.SetPoints(10);
        title.Font.Style = fsBold;
        auto& sys = ph.Add<SysMemoView>(QStringLiteral("SysMemo1"));
        sys.SetMm(170, 8, 26, 4);
        sys.Text = QStringLiteral("Página: [PAGE#]");
        ph.Add<PictureView>(QStringLiteral("Picture1")).SetMm(0, 0, 40, 25);
        Band& md = p.AddBand(QStringLiteral("TfrxMasterData"), QStringLiteral("MasterData1"));
        md.SetMm(0, 46, 195.9, 6);
        md.DataSetName = QStringLiteral("Q");
        auto& nom = md.Add<MemoView>(QStringLiteral("MemoNom"));
        nom.SetMm(0, 0, 60, 5);
        nom.Text = QStringLiteral("[Q.\"NOM\"]");
        md.Add<CheckBoxView>(QStringLiteral("Check1")).SetMm(70, 0, 5, 5);
        md.Add<LineView>(QStringLiteral("Line1")).SetMm(80, 2, 30, 0);
        md.Add<ShapeView>(QStringLiteral("Shape1")).SetMm(120, 0, 20, 5);
        Band& pf = p.AddBand(QStringLiteral("TfrxPageFooter"), QStringLiteral("PageFooter1"));
        pf.SetMm(0, 66, 195.9, 4);
        auto& foot = pf.Add<MemoView>(QStringLiteral("Memo3"));
        foot.SetMm(0, 0, 40, 4);
        foot.Text = QStringLiteral("Pie");
    }
};

// The designer window on the fixture, shown offscreen at true scale; dialogs answered by script.
struct Window : DesignFixture {
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope{&dialogs};
    report::designer::TfrxDesigner w{r};
    Window() {
        w.resize(1200, 800);
        w.show();
        w.View()->SetZoom(1);
        QApplication::processEvents();
    }
    QWidget* viewport() const { return w.View()->viewport(); }
    // Where a point of a band (in its pixels) is on the screen.
    QPoint At(const QString& band, QPointF local) const {
        const report::designer::ObjectPlace p = w.Document().Find(band);
        const QPointF scene = w.Scene()->BandOrigin(static_cast<report::Band*>(p.view)) + local;
        return w.View()->mapFromScene(scene);
    }
    QPoint CentreOf(const QString& name) const {
        const report::designer::ObjectPlace p = w.Document().Find(name);
        return At(p.band->Name, p.view->Rect().center());
    }
    void Settle() { QApplication::processEvents(); }
};
