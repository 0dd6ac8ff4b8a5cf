// The query-by-example button against a real application server: criteria become a condition
// whose values are bound, never written into the statement.
#include "Fixtures.h"

#include "platform/data/ClientDataSet.h"
#include "platform/net/ClientConnection.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "platform/ui/TFrmCriterios.h"
#include "platform/ui/TMSDBQbe.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QLineEdit>

using namespace ui;

namespace {

// Forwards to the server and keeps what was sent.
struct Grabadora : net::Connection {
    // Not owned. The test class declares conn before rec, so this wrapper is destroyed before the
    // connection it forwards to.
    net::Connection* real;
    QStringList sentencias;
    QList<wire::ParamList> parametros;
    QString rechazo; // when set, searches (statements with criteria) fail with it, as a server refusal would
    explicit Grabadora(net::Connection* r) : real(r) {}
    // Statement and parameters are appended together, so the same index in both lists belongs to
    // one call. This happens before the refusal check, so a refused search is recorded too.
    wire::ResultSet Open(const QString& p, const QString& t, const wire::ParamList& params) override {
        sentencias << t;
        parametros << params;
        // Criteria are recognised by their parameter prefix. A statement without it still reaches
        // the server while rechazo is set.
        if (!rechazo.isEmpty() && t.contains(QLatin1String(":QBE_"))) throw morvik::EDatabaseError(rechazo);
        return real->Open(p, t, params);
    }
    wire::ApplyResult Apply(const wire::ApplyRequest& r) override { return real->Apply(r); }
    QVariant Call(const QString& m, QVariantList& a) override { return real->Call(m, a); }
};

class Qbe : public testing::Test {
protected:
    // One server serves the whole suite, so rows a test adds stay for the next one unless that
    // test deletes them.
    static void SetUpTestSuite() { server = new testsupport::TestServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        conn = server->Connect();
        // The dataset talks to this recorder and not to conn, so what it opens can be inspected.
        // It has to exist before Usar, which clears its lists.
        rec = std::make_unique<Grabadora>(conn.get());
        ds.SetProviderName(QStringLiteral("DtsPTemporal"));
        ds.SetRemoteServer(rec.get());
        Usar(QStringLiteral("SELECT COD_TIPO,NOM_TIPO\nFROM   GN_DETID\nWHERE  COD_EMPR = :COD_EMPR"), 1);
    }
    // tag tells the button how to join its condition: with 1 the statement has its own WHERE and
    // the tests expect " AND (...)"; with 0 it has none and they expect " WHERE (...)".
    void Usar(const QString& sentencia, int tag) {
        ds.Close();
        ds.SetCommandText(sentencia);
        // Only a statement that names COD_EMPR has this parameter; the one without a WHERE skips
        // the assignment.
        if (ds.GetParams().FindParam(QStringLiteral("COD_EMPR")))
            ds.ParamByName(QStringLiteral("COD_EMPR")).SetAsSmallInt(1);
        qbe.SetDataset(&ds);
        qbe.Tag = tag;
        qbe.SQLUpperCase = true;
        qbe.Inicializar(true);
        // Cleared last, so that index 0 is the first statement sent by the action under test and
        // not something sent while preparing.
        rec->sentencias.clear();
        rec->parametros.clear();
    }
    // Answers the criteria dialog with one criterion, then cancels any repeat.
    void Responder(const char* campo, OperadorQbe op, const QString& valor) {
        // The handler runs long after this method has returned, so the counter lives on the heap
        // and is shared by the copies of the lambda.
        auto veces = std::make_shared<int>(0);
        dialogs.onModal = [=](const QString& name, QObject* o) {
            EXPECT_EQ(name, "MSDBQbe");
            // A refused value makes the button show the dialog again. Returning 0, cancel, from
            // the second time on ends that loop; 1 accepts.
            if (++*veces > 1) return 0;
            EXPECT_TRUE(static_cast<TFrmCriterios*>(o)->SetCriterio(QString::fromLatin1(campo), op, valor));
            return 1;
        };
    }
    // Walks the dataset from the first row, so it leaves the cursor at the end. Codes come in the
    // order of the rows.
    QList<int> Codigos() {
        QList<int> out;
        for (ds.First(); !ds.Eof(); ds.Next())
            out << ds.FieldByName(QStringLiteral("COD_TIPO")).AsInteger();
        return out;
    }

    static testsupport::TestServer* server;
    std::unique_ptr<net::Connection> conn;
    std::unique_ptr<Grabadora> rec;
    // Members are destroyed in reverse order: qbe goes before the dataset it points to, and the
    // dataset before the recorder and the connection.
    data::ClientDataSet ds{QStringLiteral("CdsPrueba")};
    TMSDBQbe qbe;
    WithDialogs d;
    morvik::ScriptedDialogs& dialogs = d.dialogs;
};

testsupport::TestServer* Qbe::server = nullptr;

TEST_F(Qbe, ACriterionReopensTheDatasetWithABoundCondition) {
    Responder("NOM_TIPO", OperadorQbe::Comienza, QStringLiteral("cer"));
    EXPECT_TRUE(qbe.Click());
    EXPECT_EQ(Codigos(), QList<int>{2});
    ASSERT_EQ(rec->sentencias.size(), 1);
    // The typed text is absent: only the placeholder appears. SQLUpperCase wraps the column in
    // UPPER and also capitalises the value, so "cer" travels as "CER%", the % coming from the
    // starts-with operator.
    EXPECT_EQ(rec->sentencias[0], qbe.SentenciaBase() + " AND (UPPER(NOM_TIPO) LIKE :QBE_1 ESCAPE '!')");
    bool visto = false;
    // Looked up by name, because the base statement has a COD_EMPR parameter of its own.
    for (const auto& p : rec->parametros[0])
        if (p.name == "QBE_1") visto = p.value.toString() == "CER%";
    EXPECT_TRUE(visto);

    // A number, and a statement without a WHERE of its own.
    Usar(QStringLiteral("SELECT COD_TIPO,NOM_TIPO FROM GN_DETID"), 0);
    // The blanks around the number do not prevent it from being read as 2.
    Responder("COD_TIPO", OperadorQbe::MayorIgual, QStringLiteral(" 2 "));
    EXPECT_TRUE(qbe.Click());
    EXPECT_EQ(Codigos(), (QList<int>{2, 3})); // the session company's types only
    EXPECT_TRUE(rec->sentencias[0].endsWith(" WHERE (COD_TIPO >= :QBE_1)"));

    // Mquery adds trusted text; an empty one goes back to the base statement.
    qbe.Mquery(QStringLiteral(" WHERE 1=0"));
    EXPECT_TRUE(ds.Active());
    // No row passes 1=0, yet the set is open and keeps its two columns.
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.FieldCount(), 2);
    qbe.Mquery(QString());
    // Three rows against the two found above: the earlier criterion is gone as well, not just the
    // added text.
    EXPECT_EQ(ds.RecordCount(), 3);
}

// Whatever is typed, it reaches the server as one bound value.
TEST_F(Qbe, TypedTextIsOnlyEverABoundValue) {
    // Three texts try to close the quote and add SQL; the last holds the LIKE wildcards % and _
    // and the escape character ! itself.
    const QString textos[] = {QStringLiteral("x' OR '1'='1"), QStringLiteral("a'; DROP TABLE GN_DETID; --"),
                              QStringLiteral("' OR 1=1 --"), QStringLiteral("100%_!")};
    for (const QString& t : textos) {
        SCOPED_TRACE(t.toStdString());
        for (OperadorQbe op : {OperadorQbe::Igual, OperadorQbe::Contiene}) {
            // Each round starts with empty lists, so the size of 1 and index 0 below refer to this
            // click alone.
            rec->sentencias.clear();
            rec->parametros.clear();
            Responder("NOM_TIPO", op, t);
            EXPECT_TRUE(qbe.Click());
            EXPECT_EQ(ds.RecordCount(), 0);
            ASSERT_EQ(rec->sentencias.size(), 1);
            EXPECT_FALSE(rec->sentencias[0].contains(t));
            // Upper-casing leaves 1=1 and DROP unchanged, so these fragments would show up even if
            // the text had been capitalised before being written into the statement.
            EXPECT_FALSE(rec->sentencias[0].contains(QLatin1String("1=1")));
            EXPECT_FALSE(rec->sentencias[0].contains(QLatin1String("DROP")));
        }
    }
    // Asked of the server directly and over all companies: the table still exists with its five
    // rows.
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_DETID"), 5);

    // A LIKE wildcard typed by the user matches only itself.
    server->Exec("INSERT INTO GN_DETID (COD_EMPR, COD_TIPO, NOM_TIPO) VALUES (1, 9, 'Al 100%_! listo')");
    // Under ESCAPE '!' a literal match needs each special character preceded by !, as in
    // 100!%!_!!. Only the row inserted above contains that text.
    Responder("NOM_TIPO", OperadorQbe::Contiene, QStringLiteral("100%_!"));
    EXPECT_TRUE(qbe.Click());
    EXPECT_EQ(Codigos(), QList<int>{9});
    // The server is shared, so a row left here would alter the counts other tests expect.
    server->Exec("DELETE FROM GN_DETID WHERE COD_TIPO = 9");
}

TEST_F(Qbe, AValueThatDoesNotFitItsFieldIsRefusedAndAskedAgain) {
    const QList<int> antes = Codigos();
    QString tecleado;
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* f = static_cast<TFrmCriterios*>(o);
        // The list already includes the dialog being shown, so its size is 1 during the first one.
        if (dialogs.modalsShown.size() == 1) {
            f->SetCriterio(QStringLiteral("COD_TIPO"), OperadorQbe::Igual, QStringLiteral("1 OR 1=1"));
            return 1;
        }
        tecleado = f->Valor(0)->text(); // the dialog comes back with what was typed
        return 0;
    };
    // False because the second dialog was cancelled; the refused value by itself only leads to the
    // message and the repeat.
    EXPECT_FALSE(qbe.Click());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, "El valor \"1 OR 1=1\" no es válido para el campo COD_TIPO");
    EXPECT_EQ(tecleado, "1 OR 1=1");
    // The value is checked before anything is sent, which is why the rows are the same as before.
    EXPECT_TRUE(rec->sentencias.isEmpty());
    EXPECT_EQ(Codigos(), antes);
}

TEST_F(Qbe, AnAbortInOnClickCancelsAndTheSetupRunsBeforeEveryReopening) {
    // Click absorbs the abort and returns false before the dialog appears.
    qbe.OnClick = [](QObject*) { morvik::Abort(); };
    EXPECT_FALSE(qbe.Click());
    EXPECT_TRUE(dialogs.modalsShown.isEmpty());
    EXPECT_TRUE(rec->sentencias.isEmpty());
    EXPECT_TRUE(ds.Active());

    // The owner closes the set and gives it its parameters, as the stage search does (in the
    // company the session works in).
    dynamic_cast<net::ClientConnection&>(*conn).SetCompany(2);
    QStringList orden;
    qbe.OnClick = [&](QObject*) { orden << "OnClick"; };
    qbe.OnSetupParametros = [&] {
        // The new statement is already in place when the setup runs, so its parameters exist and
        // can be assigned here.
        orden << QStringLiteral("setup:%1").arg(ds.CommandText().contains(":QBE_1") ? "criterio" : "base");
        // The handler leaves the set closed; the button opens it afterwards.
        ds.Close();
        ds.ParamByName(QStringLiteral("COD_EMPR")).SetAsSmallInt(2);
    };
    Responder("NOM_TIPO", OperadorQbe::Contiene, QStringLiteral("o"));
    EXPECT_TRUE(qbe.Click());
    EXPECT_EQ(orden, (QStringList{"OnClick", "setup:criterio"}));
    EXPECT_EQ(Codigos(), (QList<int>{1, 2})); // company 2's only
    // Going back to the base statement passes through the setup too.
    qbe.Mquery(QString());
    EXPECT_EQ(orden.last(), "setup:base");
}

TEST_F(Qbe, OffersTheDatasetsOwnFieldsAndQualifiesTheColumnsOfAJoin) {
    // Both tables have COD_EMPL, so a condition on the bare name would be ambiguous.
    Usar(QStringLiteral("SELECT a.COD_EMPL,a.APE_EMPL,b.NRO_CONT,b.FEC_INGR\nFROM   BI_EMPLE a, NM_CONTR b\n"
                        "WHERE  a.COD_EMPR = 1 AND a.COD_EMPR = b.COD_EMPR AND a.COD_EMPL = b.COD_EMPL"),
         1);
    // Written in lower case on purpose of the comparison: APE_EMPL is still left out below, so
    // case does not matter.
    qbe.ExcluirCampos = QStringList{QStringLiteral("ape_empl")};
    QStringList campos;
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* f = static_cast<TFrmCriterios*>(o);
        for (const auto& c : f->Campos())
            campos << c.nombre;
        f->SetCriterio(QStringLiteral("COD_EMPL"), OperadorQbe::Igual, QStringLiteral("1001"));
        f->SetCriterio(QStringLiteral("FEC_INGR"), OperadorQbe::MayorIgual, QStringLiteral("01/01/2021"));
        return 1;
    };
    EXPECT_TRUE(qbe.Click());
    EXPECT_EQ(campos, (QStringList{"COD_EMPL", "NRO_CONT", "FEC_INGR"}));
    // Criteria are numbered in the order they were added and joined with AND inside one pair of
    // parentheses. Each column takes the alias it has in the SELECT list.
    EXPECT_TRUE(rec->sentencias[0].endsWith(" AND (a.COD_EMPL = :QBE_1 AND b.FEC_INGR >= :QBE_2)"));
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NRO_CONT")).AsInteger(), 2);

    // A date that is no date is refused with the format to use.
    dialogs.messages.clear();
    // The handler below tells the first dialog from the repeat by this list's size. With the
    // earlier dialog still in it, the first one would be cancelled at once.
    dialogs.modalsShown.clear();
    dialogs.onModal = [&](const QString&, QObject* o) {
        if (dialogs.modalsShown.size() > 1) return 0;
        // The shape fits the format, but February has no day 31.
        static_cast<TFrmCriterios*>(o)->SetCriterio(QStringLiteral("FEC_INGR"), OperadorQbe::Igual,
                                                    QStringLiteral("31/02/2021"));
        return 1;
    };
    EXPECT_FALSE(qbe.Click());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.endsWith("(formato dd/MM/yyyy)"));
}

} // namespace

namespace {

// A provider that runs only its own statement refuses a condition; the rows shown before stay.
TEST_F(Qbe, ARefusedReopeningKeepsTheRowsShownBefore) {
    data::SClientDataSet etapas(QStringLiteral("SClntGnDfadc"));
    etapas.SetProviderName(QStringLiteral("SPrvdrGnDfadc"));
    etapas.SetRemoteServer(rec.get());
    etapas.SetSQL({QStringLiteral("Select * from GN_DFADC"), QStringLiteral("where  COD_EMPR = :COD_EMPR"),
                   QStringLiteral("  and  COD_PPLA = :COD_PPLA")});
    etapas.ParamByName(QStringLiteral("COD_EMPR")).SetAsSmallInt(1);
    etapas.ParamByName(QStringLiteral("COD_PPLA")).SetAsInteger(2);
    etapas.Open();
    ASSERT_EQ(etapas.RecordCount(), 2);
    qbe.SetDataset(&etapas);
    qbe.Tag = 1;
    // The server narrows the template's own stages by the criterion.
    Responder("NOM_ETFA", OperadorQbe::Contiene, QStringLiteral("jefe"));
    EXPECT_TRUE(qbe.Click());
    EXPECT_EQ(etapas.RecordCount(), 1);
    // After a search the dataset keeps the statement with the condition, so the base one is put
    // back by hand to start the refused search from both rows.
    etapas.Close();
    etapas.SetCommandText(qbe.SentenciaBase());
    etapas.Open();
    ASSERT_EQ(etapas.RecordCount(), 2);
    rec->rechazo = QStringLiteral("La sentencia enviada no corresponde a la del proveedor SPrvdrGnDfadc");
    Responder("NOM_ETFA", OperadorQbe::Contiene, QStringLiteral("gerencia"));
    // A server refusal reaches the caller as an exception, unlike a cancelled dialog, which gives
    // false.
    EXPECT_THROW(qbe.Click(), morvik::EDatabaseError);
    rec->rechazo.clear();
    EXPECT_TRUE(etapas.Active());
    EXPECT_EQ(etapas.RecordCount(), 2);
    // The statement is back to the base one too, so a later reopening does not repeat the refused
    // condition.
    EXPECT_EQ(etapas.CommandText(), qbe.SentenciaBase());
    // etapas ends with this test while qbe lives until the test object is destroyed, so the
    // pointer is dropped first.
    qbe.SetDataset(nullptr);
}

} // namespace
