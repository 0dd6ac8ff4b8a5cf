// The bound edit, memo, check box and image against an in-memory dataset.
#include "Fixtures.h"

#include "platform/rt/Errors.h"
#include "platform/ui/Colors.h"
#include "platform/ui/TDBCheckBox.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBImage.h"
#include "platform/ui/TDBMemo.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QTest>

using namespace ui;

namespace {

struct CheckBoxCase {
    int recNo;
    bool checked;
};
void PrintTo(const CheckBoxCase& c, std::ostream* os) {
    *os << "row " << c.recNo << (c.checked ? " checked" : " unchecked");
}

class CheckBoxTest : public ::testing::TestWithParam<CheckBoxCase> {};

TEST_P(CheckBoxTest, ShowsTheFlagOfTheCurrentRow) {
    Plantillas t;
    TDBCheckBox box(QStringLiteral("Maneja Flujo de Tareas"));
    box.SetDataSource(&t.src);
    box.SetDataField(QStringLiteral("man_flwt")); // field names are case-insensitive
    t.ds.SetRecNo(GetParam().recNo);
    EXPECT_EQ(box.Checked(), GetParam().checked);
}

// "S" checked, "N" unchecked, a null flag unchecked.
INSTANTIATE_TEST_SUITE_P(Flags, CheckBoxTest,
                         ::testing::Values(CheckBoxCase{1, true}, CheckBoxCase{2, false},
                                           CheckBoxCase{3, false}),
                         [](const auto& info) { return "row" + std::to_string(info.param.recNo); });

TEST(DBCheckBox, ClickEditsWritesTheFlagAndThenRunsOnClick) {
    WithDialogs d;
    Plantillas t;
    TDBCheckBox box;
    box.SetDataSource(&t.src);
    box.SetDataField(QStringLiteral("MAN_FLWT"));
    t.ds.SetRecNo(3); // null flag
    QStringList seen;
    box.OnClick = [&](TDBCheckBox* sender) {
        seen << QStringLiteral("%1:%2").arg(t.Text("MAN_FLWT"), sender->Checked() ? "1" : "0");
    };

    box.click();
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsEdit);
    EXPECT_EQ(t.Text("MAN_FLWT"), "S");
    box.click();
    EXPECT_EQ(t.Text("MAN_FLWT"), "N");
    EXPECT_EQ(seen, QStringList({"S:1", "N:0"}));

    t.ds.Post();
    t.ds.First();
    t.ds.SetRecNo(3);
    EXPECT_EQ(t.Text("MAN_FLWT"), "N");
    EXPECT_FALSE(box.Checked());
    EXPECT_TRUE(d.dialogs.messages.isEmpty());
}

TEST(DBCheckBox, RefusedEditLeavesTheBoxAndSkipsOnClick) {
    WithDialogs d;
    Plantillas t(0);
    TDBCheckBox box;
    box.SetDataSource(&t.src);
    box.SetDataField(QStringLiteral("MAN_FLWT"));
    int clicks = 0;
    box.OnClick = [&](TDBCheckBox*) { ++clicks; };

    box.click(); // an empty list cannot be edited: the error is shown
    EXPECT_FALSE(box.Checked());
    EXPECT_EQ(clicks, 0);
    ASSERT_EQ(d.dialogs.messages.size(), 1);
    EXPECT_EQ(d.dialogs.messages[0].kind, morvik::Dialogs::Kind::Error);

    t.ds.Close();
    box.click(); // closed: nothing to do, nothing to say
    EXPECT_EQ(d.dialogs.messages.size(), 1);
}

TEST(DBCheckBox, ErrorOfTheClickHandlerIsShown) {
    WithDialogs d;
    Plantillas t;
    TDBCheckBox box;
    box.SetDataSource(&t.src);
    box.SetDataField(QStringLiteral("MAN_FLWT"));
    box.OnClick = [](TDBCheckBox*) { throw morvik::EMorvikError(QStringLiteral("Regla rota")); };
    box.click();
    ASSERT_EQ(d.dialogs.messages.size(), 1);
    EXPECT_EQ(d.dialogs.messages[0].text, "Regla rota");
}

TEST(DBEdit, TypedTextReachesTheFieldOnPost) {
    WithDialogs d;
    Plantillas t;
    TDBEdit edit;
    edit.SetDataSource(&t.src);
    edit.SetDataField(QStringLiteral("NOM_PPLA"));
    EXPECT_EQ(edit.text(), "Plantilla 1");
    EXPECT_EQ(edit.maxLength(), 60);

    edit.selectAll();
    QTest::keyClicks(&edit, "Contrato");
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsEdit);
    EXPECT_EQ(t.Text("NOM_PPLA"), "Plantilla 1"); // not before focus loss or post
    t.ds.Post();
    EXPECT_EQ(t.Text("NOM_PPLA"), "Contrato");

    t.ds.Next();
    EXPECT_EQ(edit.text(), "Plantilla 2");
    QTest::keyClicks(&edit, "X");
    t.ds.Cancel();
    EXPECT_EQ(edit.text(), "Plantilla 2");
    EXPECT_FALSE(edit.Modified());
    EXPECT_TRUE(d.dialogs.messages.isEmpty());
}

// A list filtered down to nothing has no record to change: typing is dropped without a message.
TEST(DBEdit, TypingWithNoRecordSaysNothingAndChangesNothing) {
    WithDialogs d;
    Plantillas t;
    TDBEdit edit;
    edit.SetDataSource(&t.src);
    edit.SetDataField(QStringLiteral("NOM_PPLA"));
    t.ds.SetFilter([](data::DataSet&) { return false; });
    ASSERT_TRUE(t.ds.IsEmpty());
    QTest::keyClicks(&edit, "abc");
    EXPECT_TRUE(d.dialogs.messages.isEmpty()) << d.dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(edit.text(), "");
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsBrowse);
}

TEST(DBEdit, BadValueStopsThePostAndKeepsTheText) {
    Plantillas t;
    TDBEdit edit;
    edit.SetDataSource(&t.src);
    edit.SetDataField(QStringLiteral("COD_PPLA"));
    edit.selectAll();
    QTest::keyClicks(&edit, "12x");
    EXPECT_THROW(t.ds.Post(), morvik::EConvertError);
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsEdit);
    EXPECT_EQ(edit.text(), "12x");
    EXPECT_EQ(t.ds.FieldByName(QStringLiteral("COD_PPLA")).AsInteger(), 1);
}

TEST(DBEdit, ReadOnlyWhenTheBoxOrTheFieldIsAndWhenClosed) {
    Plantillas t;
    TDBEdit edit;
    edit.SetDataSource(&t.src);
    edit.SetDataField(QStringLiteral("NOM_PPLA"));
    EXPECT_FALSE(edit.isReadOnly());
    edit.SetReadOnly(true);
    QTest::keyClicks(&edit, "X");
    EXPECT_EQ(t.ds.State(), data::DataSetState::dsBrowse);
    edit.SetReadOnly(false);
    t.ds.FieldByName(QStringLiteral("NOM_PPLA")).SetReadOnly(true);
    t.ds.Refresh();
    EXPECT_TRUE(edit.isReadOnly());
    t.ds.Close();
    EXPECT_TRUE(edit.isReadOnly());
    EXPECT_EQ(edit.text(), "");

    edit.SetColor(QColor(233, 233, 233));
    EXPECT_EQ(edit.Color(), QColor(233, 233, 233));
}

TEST(DBEdit, CalculatedFieldIsShownButNotWritable) {
    data::DataSet ds;
    ds.AddField(QStringLiteral("COD_TIPO"), wire::FieldType::ftInteger);
    ds.AddCalcField(QStringLiteral("DtfNmbTipo"), wire::FieldType::ftString, 40);
    ds.OnCalcFields = [](data::DataSet& d) {
        d.FieldByName(QStringLiteral("DtfNmbTipo"))
            .SetAsString(
                QStringLiteral("Tipo %1").arg(d.FieldByName(QStringLiteral("COD_TIPO")).AsInteger()));
    };
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName(QStringLiteral("COD_TIPO")).SetAsInteger(7);
    ds.Post();
    data::DataSource src(&ds);
    TDBEdit edit;
    edit.SetDataSource(&src);
    edit.SetDataField(QStringLiteral("DtfNmbTipo"));
    EXPECT_EQ(edit.text(), "Tipo 7");
    EXPECT_TRUE(edit.isReadOnly());

    // It looks read-only while enabled, whatever colour its group gives it; disabled, it shows
    // that colour. A writable box shows its colour in both states.
    TDBEdit codigo;
    codigo.SetDataSource(&src);
    codigo.SetDataField(QStringLiteral("COD_TIPO"));
    const struct {
        bool habilitado;
        QColor color, nombre, cod;
    } casos[] = {{true, clWindow(), clSoloLectura(), clWindow()},
                 {false, clBtnFace(), clBtnFace(), clBtnFace()},
                 {true, clWindow(), clSoloLectura(), clWindow()}};
    for (const auto& c : casos) {
        for (TDBEdit* e : {&edit, &codigo}) {
            e->setEnabled(c.habilitado);
            e->SetColor(c.color);
            EXPECT_EQ(e->Color(), c.color); // what the group set, as it set it
        }
        EXPECT_EQ(edit.palette().color(QPalette::Base), c.nombre) << c.habilitado;
        EXPECT_EQ(codigo.palette().color(QPalette::Base), c.cod) << c.habilitado;
    }
    codigo.SetReadOnly(true);
    EXPECT_EQ(codigo.palette().color(QPalette::Base), clSoloLectura());
    codigo.SetReadOnly(false);
    EXPECT_EQ(codigo.palette().color(QPalette::Base), clWindow());
}

TEST(DBMemo, TextSetAtTheCaretWhileEditingReachesTheField) {
    Plantillas t;
    TDBMemo memo;
    memo.SetDataSource(&t.src);
    memo.SetDataField(QStringLiteral("TXT_NOTI"));
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    t.ds.Edit();
    memo.SetText(QStringLiteral("Estimado ,"));
    memo.SetSelStart(9);
    EXPECT_EQ(memo.SelStart(), 9);
    QString text = memo.Text();
    text.insert(memo.SelStart(), QStringLiteral(" <<nomempl>>"));
    memo.SetText(text);
    t.ds.Post();
    EXPECT_EQ(t.Text("TXT_NOTI"), "Estimado  <<nomempl>>,");

    t.ds.Next();
    EXPECT_EQ(memo.Text(), "");
    memo.SetSelStart(50); // past the end: kept inside the text
    EXPECT_EQ(memo.SelStart(), 0);
}

TEST(DBImage, ShowsThePictureScaledProportionally) {
    Plantillas t;
    TDBImage image;
    image.setFrameShape(QFrame::NoFrame);
    image.resize(385, 87);
    image.SetDataSource(&t.src);
    image.SetDataField(QStringLiteral("GRA_DGST"));
    EXPECT_TRUE(image.Picture().isNull());

    QImage picture(200, 50, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    t.ds.Edit();
    t.ds.FieldByName(QStringLiteral("GRA_DGST")).SetAsBytes(png);
    ASSERT_FALSE(image.Picture().isNull());
    EXPECT_EQ(image.PictureRect(), QRect((385 - 348) / 2, 0, 348, 87));

    t.ds.FieldByName(QStringLiteral("GRA_DGST")).SetAsBytes("not a picture");
    EXPECT_TRUE(image.Picture().isNull());
    EXPECT_TRUE(image.Unreadable());
    image.grab(); // paints without a picture
}

} // namespace

namespace {

TEST(BoundControls, OutliveTheirDataSource) {
    Plantillas t;
    auto source = std::make_unique<data::DataSource>(&t.ds);
    TDBEdit edit;
    edit.SetDataSource(source.get());
    edit.SetDataField(QStringLiteral("NOM_PPLA"));
    TDBCheckBox box;
    box.SetDataSource(source.get());
    box.SetDataField(QStringLiteral("MAN_FLWT"));
    EXPECT_EQ(edit.text(), "Plantilla 1");
    source.reset();
    EXPECT_EQ(edit.DataSource(), nullptr);
    EXPECT_EQ(edit.text(), "");
    EXPECT_FALSE(box.Checked());
    t.ds.Next(); // nothing is listening any more
}

} // namespace
