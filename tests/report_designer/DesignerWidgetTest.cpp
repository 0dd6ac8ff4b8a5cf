// The designer window under the offscreen platform: the canvas with the mouse and the keys, a
// drop from the data tree, the memo editor and the preview through the Dialogs service.
#include "Fixture.h"

#include "platform/report/ElementTypes.h"
#include "platform/report/ReportError.h"
#include "platform/report/designer/Canvas.h"
#include "platform/report/designer/DataTree.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/designer/Designer.h"
#include "platform/report/designer/DesignerDialogs.h"
#include "platform/report/designer/Inspector.h"
#include "platform/report/designer/ScriptEditor.h"
#include "platform/report/preview/UFrxPreview.h"
#include "platform/rt/Dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsItem>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeView>

using namespace report;
using namespace report::designer;

TEST(Designer, OpenedAndClosedWithoutAChangeLeavesTheLayoutAsItWas) {
    DesignFixture f;
    const QString before = f.r.SaveToString();
    {
        TfrxDesigner w(f.r);
        w.show();
        QApplication::processEvents();
        w.close();
    }
    EXPECT_EQ(f.r.SaveToString(), before);
}

TEST(Designer, RunsThroughTheDialogsServiceAndTheReportKeepsTheEdits) {
    DesignFixture f;
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope(&dialogs);
    dialogs.onModal = [](const QString& name, QObject* dialog) {
        auto* d = qobject_cast<TfrxDesigner*>(dialog);
        EXPECT_TRUE(d);
        if (!d) return 0;
        d->Document().InsertObject("TfrxMemoView", "MasterData1", QRectF(0, 0, 0, 0), "[gStCodUsua]");
        // What the script page holds when the window closes is part of the layout.
        d->Code()->Editor()->setPlainText("begin\n  Memo1.Visible := True;\nend.");
        d->Code()->Editor()->document()->setModified(true);
        d->reject();
        return 0;
    };
    DesignReport(f.r);
    EXPECT_EQ(dialogs.modalsShown, QStringList({"frxDesigner"}));
    EXPECT_TRUE(f.r.FindObject("Memo2"));
    EXPECT_EQ(f.r.ScriptText, QStringList({"begin", "  Memo1.Visible := True;", "end."}));
}

TEST(Designer, EveryObjectHasItsItemOnTheCanvas) {
    Window t;
    for (const char* n : {"Memo1", "SysMemo1", "Picture1", "MemoNom", "Check1", "Line1", "Shape1", "Memo3"})
        EXPECT_TRUE(t.w.Scene()->ItemOf(n)) << n;
    for (const char* n : {"PageHeader1", "MasterData1", "PageFooter1"})
        EXPECT_TRUE(t.w.Scene()->BandItemOf(n)) << n;
    // True scale: the letter page is 215.9 mm wide.
    EXPECT_NEAR(PxToMm(t.w.Scene()->PageRect(0).width()), 215.9, 0.01);
    const QImage shot = t.w.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    if (const QString dir = qEnvironmentVariable("DESIGNER_SHOTS"); !dir.isEmpty()) {
        shot.save(dir + "/designer.png");
        // Every type of the palette, side by side in the master band.
        double x = 0;
        for (const ElementType& type : ElementTypes())
            if (!type.IsBand) {
                t.w.Document().InsertObject(type.ClassName, "PageFooter1", QRectF(x, 0, 0, 0));
                x += MmToPx(type.DefaultSizeMm.width() + 2);
            }
        t.w.Document().SetProperty({"PageFooter1"}, "Height", QString::number(MmToPx(28)));
        t.Settle();
        t.w.View()->centerOn(t.w.Scene()->BandOrigin(t.r.Pages[0]->FindBand("PageFooter1")) +
                             QPointF(560, 40));
        t.w.grab().save(dir + "/designer-palette.png");
        t.w.Scene()->SelectNames({"Memo1"});
        t.w.Code()->Editor()->setPlainText(
            "procedure MasterData1OnBeforePrint(Sender: TfrxComponent);\nbegin\n  "
            "Memo1.Visible := <Q.\"COD\"> > 1\nend;\n\nbegin\n  si\nend.");
        t.w.Code()->Check();
        t.w.Pages()->setCurrentIndex(1);
        t.Settle();
        t.w.grab().save(dir + "/designer-code.png");
    }
}

TEST(Designer, MouseSelectsMovesAndResizesOnTheGrid) {
    Window t;
    const QRectF start = t.w.Document().FindView("Shape1")->Rect();
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, t.CentreOf("Shape1"));
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({"Shape1"}));
    QTest::mouseClick(t.viewport(), Qt::LeftButton, Qt::ShiftModifier, t.CentreOf("MemoNom"));
    EXPECT_EQ(t.w.Scene()->SelectedNames().size(), 2);
    EXPECT_EQ(t.w.ObjectInspector()->Objects().size(), 2);

    // Drag the shape by about 10 mm: both selected objects move, snapped to the 1 mm grid, as one change.
    const QPoint from = t.CentreOf("Shape1");
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(t.viewport(), from + QPoint(int(MmToPx(10.3) * i / 4), 0));
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, from + QPoint(int(MmToPx(10.3)), 0));
    const QRectF moved = t.w.Document().FindView("Shape1")->Rect();
    EXPECT_NEAR(PxToMm(moved.left() - start.left()), 10, 0.01);
    EXPECT_NEAR(PxToMm(t.w.Document().FindView("MemoNom")->Left), 10, 0.01);
    EXPECT_EQ(t.w.Document().undoStack().count(), 1);

    // The bottom right handle of the shape: 5 mm wider and 2 mm taller.
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, t.CentreOf("Shape1"));
    const QPoint corner = t.At("MasterData1", moved.bottomRight());
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, corner);
    QTest::mouseMove(t.viewport(), corner + QPoint(int(MmToPx(5)), int(MmToPx(2))));
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, corner + QPoint(int(MmToPx(5)), int(MmToPx(2))));
    const QRectF sized = t.w.Document().FindView("Shape1")->Rect();
    EXPECT_NEAR(PxToMm(sized.width()), 25, 0.01);
    EXPECT_NEAR(PxToMm(sized.height()), 7, 0.01);
    EXPECT_EQ(sized.topLeft(), moved.topLeft());

    t.w.Document().undoStack().undo();
    t.w.Document().undoStack().undo();
    EXPECT_EQ(t.w.Document().FindView("Shape1")->Rect(), start);
}

TEST(Designer, RubberBandSelectsWhatItTouches) {
    Window t;
    const QPoint a = t.At("MasterData1", QPointF(MmToPx(65), MmToPx(1)));
    const QPoint b = t.At("MasterData1", QPointF(MmToPx(125), MmToPx(5.5)));
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, a);
    QTest::mouseMove(t.viewport(), (a + b) / 2);
    QTest::mouseMove(t.viewport(), b);
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, b);
    QStringList sel = t.w.Scene()->SelectedNames();
    sel.sort();
    EXPECT_EQ(sel, QStringList({"Check1", "Line1", "Shape1"}));
}

TEST(Designer, ArrowKeysMoveByTheGridCtrlByAPixelShiftResizes) {
    Window t;
    t.w.Scene()->SelectNames({"Shape1"});
    t.w.View()->setFocus();
    const QRectF start = t.w.Document().FindView("Shape1")->Rect();
    QTest::keyClick(t.w.View(), Qt::Key_Right);
    QTest::keyClick(t.w.View(), Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(t.w.View(), Qt::Key_Right, Qt::ShiftModifier);
    const QRectF r = t.w.Document().FindView("Shape1")->Rect();
    EXPECT_NEAR(r.left() - start.left(), MmToPx(1), 1e-9);
    EXPECT_NEAR(r.top() - start.top(), 1, 1e-9);
    EXPECT_NEAR(r.width() - start.width(), MmToPx(1), 1e-9);
    QTest::keyClick(t.w.View(), Qt::Key_Delete);
    EXPECT_FALSE(t.w.Document().FindView("Shape1"));
}

TEST(Designer, DroppingAFunctionMakesAMemoAndAsksForItsArguments) {
    Window t;
    DataTree* tree = t.w.Data();
    const QModelIndex fn = tree->Find("Funciones", "NumeroEscrito");
    ASSERT_TRUE(fn.isValid());
    EXPECT_TRUE(
        fn.data(DataTree::kHelpRole).toString().contains("Function NumeroEscrito(pDoValor: Double):string;"));
    // The standard library sits beside the owner's functions, by category.
    const QModelIndex std = tree->Find("Funciones", "FormatDateTime");
    ASSERT_TRUE(std.isValid());
    EXPECT_EQ(std.parent().data().toString(), "Fecha y hora");
    std::unique_ptr<QMimeData> mime(tree->Model()->mimeData({fn}));
    ASSERT_TRUE(mime);
    t.dialogs.onModal = [](const QString& name, QObject* dialog) {
        auto* ed = qobject_cast<MemoEditor*>(dialog);
        EXPECT_EQ(name, "frxMemoEditor");
        if (!ed) return 0;
        // The caret waits inside the parentheses; a field from the editor's own tree goes there.
        const QModelIndex field = ed->Data()->Find("Datos", "COD");
        EXPECT_TRUE(field.isValid());
        ed->Insert(field.data(DataTree::kTextRole).toString().replace('[', '<').replace(']', '>'), false);
        return 1;
    };
    const QPoint at = t.At("MasterData1", QPointF(MmToPx(150), MmToPx(1)));
    QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(t.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(t.viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(t.viewport(), &drop);
    t.Settle();
    auto* m = dynamic_cast<MemoView*>(t.w.Document().FindView("Memo2"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Text, "[NumeroEscrito(<Q.\"COD\">)]");
    EXPECT_EQ(t.w.Document().Find("Memo2").band->Name, "MasterData1");
    EXPECT_NEAR(PxToMm(m->Left), 150, 0.01);
    EXPECT_EQ(t.dialogs.modalsShown, QStringList({"frxMemoEditor"}));
    // It prints through the report's function handler.
    const PreparedReport& pr = t.r.Prepare();
    QStringList texts;
    for (const auto& o : pr.pages[0].objects)
        if (o.name == "Memo2") texts.append(o.text);
    EXPECT_EQ(texts, QStringList({"N=1", "N=2", "N=3"}));
}

TEST(Designer, InspectorEditsReachTheCanvasAndUndoBringsThemBack) {
    Window t;
    t.w.Scene()->SelectNames({"Memo1"});
    Inspector* insp = t.w.ObjectInspector();
    ASSERT_EQ(insp->Objects(), QStringList({"Memo1"}));
    EXPECT_EQ(insp->Shown("Font.Height"), "10");
    insp->Edit("Font.Height", "16");
    insp->Edit("Font.Name", "Courier New");
    t.Settle();
    auto* m = dynamic_cast<MemoView*>(t.w.Document().FindView("Memo1"));
    EXPECT_EQ(m->Font.Points(), 16);
    EXPECT_EQ(m->Font.Name, "Courier New");
    EXPECT_TRUE(t.w.Scene()->ItemOf("Memo1")); // the item follows the replaced object
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({"Memo1"}));
    t.w.Document().undoStack().undo();
    t.w.Document().undoStack().undo();
    t.Settle();
    EXPECT_EQ(insp->Shown("Font.Height"), "10");
    EXPECT_EQ(dynamic_cast<MemoView*>(t.w.Document().FindView("Memo1"))->Font.Name, "Arial");
}

TEST(Designer, ScriptCheckPointsAtTheLineOfTheFirstError) {
    Window t;
    ScriptEditor* s = t.w.Code();
    s->Editor()->setPlainText("begin\n  Memo1.Visible := True;\n  while x do y;\nend.");
    EXPECT_EQ(s->Check(), 3);
    EXPECT_EQ(s->Editor()->textCursor().blockNumber(), 2);
    EXPECT_FALSE(s->Result()->text().isEmpty());
    s->Editor()->setPlainText("begin\nend.");
    EXPECT_EQ(s->Check(), 0);
}

TEST(Designer, ScriptPageColoursItsWordsAndCompletesTheReportsNames) {
    Window t;
    ScriptEditor* s = t.w.Code();
    t.w.Pages()->setCurrentWidget(s);
    s->Editor()->setPlainText(
        "var n: Integer; { open\ncomment } // note\nbegin\n  MemoNom.Text := 'x' + IntToStr(12);\nend.");
    QTextDocument* doc = s->Editor()->document();
    auto formatAt = [&](int block, int col) {
        for (const QTextLayout::FormatRange& r : doc->findBlockByNumber(block).layout()->formats())
            if (col >= r.start && col < r.start + r.length) return r.format;
        return QTextCharFormat();
    };
    const ScriptHighlighter* h = s->Highlighter();
    const struct {
        int block, col;
        ScriptHighlighter::Kind kind;
    } cases[] = {
        {0, 0, ScriptHighlighter::Keyword},  // var
        {0, 17, ScriptHighlighter::Comment}, // a brace comment left open...
        {1, 2, ScriptHighlighter::Comment},  // ...runs into the next line
        {1, 12, ScriptHighlighter::Comment}, // a line comment
        {2, 0, ScriptHighlighter::Keyword},  // begin
        {3, 2, ScriptHighlighter::Name},     // an object of the report
        {3, 18, ScriptHighlighter::String},  {3, 33, ScriptHighlighter::Number},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatAt(c.block, c.col).foreground().color(), h->Format(c.kind).foreground().color())
            << c.block << ":" << c.col;
    EXPECT_NE(formatAt(0, 4).foreground().color(),
              h->Format(ScriptHighlighter::Keyword).foreground().color());

    // Completion: keywords, the script's words, objects, variables, functions.
    CodeEdit* e = s->Editor();
    EXPECT_TRUE(e->Completions("Mem").contains("MemoNom"));
    EXPECT_TRUE(e->Completions("Mem").contains("Memo1"));
    EXPECT_TRUE(e->Completions("gSt").contains("gStCodUsua"));
    EXPECT_TRUE(e->Completions("Numero").contains("NumeroEscrito"));
    EXPECT_TRUE(e->Completions("IntTo").contains("IntToStr"));
    EXPECT_TRUE(e->Completions("proc").contains("procedure"));
    EXPECT_TRUE(e->Completions("Mast").contains("MasterData1"));
    // Typing a word's third letter opens the list; Enter puts the chosen word in place.
    QTextCursor c(doc->findBlockByNumber(3));
    c.movePosition(QTextCursor::EndOfBlock);
    e->setTextCursor(c);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Return);
    QTest::keyClicks(e, "Che");
    ASSERT_TRUE(e->Completer()->popup()->isVisible());
    QTest::keyClick(e->Completer()->popup(), Qt::Key_Return);
    EXPECT_EQ(e->textCursor().block().text(), "Check1");
    // Ctrl+Space opens it on fewer letters.
    QTest::keyClick(e, Qt::Key_Return);
    QTest::keyClicks(e, "gS");
    EXPECT_FALSE(e->Completer()->popup()->isVisible());
    QTest::keyClick(e, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(e->Completer()->popup()->isVisible());
    QTest::keyClick(e->Completer()->popup(), Qt::Key_Return);
    EXPECT_EQ(e->textCursor().block().text(), "gStCodUsua");
}

TEST(Designer, AnEmptyEventGetsAHandlerBoundByName) {
    Window t;
    t.w.Scene()->SelectNames({"MasterData1"});
    emit t.w.ObjectInspector()->HandlerWanted("MasterData1", "OnBeforePrint");
    EXPECT_EQ(t.w.Document().Property("MasterData1", "OnBeforePrint"), "MasterData1OnBeforePrint");
    EXPECT_TRUE(t.r.ScriptText.contains("procedure MasterData1OnBeforePrint(Sender: TfrxComponent);"));
    EXPECT_NO_THROW(t.r.Prepare());
}

TEST(Designer, PreviewShowsTheReportWithItsData) {
    Window t;
    int pages = -1;
    t.dialogs.onModal = [&](const QString& name, QObject* dialog) {
        if (auto* p = qobject_cast<TFrmPreview*>(dialog)) pages = p->PageCount();
        EXPECT_EQ(name, "frxPreview");
        return 0;
    };
    t.w.ShowPreview();
    EXPECT_EQ(pages, 1);
}

TEST(Designer, CopyAndPasteGoBesideTheOriginals) {
    Window t;
    t.w.Scene()->SelectNames({"Shape1", "Check1"});
    t.w.Copy();
    t.w.Paste();
    QStringList sel = t.w.Scene()->SelectedNames();
    sel.sort();
    EXPECT_EQ(sel, QStringList({"CheckBox1", "Shape2"}));
    EXPECT_NEAR(t.w.Document().FindView("Shape2")->Left - t.w.Document().FindView("Shape1")->Left, MmToPx(2),
                1e-9);
    t.w.Cut();
    EXPECT_FALSE(t.w.Document().FindView("Shape2"));
}

TEST(Designer, PageDataAndVariableDialogsChangeTheReportAsOneUndoableChangeEach) {
    Window t;
    t.dialogs.onModal = [](const QString& name, QObject* dialog) {
        if (auto* p = qobject_cast<PageSettingsDialog*>(dialog)) {
            EXPECT_EQ(name, "frxPageSettings");
            EXPECT_EQ(p->Paper->currentText(), "Carta");
            p->Paper->setCurrentIndex(p->Paper->findData(9));
            p->Orientation->setCurrentIndex(1);
            p->Left->setValue(15);
            return 1;
        }
        if (auto* d = qobject_cast<DataSetsDialog*>(dialog)) {
            EXPECT_EQ(d->List->count(), 1);
            d->List->item(0)->setCheckState(Qt::Unchecked);
            return 1;
        }
        if (auto* v = qobject_cast<VariablesDialog*>(dialog)) {
            v->AddCategory("Propias");
            v->AddVariable("gTotal", "1 + 1");
            return 1;
        }
        return 0;
    };
    t.w.EditPage();
    const ReportPage& p = *t.r.Pages[0];
    EXPECT_TRUE(p.Landscape);
    EXPECT_EQ(p.PaperSize, 9);
    EXPECT_EQ(p.LeftMargin, 15);
    EXPECT_NEAR(PxToMm(p.FindBand("MasterData1")->Width), 297 - 15 - 10, 1e-6); // bands take the new width
    t.w.EditDataSets();
    EXPECT_TRUE(t.r.DataSets.isEmpty());
    t.w.EditVariables();
    ASSERT_EQ(t.r.Variables.size(), 4);
    EXPECT_TRUE(t.r.Variables[2].Category);
    EXPECT_EQ(t.r.Variables[2].Name, " Propias");
    EXPECT_EQ(t.r.Variables[3].Name, "gTotal");
    EXPECT_EQ(t.r.Variables[3].Value, "1 + 1");
    EXPECT_EQ(t.w.Document().undoStack().count(), 3);
    t.w.Document().undoStack().setIndex(0);
    EXPECT_FALSE(t.r.Pages[0]->Landscape);
    EXPECT_EQ(t.r.DataSets.size(), 1);
    EXPECT_EQ(t.r.Variables.size(), 2);
}

TEST(Designer, APictureTakesAnImageFileAndRefusesOtherFiles) {
    Window t;
    QTemporaryDir dir;
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    const QString png = dir.filePath("logo.png");
    ASSERT_TRUE(img.save(png));
    EXPECT_TRUE(t.w.LoadPicture("Picture1", png));
    auto* pic = dynamic_cast<PictureView*>(t.w.Document().FindView("Picture1"));
    ASSERT_TRUE(pic);
    EXPECT_FALSE(QImage::fromData(pic->Picture).isNull());
    const QString text = dir.filePath("nota.txt");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no es una imagen");
    f.close();
    EXPECT_THROW(t.w.LoadPicture("Picture1", text), EReportError);
    EXPECT_EQ(t.w.Document().undoStack().count(), 1);
}

TEST(Designer, DraggedIntoAnotherBandAnObjectChangesBandsAsOneChange) {
    Window t;
    const QRectF start = t.w.Document().FindView("MemoNom")->Rect();
    const QPoint from = t.CentreOf("MemoNom");
    const QPoint to = t.At("PageFooter1", QPointF(MmToPx(30), MmToPx(2)));
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= 5; ++i)
        QTest::mouseMove(t.viewport(), from + (to - from) * i / 5);
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, to);
    const ObjectPlace p = t.w.Document().Find("MemoNom");
    ASSERT_TRUE(p.band);
    EXPECT_EQ(p.band->Name, "PageFooter1");
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({"MemoNom"}));
    EXPECT_EQ(t.w.Document().undoStack().count(), 1);
    t.w.Document().undoStack().undo();
    EXPECT_EQ(t.w.Document().Find("MemoNom").band->Name, "MasterData1");
    // As the stored form keeps it (ten decimals of a pixel).
    const QRectF back = t.w.Document().FindView("MemoNom")->Rect();
    EXPECT_NEAR(back.left(), start.left(), 1e-6);
    EXPECT_NEAR(back.top(), start.top(), 1e-6);
    EXPECT_NEAR(back.width(), start.width(), 1e-6);
}

TEST(Designer, ABandGrowsFromItsLowerEdgeWhereNoObjectCoversIt) {
    Window t;
    Band* band = t.r.Pages[0]->FindBand("PageFooter1");
    const double height = band->Height;
    const QPoint edge = t.At("PageFooter1", QPointF(MmToPx(150), height));
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(t.viewport(), edge + QPoint(0, int(MmToPx(1.5))));
    QTest::mouseMove(t.viewport(), edge + QPoint(0, int(MmToPx(3.1))));
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, edge + QPoint(0, int(MmToPx(3.1))));
    EXPECT_NEAR(PxToMm(t.r.Pages[0]->FindBand("PageFooter1")->Height), PxToMm(height) + 3, 0.01);
    EXPECT_EQ(t.w.Document().undoStack().count(), 1);
}

TEST(Designer, AGroupFromThePaletteTotalsWhatIsDraggedFromTheDataTree) {
    Window t;
    for (const char* cls : {"TfrxGroupHeader", "TfrxGroupFooter"}) {
        auto* a = t.w.findChild<QAction*>(QStringLiteral("ActBanda") + cls);
        ASSERT_TRUE(a) << cls;
        a->trigger();
    }
    t.Settle();
    const View* gh = t.w.Document().FindView("GroupHeader1");
    const View* gf = t.w.Document().FindView("GroupFooter1");
    const View* md = t.w.Document().FindView("MasterData1");
    ASSERT_TRUE(gh && gf && md);
    EXPECT_LT(gh->Top, md->Top) << "a group header goes above its data band";
    EXPECT_GT(gf->Top, md->Top) << "and its footer below";
    t.w.Document().SetProperty({"GroupHeader1"}, "Condition", "<Q.\"COD\"> > 1");
    // The data tree offers each data band's totals.
    const QModelIndex sum = t.w.Data()->Find("Totales", "Suma de COD");
    ASSERT_TRUE(sum.isValid());
    EXPECT_EQ(sum.data(DataTree::kTextRole).toString(), "[SUM(<Q.\"COD\">,MasterData1)]");
    EXPECT_TRUE(t.w.Data()->Find("Totales", "COUNT").isValid());
    std::unique_ptr<QMimeData> mime(t.w.Data()->Model()->mimeData({sum}));
    const QPoint at = t.At("GroupFooter1", QPointF(MmToPx(10), MmToPx(1)));
    QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(t.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(t.viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(t.viewport(), &drop);
    t.Settle();
    EXPECT_TRUE(t.dialogs.modalsShown.isEmpty()) << "a ready total needs no editor";
    // Rows 1 | 2, 3: the footer of each group sums its own.
    const PreparedReport& pr = t.r.Prepare();
    QStringList totals;
    for (const auto& o : pr.pages[0].objects)
        if (o.band == "GroupFooter1" && o.kind == PreparedObject::Kind::Text) totals.append(o.text);
    EXPECT_EQ(totals, QStringList({"1", "5"}));
    // A new data band's totals come into the tree with it.
    t.w.findChild<QAction*>("ActBandaTfrxDetailData")->trigger();
    t.Settle();
    EXPECT_TRUE(t.w.Data()->Find("Totales", "DetailData1").isValid());
}
