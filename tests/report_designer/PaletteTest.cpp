// The palette offers what the owner names in DesignerDefaults::Objects, and a query object adds a
// query to the data page as one undoable change.
#include "Fixture.h"
#include "platform/report/ElementTypes.h"
#include "platform/report/ReportError.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/designer/QueryDialog.h"

#include <QAction>
#include <QPlainTextEdit>

using namespace report;
using namespace report::designer;

// An insert action is a child of the window named "ActInsertar" plus the class, so its presence
// shows whether a class is offered. Memo and picture appear in the first case, and shape in the
// second, without being named in the list; BarCodeObject brings two classes.
TEST(Palette, OffersTheFamiliesTheOwnerNamesAndWhatEveryDesignerHas) {
    DesignFixture f;
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope{&dialogs};
    struct Case {
        QStringList objects;
        QStringList offered, left;
    } cases[] = {
        {{"CheckBoxObject", "TvFrxDBComponents1"},
         {"TfrxMemoView", "TfrxPictureView", "TfrxCheckBoxView", "TTvFrxDataSet"},
         {"TfrxRichView", "TfrxBarCodeView", "TfrxChartView", "TfrxOLEView"}},
        {{"RichObject", "ChartObject2", "BarCodeObject"},
         {"TfrxRichView", "TfrxChartView", "TfrxBarCodeView", "TfrxBarCode2DView", "TfrxShapeView"},
         {"TTvFrxDataSet", "TfrxCheckBoxView", "TfrxDBCrossView"}},
        // Without a list (a designer no owner set up), everything.
        {{}, {"TfrxRichView", "TTvFrxDataSet", "TfrxDBCrossView"}, {}},
    };
    // A new designer is built for each case, since the list reaches it through the settings passed
    // to its constructor.
    for (const Case& c : cases) {
        DesignerSettings s;
        s.Defaults.Objects = c.objects;
        TfrxDesigner w(f.r, nullptr, s);
        for (const QString& cls : c.offered)
            EXPECT_TRUE(w.findChild<QAction*>("ActInsertar" + cls)) << cls.toStdString();
        for (const QString& cls : c.left)
            EXPECT_FALSE(w.findChild<QAction*>("ActInsertar" + cls)) << cls.toStdString();
    }
}

// The refusals run first, on the same document, so that the count of undo commands after them
// proves none left a trace. Only then is a good query added, undone and redone.
TEST(Palette, AQueryIsAddedAsOneChangeAndRefusedWithAReason) {
    DesignFixture f;
    DesignerDefaults d;
    // Expected further down as the new query's ConnectionName, which AddQuery is not given.
    d.DefaultConnection = "DCOMCnction";
    DesignDocument doc(f.r, d);
    const QStringList sql{"SELECT COD_EMPL, NOM_EMPL", "FROM BI_EMPLE WHERE COD_PPLA = :PCOD"};
    // The message is compared as a prefix. "Mi consulta" starts with a letter and is still
    // refused, so the space in it counts too; a statement or an expression made of blanks is
    // treated as empty.
    struct Refused {
        const char* name;
        QStringList sql;
        QList<TTvFrxDataSet::ParamDef> params;
        const char* message;
    } refused[] = {
        {"Q", sql, {}, "Ya hay un conjunto de datos llamado 'Q'"},
        {"Mi consulta", sql, {}, "El nombre de la consulta debe empezar por una letra"},
        {"Det", {"  "}, {}, "La consulta 'Det' no tiene sentencia SQL"},
        {"Det",
         sql,
         {{"PCOD", wire::FieldType::ftInteger, " "}},
         "El parámetro 'PCOD' de la consulta 'Det' no tiene expresión"},
    };
    for (const Refused& r : refused) {
        try {
            doc.AddQuery(QString::fromUtf8(r.name), r.sql, r.params);
            // Reached only when AddQuery did not throw.
            ADD_FAILURE() << r.name;
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(r.message))) << e.Message().toStdString();
        }
    }
    EXPECT_EQ(doc.undoStack().count(), 0);

    // A detail of Q: its parameter is the master's field.
    doc.AddQuery("Det", sql, {{"PCOD", wire::FieldType::ftInteger, "<Q.\"COD\">"}});
    // The cast gives null both for a missing dataset and for one of another kind, and the ASSERT
    // then stops the test before q is used.
    auto* q = dynamic_cast<TTvFrxDataSet*>(f.r.DataSetByUserName("Det"));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->SQL, sql);
    EXPECT_EQ(q->Params.size(), 1);
    EXPECT_EQ(q->ConnectionName, "DCOMCnction");
    // The field names are those of the SELECT list in the statement's first line.
    EXPECT_EQ(doc.FieldsOf("Det"), (QStringList{"COD_EMPL", "NOM_EMPL"}));
    const QString saved = f.r.SaveToString();
    EXPECT_TRUE(saved.contains("<TTvFrxDataSet Name=\"Det\"")) << saved.toStdString();
    doc.undoStack().undo();
    // Looked up by name again instead of through q, whose object may not outlast the undo.
    EXPECT_FALSE(f.r.DataSetByUserName("Det"));
    EXPECT_FALSE(f.r.SaveToString().contains("TTvFrxDataSet"));
    doc.undoStack().redo();
    EXPECT_TRUE(f.r.DataSetByUserName("Det"));
}

// The dialog lists the parameters the dataset will ask for: the dataset's own rule.
TEST(Palette, StatementParametersAreTheOnesTheDatasetFinds) {
    // Names differing in case are one parameter under its first spelling, so :P1, :p1 and :P_2
    // give P1 and P_2. Colons inside either kind of quotes, in a :: cast or in a comment start no
    // parameter, while a name may be a bare digit.
    struct Case {
        const char* sql;
        QStringList names;
    } cases[] = {
        {"SELECT * FROM T WHERE A = :P1 AND B = :p1 AND C = :P_2", {"P1", "P_2"}},
        {"SELECT ':NO', \":TAMPOCO\" FROM T WHERE A = :SI", {"SI"}},
        {"SELECT A::text FROM T WHERE B = :B", {"B"}},
        {"SELECT '10:30' FROM T WHERE X = :1", {"1"}},
        {"SELECT A -- :COMENTARIO\nFROM T /* :OTRO */ WHERE B = :B", {"B"}},
    };
    for (const Case& c : cases) {
        // A fresh dialog with no statement, so that the names can come only from the text typed
        // into it.
        QueryDialog dlg("Q1", QString(), {});
        dlg.Sql->setPlainText(QString::fromUtf8(c.sql));
        EXPECT_EQ(dlg.ParamNames(), c.names) << c.sql;
    }
}
