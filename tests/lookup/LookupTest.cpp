// The list-of-values dialog and its runner against a real application server with the demo data.
#include "lookup/DLLUFORM.h"
#include "platform/data/DataSet.h"
#include "platform/net/ClientConnection.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/Session.h"
#include "platform/ui/TMPField.h"
#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"
#include "platform/ui/TMsCmbCodigo.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Forwards to the server and keeps the statements sent.
struct Grabadora : net::Connection {
    net::Connection* real;
    QStringList sentencias;
    explicit Grabadora(net::Connection* r) : real(r) {}
    wire::ResultSet Open(const QString& p, const QString& t, const wire::ParamList& params) override {
        sentencias << t;
        return real->Open(p, t, params);
    }
    wire::ApplyResult Apply(const wire::ApplyRequest& r) override { return real->Apply(r); }
    QVariant Call(const QString& m, QVariantList& a) override { return real->Call(m, a); }
};

QStringList Lineas(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* l : lines)
        out << QString::fromUtf8(l).leftJustified(61);
    return out;
}

QStringList ConsultaTipos() {
    QStringList q = Lineas({"SELECT COD_TIPO,NOM_TIPO", "FROM   GN_DETID"});
    q << QStringLiteral("WHERE  COD_EMPR = ").leftJustified(61) + QStringLiteral("1");
    return q;
}

QStringList ConsultaEmpleados() {
    QStringList q =
        Lineas({"SELECT a.COD_EMPL,a.APE_EMPL,a.NOM_EMPL,b.NRO_CONT", "FROM   BI_EMPLE a, NM_CONTR b"});
    q << QStringLiteral("WHERE  a.COD_EMPR = ").leftJustified(61) + QStringLiteral("1");
    q << Lineas({"  AND  a.COD_EMPR = b.COD_EMPR", "  AND  a.COD_EMPL = b.COD_EMPL"});
    q << QStringLiteral("  AND  b.IND_ACTI = ").leftJustified(61) + QStringLiteral("'A'");
    return q;
}

class Lookup : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new testsupport::TestServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        conn = server->Connect();
        rec = std::make_unique<Grabadora>(conn.get());
        Captura = new TCaptura;
        gStDateFormat.clear();

        destino.AddField(QStringLiteral("COD_TIPO"), wire::FieldType::ftSmallint);
        destino.AddField(QStringLiteral("DtfNmbTipo"), wire::FieldType::ftString, 150);
        destino.AddField(QStringLiteral("COD_GENE"), wire::FieldType::ftFloat);
        destino.CreateDataSet();
        destino.Append();
        destino.FieldByName(QStringLiteral("COD_TIPO")).SetAsInteger(9);
        destino.FieldByName(QStringLiteral("DtfNmbTipo")).SetAsString(QStringLiteral("antes"));
        destino.Post();
        destino.FieldByName(QStringLiteral("COD_TIPO")).SetTag(7);
        destino.Edit();

        boton.setObjectName(QStringLiteral("MPFieldRMT_TIPO"));
        boton.Servidor = rec.get();
        boton.DataSet = &destino;
        boton.Titulo = QStringLiteral(" Lista de Valores ");
        boton.Variables = QStringList{QStringLiteral("COD_TIPO"), QStringLiteral("NOM_TIPO")};
        boton.Destino = QStringList{QStringLiteral("COD_TIPO"), QStringLiteral("DtfNmbTipo")};
        boton.Titulos = QStringList{QStringLiteral("Tipo"), QStringLiteral("Nombre")};
        boton.Consulta = ConsultaTipos();
    }
    void TearDown() override {
        delete Captura;
        Captura = nullptr;
    }

    // The list of values reads the rows of the company the session works in.
    void WorkIn(int company) { dynamic_cast<net::ClientConnection&>(*conn).SetCompany(company); }
    QString Destino(const char* f) { return destino.FieldByName(QString::fromLatin1(f)).AsString(); }
    QStringList Mensajes() const {
        QStringList out;
        for (const auto& m : dialogs.messages)
            out << m.text;
        return out;
    }

    static testsupport::TestServer* server;
    std::unique_ptr<net::Connection> conn;
    std::unique_ptr<Grabadora> rec;
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope{&dialogs};
    data::DataSet destino{QStringLiteral("QryGnPplad")};
    ui::TMPField boton;
};

testsupport::TestServer* Lookup::server = nullptr;

TEST_F(Lookup, AcceptingWritesTheChosenRowIntoTheDestinationFieldsInLineOrder) {
    QStringList titulos, items, codigos, etiquetas;
    QString caption;
    int filas = -1;
    bool aceptarHabilitado = false;
    dialogs.onModal = [&](const QString& name, QObject* o) {
        EXPECT_EQ(name, "Captura");
        auto* c = static_cast<TCaptura*>(o);
        caption = c->windowTitle();
        filas = c->CdsTmp.RecordCount();
        items = c->CmbCampos->Items();
        codigos = c->CmbCampos->Codigos();
        for (int i = 0; i < c->DBGrid1->ColumnCount(); ++i)
            titulos << c->DBGrid1->Columns(i).Title();
        aceptarHabilitado = c->BitBtnAceptar->isEnabled();
        etiquetas << c->LblVersion->text();
        c->CdsTmp.Locate(QStringLiteral("COD_TIPO"), 2);
        c->BitBtnAceptar->click();
        return 1;
    };

    EXPECT_TRUE(lookup::AbrirListaValores(&boton));

    EXPECT_EQ(caption, " Lista de Valores ");
    EXPECT_EQ(filas, 3); // the company's types only, without the guard
    EXPECT_EQ(titulos, (QStringList{"Tipo", "Nombre"}));
    EXPECT_EQ(items, (QStringList{"Tipo", "Nombre"}));
    EXPECT_EQ(codigos, (QStringList{"COD_TIPO", "NOM_TIPO"}));
    EXPECT_TRUE(aceptarHabilitado);
    const QDate hoy = QDate::currentDate();
    EXPECT_EQ(
        etiquetas.value(0),
        QStringLiteral("Versión %1.0 %2").arg(hoy.year() % 100, 2, 10, QLatin1Char('0')).arg(hoy.year()));
    EXPECT_EQ(Destino("COD_TIPO"), "2");
    EXPECT_EQ(Destino("DtfNmbTipo"), "Certificado laboral");
    EXPECT_EQ(destino.FieldByName(QStringLiteral("COD_TIPO")).Tag(), 7);
    EXPECT_EQ(boton.Valores, (QStringList{"2", "Certificado laboral"}));
    EXPECT_FALSE(Captura->CdsTmp.Active());
    EXPECT_TRUE(dialogs.messages.isEmpty()) << Mensajes().join('|').toStdString();
    // First the empty open that tells the columns, then the rows.
    ASSERT_EQ(rec->sentencias.size(), 2);
    EXPECT_TRUE(rec->sentencias[0].endsWith(" AND 1=0"));
    EXPECT_EQ(rec->sentencias[1], boton.Consulta.join('\n') + '\n');
}

TEST_F(Lookup, CancellingChangesNothing) {
    boton.Valores = QStringList{QStringLiteral("previo")};
    dialogs.onModal = [](const QString&, QObject* o) {
        static_cast<TCaptura*>(o)->CdsTmp.Last();
        return 0;
    };
    EXPECT_FALSE(lookup::AbrirListaValores(&boton));
    EXPECT_EQ(boton.Valores, QStringList{"previo"});
    EXPECT_EQ(Destino("COD_TIPO"), "9");
    EXPECT_EQ(Destino("DtfNmbTipo"), "antes");
}

TEST_F(Lookup, DoubleClickAcceptsThoughTheDialogEndsCancelled) {
    bool cerradoComoCancelado = false;
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* c = static_cast<TCaptura*>(o);
        c->CdsTmp.Last();
        c->DBGrid1DblClick();
        cerradoComoCancelado = c->result() == QDialog::Rejected;
        return c->result();
    };
    EXPECT_TRUE(lookup::AbrirListaValores(&boton));
    EXPECT_TRUE(cerradoComoCancelado);
    EXPECT_TRUE(gBoAceptadoDobleClic);
    EXPECT_EQ(Destino("COD_TIPO"), "3");
    EXPECT_EQ(boton.Valores, (QStringList{"3", "Carta de terminación"}));
}

TEST_F(Lookup, AnEmptyListCannotBeAccepted) {
    boton.Consulta.last() = QStringLiteral("WHERE  COD_EMPR = ").leftJustified(61) + QStringLiteral("77");
    bool habilitado = true;
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* c = static_cast<TCaptura*>(o);
        habilitado = c->BitBtnAceptar->isEnabled();
        c->DBGrid1DblClick();
        return 0;
    };
    EXPECT_FALSE(lookup::AbrirListaValores(&boton));
    EXPECT_FALSE(habilitado);
    EXPECT_FALSE(gBoAceptadoDobleClic);
    EXPECT_EQ(Destino("COD_TIPO"), "9");
}

TEST_F(Lookup, ADestinationInBrowseStateOnlyReceivesTheValues) {
    destino.Post();
    dialogs.onModal = [](const QString&, QObject* o) {
        static_cast<TCaptura*>(o)->BitBtnAceptar->click();
        return 1;
    };
    EXPECT_TRUE(lookup::AbrirListaValores(&boton));
    EXPECT_EQ(boton.Valores, (QStringList{"1", "Contrato laboral"}));
    EXPECT_EQ(Destino("COD_TIPO"), "9");
}

// Each broken setting: its message, and what was already taken before it.
TEST_F(Lookup, ConfigurationErrorsAreReportedWithTheirTagsAndKeepWhatCameBefore) {
    struct Caso {
        QStringList variables, destinos;
        QString mensaje;
        QStringList valores;
        QString codTipo, nombre;
    } casos[] = {
        {{"COD_TIPO", "  "},
         {"COD_TIPO", "DtfNmbTipo"},
         "[Error en VARIABLES][Linea (2) vacia ]",
         {"1"},
         "1",
         "antes"},
        {{"cod_tipo ", "NOM_XXXX"},
         {"COD_TIPO", "DtfNmbTipo"},
         "[Error en VARIABLES][no existe variable <NOM_XXXX> en Query ]",
         {"1"},
         "1",
         "antes"},
        {{"COD_TIPO", "NOM_TIPO"},
         {"COD_TIPO", ""},
         "[Error en DESTINO][Linea (2) vacia ]",
         {"1", "Contrato laboral"},
         "1",
         "antes"},
        {{"COD_TIPO", "NOM_TIPO"},
         {"COD_TIPO"},
         "[Error en DESTINO][Linea (2) vacia ]",
         {"1", "Contrato laboral"},
         "1",
         "antes"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensaje.toStdString());
        dialogs.messages.clear();
        destino.Cancel();
        destino.Edit();
        boton.Variables = c.variables;
        boton.Destino = c.destinos;
        boton.Valores.clear();
        int resultado = -1;
        dialogs.onModal = [&](const QString&, QObject* o) {
            auto* d = static_cast<TCaptura*>(o);
            d->BitBtnAceptar->click();
            resultado = d->result();
            return resultado;
        };
        EXPECT_TRUE(lookup::AbrirListaValores(&boton));
        EXPECT_EQ(resultado, QDialog::Accepted);
        EXPECT_EQ(Mensajes(), QStringList{c.mensaje});
        EXPECT_EQ(boton.Valores, c.valores);
        EXPECT_EQ(Destino("COD_TIPO"), c.codTipo);
        EXPECT_EQ(Destino("DtfNmbTipo"), c.nombre);
    }
}

TEST_F(Lookup, TitlesThatDoNotMatchTheColumnsAreReportedAndTheComboFallsBackToNames) {
    boton.Titulos = QStringList{QStringLiteral("Tipo")};
    QStringList titulos, items;
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* c = static_cast<TCaptura*>(o);
        for (int i = 0; i < c->DBGrid1->ColumnCount(); ++i)
            titulos << c->DBGrid1->Columns(i).Title();
        items = c->CmbCampos->Items();
        return 0;
    };
    lookup::AbrirListaValores(&boton);
    ASSERT_FALSE(dialogs.messages.isEmpty());
    for (const auto& m : dialogs.messages)
        EXPECT_EQ(m.text, "[Error en TITULOS][Falta definicion de titulos]");
    EXPECT_EQ(titulos, (QStringList{"COD_TIPO", "NOM_TIPO"}));
    EXPECT_EQ(items, (QStringList{"Tipo", "NOM_TIPO"}));

    // Without titles the column names are shown, silently.
    dialogs.messages.clear();
    boton.Titulos.clear();
    titulos.clear();
    lookup::AbrirListaValores(&boton);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(items, (QStringList{"COD_TIPO", "NOM_TIPO"}));
}

TEST_F(Lookup, TheLookUpFieldKeepsItsValueOrReportsAMissingColumn) {
    struct Caso {
        QString lookUp, esperado;
        bool mensaje;
    } casos[] = {{"NOM_TIPO ", "Memorando", false}, {"", "", false}, {"NOM_NADA", "previo", true}};
    WorkIn(2);
    boton.Consulta.last() = QStringLiteral("WHERE  COD_EMPR = ").leftJustified(61) + QStringLiteral("2");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.lookUp.toStdString());
        dialogs.messages.clear();
        boton.LookUpField = c.lookUp;
        boton.ValorLookUp = QStringLiteral("previo");
        dialogs.onModal = [](const QString&, QObject* o) {
            auto* d = static_cast<TCaptura*>(o);
            d->CdsTmp.Last();
            d->BitBtnAceptar->click();
            return 1;
        };
        lookup::AbrirListaValores(&boton);
        EXPECT_EQ(boton.ValorLookUp, c.esperado);
        EXPECT_EQ(Destino("COD_TIPO"), "2");
        if (c.mensaje) {
            ASSERT_FALSE(dialogs.messages.isEmpty());
            EXPECT_EQ(dialogs.messages[0].kind, morvik::Dialogs::Kind::Error);
            EXPECT_EQ(dialogs.messages[0].text,
                      " Error de parametrización de componente [MPFieldRMT_TIPO] campo LookUpField "
                      "[NOM_NADA] no encontrado en query de consulta ");
        } else {
            EXPECT_TRUE(dialogs.messages.isEmpty());
        }
    }
}

TEST_F(Lookup, IncrementalSearchAndSearchByValue) {
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* c = static_cast<TCaptura*>(o);
        auto codigo = [&] { return c->CdsTmp.FieldByName(QStringLiteral("COD_TIPO")).AsInteger(); };
        // A text column: partial and case-insensitive.
        c->CmbCampos->Elegir(1);
        QTest::keyClicks(c->edtBusqueda, QStringLiteral("cA"));
        EXPECT_EQ(codigo(), 3);
        c->edtBusqueda->clear();
        QTest::keyClicks(c->edtBusqueda, QStringLiteral("CER"));
        EXPECT_EQ(codigo(), 2);
        QTest::keyClicks(c->edtBusqueda, QStringLiteral("x")); // nothing starts so: the cursor stays
        EXPECT_EQ(codigo(), 2);

        // A numeric column: a letter is taken back and the caret stays where it was.
        c->edtValor->setText(QStringLiteral("algo"));
        c->CmbCampos->Elegir(0);
        EXPECT_EQ(c->edtBusqueda->text(), "");
        EXPECT_EQ(c->edtValor->text(), "");
        QTest::keyClicks(c->edtBusqueda, QStringLiteral("1"));
        EXPECT_EQ(codigo(), 1);
        c->edtValor->setText(QStringLiteral("zz"));
        QTest::keyClicks(c->edtBusqueda, QStringLiteral("a"));
        EXPECT_EQ(c->edtBusqueda->text(), "1");
        EXPECT_EQ(c->edtBusqueda->cursorPosition(), 1);
        EXPECT_EQ(c->edtValor->text(), "");
        EXPECT_EQ(codigo(), 1);

        // By value: the value becomes the search text.
        c->edtValor->setText(QStringLiteral("3"));
        c->SpeedButton1->click();
        EXPECT_EQ(c->edtBusqueda->text(), "3");
        EXPECT_EQ(codigo(), 3);
        c->edtValor->setText(QStringLiteral("dos"));
        c->SpeedButton1->click();
        EXPECT_EQ(c->edtBusqueda->text(), "3");
        EXPECT_EQ(c->edtValor->text(), "");
        return 0;
    };
    lookup::AbrirListaValores(&boton);
    EXPECT_EQ(dialogs.modalsShown, QStringList{"Captura"});
}

TEST_F(Lookup, EmployeesAreListedOncePerActiveContract) {
    boton.setObjectName(QStringLiteral("MPFieldCOD_GENE"));
    boton.Consulta = ConsultaEmpleados();
    boton.Variables = QStringList{QStringLiteral("COD_EMPL")};
    boton.Destino = QStringList{QStringLiteral("COD_GENE")};
    boton.Valores = QStringList{QStringLiteral("COD_EMPL")};
    boton.Titulos = QStringList{"Identificación", "Apellidos", "Nombre", "Contrato"};
    for (int contrato : {1, 2}) {
        QList<double> empleados;
        dialogs.onModal = [&](const QString&, QObject* o) {
            auto* c = static_cast<TCaptura*>(o);
            for (c->CdsTmp.First(); !c->CdsTmp.Eof(); c->CdsTmp.Next())
                empleados << c->CdsTmp.FieldByName(QStringLiteral("COD_EMPL")).AsFloat();
            EXPECT_TRUE(c->CdsTmp.Locate(QStringLiteral("NRO_CONT"), contrato));
            c->BitBtnAceptar->click();
            return 1;
        };
        EXPECT_TRUE(lookup::AbrirListaValores(&boton));
        std::sort(empleados.begin(), empleados.end());
        EXPECT_EQ(empleados, (QList<double>{1001, 1001, 1002, 1004}));
        EXPECT_EQ(Destino("COD_GENE"), "1001");
        EXPECT_EQ(boton.Valores, QStringList{"1001"});
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << Mensajes().join('|').toStdString();
}

TEST_F(Lookup, TheGuardFollowsTheWhereOfTheQuery) {
    struct Caso {
        QStringList consulta;
        int tag;
        const char* guarda;
        int filas;
    } casos[] = {
        // Without a condition of its own, the session company's rows only (company 2 has two).
        {Lineas({"SELECT COD_TIPO,NOM_TIPO", "FROM   GN_DETID"}), 0, " WHERE 1=0", 2},
        {Lineas({"SELECT COD_TIPO,NOM_TIPO", "FROM   GN_DETID", "where  COD_EMPR = 2"}), 1, " AND 1=0", 2},
    };
    WorkIn(2);
    for (const Caso& c : casos) {
        rec->sentencias.clear();
        boton.Consulta = c.consulta;
        int filas = -1;
        dialogs.onModal = [&](const QString&, QObject* o) {
            filas = static_cast<TCaptura*>(o)->CdsTmp.RecordCount();
            return 0;
        };
        lookup::AbrirListaValores(&boton);
        EXPECT_EQ(Captura->MSDBQbe1->Tag, c.tag);
        ASSERT_FALSE(rec->sentencias.isEmpty());
        EXPECT_EQ(rec->sentencias[0], c.consulta.join('\n') + '\n' + QLatin1String(c.guarda));
        EXPECT_EQ(filas, c.filas);
    }
}

TEST_F(Lookup, AButtonWithATagOpensTheCriteriaFirst) {
    boton.Tag = 1;
    int filas = -1;
    dialogs.onModal = [&](const QString& name, QObject* o) {
        if (name == "MSDBQbe") {
            EXPECT_TRUE(static_cast<ui::TFrmCriterios*>(o)->SetCriterio(
                QStringLiteral("NOM_TIPO"), ui::OperadorQbe::Contiene, QStringLiteral("labor")));
            return 1;
        }
        filas = static_cast<TCaptura*>(o)->CdsTmp.RecordCount();
        return 0;
    };
    lookup::AbrirListaValores(&boton);
    EXPECT_EQ(dialogs.modalsShown, (QStringList{"MSDBQbe", "Captura"}));
    EXPECT_EQ(filas, 2);

    // Accepting the criteria with none given lists every row.
    dialogs.modalsShown.clear();
    dialogs.onModal = [&](const QString& name, QObject* o) {
        if (name == "MSDBQbe") return 1;
        filas = static_cast<TCaptura*>(o)->CdsTmp.RecordCount();
        return 0;
    };
    lookup::AbrirListaValores(&boton);
    EXPECT_EQ(filas, 3);

    // Cancelled criteria leave the list empty, with its columns to search on.
    QStringList items;
    dialogs.onModal = [&](const QString& name, QObject* o) {
        if (name == "MSDBQbe") return 0;
        auto* c = static_cast<TCaptura*>(o);
        filas = c->CdsTmp.RecordCount();
        items = c->CmbCampos->Codigos();
        return 0;
    };
    EXPECT_FALSE(lookup::AbrirListaValores(&boton));
    EXPECT_EQ(filas, 0);
    EXPECT_EQ(items, (QStringList{"COD_TIPO", "NOM_TIPO"}));
}

TEST_F(Lookup, TheFirstLookupSetsAnEmptyDateFormat) {
    gStDateFormat = QStringLiteral("  ");
    lookup::AbrirListaValores(&boton);
    EXPECT_EQ(gStDateFormat, morvik::ShortDateFormat()); // "dd/MM/yyyy" without regional settings
    EXPECT_EQ(Captura->MSDBQbe1->FormatoFecha, gStDateFormat);
    gStDateFormat = QStringLiteral("yyyy-MM-dd");
    lookup::AbrirListaValores(&boton);
    EXPECT_EQ(gStDateFormat, "yyyy-MM-dd");
    EXPECT_EQ(Captura->MSDBQbe1->FormatoFecha, "yyyy-MM-dd");
}

TEST_F(Lookup, AQueryTheServerRefusesRaisesAndShowsNoDialog) {
    boton.Valores = QStringList{QStringLiteral("previo")};
    boton.Consulta = Lineas({"SELECT NADA", "FROM   NO_EXISTE"});
    EXPECT_THROW(lookup::AbrirListaValores(&boton), morvik::EDatabaseError);
    EXPECT_TRUE(dialogs.modalsShown.isEmpty());
    EXPECT_EQ(boton.Valores, QStringList{"previo"});
}

TEST(LookupButton, AProgrammaticClickRunsTheHandlerAlsoWhenHidden) {
    ui::TMPField b;
    int clicks = 0;
    QObject* sender = nullptr;
    b.OnClick = [&](QObject* s) {
        ++clicks;
        sender = s;
    };
    b.setVisible(false);
    b.Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sender, &b);

    // A press by the user shows what the handler raised.
    morvik::ScriptedDialogs d;
    morvik::ScopedDialogs scope(&d);
    b.OnClick = [](QObject*) { throw morvik::EMorvikError(QStringLiteral("No se puede")); };
    b.show();
    b.click();
    ASSERT_EQ(d.messages.size(), 1);
    EXPECT_EQ(d.messages[0].text, "No se puede");
    EXPECT_EQ(b.size(), QSize(31, 31));
}

} // namespace
