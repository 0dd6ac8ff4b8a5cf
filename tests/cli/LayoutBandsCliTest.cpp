// Layouts written as report authors write them (groups with totals, a master with its detail),
// rendered by `plantillas layout render` with the demo company's data and read back from the PDF.
#include "tests/support/Programs.h"
#include "tests/support/TestServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// GoogleTest builds a new fixture for each test, so no test sees another's files or data. When the
// temporary folder can't be made, the fatal assertion in SetUp keeps the test body from running
// with a null server.
class LayoutBands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        server = std::make_unique<testsupport::TestServer>();
    }
    // The PDF's text, one line per printed line with blanks run together, pages apart.
    QStringList Render(const char* layout) {
        auto env = QProcessEnvironment::systemEnvironment();
        // Home, settings and data all point into the temporary folder, so a run neither reads nor
        // changes those of the person running the tests.
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("MORVIK_PASSWORD", server->Password());
        // Rendering goes through Qt's offscreen platform and needs no display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const QString pdf = home.filePath("salida.pdf");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(testsupport::ProgramPath(QStringLiteral("plantillas")),
                {"layout", "render",
                 qEnvironmentVariable("PLANTILLAS_SOURCE") + "/tests/report/layouts/" + layout, "--out", pdf,
                 "--server", server->Address(), "--company", "1"});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QProcess text;
        // The final "-" sends the text to standard output, and -layout keeps the columns of a
        // printed row on one line.
        text.start("pdftotext", {"-layout", pdf, "-"});
        EXPECT_TRUE(text.waitForFinished(30000));
        QStringList lines;
        for (QString l : QString::fromUtf8(text.readAllStandardOutput()).split('\n')) {
            // pdftotext ends each page with a form feed, so the next page's first line starts with
            // one. The mark must be added before simplified(), which strips the form feed as white
            // space: "\fContratos por estado   Página 2 de 2" gives "--" and then "Contratos por
            // estado Página 2 de 2".
            if (l.startsWith('\f')) lines.append("--");
            l = l.simplified();
            if (!l.isEmpty()) lines.append(l);
        }
        return lines;
    }

    QTemporaryDir home;
    std::unique_ptr<testsupport::TestServer> server;
};

} // namespace

// The sums add contract numbers: 1+2+3+6 = 12 for the active ones, 4+5 = 9 for the inactive, 21
// together. The number after each contract's own restarts at 1 in the second group.
TEST_F(LayoutBands, ContractsByStateGroupWithCountsSumsAndAGrandTotal) {
    // Each state starts a page; its count is known in its header already.
    const QStringList expected{"Contratos por estado Página 1 de 2",
                               "Número Empleado",
                               "Estado: Activos (4 contratos)",
                               "1 1. GARCIA LOPEZ, ANA MARIA",
                               "2 2. GARCIA LOPEZ, ANA MARIA",
                               "3 3. RODRIGUEZ, CARLOS",
                               "6 4. PEREZ GOMEZ, JORGE",
                               "Contratos: 4 Suma de números: 12",
                               "Página 1 de 2",
                               "--",
                               "Contratos por estado Página 2 de 2",
                               "Número Empleado",
                               "Estado: Inactivos (2 contratos)",
                               "4 1. MARTINEZ, LUISA",
                               "5 2. MARTINEZ, LUISA",
                               "Contratos: 2 Suma de números: 9",
                               "Total general: 6 contratos, suma 21, mayor 6",
                               "Página 2 de 2"};
    QStringList got = Render("contratos-por-estado.fr3");
    // The form feed after the last page leaves a mark with no page behind it. Only marks at the
    // end go; the one between the two pages is part of what is tested.
    while (!got.isEmpty() && got.last() == "--")
        got.removeLast();
    // Compared as one string, so that a failure is reported as a line-by-line difference.
    EXPECT_EQ(got.join('\n').toStdString(), expected.join('\n').toStdString());
}

// MARTINEZ, LUISA has no active contracts and still gets her own line and the title below it; only
// the column header and the count are left out. The closing total of 4 contracts is 2+1+0+1.
TEST_F(LayoutBands, EachEmployeePrintsHisActiveContractsFromTheDetailQuery) {
    const QStringList got = Render("empleados-contratos.fr3");
    const QStringList expected{
        "Empleados y contratos activos", "1. GARCIA LOPEZ, ANA MARIA (1001)",
        "Contratos activos del empleado:", "Contrato Ingreso", "N.º 1 desde 01/02/2020",
        "N.º 2 desde 01/07/2024", "2 contrato(s) activo(s)", "2. RODRIGUEZ, CARLOS (1002)",
        "Contratos activos del empleado:", "Contrato Ingreso", "N.º 3 desde 15/03/2021",
        "1 contrato(s) activo(s)",
        // Only inactive contracts: no header, no footer.
        "3. MARTINEZ, LUISA (1003)", "Contratos activos del empleado:", "4. PEREZ GOMEZ, JORGE (1004)",
        "Contratos activos del empleado:", "Contrato Ingreso", "N.º 6 desde 10/01/2022",
        "1 contrato(s) activo(s)", "4 empleados, 4 contratos activos"};
    QStringList body = got;
    // Page marks are dropped wherever they fall, so this test says nothing about where the pages
    // break.
    body.removeAll("--");
    EXPECT_EQ(body.join('\n').toStdString(), expected.join('\n').toStdString());
}
