// The programs as a user runs them: plantillas params split, and morvik-host against a real server.
#include "tests/support/Programs.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>

namespace {

QString Bin(const QString& program) {
    return testsupport::ProgramPath(program);
}

struct Salida {
    int codigo;
    QString out, err;
};

Salida Ejecutar(const QString& program, const QStringList& args, const QByteArray& entrada = {},
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(Bin(program), args);
    EXPECT_TRUE(p.waitForStarted(10000)) << program.toStdString();
    p.write(entrada);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(ParamsSplit, OneJsonLinePerArgument) {
    const auto r = Ejecutar("plantillas", {"params", "split", R"(uno "dos tres" "AND COD_EMPL = 5")", "   ",
                                           R"(uno "dos tres" AND X=1)", "a\"b c\""});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "{\"items\":[\"uno\",\"dos tres\"],\"condition\":\"AND COD_EMPL = 5\"}\n"
                     "{\"items\":[],\"condition\":\"   \"}\n"
                     "{\"items\":[\"uno\",\"dos tres\",\"X=1\"],\"condition\":\"AND\"}\n"
                     "{\"items\":[\"\",\"b\",\"\"],\"condition\":\"\"}\n");
}

TEST(ParamsSplit, EachLineOfStandardInputWhenNoArgument) {
    const auto r = Ejecutar("plantillas", {"params", "split"}, "Código \"Señor Núñez\"\r\nandres\n\n");
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "{\"items\":[\"Código\",\"Señor Núñez\"],\"condition\":\"\"}\n"
                     "{\"items\":[],\"condition\":\"andres\"}\n"
                     "{\"items\":[],\"condition\":\"\"}\n");
}

// What a terminal user meets first: help without a display, a missing database named with the
// command that creates it, the demo password mentioned only when written, no Qt notices.
TEST(Terminal, HelpMissingDatabaseAndTheDemoPassword) {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("XDG_RUNTIME_DIR");
    env.remove("QT_QPA_PLATFORM");
    env.remove("MORVIK_PASSWORD");
    env.insert("XDG_CONFIG_HOME", dir.filePath("cfg"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    const auto ayuda = Ejecutar("morvik-host", {"--help"}, {}, env);
    EXPECT_EQ(ayuda.codigo, 0) << ayuda.err.toStdString();
    EXPECT_TRUE(ayuda.out.contains("--server")) << ayuda.out.toStdString();
    for (const char* ingles : {"Displays", "Qt specific", "--help-all"})
        EXPECT_FALSE(ayuda.out.contains(QLatin1String(ingles))) << ingles << "\n" << ayuda.out.toStdString();
    EXPECT_TRUE(ayuda.out.contains("muestra esta ayuda y termina")) << ayuda.out.toStdString();
    QProcessEnvironment sinPantalla = env;
    sinPantalla.insert("QT_QPA_PLATFORM", "offscreen");
    const auto sinClave =
        Ejecutar("morvik-host", {"--user", "demo", "--screenshot", dir.filePath("x.png")}, {}, sinPantalla);
    EXPECT_NE(sinClave.codigo, 0);
    EXPECT_TRUE(sinClave.err.contains("--screenshot necesita --user")) << sinClave.err.toStdString();
    EXPECT_FALSE(ayuda.err.contains("XDG_RUNTIME_DIR")) << ayuda.err.toStdString();

    for (const QStringList& cmd :
         {QStringList{"words", "integer", "--help"}, QStringList{"report", "list", "--help"}}) {
        const auto h = Ejecutar("plantillas", cmd, {}, env);
        EXPECT_EQ(h.codigo, 0);
        EXPECT_TRUE(h.out.contains("Ejemplo:\n  plantillas " + cmd.mid(0, 2).join(' ')))
            << h.out.toStdString();
        // Spanish, CLI11's own headings too.
        EXPECT_TRUE(h.out.contains("Opciones:") && h.out.contains("muestra esta ayuda y termina"))
            << h.out.toStdString();
        for (const char* ingles : {"Options:", "Usage:", "Print this help", "TEXT "})
            EXPECT_FALSE(h.out.contains(QLatin1String(ingles))) << ingles << "\n" << h.out.toStdString();
    }

    const QString falta = dir.filePath("falta.db");
    const auto r =
        Ejecutar("plantillas", {"report", "list", "--db", falta, "--out", dir.filePath("x.pdf")}, {}, env);
    EXPECT_NE(r.codigo, 0);
    EXPECT_TRUE(r.err.contains("plantillas db init --db " + falta)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("XDG_RUNTIME_DIR")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(falta));

    const QString db = dir.filePath("demo.db");
    const auto primera = Ejecutar("plantillas", {"db", "init", "--demo", "--db", db}, {}, env);
    ASSERT_EQ(primera.codigo, 0) << primera.err.toStdString();
    EXPECT_TRUE(primera.out.contains("su contraseña quedó en")) << primera.out.toStdString();
    const auto segunda = Ejecutar("plantillas", {"db", "init", "--demo", "--db", db}, {}, env);
    ASSERT_EQ(segunda.codigo, 0);
    EXPECT_FALSE(segunda.out.contains("password")) << segunda.out.toStdString();
}

class Anfitrion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "e2e_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    QProcessEnvironment Entorno(const QString& clave) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config.path()); // no demo setting of this machine
        if (clave.isEmpty())
            env.remove("MORVIK_PASSWORD");
        else
            env.insert("MORVIK_PASSWORD", clave);
        return env;
    }
    QTemporaryDir config, salida;
};

TEST_F(Anfitrion, ScreenshotShowsTheModuleLoggedIn) {
    testsupport::TestServer srv;
    const QString png = salida.filePath("out/screen.png");
    const auto r =
        Ejecutar("morvik-host", {"--server", srv.Address(), "--user", srv.User(), "--screenshot", png}, {},
                 Entorno(srv.Password()));
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(srv.Password()));
    const QImage img(png);
    ASSERT_FALSE(img.isNull());
    EXPECT_GE(img.width(), 966);
    EXPECT_GE(img.height(), 758);
    QSet<QRgb> colores;
    for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 7)
            colores.insert(img.pixel(x, y));
    EXPECT_GT(colores.size(), 10); // a drawn screen, not a blank one
}

// The demo user's password comes from the demo setting; for any other user it is not used.
TEST_F(Anfitrion, DemoSettingLogsInTheDemoUserOnly) {
    testsupport::TestServer srv;
    QDir().mkpath(config.filePath("morvik"));
    QFile ini(config.filePath("morvik/demo.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[demo]\nuser=%1\npassword=%2\n").arg(srv.User(), srv.Password()).toUtf8());
    ini.close();

    const QString png = salida.filePath("demo.png");
    auto r = Ejecutar("morvik-host", {"--server", srv.Address(), "--user", srv.User(), "--screenshot", png},
                      {}, Entorno(""));
    EXPECT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(png));

    r = Ejecutar("morvik-host", {"--server", srv.Address(), "--user", "otro", "--screenshot", png}, {},
                 Entorno(""));
    EXPECT_EQ(r.codigo, 1);
    EXPECT_TRUE(r.err.contains("MORVIK_PASSWORD")) << r.err.toStdString();
}

TEST_F(Anfitrion, EntryErrorsEndTheScreenshotWithTheMessage) {
    const QString png = salida.filePath("screen.png");
    auto r = Ejecutar("morvik-host", {"--server", "127.0.0.1:1", "--user", "demo", "--screenshot", png}, {},
                      Entorno("clave-secreta"));
    EXPECT_EQ(r.codigo, 1);
    EXPECT_TRUE(r.err.contains("morvik-host: ")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("clave-secreta"));
    EXPECT_FALSE(QFile::exists(png));

    r = Ejecutar("morvik-host", {"--server", "127.0.0.1:1", "--user", "demo", "--screenshot", png}, {},
                 Entorno(""));
    EXPECT_EQ(r.codigo, 1);
    EXPECT_TRUE(r.err.contains("MORVIK_PASSWORD")) << r.err.toStdString();
}

} // namespace
