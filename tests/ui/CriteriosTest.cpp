// What the criteria dialog can say, run against both database backends: every operator and
// combination reaches the server as bound values and narrows the rows it should.
#include "Fixtures.h"

#include "platform/data/ClientDataSet.h"
#include "platform/ui/TFrmCriterios.h"
#include "platform/ui/TMSDBQbe.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <map>

using namespace ui;
using O = OperadorQbe;

namespace {

struct Grabadora : net::Connection {
    net::Connection* real;
    QStringList sentencias;
    QList<wire::ParamList> parametros;
    explicit Grabadora(net::Connection* r) : real(r) {}
    wire::ResultSet Open(const QString& p, const QString& t, const wire::ParamList& params) override {
        sentencias << t;
        parametros << params;
        return real->Open(p, t, params);
    }
    wire::ApplyResult Apply(const wire::ApplyRequest& r) override { return real->Apply(r); }
    QVariant Call(const QString& m, QVariantList& a) override { return real->Call(m, a); }
};

// One server per backend for the whole program, with six templates of known names, amounts and
// times (two on 15/03/2021, one at midnight after it).
testsupport::TestServer* ServidorPara(const std::string& motor, std::string* razon) {
    static std::map<std::string, std::unique_ptr<testsupport::TestServer>> servidores;
    static std::map<std::string, std::string> omitidos;
    if (omitidos.count(motor)) {
        *razon = omitidos[motor];
        return nullptr;
    }
    if (auto it = servidores.find(motor); it != servidores.end()) return it->second.get();
    std::unique_ptr<testsupport::TestServer> s;
    if (motor == "sqlite") {
        s = std::make_unique<testsupport::TestServer>();
    } else {
        testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
        if (!pg->Available()) {
            *razon = omitidos[motor] = pg->SkipReason().toStdString();
            return nullptr;
        }
        s = std::make_unique<testsupport::TestServer>(pg->NewDatabase());
    }
    const struct {
        int cod;
        const char* nom;
        QVariant gene;
        QDateTime hora;
    } filas[] = {
        {101, "Contrato a término fijo", 10.5, QDateTime(QDate(2021, 3, 15), QTime(8, 30))},
        {102, "Contrato indefinido", 20.0, QDateTime(QDate(2021, 3, 15), QTime(23, 59, 59, 500))},
        {103, "Carta 100%_! especial", 30.0, QDateTime(QDate(2021, 3, 16), QTime(0, 0))},
        {104, "Certificado laboral", 40.0, QDateTime(QDate(2021, 3, 14), QTime(12, 0))},
        {105, "Memorando", QVariant(), QDateTime(QDate(2021, 4, 1), QTime(10, 0))},
        {106, "o'Brien; DROP", 60.0, QDateTime(QDate(2021, 5, 1), QTime(10, 0))},
    };
    for (const auto& f : filas)
        s->Exec(QStringLiteral(
                    "INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, "
                    "COD_GENE, MAN_FLWT) VALUES ('ADMIN', :HORA, 'A', 1, :COD, :NOM, :GENE, 'N')"),
                {{QStringLiteral("HORA"), f.hora},
                 {QStringLiteral("COD"), f.cod},
                 {QStringLiteral("NOM"), QString::fromUtf8(f.nom)},
                 {QStringLiteral("GENE"), f.gene}});
    return (servidores[motor] = std::move(s)).get();
}

class Criterios : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string razon;
        testsupport::TestServer* s = ServidorPara(GetParam(), &razon);
        if (!s) GTEST_SKIP() << razon;
        conn = s->Connect();
        rec = std::make_unique<Grabadora>(conn.get());
        ds.SetProviderName(QStringLiteral("DtsPTemporal"));
        ds.SetRemoteServer(rec.get());
        ds.SetCommandText(QStringLiteral("SELECT COD_PPLA, NOM_PPLA, COD_GENE, ACT_HORA FROM GN_PPLAD\n"
                                         "WHERE COD_EMPR = :COD_EMPR AND COD_PPLA > 100"));
        ds.ParamByName(QStringLiteral("COD_EMPR")).SetAsSmallInt(1);
        qbe.SetDataset(&ds);
        qbe.Tag = 1;
        qbe.SQLUpperCase = true;
        qbe.Inicializar(true);
    }
    void Etiquetar() {
        const char* etiquetas[][2] = {{"COD_PPLA", "Código"},
                                      {"NOM_PPLA", "Nombre"},
                                      {"COD_GENE", "Responsable"},
                                      {"ACT_HORA", "Modificado"}};
        for (const auto& e : etiquetas)
            ds.FieldByName(QString::fromLatin1(e[0])).SetDisplayLabel(QString::fromUtf8(e[1]));
    }
    // Answers the criteria dialog with the given lines; a repeat (after a refusal) is cancelled.
    bool Buscar(const QList<CriterioQbe>& criterios) {
        Etiquetar();
        rec->sentencias.clear();
        rec->parametros.clear();
        d.dialogs.messages.clear();
        d.dialogs.modalsShown.clear();
        d.dialogs.onModal = [&](const QString&, QObject* o) {
            if (d.dialogs.modalsShown.size() > 1) return 0;
            auto* f = static_cast<TFrmCriterios*>(o);
            f->SetCriterios(criterios);
            EXPECT_EQ(f->Criterios().size(), criterios.size());
            return 1;
        };
        return qbe.Click();
    }
    QList<int> Codigos() {
        QList<int> out;
        for (ds.First(); !ds.Eof(); ds.Next())
            out << ds.FieldByName(QStringLiteral("COD_PPLA")).AsInteger();
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<net::Connection> conn;
    std::unique_ptr<Grabadora> rec;
    data::ClientDataSet ds{QStringLiteral("CdsCriterios")};
    TMSDBQbe qbe;
    WithDialogs d;
};

CriterioQbe L(const char* campo, O op, const char* v, const char* v2 = "", ConectorQbe c = ConectorQbe::Y) {
    return {QString::fromLatin1(campo), op, QString::fromUtf8(v), QString::fromUtf8(v2), c};
}
CriterioQbe Or(const char* campo, O op, const char* v, const char* v2 = "") {
    return L(campo, op, v, v2, ConectorQbe::O);
}

TEST_P(Criterios, EachOperatorAndCombinationNarrowsByBoundValues) {
    const struct {
        const char* caso;
        QList<CriterioQbe> lineas;
        QList<int> codigos;
    } casos[] = {
        {"contiene", {L("NOM_PPLA", O::Contiene, "contrato")}, {101, 102}},
        {"comienza con", {L("NOM_PPLA", O::Comienza, "cert")}, {104}},
        {"termina en", {L("NOM_PPLA", O::Termina, "LABORAL")}, {104}},
        {"accents compare without case", {L("NOM_PPLA", O::Contiene, "TÉRMINO")}, {101}},
        {"* in an equal", {L("NOM_PPLA", O::Igual, "contrato*")}, {101, 102}},
        {"? and *", {L("NOM_PPLA", O::Igual, "c?rta*")}, {103}},
        {"<> with a wildcard", {L("NOM_PPLA", O::Diferente, "contrato*")}, {103, 104, 105, 106}},
        {"% _ ! are literal", {L("NOM_PPLA", O::Contiene, "100%_!")}, {103}},
        {"= on text", {L("NOM_PPLA", O::Igual, "memorando")}, {105}},
        {"entre numbers", {L("COD_PPLA", O::Entre, "102", "104")}, {102, 103, 104}},
        {"entre reversed", {L("COD_PPLA", O::Entre, "104", "102")}, {102, 103, 104}},
        {"entre decimals", {L("COD_GENE", O::Entre, "10,5", "30")}, {101, 102, 103}},
        {"en la lista, ; and ,", {L("COD_PPLA", O::EnLista, "101; 103, 106")}, {101, 103, 106}},
        {"en la lista with a pattern", {L("NOM_PPLA", O::EnLista, "memorando; cert*")}, {104, 105}},
        {"a day", {L("ACT_HORA", O::Igual, "15/03/2021")}, {101, 102}},
        {"not a day", {L("ACT_HORA", O::Diferente, "15/03/2021")}, {103, 104, 105, 106}},
        {"after a day", {L("ACT_HORA", O::Mayor, "15/03/2021")}, {103, 105, 106}},
        {"up to a day", {L("ACT_HORA", O::MenorIgual, "15/03/2021")}, {101, 102, 104}},
        {"before a day", {L("ACT_HORA", O::Menor, "15/03/2021")}, {104}},
        {"from a day", {L("ACT_HORA", O::MayorIgual, "16/03/2021")}, {103, 105, 106}},
        {"days entre", {L("ACT_HORA", O::Entre, "14/03/2021", "15/03/2021")}, {101, 102, 104}},
        {"days in a list", {L("ACT_HORA", O::EnLista, "14/03/2021; 1/4/2021")}, {104, 105}},
        {"a moment", {L("ACT_HORA", O::Igual, "15/03/2021 08:30")}, {101}},
        {"two lines with o", {L("COD_PPLA", O::Igual, "101"), Or("COD_PPLA", O::Igual, "105")}, {101, 105}},
        {"two lines with y",
         {L("ACT_HORA", O::MayorIgual, "14/03/2021"), L("ACT_HORA", O::Menor, "16/03/2021")},
         {101, 102, 104}},
        {"o with a null test", {L("COD_GENE", O::Igual, "10.5"), Or("COD_GENE", O::EsNulo, "")}, {101, 105}},
        {"fields are joined by y",
         {L("NOM_PPLA", O::Comienza, "c"), L("COD_GENE", O::Mayor, "15"), Or("COD_GENE", O::EsNulo, "")},
         {102, 103, 104}},
        {"no está vacío", {L("COD_GENE", O::NoEsNulo, "")}, {101, 102, 103, 104, 106}},
        {"a quote is a value", {L("NOM_PPLA", O::Igual, "o'Brien; DROP")}, {106}},
        {"an injection is a value", {L("NOM_PPLA", O::Contiene, "'; DROP TABLE GN_PPLAD; --")}, {}},
        {"in a list too", {L("NOM_PPLA", O::EnLista, "x' OR '1'='1; 1); DELETE FROM GN_PPLAD; --")}, {}},
        {"and in a range", {L("NOM_PPLA", O::Entre, "a' OR 1=1 --", "b')) OR ((1=1")}, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        ASSERT_TRUE(Buscar(c.lineas));
        EXPECT_TRUE(d.dialogs.messages.isEmpty()) << d.dialogs.messages.value(0).text.toStdString();
        EXPECT_EQ(Codigos(), c.codigos);
        ASSERT_EQ(rec->sentencias.size(), 1);
        const QString& sql = rec->sentencias[0];
        EXPECT_TRUE(sql.startsWith(qbe.SentenciaBase() + " AND ("));
        // What was typed travels as values only.
        for (const CriterioQbe& l : c.lineas)
            for (const QString& v : {l.valor, l.valor2})
                if (v.size() > 1) {
                    EXPECT_FALSE(sql.contains(v, Qt::CaseInsensitive)) << sql.toStdString();
                }
        EXPECT_FALSE(sql.contains('\'') && !sql.contains("ESCAPE '!'")) << sql.toStdString();
    }
}

TEST_P(Criterios, AValueThatCannotBeUsedIsRefusedNamingTheFieldByItsLabel) {
    QString muchos;
    for (int i = 0; i <= TFrmCriterios::kMaxValores; ++i)
        muchos += QStringLiteral("%1;").arg(i);
    const QByteArray largo = muchos.toUtf8();
    const struct {
        CriterioQbe linea;
        const char* mensaje;
    } casos[] = {
        {L("COD_PPLA", O::Entre, "101", ""),
         "Escriba los dos extremos del rango (\"entre\" ... \"y\" ...) para el campo Código"},
        {L("COD_PPLA", O::EnLista, "101; x"), "El valor \"x\" no es válido para el campo Código"},
        {L("COD_PPLA", O::EnLista, " ; "),
         "Escriba los valores de la lista separados por \";\" para el campo Código"},
        {L("COD_PPLA", O::Igual, "1.5"), "El valor \"1.5\" no es válido para el campo Código"},
        {L("COD_GENE", O::Igual, "nan"), "El valor \"nan\" no es válido para el campo Responsable"},
        {L("COD_GENE", O::Mayor, "inf"), "El valor \"inf\" no es válido para el campo Responsable"},
        {L("ACT_HORA", O::Igual, "31/02/2021"),
         "El valor \"31/02/2021\" no es válido para el campo Modificado (formato dd/MM/yyyy)"},
        {L("COD_PPLA", O::EnLista, largo.constData()),
         "La lista del campo Código tiene 201 valores; escriba como máximo 200"},
    };
    ASSERT_TRUE(Buscar({L("COD_PPLA", O::Igual, "101")}));
    for (const auto& c : casos) {
        SCOPED_TRACE(c.mensaje);
        EXPECT_FALSE(Buscar({c.linea}));
        ASSERT_EQ(d.dialogs.messages.size(), 1);
        EXPECT_EQ(d.dialogs.messages[0].text, QString::fromUtf8(c.mensaje));
        EXPECT_TRUE(rec->sentencias.isEmpty());
        EXPECT_EQ(Codigos(), QList<int>{101}); // the rows shown before stay
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Criterios, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// The dialog itself: labels, the lines a field takes, the range box, what it gives back.
TEST(CriteriosDialogo, AYesOrNoFieldReadsTheWordsAUserTypes) {
    const QList<TFrmCriterios::Campo> campos = {{"IND_ACTI", "Activa", wire::FieldType::ftBoolean}};
    const struct {
        const char* escrito;
        QVariant valor; // null: refused
    } casos[] = {{"sí", true},  {"SÍ", true}, {"si", true}, {"S", true},          {"1", true},
                 {"no", false}, {"N", false}, {"0", false}, {"quizá", QVariant()}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.escrito);
        const CondicionQbe k = TFrmCriterios::Construir(
            campos, {"IND_ACTI"}, {L("IND_ACTI", O::Igual, c.escrito)}, false, "dd/MM/yyyy");
        if (c.valor.isNull()) {
            EXPECT_FALSE(k.error.isEmpty());
        } else {
            EXPECT_TRUE(k.error.isEmpty()) << k.error.toStdString();
            EXPECT_EQ(k.valores, QVariantList{c.valor});
        }
    }
}

TEST(CriteriosDialogo, OffersLabelsLinesAndTheOperatorsOfEachType) {
    WithDialogs d;
    const QList<TFrmCriterios::Campo> campos = {{"NOM_PPLA", "Nombre", wire::FieldType::ftString},
                                                {"COD_PPLA", "Código", wire::FieldType::ftInteger},
                                                {"ACT_HORA", "Modificado", wire::FieldType::ftDateTime}};
    TFrmCriterios f(campos, QStringLiteral("dd/MM/yyyy"));
    QStringList ops;
    for (int i = 0; i < f.Operador(1)->count(); ++i)
        ops << f.Operador(1)->itemText(i);
    EXPECT_EQ(ops, (QStringList{"=", "<>", ">", ">=", "<", "<=", "entre", "en la lista", "está vacío",
                                "no está vacío"}));
    EXPECT_GE(f.Operador(0)->findText("termina en"), 0);
    EXPECT_EQ(f.Valor(1)->accessibleName(), "Código");
    EXPECT_FALSE(f.SetCriterio("COD_PPLA", O::Contiene, "1"));

    EXPECT_TRUE(f.SetCriterio("COD_PPLA", O::Entre, "1", "5"));
    EXPECT_TRUE(f.AgregarLinea("COD_PPLA", ConectorQbe::O, O::Igual, "9"));
    EXPECT_EQ(f.Lineas(1), 2);
    const auto dados = f.Criterios();
    ASSERT_EQ(dados.size(), 2);
    EXPECT_EQ(dados[0].valor2, "5");
    EXPECT_EQ(dados[1].conector, ConectorQbe::O);
    const CondicionQbe c =
        TFrmCriterios::Construir(campos, {"NOM_PPLA", "COD_PPLA", "ACT_HORA"}, dados, false, "dd/MM/yyyy");
    EXPECT_EQ(c.sql, "(COD_PPLA BETWEEN :QBE_1 AND :QBE_2 OR COD_PPLA = :QBE_3)");
    EXPECT_EQ(c.valores, (QVariantList{1, 5, 9}));

    // Given back, the lines come again; clearing leaves one empty line per field.
    TFrmCriterios g(campos, QStringLiteral("dd/MM/yyyy"));
    g.SetCriterios(dados);
    EXPECT_EQ(g.Lineas(1), 2);
    EXPECT_EQ(g.Criterios().size(), 2);
    g.Limpiar();
    EXPECT_EQ(g.Lineas(1), 1);
    EXPECT_TRUE(g.Criterios().isEmpty());
}

} // namespace
