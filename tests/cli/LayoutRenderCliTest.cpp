// `plantillas layout render` of a template (its layout, its query design as QryDQBE) and of a
// layout with a dialog page, whose controls take their values from --param.
#include "tests/support/Programs.h"
#include "tests/support/TestServer.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// When exitCode isn't 0, text stays empty and err holds the explanation.
struct Result {
    int exitCode;
    QString err;
    QStringList text; // the PDF's lines, blanks run together
};

class LayoutRender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        server = std::make_unique<testsupport::TestServer>();
    }
    static QString Layout(const char* name) {
        return qEnvironmentVariable("PLANTILLAS_SOURCE") + "/tests/report/layouts/" + name;
    }
    // Places the caller's arguments between the command and the common options, renders to a PDF
    // and reads its text back with pdftotext.
    Result Render(QStringList args) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("MORVIK_PASSWORD", server->Password());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const QString pdf = home.filePath("salida.pdf");
        // The tests render several times into this one path; a PDF left by an earlier run could
        // otherwise pass for the result of a later one.
        QFile::remove(pdf);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(testsupport::ProgramPath(QStringLiteral("plantillas")),
                QStringList{"layout", "render"} + args +
                    QStringList{"--out", pdf, "--server", server->Address(), "--company", "1"});
        EXPECT_TRUE(p.waitForFinished(60000));
        Result r{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                 QString::fromUtf8(p.readAllStandardError()),
                 {}};
        // Many tests expect a refusal, and then there is no PDF to read.
        if (r.exitCode != 0) return r;
        QProcess text;
        text.start("pdftotext", {"-layout", pdf, "-"});
        EXPECT_TRUE(text.waitForFinished(30000));
        // simplified() also strips the form feeds between pages, so the text runs on with no page
        // marks and blank lines are dropped.
        for (QString l : QString::fromUtf8(text.readAllStandardOutput()).split('\n'))
            if (!(l = l.simplified()).isEmpty()) r.text.append(l);
        return r;
    }

    QTemporaryDir home;
    std::unique_ptr<testsupport::TestServer> server;
};

} // namespace

TEST_F(LayoutRender, ATemplateRendersWithItsQueryDesignAsQryDQBE) {
    // Template 3 of the demo company uses a query design of employees and their contracts.
    const Result r = Render({Layout("consulta-plantilla.fr3"), "--template", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList expected{"Contratos de la carta de terminación",
                               "Empleado 1001, contrato 1",
                               "Empleado 1001, contrato 2",
                               "Empleado 1002, contrato 3",
                               "Empleado 1003, contrato 4",
                               "Empleado 1003, contrato 5",
                               "Empleado 1004, contrato 6"};
    EXPECT_EQ(r.text, expected);

    // The same layout stored in the template renders without the file.
    QFile f(Layout("consulta-plantilla.fr3"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are bound as a parameter, not written into the SQL text. The next render names no
    // file, so the layout can only come from the template.
    server->Exec("UPDATE GN_PPLAD SET PLA_PPLA = :L WHERE COD_EMPR = 1 AND COD_PPLA = 3",
                 {{"L", f.readAll()}});
    const Result stored = Render({"--template", "3"});
    ASSERT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    EXPECT_EQ(stored.text, expected);

    // Four refusals, each with its own message: a layout that needs a query design but no template
    // named, a template without a query design, a template without a layout, and a template that
    // doesn't exist.
    const struct {
        QStringList args;
        const char* error;
    } refused[] = {
        {{Layout("consulta-plantilla.fr3")}, "indique la plantilla con --template CÓDIGO"},
        {{Layout("consulta-plantilla.fr3"), "--template", "2"}, "la plantilla 2 no usa diseño de consulta"},
        {{"--template", "1"}, "La plantilla 1 no tiene diseño"},
        {{"--template", "99"}, "La empresa 1 no tiene la plantilla 99"},
    };
    for (const auto& c : refused) {
        const Result e = Render(c.args);
        EXPECT_EQ(e.exitCode, 1) << c.error;
        EXPECT_TRUE(e.err.contains(QString::fromUtf8(c.error))) << e.err.toStdString();
    }
}

TEST_F(LayoutRender, DialogControlsTakeParamsAndTheStoredValuesOnlyWhenAsked) {
    const QString layout = Layout("dialogo-filtro.fr3");
    // A control can be named alone (Nombre) or with its page (DialogPage1.Tipo). The date is given
    // as 2026-01-15 and printed as 15/01/2026; "sí" for Solo yields the line "solo activas".
    const Result given =
        Render({layout, "--param", "Nombre=Juan Pérez", "--param", "DialogPage1.Tipo=Contrato", "--param",
                "Solo=sí", "--param", "Desde=2026-01-15"});
    ASSERT_EQ(given.exitCode, 0) << given.err.toStdString();
    EXPECT_EQ(given.text, (QStringList{"Filtro: Juan Pérez / Contrato / 15/01/2026", "solo activas"}));

    // --defaults fills only what --param leaves open: Ana is given here, while Carta, 09/12/2025
    // and the unticked Solo behind "todas" are the layout's stored values.
    const Result stored = Render({layout, "--defaults", "--param", "Nombre=Ana"});
    ASSERT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    EXPECT_EQ(stored.text, (QStringList{"Filtro: Ana / Carta / 09/12/2025", "todas"}));

    // The first two cases leave out --defaults and must list every control still without a value:
    // all four, then the three left after Nombre. The others include it, so the bad --param is the
    // only thing that can stop them.
    const struct {
        QStringList args;
        const char* error;
    } refused[] = {
        {{},
         "piden valores que no se dieron: DialogPage1.Nombre, DialogPage1.Tipo, DialogPage1.Solo, "
         "DialogPage1.Desde"},
        {{"--param", "Nombre=x"}, "DialogPage1.Tipo, DialogPage1.Solo, DialogPage1.Desde (use --param"},
        {{"--defaults", "--param", "Otro=1"}, "llamado: Otro"},
        {{"--defaults", "--param", "Tipo=Memorando"},
         "Tipo: 'Memorando' no es una de sus opciones (Carta, Contrato)"},
        {{"--defaults", "--param", "Solo=quizás"}, "Solo: 'quizás' no es sí ni no"},
        {{"--defaults", "--param", "Desde=ayer"}, "Desde: 'ayer' no es una fecha"},
        {{"--defaults", "--param", "sin-igual"}, "--param espera NOMBRE=VALOR"},
    };
    for (const auto& c : refused) {
        const Result e = Render(QStringList{layout} + c.args);
        EXPECT_EQ(e.exitCode, 1) << c.error;
        EXPECT_TRUE(e.err.contains(QString::fromUtf8(c.error))) << e.err.toStdString();
    }
}

// Each of the four layouts exceeds a different limit on work or memory, and the run must end with
// a message saying which.
TEST_F(LayoutRender, HostileLayoutsEndWithTheBudgetsErrorAndHonestFormatsPrint) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"hostile-sums.fr3", "Memo1: La expresión de 'V16' supera el límite de 2000000 operaciones"},
        {"hostile-strings.fr3", "Memo1: La expresión de 'S16' supera el límite de"},
        {"hostile-rows.fr3", "Los textos del reporte superan el límite de 256 MB de memoria"},
        {"hostile-loop.fr3", "El procedimiento 'Fila' del script supera el límite de"},
    };
    for (const auto& c : cases) {
        const Result r = Render({Layout(c.file)});
        // Exactly 1: a crash would come back from Render as -1, so this shows that the program
        // stopped by itself and reported the error.
        EXPECT_EQ(r.exitCode, 1) << c.file;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << c.file << ": " << r.err.toStdString();
    }
    // The counterpart: an ordinary layout with formatted dates and yes/no values still prints in
    // full with the limits in force.
    const Result ok = Render({Layout("formatos.fr3")});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    // contains() on a string list matches whole entries, so this is the complete printed line and
    // not a part of one.
    EXPECT_TRUE(ok.text.contains("Bogotá, 01 de febrero de 2020")) << ok.text.join('\n').toStdString();
    EXPECT_TRUE(ok.text.contains("Activo: Sí / No"));
}
