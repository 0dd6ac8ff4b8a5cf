// The navigator: buttons by dataset state, the delete question, errors shown.
#include "Fixtures.h"

#include "platform/ui/TMNavegador.h"

#include <memory>

#include <gtest/gtest.h>

#include <QToolButton>

using namespace ui;
using Nav = TMNavegador;

namespace {

// Enabled buttons in the order first, prior, next, last, insert, delete, edit, post, cancel.
QString Enabled(const Nav& nav) {
    QString s;
    for (int i = 0; i < Nav::ButtonCount; ++i)
        s += nav.ButtonEnabled(Nav::NavigateBtn(i)) ? '1' : '0';
    return s;
}

// One row of the state table: how many records to create, what to do to the dataset, and the
// expected result of Enabled(). For example "001111100" means next, last, insert, delete and edit
// are on, as on the first record.
struct StateCase {
    const char* name;
    int rows;
    std::function<void(data::DataSet&)> arrange;
    const char* enabled;
};
// GoogleTest finds this overload by argument type and prints the case name instead of the struct's
// raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class NavigatorStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(NavigatorStates, ButtonsFollowTheDatasetState) {
    Plantillas t(GetParam().rows);
    Nav nav;
    nav.SetDataSource(&t.src);
    // Runs after the navigator is connected, so the buttons have to react to the change and not
    // just read the state once.
    GetParam().arrange(t.ds);
    EXPECT_EQ(Enabled(nav), GetParam().enabled) << GetParam().name;
}

// While editing, moving stays possible but insert and edit go off and post and cancel come on.
// While inserting at the end, next and last are off too. An empty dataset leaves insert alone
// enabled.
INSTANTIATE_TEST_SUITE_P(
    States, NavigatorStates,
    ::testing::Values(StateCase{"closed", 3, [](data::DataSet& ds) { ds.Close(); }, "000000000"},
                      StateCase{"first row", 3, [](data::DataSet& ds) { ds.First(); }, "001111100"},
                      StateCase{"middle row", 3, [](data::DataSet& ds) { ds.SetRecNo(2); }, "111111100"},
                      StateCase{"last row", 3, [](data::DataSet& ds) { ds.Last(); }, "110011100"},
                      StateCase{"empty", 0, [](data::DataSet&) {}, "000010000"},
                      StateCase{"editing", 3,
                                [](data::DataSet& ds) {
                                    ds.SetRecNo(2);
                                    ds.Edit();
                                },
                                "111101011"},
                      StateCase{"inserting", 3, [](data::DataSet& ds) { ds.Append(); }, "110001011"}),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores in generated names, so "first row"
        // becomes "first_row".
        std::string n = info.param.name;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

TEST(Navigator, DeleteAsksFirstAndNoKeepsTheRow) {
    WithDialogs d;
    Plantillas t;
    Nav nav;
    nav.SetDataSource(&t.src);
    // Answers are used in order: the first question gets No, the second Yes.
    d.dialogs.messageAnswers = {morvik::Dialogs::No, morvik::Dialogs::Yes};

    nav.Button(Nav::nbDelete)->click();
    EXPECT_EQ(t.ds.RecordCount(), 3);
    ASSERT_EQ(d.dialogs.messages.size(), 1);
    EXPECT_EQ(d.dialogs.messages[0].kind, morvik::Dialogs::Kind::Confirmation);
    EXPECT_EQ(d.dialogs.messages[0].buttons, morvik::Dialogs::Yes | morvik::Dialogs::No);

    // The direct call must ask just as the real button press above did. After the Yes, the cursor
    // lands on the record that followed the deleted one, code 2.
    nav.BtnClick(Nav::nbDelete);
    EXPECT_EQ(t.ds.RecordCount(), 2);
    EXPECT_EQ(t.ds.FieldByName(QStringLiteral("COD_PPLA")).AsInteger(), 2);
}

TEST(Navigator, MovesEditsPostsAndCancels) {
    Plantillas t;
    Nav nav;
    nav.SetDataSource(&t.src);
    QList<Nav::NavigateBtn> after;
    // The hook runs once for each button used below, seven in total: last, prior, edit, post,
    // insert, cancel, first.
    nav.OnClick = [&](Nav*, Nav::NavigateBtn b) { after << b; };
    nav.BtnClick(Nav::nbLast);
    EXPECT_EQ(t.ds.RecNo(), 3);
    nav.BtnClick(Nav::nbPrior);
    EXPECT_EQ(t.ds.RecNo(), 2);
    nav.BtnClick(Nav::nbEdit);
    t.ds.FieldByName(QStringLiteral("NOM_PPLA")).SetAsString(QStringLiteral("Cambiada"));
    nav.BtnClick(Nav::nbPost);
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(t.Text("NOM_PPLA"), "Cambiada");
    nav.BtnClick(Nav::nbInsert);
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsInsert);
    // Cancelling drops the inserted row, so the count stays at 3.
    nav.BtnClick(Nav::nbCancel);
    EXPECT_EQ(t.ds.RecordCount(), 3);
    nav.BtnClick(Nav::nbFirst);
    EXPECT_EQ(t.ds.RecNo(), 1);
    EXPECT_EQ(after.size(), 7);
}

TEST(Navigator, ErrorsAreShownAndTheStateKept) {
    WithDialogs d;
    Plantillas t;
    // A blank inserted row now cannot be posted, which gives the navigator an error to handle.
    t.ds.FieldByName(QStringLiteral("NOM_PPLA")).SetRequired(true);
    Nav nav;
    nav.SetDataSource(&t.src);
    nav.BtnClick(Nav::nbInsert);
    // The failure is shown as a dialog instead of leaving BtnClick as an exception. The dataset
    // stays in insert with post enabled, so the user can fill in the field and try again.
    nav.BtnClick(Nav::nbPost);
    ASSERT_EQ(d.dialogs.messages.size(), 1);
    EXPECT_EQ(d.dialogs.messages[0].kind, morvik::Dialogs::Kind::Error);
    EXPECT_TRUE(d.dialogs.messages[0].text.contains("NOM_PPLA"));
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsInsert);
    EXPECT_TRUE(nav.ButtonEnabled(Nav::nbPost));
}

TEST(Navigator, VisibleButtonsAndFlatLook) {
    Plantillas t;
    Nav nav;
    nav.SetDataSource(&t.src);
    nav.SetVisibleButtons(Nav::vbNavigation);
    // isHidden() tells what was hidden explicitly. The navigator is never shown here, so
    // isVisible() would be false for every button.
    EXPECT_FALSE(nav.Button(Nav::nbFirst)->isHidden());
    EXPECT_TRUE(nav.Button(Nav::nbInsert)->isHidden());
    EXPECT_TRUE(nav.Button(Nav::nbCancel)->isHidden());
    EXPECT_TRUE(nav.Button(Nav::nbNext)->autoRaise());
    nav.SetFlat(false);
    EXPECT_FALSE(nav.Button(Nav::nbNext)->autoRaise());
}

} // namespace

namespace {

TEST(Navigator, OutlivesItsDataSource) {
    Plantillas t;
    // Held by pointer so that it can be destroyed while the navigator still refers to it.
    auto source = std::make_unique<data::DataSource>(&t.ds);
    Nav nav;
    nav.SetDataSource(source.get());
    EXPECT_TRUE(nav.ButtonEnabled(Nav::nbNext));
    // The dataset is still open, but without its source the navigator has nothing to act on. It
    // must forget the pointer and switch off all nine buttons.
    source.reset();
    EXPECT_EQ(Enabled(nav), "000000000");
}

} // namespace
