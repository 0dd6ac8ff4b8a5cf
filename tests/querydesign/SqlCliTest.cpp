// `plantillas sql compose` on a fresh demo database.
#include "tests/support/Programs.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString Plantillas() {
    return testsupport::ProgramPath(QStringLiteral("plantillas"));
}

struct Result {
    int exitCode;
    QString out, err;
};

class SqlCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new QTemporaryDir;
        init = Run({"db", "init", "--demo"});
    }
    void SetUp() override { ASSERT_EQ(init.exitCode, 0) << init.out.toStdString() << init.err.toStdString(); }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }
    static Result Run(QStringList args, const QByteArray& input = QByteArray()) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home->filePath("config"));
        env.insert("XDG_DATA_HOME", home->filePath("data"));
        env.insert("LC_ALL", "C");
        env.remove("MORVIK_PASSWORD");
        QProcess p;
        p.setProcessEnvironment(env);
        args.prepend(home->filePath("demo.db"));
        args.prepend("--db");
        p.start(Plantillas(), args);
        if (!p.waitForStarted(10000)) return {-1, "not started: " + Plantillas(), {}};
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    static QTemporaryDir* home;
    static Result init;
};
QTemporaryDir* SqlCommand::home = nullptr;
Result SqlCommand::init{-1, "not run", {}};

} // namespace

TEST_F(SqlCommand, PrintsTheStatementAndItsColumns) {
    const Result r = Run({"sql", "compose", "111", "121", "122", "--columns"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(
        r.out,
        "SELECT \nBI_EMPLE.COD_EMPL,\nNM_CONTR.NRO_CONT,\nNM_CONTR.IND_ACTI\n FROM \nBI_EMPLE,\nNM_CONTR\n"
        " WHERE BI_EMPLE.COD_EMPR = NM_CONTR.COD_EMPR\nAND BI_EMPLE.COD_EMPL = NM_CONTR.COD_EMPL\n"
        "-- COD_EMPL\n-- NRO_CONT\n-- IND_ACTI\n");
}

TEST_F(SqlCommand, UnknownCodesAreSkippedAndNothingLeftIsAnError) {
    const Result some = Run({"sql", "compose", "999", "211"});
    EXPECT_EQ(some.exitCode, 0);
    EXPECT_EQ(some.out, "SELECT \nGN_DETID.NOM_TIPO\n FROM \nGN_DETID\n \n");

    const Result none = Run({"sql", "compose", "999"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.err.contains("Sentencia SQL no Definida.")) << none.err.toStdString();

    const Result bad = Run({"sql", "compose", "abc"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_EQ(bad.out, "");
}

TEST_F(SqlCommand, WithoutCodesEachLineIsADesignAndEachAnswerEndsWithASemicolon) {
    const Result r = Run({"sql", "compose", "--columns"}, "211\n999\n121, x\n\n211");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QString::fromUtf8("SELECT \nGN_DETID.NOM_TIPO\n FROM \nGN_DETID\n \n-- NOM_TIPO\n;\n"
                                       "ERROR: Sentencia SQL no Definida.\n;\n"
                                       "ERROR: \"x\" no es un código de opción\n;\n"
                                       "ERROR: Sentencia SQL no Definida.\n;\n"
                                       "SELECT \nGN_DETID.NOM_TIPO\n FROM \nGN_DETID\n \n-- NOM_TIPO\n;\n"));
}
