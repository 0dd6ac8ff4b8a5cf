// `plantillas template layout`: a template's layout out and in, byte for byte, on a real server.
#include "tests/support/Programs.h"
#include "tests/support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Result {
    int exitCode;
    QString out, err;
};

const QByteArray kAdo = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                        "<TfrxReport Version=\"5.0\">\n"
                        "  <TfrxDataPage Name=\"Data\" Height=\"1000\" Left=\"0\" Top=\"0\" Width=\"1000\">\n"
                        "    <TfrxADOQuery Name=\"ADOQuery1\" UserName=\"ADOQuery1\" CommandTimeout=\"30\""
                        " LockType=\"ltOptimistic\" SQL.Text=\"SELECT 1\"/>\n"
                        "  </TfrxDataPage>\n"
                        "  <TfrxReportPage Name=\"Page1\" PaperSize=\"9\"/>\n"
                        "</TfrxReport>\n";

class LayoutCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        server = std::make_unique<testsupport::TestServer>();
    }
    Result Run(QStringList args) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("MORVIK_PASSWORD", server->Password());
        QProcess p;
        p.setProcessEnvironment(env);
        args << "--server" << server->Address() << "--company"
             << "1";
        p.start(testsupport::ProgramPath(QStringLiteral("plantillas")), args);
        if (!p.waitForStarted(10000)) return {-1, "not started", {}};
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    // The same run with its standard output and error on a terminal of its own (script(1)).
    Result RunOnTerminal(QStringList args) {
        args << "--server" << server->Address() << "--company"
             << "1";
        QStringList quoted{testsupport::ProgramPath(QStringLiteral("plantillas"))};
        for (const QString& a : args)
            quoted << QStringLiteral("'%1'").arg(a);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("MORVIK_PASSWORD", server->Password());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("script"), {"-qec", quoted.join(' '), "/dev/null"});
        if (!p.waitForStarted(10000)) return {-1, "not started", {}};
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    QByteArray Stored(int code) {
        return server
            ->Scalar(QStringLiteral("SELECT PLA_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1")
                         .arg(code)
                         .toUtf8()
                         .constData())
            .toByteArray();
    }
    QString Write(const char* name, const QByteArray& bytes) {
        const QString path = home.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no existe)");
    }

    QTemporaryDir home;
    std::unique_ptr<testsupport::TestServer> server;
};

} // namespace

TEST_F(LayoutCommand, GetWritesTheStoredBytesAndRefusesWhatIsNotThere) {
    const QString out = home.filePath("salida/dos.fr3");
    QDir().mkpath(home.filePath("salida"));
    Result r = Run({"template", "layout", "get", "2", "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Read(out), Stored(2));
    EXPECT_FALSE(Stored(2).isEmpty());

    r = Run({"template", "layout", "get", "1", "--out", home.filePath("uno.fr3")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("La plantilla 1 (Certificado laboral) no tiene diseño"))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(home.filePath("uno.fr3")));

    r = Run({"template", "layout", "get", "99"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("La plantilla 99 no existe en la empresa 1")) << r.err.toStdString();
}

TEST_F(LayoutCommand, PutStoresTheFileExactlyAfterTheEngineLoadedIt) {
    // CR LF and a byte-order mark are the file's own: nothing is normalised.
    QByteArray layout = Stored(2);
    layout.replace("\n", "\r\n");
    layout.prepend("\xEF\xBB\xBF");
    Result r = Run({"template", "layout", "put", "1", Write("uno.fr3", layout)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Stored(1), layout);
    EXPECT_EQ(server->Scalar("SELECT ACT_ESTA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1").toString(),
              "M");

    r = Run({"template", "layout", "get", "1", "--out", home.filePath("vuelta.fr3")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Read(home.filePath("vuelta.fr3")), layout);

    for (const QByteArray& bad : {QByteArray("no es xml"), QByteArray("<Otro/>"), QByteArray()}) {
        r = Run({"template", "layout", "put", "1", Write("malo.fr3", bad)});
        EXPECT_EQ(r.exitCode, 1) << bad.constData();
        EXPECT_TRUE(r.err.contains("no es un diseño que se pueda cargar")) << r.err.toStdString();
        EXPECT_EQ(Stored(1), layout);
    }
    r = Run({"template", "layout", "put", "1", home.filePath("no-existe.fr3")});
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(LayoutCommand, PutMigrateConvertsAdoQueriesAfterABackupOfTheFile) {
    Result r = Run({"template", "layout", "put", "2", Write("ado.fr3", kAdo)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("--migrate")) << r.out.toStdString();
    EXPECT_EQ(Stored(2), kAdo);

    r = Run({"template", "layout", "put", "2", Write("ado.fr3", kAdo), "--migrate"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString backup = home.filePath("Desktop/DEMO/Plantillas Reporteador/Contrato a término fijo.fr3");
    EXPECT_TRUE(r.out.contains(backup)) << r.out.toStdString();
    QByteArray crlf = kAdo;
    EXPECT_EQ(Read(backup), crlf.replace("\n", "\r\n"));
    const QByteArray stored = Stored(2);
    EXPECT_TRUE(stored.contains("<TTvFrxDataSet Name=\"ADOQuery1\"")) << stored.constData();
    EXPECT_FALSE(stored.contains("CommandTimeout"));
    EXPECT_FALSE(stored.contains("LockType"));
}

TEST_F(LayoutCommand, HistoryListsEveryVersionAndRestoringIsAPutOfAnOldOne) {
    const QByteArray a = Stored(2);
    QByteArray b = a;
    b.replace("CONTRATO A TÉRMINO FIJO", "SEGUNDA VERSIÓN");
    ASSERT_EQ(Run({"template", "layout", "put", "1", Write("a.fr3", a)}).exitCode, 0);
    ASSERT_EQ(Run({"template", "layout", "put", "1", Write("b.fr3", b)}).exitCode, 0);

    Result r = Run({"template", "layout", "history", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[1].contains(QRegularExpression(
        QStringLiteral("^\\s+1  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  DEMO\\s+%1$").arg(a.size()))))
        << lines[1].toStdString();
    EXPECT_TRUE(
        lines[2].contains(QRegularExpression(QStringLiteral("^\\s+2  \\(actual\\)\\s+%1$").arg(b.size()))))
        << lines[2].toStdString();

    const QString v1 = home.filePath("v1.fr3");
    ASSERT_EQ(Run({"template", "layout", "get", "1", "--version", "1", "--out", v1}).exitCode, 0);
    EXPECT_EQ(Read(v1), a);
    ASSERT_EQ(
        Run({"template", "layout", "get", "1", "--version", "2", "--out", home.filePath("v2.fr3")}).exitCode,
        0);
    EXPECT_EQ(Read(home.filePath("v2.fr3")), b);
    r = Run({"template", "layout", "get", "1", "--version", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("no tiene la versión 3 del diseño (versiones: 1 a 2)")) << r.err.toStdString();

    // Restoring: the old version becomes the current one, and what it replaced is kept too.
    ASSERT_EQ(Run({"template", "layout", "put", "1", v1}).exitCode, 0);
    EXPECT_EQ(Stored(1), a);
    r = Run({"template", "layout", "history", "1"});
    EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).size(), 4) << r.out.toStdString();
    ASSERT_EQ(
        Run({"template", "layout", "get", "1", "--version", "2", "--out", home.filePath("v2b.fr3")}).exitCode,
        0);
    EXPECT_EQ(Read(home.filePath("v2b.fr3")), b);

    r = Run({"template", "layout", "history", "3"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).size(), 1) << r.out.toStdString(); // the heading only
}

// A layout and the names around it are other users' text: nothing of them reaches a terminal
// as control characters.
TEST_F(LayoutCommand, ATerminalGetsNoRawLayoutAndListingsEscapeControlCharacters) {
    const QByteArray layout = Stored(2);
    Result r = RunOnTerminal({"template", "layout", "get", "2"});
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("La salida es una terminal")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("TfrxReport"));
    r = RunOnTerminal({"template", "layout", "get", "2", "--out", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("<TfrxReport")) << r.out.toStdString();
    // Not a terminal: standard output as before.
    r = Run({"template", "layout", "get", "2"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.toUtf8(), layout);

    // Three puts make versions 1 and 2; version 1 is dropped as the history's bound would.
    for (const char* name : {"a", "b", "c"}) {
        QByteArray v = layout;
        v.replace("CONTRATO A TÉRMINO FIJO", name);
        ASSERT_EQ(Run({"template", "layout", "put", "1", Write("v.fr3", v)}).exitCode, 0);
    }
    server->Exec(
        QStringLiteral("UPDATE GN_HPLAD SET USU_REEM = 'EV' || char(27) || ']0;x' || char(7) || char(8238)"
                       " WHERE COD_PPLA = 1 AND NUM_VERS = 2"),
        {});
    server->Exec(QStringLiteral("DELETE FROM GN_HPLAD WHERE COD_PPLA = 1 AND NUM_VERS = 1"), {});
    r = Run({"template", "layout", "history", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("versiones 1 a 1 descartadas")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("EV\\x1b]0;x\\x07\\u{202e}")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QChar(27)));
    r = Run({"template", "layout", "get", "1", "--version", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("ya no se guarda: el historial descartó las versiones 1 a 1"))
        << r.err.toStdString();

    // An error that carries a name shows it escaped as well.
    server->Exec(
        QStringLiteral(
            "UPDATE GN_PPLAD SET NOM_PPLA = 'X' || char(27) || '[2J' WHERE COD_EMPR = 1 AND COD_PPLA = 3"),
        {});
    server->Exec(QStringLiteral("UPDATE GN_PPLAD SET PLA_PPLA = NULL WHERE COD_EMPR = 1 AND COD_PPLA = 3"),
                 {});
    r = Run({"template", "layout", "get", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("(X\\x1b[2J) no tiene diseño")) << r.err.toStdString();
}

// A run's session ends with it: no token is left behind for hours.
TEST_F(LayoutCommand, ARunLogsOutAtItsEnd) {
    const int64_t before = server->Count("SELECT COUNT(*) FROM SG_TOKEN");
    EXPECT_EQ(Run({"template", "layout", "history", "1"}).exitCode, 0);
    EXPECT_EQ(Run({"template", "layout", "get", "9999"}).exitCode, 1); // an error ends it too
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM SG_TOKEN"), before);
}
