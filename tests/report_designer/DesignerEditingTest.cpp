// A day's work in the designer: numbers typed in the inspector whatever the locale, bands that
// make room, the keyboard, closing without losing work, selection and alignment.
#include "Fixture.h"

#include "platform/report/ElementTypes.h"
#include "platform/report/MemoView.h"
#include "platform/report/ReportDataSet.h"
#include "platform/report/ReportError.h"
#include "platform/report/RichView.h"
#include "platform/report/Script.h"
#include "platform/report/Styles.h"
#include "platform/report/designer/DataTree.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/designer/DesignerDialogs.h"
#include "platform/report/designer/DialogDesigner.h"
#include "platform/report/designer/Inspector.h"
#include "platform/report/designer/PropertyUnits.h"
#include "platform/report/designer/RichTextEditor.h"
#include "platform/report/designer/ScriptEditor.h"
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTableWidget>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QGraphicsItem>
#include <QGraphicsLineItem>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <cmath>

using namespace report;
using namespace report::designer;

namespace {

// Searches the inspector's tree depth first for the cell whose key matches. Column 1 carries the
// values, with the key under Qt::UserRole + 1. It gives an invalid index when no row matches.
// Callers look the cell up again after an edit instead of keeping the index, because a refresh of
// the model may leave the old one stale.
QModelIndex ValueCell(Inspector* in, const QString& key) {
    QStandardItemModel* m = in->Model();
    // A std::function, not a plain lambda, because the search calls itself by name. The reference
    // captures are fine, as it does not outlive this call.
    std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
        for (int r = 0; r < m->rowCount(parent); ++r) {
            const QModelIndex v = m->index(r, 1, parent);
            if (v.data(Qt::UserRole + 1).toString() == key) return v;
            // Child rows hang from column 0 while the match is made on column 1, so the descent
            // needs this second index. Searching below the column 1 index would miss properties
            // nested in a group.
            if (const QModelIndex c = find(m->index(r, 0, parent)); c.isValid()) return c;
        }
        return {};
    };
    return find({});
}

// Types `text` into the cell's own editor and presses Enter, as a user does.
QString TypeInto(Window& t, const QString& key, const QString& text) {
    Inspector* in = t.w.ObjectInspector();
    const QModelIndex cell = ValueCell(in, key);
    EXPECT_TRUE(cell.isValid()) << key.toStdString();
    in->Tree()->setFocus();
    // The row is made current through its name column and Return is sent to the tree, so the test
    // also covers the way from the keyboard to the value editor.
    in->Tree()->setCurrentIndex(cell.siblingAtColumn(0));
    QTest::keyClick(in->Tree(), Qt::Key_Return); // the row's value editor, from the keyboard
    t.Settle();
    // The open editor is fetched as the widget the tree holds for that cell. This suits properties
    // edited in a plain line edit; any other editor fails the cast, which records a failure and
    // returns an empty string.
    auto* editor = qobject_cast<QLineEdit*>(in->Tree()->indexWidget(cell));
    EXPECT_TRUE(editor) << key.toStdString();
    if (!editor) return {};
    // Read before the text is cleared, so the caller can compare what the editor started with
    // against what the cell showed.
    const QString loaded = editor->text();
    // Clearing first makes the typed text replace the old value. With an empty `text` the field is
    // submitted empty, which is how the "" case is entered.
    editor->clear();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    t.Settle();
    t.Settle(); // the inspector refreshes after the command
    return loaded;
}

// The member pointer selects which length to read, such as &View::Left, and the pixels stored in
// the view come back as millimetres. The name must exist in the layout, because the found view is
// read without a check.
double Mm(const Window& t, const QString& name, double View::*field) {
    return PxToMm(t.w.Document().FindView(name)->*field);
}

// Changes the default locale for the life of the object. `before` is filled in the initialiser
// list, ahead of the change, and the destructor puts it back even when a failed ASSERT leaves the
// test early.
struct LocaleScope {
    explicit LocaleScope(const QLocale& l) : before(QLocale()) { QLocale::setDefault(l); }
    ~LocaleScope() { QLocale::setDefault(before); }
    QLocale before;
};

} // namespace

// The same table runs under a locale with a decimal comma and under one with a decimal point. A
// single comma or point is the decimal mark in both, so "12,5" and "12.5" give 12.5 mm. Text with
// two separators, such as "1.234,5", is refused rather than guessed at, and so are negative sizes
// and empty text.
TEST(DesignerInspector, NumbersReadAndShowOneConventionWhateverTheLocale) {
    struct Typed {
        const char* key;
        const char* text;
        double mm; // NaN: refused, the value stays
    };
    // NaN marks a refusal because no real length can equal it. It is recognised further down with
    // std::isnan, as NaN does not compare equal even to itself.
    const double refused = std::nan("");
    const Typed cases[] = {
        {"Width", "12.5", 12.5},      {"Width", "12,5", 12.5},       {"Left", "195,9", 195.9},
        {"Left", "195.9 mm", 195.9},  {"Width", "1.234,5", refused}, {"Width", "1,234.5", refused},
        {"Width", "12,5,1", refused}, {"Width", "abc", refused},     {"Width", "", refused},
        {"Width", "-5", refused},     {"Height", "-0,5", refused},
    };
    for (const char* locale : {"es_CO", "C"}) {
        LocaleScope scope{QLocale(QString::fromLatin1(locale))};
        for (const Typed& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.key + " '" + c.text + "'");
            // A fresh window for each case, made while the locale is in force. Without it the
            // value left by one case and the messages it raised would count in the next.
            Window t;
            t.w.Scene()->SelectNames({"MemoNom"});
            t.Settle();
            // The key is wrapped in a QByteArray so that == compares the characters; two bare char
            // pointers would be compared by address.
            double View::*field = QByteArray(c.key) == "Width"  ? &View::Width
                                  : QByteArray(c.key) == "Left" ? &View::Left
                                                                : &View::Height;
            const double before = Mm(t, "MemoNom", field);
            const QString cellBefore = ValueCell(t.w.ObjectInspector(), c.key).data().toString();
            const QString loaded = TypeInto(t, c.key, c.text);
            // The editor starts from what the cell shows.
            EXPECT_EQ(loaded, cellBefore);
            // A refused entry must leave the length exactly as it was and tell the user once,
            // hence the exact comparison and the count of one message.
            if (std::isnan(c.mm)) {
                EXPECT_DOUBLE_EQ(Mm(t, "MemoNom", field), before);
                EXPECT_EQ(t.dialogs.messages.size(), 1);
            } else {
                // Millimetres go to pixels and back, so the value is compared within 0.01 mm. The
                // cell is compared as text with FormatNumber, so "195,9" must show the same under
                // both locales.
                EXPECT_NEAR(Mm(t, "MemoNom", field), c.mm, 0.01);
                EXPECT_TRUE(t.dialogs.messages.isEmpty());
                EXPECT_EQ(ValueCell(t.w.ObjectInspector(), c.key).data().toString(), FormatNumber(c.mm));
            }
        }
    }
}

// Calls Edit directly instead of typing, so a refusal arrives as an EReportError and not as a
// message. The whole report is compared as text, which would reveal a value clipped to its limit
// or a change made halfway. "2,5" is a readable number, but a row count has to be whole.
TEST(DesignerInspector, OutOfRangeAndFractionalValuesAreRefusedNotClipped) {
    const struct {
        const char* object;
        const char* key;
        const char* text;
    } cases[] = {
        {"MemoNom", "Font.Height", "9999"}, {"MemoNom", "Font.Height", "0"},
        {"MasterData1", "RowCount", "2,5"}, {"MasterData1", "RowCount", "-1"},
        {"MemoNom", "Frame.Typ", "Izq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.text + "'");
        Window t;
        const QString before = t.r.SaveToString();
        t.w.Scene()->SelectNames({c.object});
        t.Settle();
        EXPECT_THROW(t.w.ObjectInspector()->Edit(c.key, c.text), EReportError);
        EXPECT_EQ(t.r.SaveToString(), before);
    }
}

// Changes the band's height in two ways, as a property and as a rectangle, and checks that the
// distance to the footer holds. One undo has to bring back both the band and the footer that moved
// with it.
TEST(DesignerBands, ATallerBandPushesTheBandsBelowAndAShorterOneDrawsThemBack) {
    DesignFixture f;
    DesignDocument doc(f.r);
    // Both helpers look the view up by name on each call and keep no pointer, so the readings stay
    // right if a change or an undo replaces the objects.
    auto top = [&](const char* n) { return PxToMm(doc.FindView(n)->Top); };
    auto bottom = [&](const char* n) { return PxToMm(doc.FindView(n)->Rect().bottom()); };
    // The distance in the untouched layout is the measure for the rest of the test: whatever the
    // band's new height, the footer's top must stay this far below the band's bottom.
    const double gap = top("PageFooter1") - bottom("MasterData1");
    const QString original = f.r.SaveToString();

    // From the inspector: 30 mm is far past the footer's top.
    doc.SetProperty({"MasterData1"}, "Height", FormatNumber(MmToPx(30)));
    EXPECT_NEAR(top("PageFooter1") - bottom("MasterData1"), gap, 0.01);
    doc.undoStack().undo();
    EXPECT_EQ(f.r.SaveToString(), original);

    // A drag of the lower edge, down then back up: one change, and the footer follows.
    const QRectF band = doc.FindView("MasterData1")->Rect();
    // Both calls pass the same number, 7, and count as one undo step, like the moves of a single
    // drag. Each rectangle is built from the original `band`, so the final height is 10 mm above
    // the original, not 50.
    doc.SetGeometry({{"MasterData1", band.adjusted(0, 0, 0, MmToPx(40))}}, 7);
    doc.SetGeometry({{"MasterData1", band.adjusted(0, 0, 0, MmToPx(10))}}, 7);
    EXPECT_NEAR(top("PageFooter1") - bottom("MasterData1"), gap, 0.01);
    EXPECT_EQ(doc.undoStack().count(), 1);
    doc.undoStack().undo();
    EXPECT_EQ(f.r.SaveToString(), original);
}

// The insertion point lies near the band's right edge and halfway down it, so the default size
// fits neither way. The object has to shift left while the band grows and pushes the footer.
TEST(DesignerBands, ANewObjectFitsItsBandAndTheBandGrowsRatherThanHidingIt) {
    DesignFixture f;
    DesignDocument doc(f.r);
    // The band is 6 mm high; a picture is larger by default, and asked for at its right edge.
    const QString pic =
        doc.InsertObject("TfrxPictureView", "MasterData1", QRectF(MmToPx(190), MmToPx(3), 0, 0));
    // The views are fetched after the insertion, which may have changed the band's size and the
    // footer's place. An object's rectangle is relative to its band, so its right and bottom edges
    // are compared with the band's width and height.
    const View* v = doc.FindView(pic);
    const View* band = doc.FindView("MasterData1");
    EXPECT_LE(v->Rect().right(), band->Width + 0.01);
    EXPECT_GE(v->Left, 0);
    EXPECT_LE(v->Rect().bottom(), band->Height + 0.01);
    EXPECT_GE(doc.FindView("PageFooter1")->Top, band->Rect().bottom());
    // The new object, the taller band and the moved footer make one step, so a single undo takes
    // them all back.
    EXPECT_EQ(doc.undoStack().count(), 1);
}

// Each Escape cancels one thing, the tool first and then the selection. The later presses find
// nothing to cancel and must leave the window open.
TEST(DesignerClosing, EscCancelsTheToolThenTheSelectionAndNeverClosesTheWindow) {
    Window t;
    t.w.View()->setFocus();
    // The tool and the selection are both set before the first key, otherwise the test could not
    // tell which of them Escape cancels first.
    t.w.Scene()->SetTool("TfrxMemoView");
    t.w.Scene()->SelectNames({"MemoNom"});
    QTest::keyClick(t.w.View(), Qt::Key_Escape);
    EXPECT_TRUE(t.w.Scene()->Tool().isEmpty());
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({"MemoNom"}));
    QTest::keyClick(t.w.View(), Qt::Key_Escape);
    EXPECT_TRUE(t.w.Scene()->SelectedNames().isEmpty());
    // Qt hands a key that a widget ignores on to its parent, and a QDialog takes Escape as a
    // request to close. So the key is tried with nothing left to cancel, on the canvas and on the
    // inspector's tree.
    QTest::keyClick(t.w.View(), Qt::Key_Escape);
    QTest::keyClick(t.w.ObjectInspector()->Tree(), Qt::Key_Escape);
    t.Settle();
    EXPECT_TRUE(t.w.isVisible());
    EXPECT_TRUE(t.dialogs.messages.isEmpty());
}

TEST(DesignerClosing, TheTitleMarksChangesAndClosingWithThemAsksTerminarOrCancelar) {
    Window t;
    EXPECT_FALSE(t.w.isWindowModified());
    // The change goes through the document, which records it in the undo stack. That is why
    // undoing it clears the window's modified mark below.
    t.w.Document().SetGeometry({{"MemoNom", QRectF(10, 2, 100, 20)}});
    t.Settle();
    EXPECT_TRUE(t.w.isWindowModified());
    t.w.Document().undoStack().undo();
    EXPECT_FALSE(t.w.isWindowModified()); // back to the layout it opened with
    // The change is put back so that closing the window has something to ask about.
    t.w.Document().undoStack().redo();

    // "Cancelar": designing goes on, the change is still there.
    t.dialogs.messageAnswers = {morvik::Dialogs::Cancel};
    t.w.close();
    t.Settle();
    EXPECT_TRUE(t.w.isVisible());
    // An ASSERT, because the next check reads the first message and could not do so from an empty
    // list.
    ASSERT_EQ(t.dialogs.messages.size(), 1);
    EXPECT_EQ(t.dialogs.messages[0].buttons, morvik::Dialogs::Finish | morvik::Dialogs::Cancel);
    EXPECT_NEAR(t.w.Document().FindView("MemoNom")->Left, 10, 0.01);

    // "Terminar": the window closes and the report keeps the change.
    t.dialogs.messageAnswers = {morvik::Dialogs::Finish};
    t.w.close();
    t.Settle();
    EXPECT_FALSE(t.w.isVisible());
    // Read from the report itself, since the window has closed by now. It shows that the change
    // lives in the caller's report and not just in the designer.
    EXPECT_NEAR(dynamic_cast<View*>(t.r.FindObject("MemoNom"))->Left, 10, 0.01);
}

TEST(DesignerClosing, AnEditOfTheScriptNotYetCommittedCountsAsAChange) {
    Window t;
    // Text added to the editor marks the window as modified at once, before anything reaches the
    // report. Closing then has to commit it, which is why the last check reads the report's
    // ScriptText.
    t.w.Code()->Editor()->appendPlainText("// nota");
    EXPECT_TRUE(t.w.isWindowModified());
    t.w.close();
    t.Settle();
    EXPECT_EQ(t.dialogs.messages.size(), 1); // answered "Terminar", the default
    EXPECT_TRUE(t.r.ScriptText.join("\n").contains("// nota"));
}

namespace {

// A rubber band from above the left of `first` to below the right of `last` in the master band.
void RubberBand(Window& t, QPointF from, QPointF to) {
    // The points are in the master band's own coordinates and may come in either order: the caller
    // below starts at the lower right and ends half a millimetre outside the upper left corner.
    // The move to the middle makes it a drag in steps rather than one jump.
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, t.At("MasterData1", from));
    QTest::mouseMove(t.viewport(), t.At("MasterData1", (from + to) / 2));
    QTest::mouseMove(t.viewport(), t.At("MasterData1", to));
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, t.At("MasterData1", to));
    t.Settle();
}

} // namespace

TEST(DesignerSelection, ARubberBandSelectionAlignsToItsLeftmostObjectAndAClickMakesAnotherTheReference) {
    Window t;
    // Over the master band's four objects, from the right so that none is "first" by the mouse.
    RubberBand(t, QPointF(MmToPx(150), MmToPx(4.5)), QPointF(MmToPx(-0.5), -MmToPx(0.5)));
    // An ASSERT, because the alignment below works on the selected names and would prove nothing
    // with fewer than the four objects.
    ASSERT_EQ(t.w.Scene()->SelectedNames().size(), 4);
    EXPECT_EQ(t.w.Scene()->Reference(), "MemoNom");
    t.w.Document().AlignObjects(t.w.Scene()->SelectedNames(), DesignDocument::Align::Left);
    for (const char* n : {"MemoNom", "Check1", "Line1", "Shape1"})
        EXPECT_NEAR(t.w.Document().FindView(n)->Left, 0, 0.01) << n;
    // The alignment is undone so that Shape1 is back at 120 mm. Otherwise the four objects would
    // still share the left edge 0 and the second reference could not be told from the first.
    t.w.Document().undoStack().undo();
    t.Settle();

    // A click on one of them (no drag) makes it the reference.
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, t.CentreOf("Shape1"));
    t.Settle();
    // The click changes the reference but keeps the group: four objects stay selected and MemoNom
    // now moves to Shape1's left edge at 120 mm.
    EXPECT_EQ(t.w.Scene()->SelectedNames().size(), 4);
    EXPECT_EQ(t.w.Scene()->Reference(), "Shape1");
    t.w.Document().AlignObjects(t.w.Scene()->SelectedNames(), DesignDocument::Align::Left);
    EXPECT_NEAR(t.w.Document().FindView("MemoNom")->Left, MmToPx(120), 0.01);
}

TEST(DesignerSelection, APressOnASelectedObjectUnderItsNeighboursHandleMovesTheGroup) {
    Window t;
    // The check box over the memo's right edge: the memo's right handle lies on the check box.
    View* memo = t.w.Document().FindView("MemoNom");
    // The check box is 5 mm wide and starts 2 mm left of the memo's right edge, so that edge, with
    // its handle, runs through the check box.
    t.w.Document().SetGeometry(
        {{"Check1", QRectF(memo->Rect().right() - MmToPx(2), 0, MmToPx(5), MmToPx(5))}});
    t.Settle();
    t.w.Scene()->SelectNames({"MemoNom", "Check1"});
    t.Settle();
    // A copy, not a reference: `memo` is read again after the drag and its rectangle will have
    // changed by then.
    const QRectF memoBefore = memo->Rect();
    // Right on the memo's right edge at half its height, where a resize and a move compete for the
    // press. The move has to win, because the point also lies on another selected object.
    const QPoint press = t.At("MasterData1", QPointF(memoBefore.right(), memoBefore.center().y()));
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, press);
    // Both offsets are measured from the press point, so the whole drag is 10 mm and not the sum
    // of the two moves.
    QTest::mouseMove(t.viewport(), press + QPoint(10, 0));
    QTest::mouseMove(t.viewport(), press + QPoint(MmToPx(10), 0));
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, press + QPoint(MmToPx(10), 0));
    t.Settle();
    // An unchanged width shows that the handle did not take the drag. The memo must have moved by
    // more than 5 of the 10 mm, which leaves room for whole pixels and snapping.
    EXPECT_DOUBLE_EQ(memo->Width, memoBefore.width());
    EXPECT_GT(memo->Left, memoBefore.left() + MmToPx(5));
}

TEST(DesignerSelection, TheSceneGoesWithoutCallingBackIntoItself) {
    // Destroyed with a selection: the base class's clean-up changes it (UBSan saw the call).
    DesignFixture f;
    DesignDocument doc(f.r);
    // Declared outside the inner block because the scene's destructor runs at the end of that
    // block, and a signal sent from there would still write to this flag.
    bool called = false;
    {
        DesignScene scene(doc);
        scene.SelectNames({"MemoNom", "Check1"});
        // Connected after SelectNames, so the signal for the first selection does not count. What
        // could still set the flag is the clearing of the selection while the scene is being
        // destroyed.
        QObject::connect(&scene, &DesignScene::SelectionNamesChanged, [&] { called = true; });
    }
    EXPECT_FALSE(called);
}

// Goes through the insert actions found in the window and not a fixed list, so a new tool is
// covered as soon as it follows the naming pattern. Each one needs a shortcut, must take the
// canvas as its focus and must drop its object clear of the others.
TEST(DesignerKeyboard, EveryPaletteToolInsertsIntoTheCurrentBandAtAFreePlaceWithItsKeyAndIntro) {
    Window t;
    for (QToolBar* bar : t.w.findChildren<QToolBar*>())
        for (QToolButton* b : bar->findChildren<QToolButton*>())
            EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << b->text().toStdString();
    int tools = 0;
    for (QAction* a : t.w.findChildren<QAction*>()) {
        // Tool actions are told apart from other actions by the name prefix and by being
        // checkable. The prefix has 11 characters, so mid(11) leaves the class name:
        // "ActInsertarTfrxMemoView" gives "TfrxMemoView".
        if (!a->objectName().startsWith("ActInsertar") || !a->isCheckable()) continue;
        ++tools;
        const QString cls = a->objectName().mid(11);
        SCOPED_TRACE(cls.toStdString());
        ASSERT_FALSE(a->shortcut().isEmpty());
        // The band is selected again each time because the previous insertion left its own object
        // selected. The objects already inserted stay, so the free place gets harder to find with
        // each tool.
        t.w.Scene()->SelectNames({"MasterData1"});
        QTest::keySequence(&t.w, a->shortcut());
        EXPECT_TRUE(t.w.View()->hasFocus());
        EXPECT_EQ(t.w.Scene()->Tool(), cls);
        QTest::keyClick(t.w.View(), Qt::Key_Return);
        const QStringList sel = t.w.Scene()->SelectedNames();
        ASSERT_EQ(sel.size(), 1);
        const ObjectPlace p = t.w.Document().Find(sel.first());
        ASSERT_TRUE(p.band);
        EXPECT_EQ(p.band->Name, "MasterData1");
        EXPECT_EQ(p.view->ClassName(), cls);
        // The new object is compared with the other objects of the band, itself left out, since it
        // would intersect with its own rectangle.
        for (const auto& other : p.band->Objects) {
            if (other.get() == p.view) continue;
            EXPECT_FALSE(other->Rect().intersects(p.view->Rect())) << other->Name.toStdString();
        }
        EXPECT_TRUE(t.w.Scene()->Tool().isEmpty());
    }
    // Guards against a loop that checks nothing: if the action names changed, no tool would match
    // and the checks above would pass without having run.
    EXPECT_GE(tools, 6);
}

TEST(DesignerKeyboard, TabWalksBandsAndObjectsAndCtrlTabLeavesTheCanvas) {
    Window t;
    t.w.View()->setFocus();
    const QStringList order = t.w.Scene()->WalkOrder();
    ASSERT_EQ(order.mid(0, 4), QStringList({"PageHeader1", "Memo1", "SysMemo1", "Picture1"}));
    // With nothing selected the first Tab takes the first entry, so five presses end on order[4]
    // and not on order[5].
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(t.w.View(), Qt::Key_Tab);
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({order[4]}));
    // Going back is tried in two forms, Tab with Shift and Backtab with Shift, because a platform
    // may deliver either one for the same keys.
    QTest::keyClick(t.w.View(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({order[3]}));
    QTest::keyClick(t.w.View(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({order[2]}));
    QTest::keyClick(t.w.View(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(t.w.Scene()->SelectedNames().size(), 8);
    // Plain Tab is used up by the walk over the objects, so Ctrl+Tab is the way for a keyboard
    // user to get out of the canvas.
    QTest::keyClick(t.w.View(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_FALSE(t.w.View()->hasFocus());
    // F6 goes from pane to pane: the data tree, the canvas, the inspector.
    t.w.Data()->Tree()->setFocus();
    // The key goes to whatever widget holds the focus, so each press starts from the pane the last
    // one reached.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    EXPECT_TRUE(t.w.View()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    EXPECT_TRUE(t.w.ObjectInspector()->Tree()->hasFocus());
}

TEST(DesignerKeyboard, IntroOnAFieldOfTheDataTreeInsertsItAndCtrlIntroAcceptsTheMemoEditor) {
    Window t;
    // The selected footer is the current band, and that decides where the field lands; the data
    // tree itself knows nothing of bands.
    t.w.Scene()->SelectNames({"PageFooter1"});
    QTreeView* tree = t.w.Data()->Tree();
    tree->setFocus();
    // The field is found in the tree under "Datos", yet the memo's text must name the dataset as
    // Q, which is how the expression refers to it.
    const QModelIndex field = t.w.Data()->Find("Datos", "NOM");
    ASSERT_TRUE(field.isValid());
    tree->setCurrentIndex(field);
    QTest::keyClick(tree, Qt::Key_Return);
    const QStringList sel = t.w.Scene()->SelectedNames();
    ASSERT_EQ(sel.size(), 1);
    const auto* memo = dynamic_cast<MemoView*>(t.w.Document().FindView(sel.first()));
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->Text, "[Q.\"NOM\"]");
    EXPECT_EQ(t.w.Document().Find(sel.first()).band->Name, "PageFooter1");

    // Intro on the canvas opens the memo editor; Ctrl+Intro accepts what was typed.
    t.dialogs.onModal = [](const QString& name, QObject* dialog) {
        // The hook runs in place of the modal loop: it is handed the dialog, works it as a user
        // would, and its return value is taken as the dialog's result. Returning 0 means rejected.
        auto* ed = qobject_cast<MemoEditor*>(dialog);
        EXPECT_EQ(name, "frxMemoEditor");
        if (!ed) return 0;
        // The editor has to be shown and active before it can take the focus, and the typed keys
        // depend on that focus.
        ed->show();
        ed->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(ed));
        auto* text = ed->findChild<QPlainTextEdit*>("MemTexto");
        text->setFocus();
        // The text is expected behind the existing expression, so the editor has to open with its
        // cursor at the end.
        QTest::keyClicks(text, " fin");
        QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier);
        // Returns the dialog's own result and not a fixed Accepted. If Ctrl+Intro did not accept
        // it, the result stays 0 and the final check on the memo's text fails.
        return ed->result();
    };
    t.w.View()->setFocus();
    QTest::keyClick(t.w.View(), Qt::Key_Return);
    EXPECT_EQ(t.dialogs.modalsShown, QStringList({"frxMemoEditor"}));
    memo = dynamic_cast<MemoView*>(t.w.Document().FindView(sel.first())); // replaced by the edit
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->Text, "[Q.\"NOM\"] fin");
}

TEST(DesignerAccessibility, TheCanvasExposesItsObjectsByNameRoleAndPlace) {
    Window t;
    t.w.Scene()->SelectNames({"MemoNom"});
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(t.w.View());
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->role(), QAccessible::Canvas);
    EXPECT_EQ(canvas->text(QAccessible::Name), "Lienzo del diseño");
    QStringList dump;
    QAccessibleInterface* nom = nullptr;
    // Walks the children as a screen reader would and checks both directions: each child names the
    // canvas as its parent, and the canvas finds the child again at the same index.
    for (int i = 0; i < canvas->childCount(); ++i) {
        QAccessibleInterface* c = canvas->child(i);
        ASSERT_TRUE(c && c->isValid());
        EXPECT_EQ(c->parent(), canvas);
        EXPECT_EQ(canvas->indexOfChild(c), i);
        dump.append(c->text(QAccessible::Name));
        if (c->text(QAccessible::Name) == "MemoNom") nom = c;
    }
    // The children come in the same order in which Tab visits the objects, so a screen reader and
    // the keyboard agree on what comes next.
    EXPECT_EQ(dump, t.w.Scene()->WalkOrder());
    ASSERT_TRUE(nom);
    EXPECT_EQ(nom->role(), QAccessible::StaticText);
    EXPECT_TRUE(nom->text(QAccessible::Description).contains("en la banda MasterData1"));
    EXPECT_TRUE(nom->text(QAccessible::Description).contains("ancho 60.0 mm"));
    EXPECT_EQ(nom->text(QAccessible::Value), "[Q.\"NOM\"]");
    EXPECT_TRUE(nom->state().selected);
    const QRect r = nom->rect();
    EXPECT_FALSE(r.isEmpty());
    // rect() and childAt() both work in screen coordinates. The comparison is between pointers, so
    // the canvas has to return the same interface for an object each time and not a new one per
    // question.
    EXPECT_EQ(canvas->childAt(r.center().x(), r.center().y()), nom);
    // Gone from the layout, gone from the tree.
    t.w.Document().Delete({"MemoNom"});
    // The interface is used after its object has been deleted, as a screen reader may do. It must
    // therefore outlive the object and answer that it is no longer valid.
    EXPECT_FALSE(nom->isValid());
    EXPECT_EQ(canvas->childCount(), dump.size() - 1);
}

TEST(DesignerOutsideBands, AnObjectOnThePageIsShownMarkedAndCanBeDraggedIntoABand) {
    Window t;
    // As a stored layout may have it: a memo on the page itself, below the page footer.
    {
        auto memo = std::make_unique<MemoView>();
        memo->Name = "Suelto";
        memo->SetMm(20, 90, 50, 5);
        memo->Text = "fuera";
        // The memo goes straight into the page's list, beside the bands and past the document, as
        // reading a stored file would leave it. No undo step is made for it.
        t.r.Pages[0]->Bands.push_back(std::move(memo));
    }
    // The report was changed behind the document's back, so the scene has no item for the new memo
    // until it is told.
    t.w.Document().NotifyChanged(true);
    t.Settle();
    QGraphicsItem* item = t.w.Scene()->GraphicsItemOf("Suelto");
    ASSERT_TRUE(item);
    EXPECT_TRUE(t.w.Scene()->PageRect(0).contains(item->sceneBoundingRect().center()));

    // Printing leaves it out and says so once.
    const QStringList warnings = t.r.Prepare().warnings;
    EXPECT_EQ(warnings.filter("Suelto").size(), 1) << warnings.join("|").toStdString();

    // Dragged over the master band, it goes into it as one change.
    const QPoint from = t.w.View()->mapFromScene(item->sceneBoundingRect().center());
    const QPoint to = t.At("MasterData1", QPointF(MmToPx(100), MmToPx(2)));
    // Emptied so that the count of 1 at the end stands for the drag alone.
    t.w.Document().undoStack().clear();
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, from);
    // Four equal steps; at i = 4 the pointer stands exactly on `to`, so the release that follows
    // adds no further movement.
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(t.viewport(), from + (to - from) * i / 4);
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, to);
    t.Settle();
    const ObjectPlace p = t.w.Document().Find("Suelto");
    ASSERT_TRUE(p.band);
    EXPECT_EQ(p.band->Name, "MasterData1");
    EXPECT_EQ(t.w.Document().undoStack().count(), 1);
    // Once the memo belongs to a band it is printed, so the warning that named it has to be gone.
    EXPECT_TRUE(t.r.Prepare().warnings.filter("Suelto").isEmpty());
}

TEST(DesignerSmaller, AHandlerIsOneUndoStepTextPastesAsAMemoAndDatasetsAreListedOnce) {
    Window t;
    const QString before = t.r.SaveToString();
    // The signal is sent by hand in place of the user's gesture in the inspector. The handler's
    // name is the object's name followed by the event's, so the result is MemoNomOnBeforePrint.
    emit t.w.ObjectInspector()->HandlerWanted("MemoNom", "OnBeforePrint");
    t.Settle();
    EXPECT_EQ(t.w.Document().Property("MemoNom", "OnBeforePrint"), "MemoNomOnBeforePrint");
    t.w.Document().undoStack().undo();
    // Comparing the full text shows that the one undo took back everything the handler brought
    // with it, not just the property.
    EXPECT_EQ(t.r.SaveToString(), before);

    // Plain text from elsewhere: a memo of the current band; nothing to paste says so.
    t.w.Scene()->SelectNames({"PageFooter1"});
    QApplication::clipboard()->setText("Texto copiado\nde otro programa");
    t.w.Paste();
    const QStringList sel = t.w.Scene()->SelectedNames();
    ASSERT_EQ(sel.size(), 1);
    // The clipboard's line feed is stored as carriage return and line feed, the line ending the
    // memo keeps in its Text.
    EXPECT_EQ(t.w.Document().Property(sel.first(), "Text"), "Texto copiado\r\nde otro programa");
    // Blanks alone count as nothing to paste and are refused with an error, so no empty memo
    // appears.
    QApplication::clipboard()->setText("  ");
    EXPECT_THROW(t.w.Paste(), EReportError);

    // A query of the data page under a registered dataset's user name is one entry.
    auto q = std::make_unique<TTvFrxDataSet>();
    // The query's own name is QryQ, but its user name Q is the same as that of a dataset already
    // registered. The list must join the two under the user name.
    q->Component::Name = "QryQ";
    q->UserName = "Q";
    t.r.DataObjects.push_back(std::move(q));
    QStringList names;
    for (const DataSetItem& i : t.w.Document().AvailableDataSets())
        names.append(i.DataSetName);
    EXPECT_EQ(names.count("Q"), 1);

    // A new report names the default printer as the module's initial layout does.
    EXPECT_TRUE(Report().SaveToString().contains("PrintOptions.Printer=\"Por defecto\""));
}

TEST(DesignerSmaller, TheOwnersNameTitlesTheWindowAndTheWindowFitsTheScreen) {
    DesignFixture f;
    DesignerSettings s;
    s.Name = "Certificado laboral";
    TfrxDesigner w(f.r, nullptr, s);
    EXPECT_TRUE(w.windowTitle().contains("Certificado laboral"));
    // The available geometry leaves out what the desktop reserves, such as a task bar, so it is a
    // tighter limit than the full screen.
    const QSize avail = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(w.width(), avail.width());
    EXPECT_LE(w.height(), avail.height());
}

TEST(DesignerSmaller, UndoingARenameKeepsTheObjectSelectedAndZoomKeepsThePageTopInSight) {
    Window t;
    t.w.Scene()->SelectNames({"MemoNom"});
    t.Settle();
    t.w.ObjectInspector()->Edit("Name", "MemoNombre");
    t.Settle();
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({"MemoNombre"}));
    // The selection is known by name, so undoing a rename would leave it pointing at a name that
    // no longer exists. Both the scene and the inspector have to follow back to the old one.
    t.w.Document().undoStack().undo();
    t.Settle();
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({"MemoNom"}));
    EXPECT_EQ(t.w.ObjectInspector()->Objects(), QStringList({"MemoNom"}));

    t.w.View()->SetZoom(0.5);
    // Shrinks the page's rectangle to a strip one unit high along its top edge, since asking for
    // the whole page could be met by showing another part of it.
    t.w.View()->ensureVisible(
        t.w.Scene()->PageRect(0).adjusted(0, 0, 0, -t.w.Scene()->PageRect(0).height() + 1));
    for (double z : {1.0, 2.0, 1.0}) {
        t.w.View()->SetZoom(z);
        // The page's top in viewport pixels after each zoom, in and out. Two pixels above the edge
        // are allowed for rounding; lower than the viewport's height would mean the top is out of
        // sight.
        const QPoint top = t.w.View()->mapFromScene(t.w.Scene()->PageRect(0).topLeft());
        EXPECT_GE(top.y(), -2) << z;
        EXPECT_LT(top.y(), t.w.View()->viewport()->height()) << z;
    }
}

TEST(DesignerDrawing, ADragWithAToolDrawsTheNewObjectsRectangleAndAClickGivesItsDefaultSize) {
    Window t;
    t.w.Scene()->SetTool("TfrxShapeView");
    // The corners lie at 150 and 180 mm across and 1 and 5 mm down, so the shape must come out 30
    // mm wide and 4 mm high.
    const QPoint a = t.At("MasterData1", QPointF(MmToPx(150), MmToPx(1)));
    const QPoint b = t.At("MasterData1", QPointF(MmToPx(180), MmToPx(5)));
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, a);
    QTest::mouseMove(t.viewport(), (a + b) / 2);
    QTest::mouseMove(t.viewport(), b);
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, b);
    t.Settle();
    const QStringList sel = t.w.Scene()->SelectedNames();
    ASSERT_EQ(sel.size(), 1);
    const View* v = t.w.Document().FindView(sel.first());
    EXPECT_EQ(v->ClassName(), "TfrxShapeView");
    // Mouse points are whole pixels, too coarse for 0.01 mm, so these exact values depend on the
    // drawn rectangle being fitted to the grid.
    EXPECT_NEAR(PxToMm(v->Left), 150, 0.01);
    EXPECT_NEAR(PxToMm(v->Width), 30, 0.01);
    EXPECT_NEAR(PxToMm(v->Height), 4, 0.01);
    // The tool is dropped after one object, so the next drag selects instead of drawing again.
    EXPECT_TRUE(t.w.Scene()->Tool().isEmpty());
    EXPECT_EQ(t.w.Document().undoStack().count(), 1);
}

TEST(DesignerSettingsKept, TheGridStepIsChosenOrTypedAndTheWindowRemembersItsSizePanesAndZoom) {
    {
        Window t;
        auto* grid = t.w.findChild<QComboBox*>("CmbCuadricula");
        ASSERT_TRUE(grid);
        // The step follows the same convention as the inspector's numbers: "2,5" is read as 2.5
        // whatever the locale.
        grid->lineEdit()->setText("2,5");
        QTest::keyClick(grid->lineEdit(), Qt::Key_Return);
        EXPECT_DOUBLE_EQ(t.w.Scene()->GridMm(), 2.5);
        grid->lineEdit()->setText("0,1");
        QTest::keyClick(grid->lineEdit(), Qt::Key_Return);
        // 0.1 mm is refused: the step in force stays, one message appears and the box goes back to
        // showing the value that still applies.
        EXPECT_DOUBLE_EQ(t.w.Scene()->GridMm(), 2.5);
        EXPECT_EQ(t.dialogs.messages.size(), 1);
        EXPECT_EQ(grid->currentText(), "2.5 mm");
        // The arrows move by the step.
        t.w.Scene()->SelectNames({"Shape1"});
        const double left = t.w.Document().FindView("Shape1")->Left;
        QTest::keyClick(t.w.View(), Qt::Key_Right);
        // One arrow key moves by one whole step, here 2.5 mm. The distance is compared and not the
        // position, so the object need not lie on the grid to begin with.
        EXPECT_NEAR(t.w.Document().FindView("Shape1")->Left - left, MmToPx(2.5), 1e-9);
    }
    QTemporaryDir home;
    // Sends the settings to a temporary folder. setPath affects just the QSettings objects made
    // afterwards, so it has to come before the first window that remembers its state.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    DesignerSettings s;
    s.Remember = true;
    {
        DesignFixture f;
        TfrxDesigner w(f.r, nullptr, s);
        w.show();
        QApplication::processEvents();
        // Resized after the window has been shown and its events handled, so that the size chosen
        // at opening does not overwrite this one.
        w.resize(700, 500);
        w.View()->SetZoom(1.5);
        w.done(QDialog::Accepted);
    }
    {
        DesignFixture f;
        TfrxDesigner w(f.r, nullptr, s);
        w.show();
        QApplication::processEvents();
        // A second window on a fresh report: the size and the zoom can have come from nowhere but
        // the settings stored by the first.
        EXPECT_EQ(w.size(), QSize(700, 500));
        EXPECT_DOUBLE_EQ(w.View()->Zoom(), 1.5);
        w.done(QDialog::Accepted);
    }
}

TEST(DesignerMemoEditor, TheExpressionsAreCheckedWhileTheyAreWritten) {
    DesignFixture f;
    DesignDocument doc(f.r);
    MemoEditor ed(doc, "Total: [Q.\"COD\"]");
    // Check is called directly, so the test does not have to wait for the one that runs while the
    // user types.
    ed.Check();
    EXPECT_TRUE(ed.Problem().isEmpty());
    // Three ways to leave an expression unfinished: an operator without its right side, a call
    // without its closing bracket, and a parenthesis closed by the square bracket.
    for (const char* bad : {"Total: [Q.\"COD\" + ]", "[NumeroEscrito(1]", "[(1 + 2]"}) {
        ed.Editor()->setPlainText(QString::fromUtf8(bad));
        ed.Check();
        EXPECT_FALSE(ed.Problem().isEmpty()) << bad;
    }
    // Text without square brackets has no expression to check. It also has to clear the problem
    // left by the last bad text.
    ed.Editor()->setPlainText("Sin expresiones");
    ed.Check();
    EXPECT_TRUE(ed.Problem().isEmpty());
}

TEST(DesignerPages, PagesAreAddedWithTheDefaultsMovedAndDeletedButNeverTheLast) {
    Window t;
    t.w.Scene()->SelectNames({"MemoNom"});
    const QString original = t.r.SaveToString();
    t.w.findChild<QAction*>("ActPaginaNueva")->trigger();
    ASSERT_EQ(t.r.Pages.size(), 2u);
    // A reference to the page now at index 1. It is read before the pages are moved or deleted,
    // and not after.
    const ReportPage& added = *t.r.Pages[1];
    EXPECT_EQ(added.PaperSize, 9);
    EXPECT_DOUBLE_EQ(added.LeftMargin, 10);
    EXPECT_EQ(t.w.Scene()->PageCount(), 2);
    EXPECT_EQ(t.w.Scene()->CurrentPage(), 1);
    // A band goes into the new page, the page of the moment.
    t.w.findChild<QAction*>("ActBandaTfrxReportTitle")->trigger();
    ASSERT_EQ(t.r.Pages[1]->Bands.size(), 1u);
    // Moves the current page up, so the page holding the one band goes from index 1 to index 0 and
    // the original page takes its place.
    t.w.findChild<QAction*>("ActPaginaArriba")->trigger();
    EXPECT_EQ(t.r.Pages[0]->Bands.size(), 1u);
    t.w.Scene()->SelectNames({});
    // Index 1 is now the original page, so this deletes the page the report opened with and leaves
    // the added one.
    t.w.Scene()->SetCurrentPage(1);
    t.w.findChild<QAction*>("ActPaginaEliminar")->trigger();
    ASSERT_EQ(t.r.Pages.size(), 1u);
    t.w.findChild<QAction*>("ActPaginaEliminar")->trigger();
    EXPECT_EQ(t.r.Pages.size(), 1u);
    EXPECT_EQ(t.dialogs.messages.size(), 1); // the last page stays, and says so
    // Adding, filling, moving and deleting pages must all be undoable, including the return of the
    // original page with its contents, for the text to match again.
    while (t.w.Document().undoStack().canUndo())
        t.w.Document().undoStack().undo();
    EXPECT_EQ(t.r.SaveToString(), original);
}

TEST(DesignerGuides, AMovedObjectSnapsToAnotherObjectsEdgeWithAGuideWhileItMoves) {
    Window t;
    // Shape1's left edge at 33.3 mm is the target. The line starts at 80 mm and is dragged 46.3 mm
    // to the left, which would leave it at 33.7 mm, close enough for the 0.4 mm to be taken up by
    // snapping.
    t.w.Document().SetGeometry({{"Shape1", QRectF(MmToPx(33.3), MmToPx(0), MmToPx(20), MmToPx(5))}});
    t.w.Document().SetGeometry({{"Line1", QRectF(MmToPx(80), MmToPx(8), MmToPx(30), 0)}});
    // The band is made 12 mm high so that the line at 8 mm lies inside it.
    t.w.Document().SetGeometry({{"MasterData1", QRectF(0, MmToPx(46), MmToPx(195.9), MmToPx(12))}});
    t.Settle();
    t.w.Scene()->SelectNames({"Line1"});
    const QPoint from = t.At("MasterData1", QPointF(MmToPx(88), MmToPx(8))); // clear of its handles
    const QPoint to = from - QPoint(int(MmToPx(46.3)), 0);                   // left edge near 33.7 mm
    // Guides are counted as the plain line items in the scene. The check for zero after the
    // release also relies on Line1 not being drawn with such an item.
    auto guides = [&] {
        int n = 0;
        for (QGraphicsItem* it : t.w.Scene()->items())
            if (dynamic_cast<QGraphicsLineItem*>(it)) ++n;
        return n;
    };
    QTest::mousePress(t.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(t.viewport(), from - QPoint(10, 0));
    QTest::mouseMove(t.viewport(), to);
    // Checked before the button is released, because the guides last no longer than the drag.
    EXPECT_GE(guides(), 1);
    QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(guides(), 0);
    // 33.3 mm is the other object's edge; the mouse alone would have left the line at about 33.7.
    EXPECT_NEAR(PxToMm(t.w.Document().FindView("Line1")->Left), 33.3, 0.01);
}

TEST(DesignerSmaller, AScriptErrorGoesWhenTheTextItSpokeOfDoes) {
    Window t;
    const QStringList good = t.r.ScriptText;
    // The assignment has no value on its right side, so Check must report an error, which shows as
    // a number above zero and a text in the result label.
    t.w.Code()->SetLines({"begin", "  x := ;", "end."});
    EXPECT_GT(t.w.Code()->Check(), 0);
    EXPECT_FALSE(t.w.Code()->Result()->text().isEmpty());
    t.w.Code()->SetLines(good); // as an undo brings it back
    // No new Check is made after SetLines: replacing the text is enough to remove a message about
    // the text that is gone.
    EXPECT_TRUE(t.w.Code()->Result()->text().isEmpty());
}

TEST(DesignerStyles, AStyleMadeInItsDialogIsAppliedToTheSelectionFromTheToolBar) {
    Window t;
    QComboBox* box = t.w.StyleBox();
    EXPECT_EQ(box->count(), 1); // only its prompt
    // This hook is entered twice, one call inside the other: the styles dialog comes first, and
    // the click on its fill colour opens the colour dialog while the first call is still running.
    t.dialogs.onModal = [&](const QString& name, QObject* dialog) {
        if (name == "DlgColor") {
            static_cast<QColorDialog*>(dialog)->setCurrentColor(QColor(0x12, 0x34, 0x56));
            return int(QDialog::Accepted);
        }
        auto* d = qobject_cast<StylesDialog*>(dialog);
        EXPECT_EQ(name, "frxStyles");
        if (!d) return 0;
        d->findChild<QPushButton*>("BtnNuevoEstilo")->click();
        QTest::keyClicks(d->Name, "Importe"); // the new name is selected: typing replaces it
        d->FontSize->setValue(14);
        d->Bold->setChecked(true);
        // The four side boxes go by index, and the stored frame must come out as ftLeft |
        // ftBottom, so index 0 is the left side and index 3 the bottom.
        d->FrameSide[0]->setChecked(true); // left
        d->FrameSide[3]->setChecked(true); // bottom
        d->Filled->setChecked(true);
        d->FillColor->click(); // answered above
        return int(QDialog::Accepted);
    };
    t.w.EditStyles();
    // The order of the names confirms that the colour dialog was opened from within the styles
    // dialog.
    EXPECT_EQ(t.dialogs.modalsShown, QStringList({"frxStyles", "DlgColor"}));
    const QList<ReportStyle> styles = t.r.Styles();
    ASSERT_EQ(styles.size(), 1);
    EXPECT_EQ(styles[0].Name, "Importe");
    EXPECT_EQ(styles[0].Font.Points(), 14);
    EXPECT_EQ(styles[0].Font.Style, fsBold);
    EXPECT_EQ(styles[0].FrameProps.Typ, ftLeft | ftBottom);
    // Colours are stored with blue in the high byte and red in the low one. Red 0x12, green 0x34
    // and blue 0x56 therefore become 0x563412.
    EXPECT_EQ(styles[0].Fill, 0x563412);
    ASSERT_EQ(box->count(), 2);
    EXPECT_FALSE(box->isEnabled()); // nothing selected

    t.w.Scene()->SelectNames({"MemoNom", "Memo3"});
    ASSERT_TRUE(box->isEnabled());
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down); // keyboard: the next item is taken at once
    // Row 0 is the prompt, so the first style is row 1.
    box->activated(1);
    for (const char* n : {"MemoNom", "Memo3"}) {
        const auto* m = dynamic_cast<MemoView*>(t.w.Document().FindView(n));
        ASSERT_TRUE(m) << n;
        EXPECT_EQ(m->Font.Points(), 14) << n;
        EXPECT_EQ(m->FrameProps.Typ, ftLeft | ftBottom) << n;
        EXPECT_EQ(m->Color, 0x563412) << n;
    }
    // The box works as a menu and not as a state: returning to the prompt lets the same style be
    // chosen again for the next selection.
    EXPECT_EQ(box->currentIndex(), 0); // back to its prompt
    EXPECT_EQ(t.w.Scene()->SelectedNames(), QStringList({"MemoNom", "Memo3"}));
    EXPECT_EQ(t.w.Document().undoStack().undoText(), "Aplicar el estilo Importe");

    // A style without a name keeps the dialog open, saying so; nothing is lost or stored.
    t.dialogs.onModal = [&](const QString&, QObject* dialog) {
        auto* d = qobject_cast<StylesDialog*>(dialog);
        if (!d) return 0;
        d->Name->clear();
        d->accept();
        // accept() was called but must not have taken effect: the unnamed style is refused with a
        // message and the dialog stays as it was. The hook then returns 0, so the report keeps the
        // old style.
        EXPECT_NE(d->result(), QDialog::Accepted);
        EXPECT_EQ(t.dialogs.messages.size(), 1);
        EXPECT_TRUE(t.dialogs.messages.value(0).text.contains("no tiene nombre"));
        return 0;
    };
    t.w.EditStyles();
    EXPECT_EQ(t.r.Styles().value(0).Name, "Importe");
    // Cancelled: nothing changes.
    t.dialogs.onModal = [](const QString&, QObject* dialog) {
        // The style is removed inside the dialog, which is then rejected. The dialog must
        // therefore work on its own copy of the styles.
        if (auto* d = qobject_cast<StylesDialog*>(dialog)) d->RemoveCurrent();
        return 0;
    };
    t.w.EditStyles();
    EXPECT_EQ(t.r.Styles().size(), 1);
}

TEST(DesignerRichText, TheEditorKeepsUntouchedTextAndStoresEditsAsRtf) {
    Window t;
    // Two paragraphs: "Hola mundo" with its second word in bold, then "uno" as a bulleted item
    // with a hanging indent.
    const QByteArray original = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Hola {\\b mundo}\\par\n"
                                "{\\pntext\\'b7\\tab}\\fi-360\\li720 uno\\par}";
    QString name;
    {
        auto& rich = t.r.Pages[0]->FindBand("MasterData1")->Add<RichView>("Rich1");
        rich.SetMm(150, 0, 40, 5);
        rich.Rtf = original;
        // The object was added straight to the report, so the report's own text is loaded back to
        // make the document and the scene take it in.
        t.w.Document().LoadLayout(t.r.SaveToString()); // the designer sees the new object
        // Cleared so that a count of 0 after the first visit means nothing was stored.
        t.w.Document().undoStack().clear();
        name = "Rich1";
    }
    // A double click goes through the type's editor hook; left unchanged, nothing is stored.
    RichTextEditor* seen = nullptr;
    t.dialogs.onModal = [&](const QString& n, QObject* dialog) {
        EXPECT_EQ(n, "frxRichEditor");
        // Kept to show that the editor did open. After the hook returns it is tested for null and
        // not used, since the dialog may be gone by then.
        seen = qobject_cast<RichTextEditor*>(dialog);
        if (!seen) return 0;
        EXPECT_TRUE(seen->Simplified().isEmpty());
        EXPECT_EQ(seen->Rtf(), original);
        // The bullet shows as a list item the button can take off.
        QTextCursor c(seen->Editor()->document()->findBlockByNumber(1));
        seen->Editor()->setTextCursor(c);
        EXPECT_TRUE(seen->Bullets->isChecked());
        return int(QDialog::Accepted);
    };
    emit t.w.Scene()->ObjectActivated(name);
    ASSERT_TRUE(seen);
    // The dialog was accepted, but with its text untouched. Writing it back would replace the
    // original RTF with the editor's own rendering of it and add an empty undo step.
    EXPECT_EQ(t.w.Document().undoStack().count(), 0);

    // Edited with the tool bar: the first word bold and red, the paragraph centred.
    t.dialogs.onModal = [&](const QString& n, QObject* dialog) {
        if (n == "DlgColor") {
            static_cast<QColorDialog*>(dialog)->setCurrentColor(QColor(200, 0, 0));
            return int(QDialog::Accepted);
        }
        auto* ed = qobject_cast<RichTextEditor*>(dialog);
        if (!ed) return 0;
        QTextCursor c(ed->Editor()->document());
        // Moves to the start of the next word while keeping the anchor, which selects "Hola" and
        // the blank behind it.
        c.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
        ed->Editor()->setTextCursor(c);
        ed->Bold->click();
        ed->Color->click();
        ed->Align[1]->click();
        return int(QDialog::Accepted);
    };
    emit t.w.Scene()->ObjectActivated(name);
    // Bold, colour and alignment were three clicks in the editor, but the report sees one change
    // when the dialog is accepted.
    ASSERT_EQ(t.w.Document().undoStack().count(), 1);
    const auto* rich = dynamic_cast<RichView*>(t.w.Document().FindView(name));
    ASSERT_TRUE(rich);
    EXPECT_NE(rich->Rtf, original);
    QTextDocument back;
    // The stored RTF is read into a document and its formats are checked there, so the test does
    // not depend on how the writer spells its control words.
    ReadRtf(rich->Rtf, back);
    const QTextFragment first = back.begin().begin().fragment();
    EXPECT_TRUE(first.text().startsWith("Hola"));
    EXPECT_TRUE(first.charFormat().font().bold());
    EXPECT_EQ(first.charFormat().foreground().color(), QColor(200, 0, 0));
    EXPECT_TRUE(back.begin().blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(back.toPlainText().contains("mundo"));
    // It survives the stored form, and undo gives the original back.
    Report again;
    again.LoadFromString(t.r.SaveToString());
    EXPECT_EQ(dynamic_cast<RichView*>(again.FindObject(name))->Rtf, rich->Rtf);
    t.w.Document().undoStack().undo();
    EXPECT_EQ(dynamic_cast<RichView*>(t.w.Document().FindView(name))->Rtf, original);
}

TEST(DesignerRichText, EditingTextItCannotHoldWarnsAndAsksBeforeSimplifying) {
    const QByteArray table = "{\\rtf1\\ansi\\trowd\\cellx1000 a\\cell\\row Texto\\par}";
    morvik::ScriptedDialogs dialogs;
    // Installs the scripted dialogs by hand, as there is no fixture window here. Declared after
    // `dialogs`, it is destroyed first, so the scope ends while the object it points to still
    // exists.
    morvik::ScopedDialogs scope(&dialogs);
    RichTextEditor ed(table);
    EXPECT_EQ(ed.Simplified(), QStringList({"tablas"}));
    auto* warning = ed.findChild<QLabel*>("LblSimplifica");
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->text().contains("tablas"));
    // Unchanged: accepted without a question, the text as it was.
    ed.accept();
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // The text comes back byte for byte, table included, although the editor cannot show the
    // table: an untouched text is not converted.
    EXPECT_EQ(ed.Rtf(), table);

    RichTextEditor edited(table);
    // One typed letter is enough to make the text an edited one, so that accepting it has to go
    // through the conversion that loses the table.
    QTest::keyClicks(edited.Editor(), "x");
    dialogs.messageAnswers = {morvik::Dialogs::Cancel};
    edited.accept();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.contains("tablas"));
    // After "Cancelar" the dialog is still open with the edit in it, so the same object can be
    // accepted again with the other answer.
    EXPECT_NE(edited.result(), QDialog::Accepted); // still editing
    dialogs.messageAnswers = {morvik::Dialogs::Ok};
    edited.accept();
    EXPECT_EQ(edited.result(), QDialog::Accepted);
    // trowd opens a table row in RTF; its absence shows that the table was really given up once
    // the user agreed.
    EXPECT_FALSE(edited.Rtf().contains("trowd"));
}

TEST(DesignerDialogs, ADialogPageIsBuiltFromThePaletteAndItsPropertiesAndEvents) {
    Window t;
    t.w.AddDialog();
    ASSERT_EQ(t.w.Dialogs().size(), 1);
    DialogPanel* panel = t.w.Dialogs().first();
    EXPECT_EQ(t.w.Pages()->currentWidget(), panel);
    // One of each kind from the palette, each under the last.
    QStringList names;
    // One control of each type through its palette action. The names must be numbered per type, so
    // every first one ends in 1, and each new control becomes the only one selected.
    for (const auto& [cls, caption] : DialogControlTypes()) {
        QAction* a = panel->Palette()->findChild<QAction*>("ActControl" + cls);
        ASSERT_TRUE(a) << cls.toStdString();
        a->trigger();
        ASSERT_EQ(panel->Scene()->Selected().size(), 1);
        names.append(panel->Scene()->Selected().first());
    }
    EXPECT_EQ(names, QStringList({"Label1", "Edit1", "ComboBox1", "CheckBox1", "DateEdit1", "Button1"}));
    const DialogPage& page = *t.r.DialogPages[0];
    ASSERT_EQ(page.Controls.size(), 6u);
    // Starts at 1 to compare each control with the one before it: its top must not lie above the
    // bottom of the previous one, so none covers another.
    for (size_t i = 1; i < page.Controls.size(); ++i)
        EXPECT_GE(page.Controls[i]->Top, page.Controls[i - 1]->Top + page.Controls[i - 1]->Height);
    // The form has to grow with its controls, or the last ones would fall outside it.
    EXPECT_GE(page.Height, page.Controls.back()->Top + page.Controls.back()->Height);

    // Properties as typed in the table, read back from the model.
    const struct {
        const char* control;
        const char* key;
        const char* typed;
        const char* shown;
    } edits[] = {
        {"Label1", "Caption", "Empleado", "Empleado"},
        {"ComboBox1", "Items.Text", "Carta; Contrato ;", "Carta; Contrato"},
        {"ComboBox1", "ItemIndex", "1", "1"},
        {"CheckBox1", "Checked", "sí", "Sí"},
        {"DateEdit1", "Date", "5/1/2027", "05/01/2027"},
        {"Button1", "ModalResult", "Aceptar", "Aceptar"},
        {"Button1", "Width", "90", "90"},
    };
    auto shown = [&](const QString& key) {
        for (int r = 0; r < panel->Properties()->rowCount(); ++r)
            if (panel->Properties()->item(r, 1)->data(Qt::UserRole).toString() == key)
                return panel->Properties()->item(r, 1)->text();
        return QStringLiteral("<none>");
    };
    for (const auto& e : edits) {
        // The control is selected again after the edit so that the table is filled anew, and the
        // text compared comes from the model and not from what was typed. "Carta; Contrato ;" thus
        // loses its blank and its empty last item.
        panel->Scene()->Select({e.control});
        panel->Edit(e.key, e.typed);
        panel->Scene()->Select({e.control});
        EXPECT_EQ(shown(e.key), e.shown) << e.control << "." << e.key;
    }
    const DialogControl* combo = page.FindControl("ComboBox1");
    EXPECT_EQ(t.r.DialogPages[0]->FindControl("ComboBox1")->Items, QStringList({"Carta", "Contrato"}));
    // Dates are read with the day first: "5/1/2027" is the fifth of January, shown as 05/01/2027.
    EXPECT_EQ(t.r.DialogPages[0]->FindControl("DateEdit1")->Date, QDate(2027, 1, 5));
    EXPECT_EQ(t.r.DialogPages[0]->FindControl("Button1")->ModalResult, 1);
    (void)combo;

    // An event names its handler, written in the script; one step to undo.
    panel->Scene()->Select({"Button1"});
    // The earlier edits left their own steps on the stack, so the new one is counted against this
    // number.
    const int steps = t.w.Document().undoStack().count();
    panel->Edit("OnClick", "Button1OnClick");
    EXPECT_EQ(t.w.Document().undoStack().count(), steps + 1);
    EXPECT_TRUE(t.r.ScriptText.contains("procedure Button1OnClick(Sender: TfrxComponent);"));
    EXPECT_TRUE(t.r.SaveToString().contains("OnClick=\"Button1OnClick\""));
    // The procedure written for the event has to leave a script that still parses.
    EXPECT_NO_THROW(Script::Parse(t.r.ScriptText));

    // Refused: what the page cannot read, a name taken, a fraction of a pixel.
    const QString before = t.r.SaveToString();
    // "Memo1" is refused although no control has that name, because an object of the report page
    // does: names are shared across the whole report. "1x" begins with a digit, and "no es;
    // nombre" is no identifier.
    for (const auto& [key, typed] : QList<QPair<QString, QString>>{{"Date", "31/31/2027"},
                                                                   {"Width", "abc"},
                                                                   {"Left", "1.5"},
                                                                   {"Name", "Memo1"},
                                                                   {"Name", "1x"},
                                                                   {"ModalResult", "Quizás"},
                                                                   {"OnClick", "no es; nombre"}})
        EXPECT_THROW(panel->Edit(key, typed), EReportError)
            << key.toStdString() << "=" << typed.toStdString();
    EXPECT_EQ(t.r.SaveToString(), before);

    // The keyboard: Tab walks the controls, the arrows move, Shift and the arrows size, Intro goes
    // to the properties.
    panel->View()->setFocus();
    // Nothing is selected, so the first Tab starts from the first control.
    panel->Scene()->Select({});
    QTest::keyClick(panel->View(), Qt::Key_Tab);
    EXPECT_EQ(panel->Scene()->Selected(), QStringList({"Label1"}));
    QTest::keyClick(panel->View(), Qt::Key_Tab);
    EXPECT_EQ(panel->Scene()->Selected(), QStringList({"Edit1"}));
    // Copied as numbers before the keys are pressed, since the control itself is about to change.
    const double left = page.FindControl("Edit1")->Left, width = page.FindControl("Edit1")->Width;
    QTest::keyClick(panel->View(), Qt::Key_Right);
    QTest::keyClick(panel->View(), Qt::Key_Right);
    QTest::keyClick(panel->View(), Qt::Key_Right, Qt::ShiftModifier);
    // Two plain arrows move by one unit each and the one with Shift widens by one, so the place
    // grows by 2 and the width by 1.
    EXPECT_EQ(t.r.DialogPages[0]->FindControl("Edit1")->Left, left + 2);
    EXPECT_EQ(t.r.DialogPages[0]->FindControl("Edit1")->Width, width + 1);
    QTest::keyClick(panel->View(), Qt::Key_Return);
    EXPECT_TRUE(panel->Properties()->hasFocus());
    // Ctrl+AvPág and Ctrl+RePág go from tab to tab, the focus with them.
    QTest::keyClick(panel->Properties(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(t.w.Pages()->currentWidget(), t.w.Code());
    QTest::keyClick(t.w.Code()->Editor(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(t.w.Pages()->currentWidget(), panel);
    EXPECT_TRUE(panel->View()->hasFocus());
    // Moves the focus back from the form to its properties, which is where the F6 round starts.
    QTest::keyClick(panel->View(), Qt::Key_Return);
    // F6 goes round the data tree, the form and its properties.
    t.w.activateWindow();
    QTest::keyClick(panel->Properties(), Qt::Key_F6);
    EXPECT_TRUE(t.w.Data()->Tree()->hasFocus());
    QTest::keyClick(t.w.Data()->Tree(), Qt::Key_F6);
    EXPECT_TRUE(panel->View()->hasFocus());
    EXPECT_EQ(t.w.Pages()->currentWidget(), panel);
    // Insert on the form: the palette as a menu; Down and Intro take its second, an edit.
    panel->View()->setFocus();
    QTest::keyClick(panel->View(), Qt::Key_Insert);
    ASSERT_TRUE(panel->InsertMenu()->isVisible());
    QTest::keyClick(panel->InsertMenu(), Qt::Key_Down);
    QTest::keyClick(panel->InsertMenu(), Qt::Key_Return);
    EXPECT_EQ(panel->Scene()->Selected(), QStringList({"Edit2"}));
    t.w.Document().undoStack().undo(); // the control and the room made for it, at once
    EXPECT_FALSE(t.r.DialogPages[0]->FindControl("Edit2"));
    // A drag moves the control, on the grid.
    QWidget* vp = panel->View()->viewport();
    const QPoint at = panel->View()->mapFromScene(
        QPointF(page.FindControl("Edit1")->Left + 5, page.FindControl("Edit1")->Top + 5));
    QTest::mousePress(vp, Qt::LeftButton, {}, at);
    QTest::mouseMove(vp, at + QPoint(10, 5));
    QTest::mouseMove(vp, at + QPoint(21, 13));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at + QPoint(21, 13));
    const DialogControl* moved = t.r.DialogPages[0]->FindControl("Edit1");
    // Both coordinates must be multiples of 4, the form's grid. The arrows had moved the control
    // by 2 and the drag adds 21 and 13, so landing on the grid takes snapping of the final
    // position and not of the distance.
    EXPECT_EQ(std::fmod(moved->Left, 4), 0);
    EXPECT_EQ(std::fmod(moved->Top, 4), 0);
    EXPECT_GT(moved->Left, left + 10);
    // Delete, undo, and what is left survives the stored form.
    panel->View()->setFocus();
    panel->Scene()->Select({"Label1"});
    QTest::keyClick(panel->View(), Qt::Key_Delete);
    EXPECT_FALSE(t.r.DialogPages[0]->FindControl("Label1"));
    t.w.Document().undoStack().undo();
    EXPECT_TRUE(t.r.DialogPages[0]->FindControl("Label1"));
    const QString saved = t.r.SaveToString();
    Report again;
    again.LoadFromString(saved);
    // Loading the saved text and saving it again must give the same text, so nothing about the
    // dialog page is lost or reordered.
    EXPECT_EQ(again.SaveToString(), saved);
    // Every change undone: no dialog page at all, and its tab gone.
    while (t.w.Document().undoStack().canUndo())
        t.w.Document().undoStack().undo();
    EXPECT_TRUE(t.r.DialogPages.empty());
    EXPECT_TRUE(t.w.Dialogs().isEmpty());
}

// Every kind of property edited as a user does: the delegate's editor opened on its cell, loaded,
// changed and written back.
TEST(InspectorKinds, EveryKindIsEditedThroughItsCellsEditor) {
    Window t;
    DesignDocument& doc = t.w.Document();
    // One object of each type that is not a band goes into the master band, so that between them
    // and the bands the objects offer a property of every kind.
    for (const ElementType& type : ElementTypes())
        if (!type.IsBand) doc.InsertObject(type.ClassName, "MasterData1", QRectF(4, 2, 0, 0));
    doc.SetProperty({"MasterData1"}, "DataSetName", "Q");
    // An object and a property for each kind.
    QHash<int, QPair<QString, PropertyDef>> where;
    for (const QString& name : t.w.Scene()->WalkOrder()) {
        const View* v = doc.FindView(name);
        // The first property of each kind is kept. "Name" is passed over because editing it would
        // rename the object, and the check at the end looks the object up by its old name.
        for (const PropertyDef& d : PropertiesOf(v->ClassName()))
            if (!where.contains(int(d.Kind)) && d.Key != "Name") where.insert(int(d.Kind), {name, d});
    }
    using Set = std::function<void(QWidget*, const PropertyDef&)>;
    // Both makers keep the bare pointer they are given. A string literal lasts for the whole
    // program; anything shorter-lived has to be used within the same statement.
    auto line = [](const char* text) -> Set {
        return [text](QWidget* e, const PropertyDef&) { qobject_cast<QLineEdit*>(e)->setText(text); };
    };
    auto pick = [](const char* text) -> Set {
        return [text](QWidget* e, const PropertyDef&) {
            auto* c = qobject_cast<QComboBox*>(e);
            ASSERT_TRUE(c);
            const int at = c->findText(QString::fromUtf8(text));
            // A listed text is chosen; otherwise it is typed in, as with the event handler
            // "MiProc".
            if (at >= 0)
                c->setCurrentIndex(at);
            else
                c->setCurrentText(QString::fromUtf8(text));
        };
    };
    // Each kind has a way to fill its editor and the value that must then be stored, which may
    // differ from what was typed. A font size of 14 points is stored as -19: 14 × 96 / 72 is
    // 18.67, rounded up, with a minus sign.
    const struct {
        PropKind kind;
        Set set;
        std::function<QString(const PropertyDef&)> expected; // the stored value
    } cases[] = {
        {PropKind::Text, line("texto"), [](auto&) { return QString("texto"); }},
        {PropKind::Memo, line("dos"), [](auto&) { return QString("dos"); }},
        {PropKind::Length, line("12,5"), [](auto&) { return FormatNumber(MmToPx(12.5)); }},
        {PropKind::Integer, line("3"), [](auto&) { return QString("3"); }},
        {PropKind::Number, line("2.5"), [](auto&) { return QString("2.5"); }},
        {PropKind::Bool, nullptr, nullptr}, // below: the other of the two
        {PropKind::Enum, nullptr, nullptr}, // below: the last choice
        {PropKind::Color,
         [](QWidget* e, const PropertyDef&) {
             auto* c = e->findChild<QComboBox*>();
             ASSERT_TRUE(c);
             // Yellow is full red and full green without blue. With red in the low byte that gives
             // 0x00FFFF.
             c->setCurrentText("Amarillo");
         },
         [](auto&) { return QString::number(0x00FFFF); }},
        {PropKind::FontName, pick("Courier New"), [](auto&) { return QString("Courier New"); }},
        {PropKind::FontSize, line("14"), [](auto&) { return QString::number(-19); }},
        {PropKind::FontStyle,
         [](QWidget* e, const PropertyDef&) {
             const QList<QCheckBox*> boxes = e->findChildren<QCheckBox*>();
             ASSERT_GE(boxes.size(), 2);
             // The boxes are cleared first so that the result does not depend on the style the
             // object had. The first two boxes are worth 1 and 2, which makes 3.
             for (QCheckBox* b : boxes)
                 b->setChecked(false);
             boxes[0]->setChecked(true);
             boxes[1]->setChecked(true);
         },
         [](auto&) { return QString("3"); }},
        {PropKind::FrameTyp,
         [](QWidget* e, const PropertyDef&) {
             const QList<QCheckBox*> boxes = e->findChildren<QCheckBox*>();
             ASSERT_GE(boxes.size(), 4);
             for (QCheckBox* b : boxes)
                 b->setChecked(false);
             // The fourth side is the bit 1 << 3, so the stored value is 8.
             boxes[3]->setChecked(true);
         },
         [](auto&) { return QString("8"); }},
        {PropKind::DataSet, pick("Q"), [](auto&) { return QString("Q"); }},
        {PropKind::DataField, pick("NOM"), [](auto&) { return QString("NOM"); }},
        {PropKind::Expression, line("1 + 2"), [](auto&) { return QString("1 + 2"); }},
        {PropKind::Event, pick("MiProc"), [](auto&) { return QString("MiProc"); }},
    };
    Inspector* insp = t.w.ObjectInspector();
    QAbstractItemDelegate* delegate = insp->Tree()->itemDelegate();
    int edited = 0;
    for (const auto& c : cases) {
        if (!where.contains(int(c.kind))) {
            ADD_FAILURE() << "no property of kind " << int(c.kind);
            continue;
        }
        const auto& [name, def] = where.value(int(c.kind));
        SCOPED_TRACE((name + "." + def.Key).toStdString());
        // The field list depends on the object's dataset, so that is set before the editor is
        // opened; otherwise "NOM" would not be among the choices.
        if (c.kind == PropKind::DataField) doc.SetProperty({name}, "DataSetName", "Q");
        t.w.Scene()->SelectNames({name});
        insp->SetObjects({name});
        QModelIndex cell;
        std::function<void(const QModelIndex&)> find = [&](const QModelIndex& parent) {
            for (int r = 0; r < insp->Model()->rowCount(parent); ++r) {
                const QModelIndex v = insp->Model()->index(r, 1, parent);
                if (v.data(Qt::UserRole + 1).toString() == def.Key) cell = v;
                find(insp->Model()->index(r, 0, parent));
            }
        };
        find(QModelIndex());
        ASSERT_TRUE(cell.isValid());
        // The delegate is driven by hand through its four steps: create, load, change and write
        // back. The view did not open this editor itself, so the test also has to delete it.
        QWidget* editor = delegate->createEditor(insp->Tree()->viewport(), QStyleOptionViewItem(), cell);
        ASSERT_TRUE(editor);
        delegate->setEditorData(editor, cell);
        QString expected;
        if (c.kind == PropKind::Bool) {
            // The value is set to false and the editor loaded again, so that choosing "Sí" is a
            // real change whatever the property held before.
            doc.SetProperty({name}, def.Key, FormatBool(false)); // "Sí" is the one to choose
            delegate->setEditorData(editor, cell);
            pick("Sí")(editor, def);
            expected = FormatBool(true);
        } else if (c.kind == PropKind::Enum) {
            // A choice is a pair of stored value and shown text: the editor is searched by the
            // second and the report must hold the first. The UTF-8 bytes are temporary and last
            // until the end of this statement, so the setter has to be called right here.
            pick(def.Choices.last().second.toUtf8().constData())(editor, def);
            expected = def.Choices.last().first;
        } else {
            c.set(editor, def);
            expected = c.expected(def);
        }
        delegate->setModelData(editor, insp->Model(), cell);
        delete editor;
        EXPECT_EQ(doc.Property(name, def.Key), expected);
        ++edited;
    }
    // A kind without a property is skipped by the loop, so the total is compared with the table to
    // make sure each entry was really edited.
    EXPECT_EQ(edited, int(std::size(cases)));
    EXPECT_TRUE(t.dialogs.messages.isEmpty()) << t.dialogs.messages.value(0).text.toStdString();
}

TEST(DesignerDialogs, AFormOfAnyStoredSizeIsDrawnAndItsControlsTooAndNothingHangs) {
    Window t;
    // The sizes are extreme on purpose: a form a million units each way, a control that runs far
    // past its right edge, and one with a negative height. Beside them stands a control of an
    // unknown type with an attribute of its own.
    t.w.Document().LoadLayout(QString::fromUtf8(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="5.6.2" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;end.">
  <TfrxDialogPage Name="Grande" Caption="Grande" Height="1000000" Width="1000000">
    <TfrxEditControl Name="Lejos" Left="999000" Top="999000" Width="900000" Height="-5"/>
    <TfrxDesconocidoControl Name="Raro" Left="8" Top="8" Width="80" Height="20" Algo="1"/>
  </TfrxDialogPage>
  <TfrxReportPage Name="Page1"/>
</TfrxReport>)"));
    ASSERT_EQ(t.w.Dialogs().size(), 1);
    DialogPanel* panel = t.w.Dialogs().first();
    t.w.Pages()->setCurrentWidget(panel);
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    // Draws the whole scene, scaled down to the small image, so the form and both controls are
    // painted even though no view could show them at once.
    panel->Scene()->render(&p, QRectF(), panel->Scene()->sceneRect());
    p.end();
    EXPECT_FALSE(panel->View()->grab().isNull());
    // The control the engine does not know is kept as it came.
    EXPECT_TRUE(t.r.SaveToString().contains("<TfrxDesconocidoControl Name=\"Raro\""));
    // The attribute the program has no meaning for must also be written back, so that opening and
    // saving a layout does not strip it.
    EXPECT_TRUE(t.r.SaveToString().contains("Algo=\"1\""));
}
