// The designer's changes on the model: each one does and undoes exactly, and what it leaves
// survives the stored form.
#include "Fixture.h"

#include "platform/report/ElementTypes.h"
#include "platform/report/ReportError.h"
#include "platform/report/Styles.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/designer/Inspector.h"

#include <functional>

using namespace report;
using namespace report::designer;

namespace {

struct Case {
    const char* what;
    std::function<void(DesignDocument&)> change;
};

QList<Case> Cases() {
    using A = DesignDocument::Align;
    QList<Case> l{
        {"move",
         [](DesignDocument& d) {
             d.SetGeometry({{"Memo1", QRectF(10, 12, 100, 20)}});
         }},
        {"font size", [](DesignDocument& d) { d.SetProperty({"Memo1"}, "Font.Height", "-16"); }},
        {"text of two",
         [](DesignDocument& d) {
             d.SetProperty({"Memo1", "Memo3"}, "Text", "x\r\ny");
         }},
        {"rename", [](DesignDocument& d) { d.SetProperty({"MemoNom"}, "Name", "MemoNombre"); }},
        {"band property", [](DesignDocument& d) { d.SetProperty({"MasterData1"}, "RowCount", "4"); }},
        {"paste",
         [](DesignDocument& d) {
             d.InsertNodes("PageFooter1", d.Copy({"Memo1", "Shape1"}), {5, 5});
         }},
        {"delete objects",
         [](DesignDocument& d) {
             d.Delete({"Memo1", "Check1"});
         }},
        {"delete band", [](DesignDocument& d) { d.Delete({"MasterData1"}); }},
        {"to front", [](DesignDocument& d) { d.BringToFront({"MemoNom"}); }},
        {"to back", [](DesignDocument& d) { d.SendToBack({"Shape1"}); }},
        {"band up", [](DesignDocument& d) { d.MoveBand("PageFooter1", -1); }},
        {"page",
         [](DesignDocument& d) {
             auto s = d.Page(0);
             s.Landscape = true;
             s.LeftMargin = 20;
             d.SetPage(0, s);
         }},
        {"script",
         [](DesignDocument& d) {
             d.SetScript({"begin", "  Memo1.Visible := False;", "end."});
         }},
        {"variables",
         [](DesignDocument& d) {
             auto v = d.report().Variables;
             v.append({"gNueva", "1 + 2", false});
             d.SetVariables(v);
         }},
        {"datasets", [](DesignDocument& d) { d.SetDataSets({}); }},
        {"styles",
         [](DesignDocument& d) {
             ReportStyle st;
             st.Name = "Titulo";
             st.Font.Name = "Tahoma";
             st.FrameProps.Typ = 15;
             d.SetStyles({st});
         }},
        {"open",
         [](DesignDocument& d) {
             Report other;
             other.AddPage().AddBand("TfrxReportTitle", "ReportTitle1").Height = 30;
             d.LoadLayout(other.SaveToString());
         }},
    };
    for (const ElementType& t : ElementTypes()) {
        const QString cls = t.ClassName;
        if (t.IsBand)
            l.append({"add band", [cls](DesignDocument& d) {
                          ASSERT_FALSE(d.AddBand(0, cls).isEmpty()) << cls.toStdString();
                      }});
        else
            l.append({"insert", [cls](DesignDocument& d) {
                          ASSERT_FALSE(d.InsertObject(cls, "MasterData1", QRectF(4, 2, 0, 0)).isEmpty())
                              << cls.toStdString();
                      }});
    }
    for (A a : {A::Left, A::Right, A::Top, A::Bottom, A::HCenter, A::VCenter, A::SameWidth, A::SameHeight,
                A::SpreadH, A::SpreadV})
        l.append({"align", [a](DesignDocument& d) {
                      d.AlignObjects({"Shape1", "MemoNom", "Check1", "Line1"}, a);
                  }});
    return l;
}

} // namespace

TEST(DesignDocument, EveryChangeDoesUndoesAndRedoes) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        DesignFixture f;
        DesignDocument doc(f.r);
        const QString original = f.r.SaveToString();
        c.change(doc);
        const QString changed = f.r.SaveToString();
        EXPECT_NE(changed, original);
        ASSERT_EQ(doc.undoStack().count(), 1);
        doc.undoStack().undo();
        EXPECT_EQ(f.r.SaveToString(), original);
        doc.undoStack().redo();
        EXPECT_EQ(f.r.SaveToString(), changed);
        // What the change left is what the stored form gives back.
        Report again;
        again.LoadFromString(changed);
        EXPECT_EQ(again.SaveToString(), changed);
    }
}

TEST(DesignDocument, EditedLayoutSavedAndLoadedAgainIsTheEditedOne) {
    DesignFixture f;
    DesignDocument doc(f.r);
    Inspector insp(doc);
    const QString memo =
        doc.InsertObject("TfrxMemoView", "MasterData1", QRectF(MmToPx(150), 0, 0, 0), "[NumeroEscrito(12)]");
    insp.SetObjects({memo});
    insp.Edit("Font.Height", "14");
    insp.Edit("Font.Style", "Negrita, Cursiva");
    insp.Edit("Left", "152,5");
    insp.Edit("HAlign", "Derecha");
    insp.Edit("Frame.Typ", "Izquierda, Abajo");
    insp.Edit("Color", "Amarillo");
    insp.Edit("StretchMode", "Altura del contenido");
    doc.AddBand(0, "TfrxReportSummary");
    doc.SetProperty({"MasterData1"}, "Height", QString::number(MmToPx(8)));
    const QString saved = f.r.SaveToString();

    Report loaded;
    loaded.LoadFromString(saved);
    EXPECT_EQ(loaded.SaveToString(), saved);
    auto* m = dynamic_cast<MemoView*>(loaded.FindObject(memo));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Text, "[NumeroEscrito(12)]");
    EXPECT_EQ(m->Font.Points(), 14);
    EXPECT_EQ(m->Font.Style, fsBold | fsItalic);
    EXPECT_NEAR(PxToMm(m->Left), 152.5, 1e-6);
    EXPECT_EQ(m->HAlignment, HAlign::Right);
    EXPECT_EQ(m->FrameProps.Typ, ftLeft | ftBottom);
    EXPECT_EQ(m->Color, 0x00FFFF);
    EXPECT_EQ(m->Stretch, StretchMode::ActualHeight);
    EXPECT_TRUE(loaded.Pages[0]->FindBand("ReportSummary1"));
}

TEST(DesignDocument, StylesKeepWhatTheyDoNotKnowAndApplyWhereTheTypeHasIt) {
    DesignFixture f;
    // As another tool or a later version may store them: unknown attributes and elements.
    Report stored;
    stored.LoadFromString(QString::fromUtf8(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="5.1.5" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;end.">
  <Styles Name="Estilos" Otro="1"><item Name="Titulo" Color="16777215" Font.Name="Tahoma" Font.Height="-21" Font.Style="1" Frame.Typ="15" Brillo="3"/><item Name="Nota" ApplyFrame="False" Font.Color="255"/><extra/></Styles>
  <TfrxReportPage Name="Page1"/>
</TfrxReport>)"));
    const QString text = stored.SaveToString();
    QList<ReportStyle> styles = stored.Styles();
    ASSERT_EQ(styles.size(), 2);
    EXPECT_EQ(styles[0].Font.Name, "Tahoma");
    EXPECT_EQ(styles[0].Font.Points(), 16);
    EXPECT_EQ(styles[0].FrameProps.Typ, 15);
    EXPECT_EQ(styles[0].Fill, 0xFFFFFF);
    EXPECT_FALSE(styles[1].ApplyFrame);
    stored.SetStyles(styles); // untouched: written back as it came
    EXPECT_EQ(stored.SaveToString(), text);
    EXPECT_TRUE(text.contains("Brillo=\"3\"") && text.contains("Otro=\"1\""));

    f.r.SetStyles(styles);
    DesignDocument doc(f.r);
    const QString before = f.r.SaveToString();
    doc.ApplyStyle({"MemoNom", "Line1", "Shape1", "MasterData1"}, "titulo");
    ASSERT_EQ(doc.undoStack().count(), 1);
    auto* m = dynamic_cast<MemoView*>(f.r.FindObject("MemoNom"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Font.Name, "Tahoma");
    EXPECT_EQ(m->Font.Style, fsBold);
    EXPECT_FALSE(m->ParentFont);
    EXPECT_EQ(m->FrameProps.Typ, 15);
    EXPECT_EQ(m->Color, 0xFFFFFF);
    EXPECT_EQ(doc.Property("MemoNom", "Style"), "Titulo");
    EXPECT_EQ(doc.Property("Shape1", "Style"), "Titulo");
    EXPECT_FALSE(doc.Property("Shape1", "Font.Name") == "Tahoma"); // a shape has no font
    EXPECT_TRUE(doc.Property("MasterData1", "Style").isEmpty());   // bands are not styled
    // Printing reads what was copied onto the objects.
    Report again;
    again.LoadFromString(f.r.SaveToString());
    EXPECT_EQ(dynamic_cast<MemoView*>(again.FindObject("MemoNom"))->Font.Name, "Tahoma");
    doc.undoStack().undo();
    EXPECT_EQ(f.r.SaveToString(), before);

    EXPECT_THROW(doc.ApplyStyle({"MemoNom"}, "Ninguno"), EReportError);
    ReportStyle unnamed;
    EXPECT_THROW(doc.SetStyles({unnamed}), EReportError);
    EXPECT_THROW(doc.SetStyles({styles[0], styles[0]}), EReportError);
    EXPECT_EQ(f.r.SaveToString(), before);
}

TEST(DesignDocument, NewObjectsTakeTheDesignerDefaults) {
    DesignFixture f;
    DesignerDefaults d;
    d.FontName = "Arial";
    d.FontSize = 10;
    DesignDocument doc(f.r, d);
    const QString name = doc.InsertObject("TfrxMemoView", "MasterData1", QRectF(0, 0, 0, 0));
    EXPECT_EQ(name, "Memo2"); // Memo1 is taken
    auto* m = dynamic_cast<MemoView*>(doc.FindView(name));
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->ParentFont);
    EXPECT_EQ(m->Font.Name, "Arial");
    EXPECT_EQ(m->Font.Points(), 10);
    EXPECT_EQ(m->Font.Color, kClWindowText);
    EXPECT_NEAR(PxToMm(m->Width), 40, 1e-9);
    EXPECT_NEAR(PxToMm(m->Height), 5, 1e-9);
}

TEST(DesignDocument, ADragOrARunOfKeysIsOneChange) {
    DesignFixture f;
    DesignDocument doc(f.r);
    const QRectF start = doc.FindView("Shape1")->Rect();
    for (int i = 1; i <= 5; ++i)
        doc.SetGeometry({{"Shape1", start.translated(i * 3, i)}, {"Line1", QRectF(i, i, 10, 0)}}, 7);
    EXPECT_EQ(doc.undoStack().count(), 1);
    doc.SetGeometry({{"Shape1", start.translated(40, 0)}}, 8); // another drag
    EXPECT_EQ(doc.undoStack().count(), 2);
    doc.undoStack().undo();
    doc.undoStack().undo();
    EXPECT_EQ(doc.FindView("Shape1")->Rect(), start);
}

TEST(DesignDocument, RefusedChangesChangeNothing) {
    DesignFixture f;
    DesignDocument doc(f.r);
    const QString original = f.r.SaveToString();
    EXPECT_THROW(doc.SetProperty({"Memo1"}, "Name", "Memo3"), EReportError); // taken
    EXPECT_THROW(doc.SetProperty({"Memo1"}, "Name", "1 malo"), EReportError);
    EXPECT_THROW(doc.LoadLayout("<otro/>"), EReportError);
    EXPECT_THROW(doc.LoadLayout("<TfrxReport"), EReportError);
    auto page = doc.Page(0);
    page.LeftMargin = page.RightMargin = 150;
    EXPECT_THROW(doc.SetPage(0, page), EReportError);
    page = doc.Page(0);
    page.PaperWidth = std::nan("");
    EXPECT_THROW(doc.SetPage(0, page), EReportError);
    Inspector insp(doc);
    insp.SetObjects({"Memo1"});
    EXPECT_THROW(insp.Edit("Left", "abc"), EReportError);
    EXPECT_THROW(insp.Edit("Left", "nan"), EReportError);
    EXPECT_THROW(insp.Edit("Font.Height", "0"), EReportError);
    EXPECT_THROW(insp.Edit("Color", "color de hormiga"), EReportError);
    EXPECT_EQ(doc.undoStack().count(), 0);
    EXPECT_EQ(f.r.SaveToString(), original);
}

TEST(DesignDocument, AddedBandsStackInTheirKindsOrderWithoutOverlapping) {
    DesignFixture f;
    DesignDocument doc(f.r);
    const QString header = doc.AddBand(0, "TfrxHeader");
    const QString title = doc.AddBand(0, "TfrxReportTitle");
    const ReportPage& p = *f.r.Pages[0];
    std::vector<const View*> byTop;
    for (const auto& b : p.Bands)
        byTop.push_back(b.get());
    std::sort(byTop.begin(), byTop.end(), [](auto a, auto b) { return a->Top < b->Top; });
    QStringList order;
    for (size_t i = 0; i < byTop.size(); ++i) {
        order.append(byTop[i]->Name);
        if (i) {
            EXPECT_GE(byTop[i]->Top, byTop[i - 1]->Top + byTop[i - 1]->Height)
                << byTop[i]->Name.toStdString();
        }
    }
    EXPECT_EQ(order, QStringList({title, "PageHeader1", header, "MasterData1", "PageFooter1"}));
}

TEST(DesignDocument, FieldsOfADatasetComeFromItsFieldsOrItsStatement) {
    DesignFixture f;
    TTvFrxDataSet& emp = f.r.AddQuery("QryGnEmpre", "QryGnEmpre");
    emp.SQL = {"SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO", "FROM GN_EMPRE",
               "WHERE (COD_EMPR = :PSM_COD_EMPR)  "};
    f.r.DataSets.append({QString(), "QryGnEmpre"});
    DesignDocument doc(f.r);
    EXPECT_EQ(doc.DataSetNames(), QStringList({"Q", "QryGnEmpre"}));
    EXPECT_EQ(doc.FieldsOf("Q"), QStringList({"COD", "NOM"}));
    EXPECT_EQ(doc.FieldsOf("qrygnempre"),
              QStringList({"COD_EMPR", "NOM_EMPR", "NIT_EMPR", "PAI_EMPR", "BMP_REPO"}));
    // A disabled dataset is not offered.
    f.q.Enabled = false;
    EXPECT_EQ(doc.DataSetNames(), QStringList({"QryGnEmpre"}));
}

TEST(DesignDocument, SelectListNames) {
    const QList<QPair<QStringList, QStringList>> cases{
        {{"SELECT A, B FROM T"}, {"A", "B"}},
        {{"select distinct t.A, upper(B) as BB,", " coalesce(C, 'x,y') \"CC\"", "from T where 1=1"},
         {"A", "BB", "CC"}},
        {{"SELECT COUNT(*) AS N FROM T"}, {"N"}},
        {{"SELECT A, FROMAGE FROM T"}, {"A", "FROMAGE"}},
        {{"UPDATE T SET A = 1"}, {}},
        {{""}, {}},
    };
    for (const auto& [sql, names] : cases)
        EXPECT_EQ(SelectListNames(sql), names) << sql.join(' ').toStdString();
}

TEST(DesignDocument, InspectorShowsValuesAsPeopleReadThem) {
    struct Row {
        PropKind kind;
        const char* stored;
        const char* shown;
    };
    const Row rows[] = {
        {PropKind::Length, "151.1811023622", "40"},
        {PropKind::FontSize, "-11", "8"},
        {PropKind::Bool, "False", "No"},
        {PropKind::Color, "536870911", "Ninguno"},
        {PropKind::Color, "-16777208", "Texto de ventana"},
        {PropKind::Color, "3368601", "#996633"},
        {PropKind::FontStyle, "3", "Negrita, Cursiva"},
        {PropKind::FontStyle, "0", "Normal"},
        {PropKind::FrameTyp, "15", "Izquierda, Derecha, Arriba, Abajo"},
        {PropKind::Memo, "a\r\nb", "a\nb"},
    };
    for (const Row& r : rows) {
        PropertyDef d;
        d.Kind = r.kind;
        EXPECT_EQ(ToShown(d, r.stored), QString::fromUtf8(r.shown)) << r.stored;
        const QString back = ToStored(d, QString::fromUtf8(r.shown));
        EXPECT_EQ(ToShown(d, back), QString::fromUtf8(r.shown)) << r.stored;
    }
}
