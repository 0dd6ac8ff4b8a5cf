// The data grid: rows read in place, the current row following the dataset, editing, colours.
#include "Fixtures.h"

#include "platform/ui/DtmGnLibre.h"
#include "platform/ui/TMorvikDBgrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace ui;

namespace {

// Three rows and three columns bound to a live dataset. The grid is declared last and so destroyed
// first, while the dataset and the source it listens to still exist.
struct GridFixture : ::testing::Test {
    WithDialogs d;
    Plantillas t;
    TMorvikDBgrid grid;

    void SetUp() override {
        grid.resize(600, 300);
        grid.SetDataSource(&t.src);
        grid.AddColumn(QStringLiteral("COD_PPLA"), QStringLiteral("Código"));
        // With no title the header falls back to the field name, which a test below relies on.
        grid.AddColumn(QStringLiteral("NOM_PPLA"), QString(), 350);
        grid.AddColumn(QStringLiteral("MAN_FLWT"), QStringLiteral("Flujo"), 64).SetPickList({"Si", "No"});
    }
    QModelIndex Index(int row, int column) const { return grid.model()->index(row, column); }
    // Runs the pending events, so that a row change the grid puts off reaches the dataset before a
    // test reads it.
    void Settle() { QApplication::processEvents(); }
};

TEST_F(GridFixture, ShowsEveryRowWithoutMovingTheCursor) {
    // The middle row is chosen because a grid that moved the cursor to read and left it at either
    // end would be noticed by the RecNo check below.
    t.ds.SetRecNo(2);
    ASSERT_EQ(grid.model()->rowCount(), 3);
    ASSERT_EQ(grid.model()->columnCount(), 3);
    EXPECT_EQ(grid.CellText(0, 1), "Plantilla 1");
    EXPECT_EQ(grid.CellText(2, 1), "Plantilla 3");
    // A one-letter flag shows as the pick item it begins; a null shows nothing.
    EXPECT_EQ(grid.CellText(0, 2), "Si");
    EXPECT_EQ(grid.CellText(1, 2), "No");
    EXPECT_EQ(grid.CellText(2, 2), "");
    EXPECT_EQ(t.ds.RecNo(), 2);
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Código");
    EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "NOM_PPLA");
    EXPECT_EQ(grid.columnWidth(1), 350);
}

// Checks both directions. A dataset move shows in the grid at once; a pick in the grid is checked
// in the dataset after the events have run.
TEST_F(GridFixture, CurrentRowFollowsTheDatasetAndTheUser) {
    EXPECT_EQ(grid.currentIndex().row(), 0);
    t.ds.Last();
    EXPECT_EQ(grid.currentIndex().row(), 2);
    t.ds.Prior();
    EXPECT_EQ(grid.currentIndex().row(), 1);

    grid.setCurrentIndex(Index(0, 1)); // the user picks the first row
    Settle();
    EXPECT_EQ(t.ds.RecNo(), 1);
    EXPECT_EQ(grid.currentIndex().row(), 0);

    t.ds.Append(); // a new row appears and becomes current
    EXPECT_EQ(grid.model()->rowCount(), 4);
    EXPECT_EQ(grid.currentIndex().row(), 3);
    EXPECT_EQ(grid.model()->headerData(3, Qt::Vertical, Qt::DisplayRole).toString(), "*");
    // Cancelling an append takes the new row out of the grid again, back to the three stored ones.
    t.ds.Cancel();
    EXPECT_EQ(grid.model()->rowCount(), 3);
}

// Moving off a row that was appended but never filled cancels it instead of posting it, so no
// blank record is stored.
TEST_F(GridFixture, ChoosingAnotherRowWithAnEmptyNewRowDropsIt) {
    t.ds.Append();
    grid.setCurrentIndex(Index(1, 1));
    Settle();
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(t.ds.RecordCount(), 3);
    EXPECT_EQ(grid.model()->rowCount(), 3);
    // Compares the two positions with each other and not with a fixed row, because what matters is
    // that grid and dataset agree once the row is gone.
    EXPECT_EQ(grid.currentIndex().row(), t.ds.CurrentIndex());
}

TEST_F(GridFixture, EditingWritesTheFieldAfterEdit) {
    // The pick item goes into a one-letter field as its first letter.
    ASSERT_TRUE(grid.model()->flags(Index(1, 2)) & Qt::ItemIsEditable);
    // The cursor is on the first record, so the write has to move it before editing. Model row 1
    // is record 2, since rows count from 0 and RecNo from 1. "Si" is then stored as "S" and shown
    // as "Si" again.
    EXPECT_TRUE(grid.model()->setData(Index(1, 2), QStringLiteral("Si")));
    EXPECT_EQ(t.ds.RecNo(), 2);
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsEdit);
    EXPECT_EQ(t.Text("MAN_FLWT"), "S");
    EXPECT_EQ(grid.CellText(1, 2), "Si");
    // Closes the edit, so the refused value below is tried from a clean browse state.
    t.ds.Post();

    // A bad number is refused with a message and nothing changes.
    EXPECT_FALSE(grid.model()->setData(Index(1, 0), QStringLiteral("dos")));
    EXPECT_EQ(d.dialogs.messages.size(), 1);
    EXPECT_EQ(t.ds.FieldByName(QStringLiteral("COD_PPLA")).AsInteger(), 2);

    // The column flag and the grid flag are tested apart: the second check uses column 1, which
    // has no read-only flag of its own.
    grid.Columns(0).SetReadOnly(true);
    EXPECT_FALSE(grid.model()->flags(Index(1, 0)) & Qt::ItemIsEditable);
    grid.SetReadOnly(true);
    EXPECT_FALSE(grid.model()->flags(Index(1, 1)) & Qt::ItemIsEditable);
}

TEST_F(GridFixture, TextBeingTypedReachesTheFieldOnPost) {
    grid.show();
    grid.setCurrentIndex(Index(0, 1));
    grid.edit(Index(0, 1));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // The focus may not have reached the editor, for instance when the window isn't active, so it
    // is then looked up among the grid's children.
    if (!editor) editor = grid.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Escrita");
    t.ds.Edit(); // repaints the row; the editor keeps the typing
    // The cell is still open here, so Post has to fetch the text from the editor before it stores
    // the row.
    t.ds.Post();
    EXPECT_EQ(t.Text("NOM_PPLA"), "Escrita");
}

TEST_F(GridFixture, EllipsisButtonRunsTheHookAndTheEditorShowsItsValue) {
    grid.show();
    // Set before the cell is opened, because the button is part of the editor that edit() creates.
    grid.Columns(1).SetButtonStyle(ColumnButtonStyle::cbsEllipsis);
    int pressed = 0;
    // The hook writes to the field, not to the editor. The open editor must pick up the new value
    // from there, or it would go on showing the old text and could write it back.
    grid.OnEditButtonClick = [&](TMorvikDBgrid* sender) {
        ++pressed;
        EXPECT_EQ(sender->SelectedField()->FieldName(), "NOM_PPLA");
        t.ds.Edit();
        t.ds.FieldByName(QStringLiteral("NOM_PPLA")).SetAsString(QStringLiteral("Elegida"));
    };
    grid.setCurrentIndex(Index(0, 1));
    grid.edit(Index(0, 1));
    // Found by object name, so the grid's button has to keep the name "EditButton".
    auto* button = grid.findChild<QToolButton*>(QStringLiteral("EditButton"));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(pressed, 1);
    auto* editor = button->parentWidget()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "Elegida");

    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_F4); // the keyboard way
    EXPECT_EQ(pressed, 2);
}

TEST_F(GridFixture, WidthTheUserDragsSurvivesNewRows) {
    // Resizing the section does what a drag of the header does. The new width has to reach the
    // column object too, or rebuilding the rows would bring back the initial 350.
    grid.horizontalHeader()->resizeSection(1, 200);
    t.ds.Append();
    EXPECT_EQ(grid.columnWidth(1), 200);
    EXPECT_EQ(grid.Columns(1).Width(), 200);
}

TEST_F(GridFixture, AlternatingRowColoursAndColumnColour) {
    grid.SetColorFilaA(Qt::white);
    grid.SetColorFilaB(QColor(255, 255, 225));
    grid.SetColorFoco(QColor(0, 120, 215));
    // Rows alternate by their position from 0: rows 0 and 2 take colour A, row 1 takes colour B.
    EXPECT_EQ(grid.CellColor(0, 1), QColor(Qt::white));
    EXPECT_EQ(grid.CellColor(1, 1), QColor(255, 255, 225));
    EXPECT_EQ(grid.CellColor(2, 1), QColor(Qt::white));
    EXPECT_EQ(grid.palette().color(QPalette::Highlight), QColor(0, 120, 215));
    // A column's own colour wins over the row's: the cell in row 1 drops colour B for the grey.
    // The model's background role must agree, as that is where a view's painting reads it.
    grid.Columns(0).SetColor(QColor(233, 233, 233));
    EXPECT_EQ(grid.CellColor(1, 0), QColor(233, 233, 233));
    EXPECT_EQ(grid.model()->data(Index(1, 0), Qt::BackgroundRole).value<QColor>(), QColor(233, 233, 233));
}

// The position counts from 0 and letter case in the name is ignored. TXT_NOTI is a field of the
// dataset but has no column here, so the answer is -1.
TEST_F(GridFixture, ColumnNumberByFieldName) {
    EXPECT_EQ(DtmGnLibre::NumeroColumna(grid, QStringLiteral("COD_PPLA")), 0);
    EXPECT_EQ(DtmGnLibre::NumeroColumna(grid, QStringLiteral("man_flwt")), 2);
    EXPECT_EQ(DtmGnLibre::NumeroColumna(grid, QStringLiteral("TXT_NOTI")), -1);
}

TEST(DBGrid, WithoutColumnsShowsEveryVisibleFieldOfTheOpenDataset) {
    Plantillas t;
    // Hidden before the grid is bound, so the columns built from the fields leave it out from the
    // start.
    t.ds.FieldByName(QStringLiteral("GRA_DGST")).SetVisible(false);
    TMorvikDBgrid grid;
    grid.SetDataSource(&t.src);
    ASSERT_EQ(grid.ColumnCount(), 4);
    EXPECT_EQ(grid.Columns(3).FieldName(), "TXT_NOTI");
    // Columns the grid made for itself go away with the open dataset and are built again when it
    // reopens. The count is 4 again, so the hidden field is still left out.
    t.ds.Close();
    EXPECT_EQ(grid.model()->rowCount(), 0);
    EXPECT_EQ(grid.ColumnCount(), 0);
    t.ds.CreateDataSet();
    EXPECT_EQ(grid.ColumnCount(), 4);
    EXPECT_EQ(grid.model()->rowCount(), 0);
}

} // namespace

// A grid is never a keyboard trap: Tab goes through its cells and on past the last one, and the
// keys that move between controls and pages always leave it, also from an open cell.
TEST(DBGridKeys, TheFocusLeavesTheGrid) {
    WithDialogs d;
    Plantillas t;
    QWidget ventana;
    // The order of creation matters: Qt's default tab order follows it, which puts one edit before
    // the grid and the other after it. The positions set below have no part in that.
    auto* antes = new QLineEdit(&ventana);
    auto* grid = new TMorvikDBgrid(&ventana);
    auto* despues = new QLineEdit(&ventana);
    antes->move(0, 0);
    grid->setGeometry(0, 30, 500, 200);
    despues->move(0, 240);
    grid->SetDataSource(&t.src);
    grid->AddColumn(QStringLiteral("COD_PPLA"));
    grid->AddColumn(QStringLiteral("NOM_PPLA"));
    ASSERT_TRUE(grid->GetOptions() & TMorvikDBgrid::dgTabs);
    ventana.show();
    ventana.activateWindow();
    // Without an active window QApplication::focusWidget() is null and none of the focus checks
    // would mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
    // Puts the focus on the grid and then chooses the cell, and lets the events run so that the
    // key that follows starts from a settled state.
    auto celda = [&](int row, int column) {
        grid->setFocus(Qt::OtherFocusReason);
        grid->setCurrentIndex(grid->model()->index(row, column));
        QApplication::processEvents();
    };

    celda(0, 0);
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), grid) << "Tab moves between cells first";
    EXPECT_EQ(grid->currentIndex().column(), 1);

    // Plain Tab and Shift+Tab leave only from the end cells: with three rows and two columns these
    // are (2, 1) and (0, 0). Ctrl+Tab and F6 leave from cells in the middle too, and Shift turns
    // the direction towards the edit before the grid.
    const struct {
        int fila, columna;
        Qt::Key tecla;
        Qt::KeyboardModifiers mod;
        bool abierta; // from a cell being edited
        QWidget* destino;
    } casos[] = {
        {2, 1, Qt::Key_Tab, Qt::NoModifier, false, despues},
        {0, 0, Qt::Key_Backtab, Qt::ShiftModifier, false, antes},
        {0, 0, Qt::Key_Tab, Qt::ControlModifier, false, despues},
        {1, 1, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, false, antes},
        {1, 0, Qt::Key_F6, Qt::NoModifier, false, despues},
        {1, 1, Qt::Key_F6, Qt::ShiftModifier, false, antes},
        {2, 1, Qt::Key_Tab, Qt::NoModifier, true, despues},
        {1, 0, Qt::Key_Tab, Qt::ControlModifier, true, despues},
        {1, 0, Qt::Key_F6, Qt::NoModifier, true, despues},
        {2, 1, Qt::Key_Tab, Qt::NoModifier, true, despues}, // the cell with a button, below
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(QKeySequence(c.tecla | c.mod).toString().toStdString());
        // The last case is recognised by its address, so it must stay last. The button style is
        // never taken off again, and a case added after it would run with it too.
        if (&c == &casos[std::size(casos) - 1])
            grid->Columns(1).SetButtonStyle(ColumnButtonStyle::cbsEllipsis);
        celda(c.fila, c.columna);
        QWidget* receptor = grid;
        if (c.abierta) {
            grid->edit(grid->currentIndex());
            // With a cell open the key goes to the widget that has the focus. It must lie inside
            // the grid, otherwise the key would not test the cell editor at all.
            receptor = QApplication::focusWidget();
            ASSERT_TRUE(receptor && grid->isAncestorOf(receptor));
        }
        QTest::keyClick(receptor, c.tecla, c.mod);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), c.destino);
    }
    // Cells were opened and left without typing, and that alone must not put the dataset into
    // edit.
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsBrowse);
}
