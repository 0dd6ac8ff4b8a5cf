// The design tab: choosing and removing fields, composing, storing and running the statement.
// Demo template 3 of company 1 has the fields 111 and 121 chosen; template 1 none.
#include "tests/querydesign/Fixture.h"

#include "platform/rt/Errors.h"
#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {

// Two tests compare against this text, one with the exception the double-click handler throws and
// one with the dialog the user sees, so a change of wording breaks both.
const QString kSinPlantilla =
    QStringLiteral("Debe aplicar los cambios y/o seleccionar plantilla antes de registrar una consulta QBE.");

// The statement of 111 and 121 as the tab shows it.
const char* const kTexto111y121 =
    "SELECT \nBI_EMPLE.COD_EMPL,\nNM_CONTR.NRO_CONT\n FROM \nBI_EMPLE,\nNM_CONTR\n"
    " WHERE BI_EMPLE.COD_EMPR = NM_CONTR.COD_EMPR\nAND BI_EMPLE.COD_EMPL = NM_CONTR.COD_EMPL\n";

} // namespace

// Replaces the application's dialogs with a scripted set for each test, so that messages and modal
// windows are recorded in a list instead of waiting for a user. Tests set dialogs.onModal when a
// window has to be answered; a return of 1 stands for accepting it.
class DisenoConsulta : public QueryDesignTest {
public:
    void SetUp() override {
        QueryDesignTest::SetUp();
        // Set before a test makes its frame, so that messages from the tab's creation would be
        // recorded too.
        morvik::Dialogs::SetInstance(&dialogs);
    }
    void TearDown() override {
        // The instance is a plain pointer to a member of this fixture. It is withdrawn here
        // because the fixture dies after TearDown, and the next test would otherwise start with a
        // dangling pointer.
        morvik::Dialogs::SetInstance(nullptr);
        QueryDesignTest::TearDown();
    }
    // Double-clicks a field of the tree, reached through its groups.
    void Elegir(std::initializer_list<int> path) {
        // Abrir double-clicks the groups on the way but not a node of kind C, so the double click
        // below is the one that chooses the field. With {100, 110, 112} it opens 100 and 110 and
        // returns 112 untouched.
        ui::PVirtualNode n = Abrir(path);
        // A failed ASSERT leaves only this helper: the calling test goes on and fails later on the
        // list it expected.
        ASSERT_TRUE(n);
        DobleClic(n);
    }
    QString GridText(ui::TMorvikDBgrid* g, int row) { return g->CellText(row, 0); }

    morvik::ScriptedDialogs dialogs;
};

TEST_F(DisenoConsulta, ChosenFieldsShowTheirCatalogueNames) {
    AbrirFrame(3);
    EXPECT_EQ(Elegidos(), QList<int>({111, 121}));
    EXPECT_EQ(GridText(frame->DBGGnDplad, 0), QString::fromUtf8("Identificación"));
    EXPECT_EQ(GridText(frame->DBGGnDplad, 1), QString::fromUtf8("Número contrato"));
    // An option the catalogue no longer has shows no name.
    server->Exec("DELETE FROM GN_RELAC WHERE COD_OPCI = 121");
    // The chosen row 121 is still in GN_DPLAD, only its catalogue entry is gone; the list has to
    // be read again before the name disappears.
    dtm->QryGnDplad.Refresh();
    EXPECT_EQ(GridText(frame->DBGGnDplad, 1), "");
}

TEST_F(DisenoConsulta, AddingAFieldStoresItAtTheEndAndAChosenOneBecomesCurrent) {
    AbrirFrame(3);
    // Control and page start in the opposite state of what is expected below, so the checks prove
    // that adding a field disables the one and brings the other forward.
    frame->SetMsDBQbeSQLEnabled(true);
    frame->PgCDatos->setCurrentWidget(frame->SQL);
    Elegir({100, 110, 112});
    EXPECT_EQ(Elegidos(), QList<int>({111, 121, 112}));
    EXPECT_FALSE(frame->MsDBQbeSQLEnabled());
    EXPECT_EQ(frame->PgCDatos->currentWidget(), frame->Campos);
    // The stamp is read from the server. ACT_USUA holds DEMO and not PRUEBA, the user the fixture
    // gives to the session and the form.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_DPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 3 AND COD_OPCI = 112 "
                    "AND ACT_USUA = 'DEMO' AND ACT_ESTA = 'A' AND ACT_HORA IS NOT NULL"),
              1);

    // Already chosen: nothing added, that row becomes current; the run control is still disabled.
    frame->SetMsDBQbeSQLEnabled(true);
    // 111 was chosen in the demo data and is reached here through 120, though it also stands under
    // 110: a field counts as chosen by its code, not by the node clicked.
    Elegir({100, 120, 111});
    EXPECT_EQ(dtm->QryGnDplad.FieldByName("COD_OPCI").AsInteger(), 111);
    EXPECT_EQ(dtm->QryGnDplad.RecordCount(), 3);
    EXPECT_FALSE(frame->MsDBQbeSQLEnabled());

    // A grouping option is never added.
    DobleClic(Nodo(100));
    EXPECT_EQ(dtm->QryGnDplad.RecordCount(), 3);
}

TEST_F(DisenoConsulta, NoFieldIsAddedWhileTheTemplateHasUnsavedChanges) {
    AbrirFrame(3);
    // The groups are opened before Edit, and 113 is only returned, not double-clicked, so nothing
    // is chosen yet.
    ui::PVirtualNode nombres = Abrir({100, 110, 113});
    dtm->QryGnPplad.Edit();
    Arbol().SetFocusedNode(nombres);
    try {
        // Called directly, the handler lets its exception reach the test. A real mouse click ends
        // in an error dialog instead, as TheUsersDoubleClicksOpenAGroupAndChooseAField shows.
        frame->VstGnRelacDblClick(frame->VstGnRelac);
        FAIL() << "added while editing";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), kSinPlantilla);
    }
    // The refusal must leave no half-made row in the list, neither pending in the dataset nor, as
    // counted below, on the server.
    EXPECT_FALSE(dtm->QryGnDplad.IsEditing());
    EXPECT_EQ(Elegidos(), QList<int>({111, 121}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_DPLAD WHERE COD_PPLA = 3"), 2);

    // A new template gets fields only once saved.
    dtm->QryGnPplad.Cancel();
    dtm->QryGnPplad.Append();
    // 113 still has the focus from above, so the refusal comes from the unsaved template and not
    // from a lack of a field to add.
    EXPECT_THROW(frame->VstGnRelacDblClick(frame->VstGnRelac), morvik::EMorvikError);
    EXPECT_TRUE(dtm->QryGnDplad.IsEmpty());
}

TEST_F(DisenoConsulta, RemovingNeedsNoConfirmationAndWorksWhileEditing) {
    AbrirFrame(3);
    // The state that blocks adding a field does not block removing one.
    dtm->QryGnPplad.Edit();
    frame->SetMsDBQbeSQLEnabled(true);
    // The handler removes the current row, so going to the first makes 111 the one that leaves and
    // 121 the one that stays.
    dtm->QryGnDplad.First();
    frame->DBGGnDpladDblClick(frame->DBGGnDplad);
    EXPECT_EQ(Elegidos(), QList<int>({121}));
    EXPECT_FALSE(frame->MsDBQbeSQLEnabled());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_DPLAD WHERE COD_PPLA = 3"), 1);
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // From an empty list the dataset refuses and the run control keeps its state.
    frame->DBGGnDpladDblClick(frame->DBGGnDplad);
    // Enabled just before the failing call: were the control switched off before the delete, the
    // exception would leave it disabled and the last check would fail.
    frame->SetMsDBQbeSQLEnabled(true);
    EXPECT_THROW(frame->DBGGnDpladDblClick(frame->DBGGnDplad), std::exception);
    EXPECT_TRUE(frame->MsDBQbeSQLEnabled());
}

TEST_F(DisenoConsulta, ComposingShowsStoresTitlesAndRunsTheStatement) {
    AbrirFrame(3);
    frame->BitBtnGenerarSQLClick(frame->BitBtnGenerarSQL);

    EXPECT_EQ(frame->memoSql->toPlainText(), QString::fromUtf8(kTexto111y121));
    // The memo has bare line feeds, while the stored text has CR LF and one line break more: a
    // final "COD_EMPL\n" becomes "COD_EMPL\r\n\r\n".
    const QString guardado = QString::fromUtf8(kTexto111y121).replace("\n", "\r\n") + "\r\n";
    EXPECT_EQ(Scalar("SELECT QBE_SSQL FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 3"), guardado);
    EXPECT_EQ(frame->MsDBQbeSQL->SentenciaBase(), guardado);
    // The command being run carries an extra condition that lets no row through; SinGuarda takes
    // it off, and what remains must equal the stored text exactly.
    EXPECT_EQ(templates::TDQBEDataSet::SinGuarda(dtm->QryDQBE.CommandText()), guardado);
    // The tag is 1 here, where the statement has a WHERE, and 0 in the next test, where it has
    // none.
    EXPECT_EQ(frame->MsDBQbeSQLTag(), 1);
    EXPECT_TRUE(frame->MsDBQbeSQLEnabled());
    EXPECT_EQ(frame->PgCDatos->currentWidget(), frame->SQL);
    // Storing the statement edits the template row, so browse state shows that the edit was also
    // completed.
    EXPECT_EQ(dtm->QryGnPplad.State(), data::DataSetState::dsBrowse);

    // Prepared: open with its columns, titled by position, and no rows, so that the designer
    // is offered it at once; a report reads it without the guard.
    auto& dqbe = dtm->QryDQBE;
    EXPECT_TRUE(dqbe.Active());
    EXPECT_TRUE(dqbe.IsEmpty());
    ASSERT_EQ(dqbe.FieldCount(), 2);
    EXPECT_EQ(dqbe.Fields(0).DisplayName(), QString::fromUtf8("Identificación"));
    EXPECT_EQ(dqbe.Fields(1).DisplayName(), QString::fromUtf8("Número contrato"));
    // Opening through the report's dataset reopens the same query without the guard: the six rows
    // arrive, and the titles must survive the reopening.
    dtm->Reportes.frxDBDtsDQBE.Open({});
    EXPECT_EQ(dqbe.RecordCount(), 6);
    EXPECT_EQ(dqbe.CommandText(), guardado);
    EXPECT_EQ(dqbe.Fields(1).DisplayName(), QString::fromUtf8("Número contrato"));
    frame->BitBtnGenerarSQLClick(frame->BitBtnGenerarSQL);
    // Composing again puts the guard back, so the rows the report had read are gone.
    EXPECT_TRUE(dqbe.Active() && dqbe.IsEmpty());

    // Criteria accepted without any: every row.
    dialogs.onModal = [](const QString&, QObject*) { return 1; };
    EXPECT_TRUE(frame->MsDBQbeSQLClick(frame->MsDBQbeSQL));
    // Exactly one window: composing twice and the report's opening have shown none.
    EXPECT_EQ(dialogs.modalsShown, QStringList({"MSDBQbe"}));
    EXPECT_EQ(dqbe.RecordCount(), 6); // one row per contract of the session company, 1
    EXPECT_EQ(dqbe.Fields(0).DisplayName(), QString::fromUtf8("Identificación"));
    EXPECT_EQ(frame->MorvikDBgrid1->model()->headerData(1, Qt::Horizontal).toString(),
              QString::fromUtf8("Número contrato"));

    // Once more with the list unchanged: the same text, stored again.
    frame->BitBtnGenerarSQLClick(frame->BitBtnGenerarSQL);
    EXPECT_EQ(frame->memoSql->toPlainText(), QString::fromUtf8(kTexto111y121));
    EXPECT_EQ(Scalar("SELECT QBE_SSQL FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 3"), guardado);
    // A changed row is marked M, where a newly added one has A.
    EXPECT_EQ(Scalar("SELECT ACT_ESTA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 3"), "M");

    // QUERYDESIGN_PNG_DIR=folder keeps pictures of both pages, to look at.
    if (const QString dir = qEnvironmentVariable("QUERYDESIGN_PNG_DIR"); !dir.isEmpty()) {
        // The query runs first so that the first picture shows rows in the grid; the tree is then
        // opened down to 121 for the second.
        frame->MsDBQbeSQLClick(frame->MsDBQbeSQL);
        frame->grab().save(QDir(dir).filePath("diseno_consulta_sql.png"));
        Abrir({100, 120});
        Arbol().expandAll();
        Arbol().SetFocusedNode(Nodo(121, Nodo(120, Nodo(100))));
        frame->ShowPgCDatosCampos();
        frame->grab().save(QDir(dir).filePath("diseno_consulta_campos.png"));
    }
}

TEST_F(DisenoConsulta, WithoutConditionsTheGuardIsAWhereAndTitlesFollowPosition) {
    AbrirFrame(1);
    // 111 and 112 give two columns; 113's column C is contained in neither, 111 again adds nothing.
    Elegir({100, 110, 112});
    Elegir({100, 110, 111});
    frame->BitBtnGenerarSQLClick(frame->BitBtnGenerarSQL);
    // Columns follow the order of choosing, 112 before 111. Both come from BI_EMPLE, so the table
    // is named once and no join condition follows; only a space stands in its place.
    EXPECT_EQ(frame->memoSql->toPlainText(),
              "SELECT \nBI_EMPLE.APE_EMPL,\nBI_EMPLE.COD_EMPL\n FROM \nBI_EMPLE\n ");
    EXPECT_EQ(frame->MsDBQbeSQLTag(), 0);
    // Unlike the text with conditions, this one is stored with two more line breaks than the memo
    // shows, after the lone space.
    EXPECT_EQ(Scalar("SELECT QBE_SSQL FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1"),
              "SELECT \r\nBI_EMPLE.APE_EMPL,\r\nBI_EMPLE.COD_EMPL\r\n FROM \r\nBI_EMPLE\r\n \r\n\r\n");
    dialogs.onModal = [](const QString&, QObject*) { return 1; };
    EXPECT_TRUE(frame->MsDBQbeSQLClick(frame->MsDBQbeSQL));
    EXPECT_EQ(dtm->QryDQBE.RecordCount(), 4); // the employees of the session company, 1
    EXPECT_EQ(dtm->QryDQBE.Fields(0).DisplayName(), "Apellidos");
}

TEST_F(DisenoConsulta, NothingToComposeOnlySaysSo) {
    AbrirFrame(1);
    // Earlier text is put in the memo to show that a refused composition does not clear it.
    frame->memoSql->setPlainText("anterior");
    frame->BitBtnGenerarSQLClick(frame->BitBtnGenerarSQL);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, "Sentencia SQL no Definida.");
    EXPECT_EQ(dialogs.messages[0].kind, morvik::Dialogs::Kind::Error);
    EXPECT_EQ(frame->memoSql->toPlainText(), "anterior");
    EXPECT_FALSE(frame->MsDBQbeSQLEnabled());
    // The count names no company, so it finds template 1 in two rows; both must still be without a
    // statement.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_PPLA = 1 AND QBE_SSQL IS NULL"), "2");
}

TEST_F(DisenoConsulta, AStatementTheServerRefusesLeavesTheTemplateUnchanged) {
    // Changed before the tab opens, so that whatever it reads from the catalogue already has the
    // wrong column.
    server->Exec("UPDATE GN_RELAC SET NOM_CAMP = 'NM_CONTR.NO_EXISTE' WHERE COD_OPCI = 121");
    AbrirFrame(3);
    const QString antes = Scalar("SELECT QBE_SSQL FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 3");
    EXPECT_THROW(frame->BitBtnGenerarSQLClick(frame->BitBtnGenerarSQL), std::exception);
    // The memo is filled before the server refuses, so the user can read the text that failed,
    // while the stored statement stays as it was.
    EXPECT_TRUE(frame->memoSql->toPlainText().contains("NM_CONTR.NO_EXISTE"));
    EXPECT_FALSE(dtm->QryDQBE.Active());
    EXPECT_EQ(dtm->QryDQBE.FieldCount(), 0);
    // The guard is still at the end of the command: the refusal came while preparing the guarded
    // statement. It begins with AND because the join conditions already opened a WHERE.
    EXPECT_TRUE(dtm->QryDQBE.CommandText().endsWith("AND 1=0\r\n"));
    EXPECT_EQ(Scalar("SELECT QBE_SSQL FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 3"), antes);
    EXPECT_EQ(dtm->QryGnPplad.State(), data::DataSetState::dsBrowse);
}

TEST_F(DisenoConsulta, TheQueryDesignFlagShowsTheTabAtOnce) {
    AbrirFrame(1);
    // Opening the tab may have recorded steps of its own; only those caused by the flag should be
    // compared.
    forma.pasos.clear();
    dtm->QryGnPplad.Edit();
    dtm->QryGnPplad.FieldByName("USA_DQBE").SetAsString("S");
    // Both changes happen within one edit and nothing is posted, so the form follows the field's
    // value and not the saved record.
    dtm->QryGnPplad.FieldByName("USA_DQBE").SetAsString("N");
    EXPECT_EQ(forma.pasos, QStringList({"TbsSQLQbe visible", "TbsSQLQbe oculto"}));
}

TEST_F(DisenoConsulta, ATabMadeAfterTheListWasReadShowsTheNamesToo) {
    // Reverses the order of AbrirFrame: the list is read before any tab exists to supply the
    // catalogue names.
    dtm->QryGnPplad.Open();
    ASSERT_TRUE(dtm->QryGnPplad.Locate(QStringLiteral("COD_EMPR;COD_PPLA"), QVariantList{1, 3}));
    EXPECT_EQ(dtm->QryGnDplad.FieldByName("DtfNmbOpci").AsString(), "");
    // Without a server the names stay empty rather than fail; the form gives it one at creation.
    frame = std::make_unique<TFraDisenoConsulta>(*dtm, *relac);
    EXPECT_EQ(dtm->QryGnDplad.FieldByName("DtfNmbOpci").AsString(), "");
    // The first tab goes before the second is made, since both would attach to the same template
    // module.
    frame.reset();
    relac->SetConnection(conn.get());
    // FormCreate is not called here: with the connection already set, constructing the tab is
    // enough for the open list to gain its names.
    frame = std::make_unique<TFraDisenoConsulta>(*dtm, *relac);
    dtm->QryGnDplad.First();
    EXPECT_EQ(dtm->QryGnDplad.FieldByName("DtfNmbOpci").AsString(), QString::fromUtf8("Identificación"));
    frame.reset();
    // The catalogue query is detached when the tab is destroyed; the template module outlives it
    // and must not keep the pointer.
    EXPECT_EQ(dtm->QryConsGnRelac(), nullptr);
}

TEST_F(DisenoConsulta, TheUsersDoubleClicksOpenAGroupAndChooseAField) {
    AbrirFrame(1);
    // The tree has to be laid out on screen, because the clicks below aim at the rectangles of its
    // nodes.
    frame->show();
    ui::TVirtualStringTree& t = *frame->VstGnRelac;
    auto dobleClic = [&](ui::PVirtualNode n) {
        const QRect r = t.visualItemRect(n);
        QTest::mouseDClick(t.viewport(), Qt::LeftButton, {}, r.center());
    };
    dobleClic(Nodo(100));
    ASSERT_EQ(Nodo(100)->childCount(), 2);
    // A node under a closed parent has no rectangle to click, so everything loaded so far is
    // opened before going deeper.
    t.expandAll();
    dobleClic(Nodo(110, Nodo(100)));
    t.expandAll();
    dobleClic(Nodo(113, Nodo(110, Nodo(100))));
    EXPECT_EQ(Elegidos(), QList<int>({113}));
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // A refusal reaches the standard error display, not the event loop.
    dtm->QryGnPplad.Edit();
    // 112 is not yet chosen, so only the pending edit of the template can cause the refusal.
    dobleClic(Nodo(112, Nodo(110, Nodo(100))));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, kSinPlantilla);
    EXPECT_EQ(Elegidos(), QList<int>({113}));
}

TEST_F(DisenoConsulta, TheKeyboardOpensGroupsAndEnterOnAFieldChoosesIt) {
    AbrirFrame(1);
    frame->show();
    ui::TVirtualStringTree& t = *frame->VstGnRelac;
    t.setFocus();
    t.SetFocusedNode(Nodo(100));
    QTest::keyClick(&t, Qt::Key_Right); // reads and opens the group
    ASSERT_EQ(Nodo(100)->childCount(), 2);
    EXPECT_TRUE(Nodo(100)->isExpanded());
    t.SetFocusedNode(Nodo(110, Nodo(100)));
    // Return both loads and opens a group, as the right arrow did for 100; on a field it chooses,
    // as the last step shows.
    QTest::keyClick(&t, Qt::Key_Return);
    EXPECT_TRUE(Nodo(110, Nodo(100))->isExpanded());
    EXPECT_TRUE(Elegidos().isEmpty()); // opening a group chooses nothing
    t.SetFocusedNode(Nodo(113, Nodo(110, Nodo(100))));
    QTest::keyClick(&t, Qt::Key_Right); // a field has nothing to open
    EXPECT_TRUE(Elegidos().isEmpty());
    QTest::keyClick(&t, Qt::Key_Return);
    EXPECT_EQ(Elegidos(), QList<int>({113}));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(DisenoConsulta, TwoColumnsOfTheSameNameKeepTheirPlacesAndTitles) {
    // The employee of the contract: a second COD_EMPL, from the other table of the join.
    server->Exec(
        "INSERT INTO GN_RELAC (COD_OPCI, TIP_OPCI, NOM_OPCI, NOM_TABL, NOM_CAMP, NOM_RELA, COD_ANTE, "
        "TIP_RELA) VALUES (123, 'C', 'Empleado del contrato', 'BI_EMPLE,NM_CONTR', 'NM_CONTR.COD_EMPL', "
        "'BI_EMPLE.COD_EMPL = NM_CONTR.COD_EMPL', 120, 'D')");
    AbrirFrame(1);
    // The order of these three calls fixes the columns: 0 is the employee's COD_EMPL, 1 the
    // contract's, 2 the surname.
    Elegir({100, 110, 111});
    Elegir({100, 120, 123});
    Elegir({100, 110, 112});
    frame->BitBtnGenerarSQLClick(frame->BitBtnGenerarSQL);
    auto& dqbe = dtm->QryDQBE;
    ASSERT_EQ(dqbe.FieldCount(), 3);
    EXPECT_EQ(dqbe.Fields(0).DisplayName(), QString::fromUtf8("Identificación"));
    EXPECT_EQ(dqbe.Fields(1).DisplayName(), "Empleado del contrato");
    EXPECT_EQ(dqbe.Fields(2).DisplayName(), "Apellidos");
    // On the server both columns are called COD_EMPL. The dataset must tell them apart, or a
    // lookup by name could reach only one of them.
    EXPECT_NE(dqbe.Fields(0).FieldName(), dqbe.Fields(1).FieldName());

    dialogs.onModal = [](const QString&, QObject*) { return 1; };
    ASSERT_TRUE(frame->MsDBQbeSQLClick(frame->MsDBQbeSQL));
    ASSERT_EQ(dqbe.RecordCount(), 6); // one row per contract of company 1
    for (dqbe.First(); !dqbe.Eof(); dqbe.Next()) {
        // The join makes the two codes equal in each row, while a filled third column shows that
        // the repeated name has not shifted the surname from its place.
        EXPECT_EQ(dqbe.Fields(0).AsString(), dqbe.Fields(1).AsString());
        EXPECT_FALSE(dqbe.Fields(2).AsString().isEmpty());
    }
    EXPECT_EQ(frame->MorvikDBgrid1->model()->columnCount(), 3);
    EXPECT_EQ(frame->MorvikDBgrid1->model()->headerData(1, Qt::Horizontal).toString(),
              "Empleado del contrato");
}

TEST_F(DisenoConsulta, OneDoubleClickLoadsAndOpensAGroup) {
    AbrirFrame(1);
    frame->show();
    ui::TVirtualStringTree& t = *frame->VstGnRelac;
    auto dobleClic = [&](ui::PVirtualNode n) {
        // This ASSERT returns from the lambda only, which keeps a missing node from being
        // dereferenced but does not stop the test.
        ASSERT_TRUE(n);
        QTest::mouseDClick(t.viewport(), Qt::LeftButton, {}, t.visualItemRect(n).center());
    };
    dobleClic(Nodo(100));
    EXPECT_EQ(Nodo(100)->childCount(), 2);
    EXPECT_TRUE(Nodo(100)->isExpanded());
    dobleClic(Nodo(110, Nodo(100)));
    EXPECT_TRUE(Nodo(110, Nodo(100))->isExpanded());
    // No expandAll comes between these clicks, so 113 can be hit only if the two double clicks
    // before it really opened 100 and 110.
    dobleClic(Nodo(113, Nodo(110, Nodo(100))));
    EXPECT_EQ(Elegidos(), QList<int>({113}));
    // Once loaded, opening and closing is the tree's own: the module's handler leaves it alone.
    Nodo(100)->setExpanded(false);
    // The fixture's DobleClic calls the handler without a mouse event, so the tree's own toggling
    // does not take part and the node must stay closed.
    DobleClic(Nodo(100));
    EXPECT_FALSE(Nodo(100)->isExpanded());
    EXPECT_EQ(Nodo(100)->childCount(), 2);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}
