// morvik-host: the suite's host stand-in. Logs in, offers "Parametrización Plantillas
// Dinámicas" and embeds the module. The password never comes from the command line: it is
// typed in the login, or read from MORVIK_PASSWORD, or from the demo setting for the demo user.
#include "host/HostWindow.h"
#include "host/LoginDialog.h"
#include "platform/rt/Application.h"
#include "platform/rt/TraduccionQt.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

namespace {

int Fallo(const QString& texto) {
    std::fprintf(stderr, "morvik-host: %s\n", texto.toLocal8Bit().constData());
    return 1;
}

// Logs in, opens the module, and writes the window as a picture; for machines without a display.
int Captura(host::HostWindow& ventana, const QString& archivo) {
    ventana.resize(966, 758 + 60);
    ventana.show();
    if (!ventana.AbrirPlantillas(false)) return Fallo(ventana.Error());
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QFileInfo info(archivo);
    QDir().mkpath(info.absolutePath());
    if (!ventana.grab().save(archivo)) return Fallo(QStringLiteral("no se pudo escribir %1").arg(archivo));
    ventana.CerrarModulo();
    std::printf("%s\n", qPrintable(info.absoluteFilePath()));
    return 0;
}

} // namespace

// Qt's notice that it picked a runtime folder itself says nothing to the user.
void Mensajes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
}

int main(int argc, char** argv) {
    qInstallMessageHandler(Mensajes);
    // --help and --version answer on a terminal without a display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "-h" || a == "--help" || a == "-?" || a == "-v" || a == "--version") {
            if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
            break;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("morvik-host"));
    QApplication::setApplicationVersion(QStringLiteral("14.0"));
    morvik::Application::SetTitle(QStringLiteral("Morvik"));
    morvik::InstalarTraduccionesQt();

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Anfitrión Morvik: carga el módulo Parametrización Plantillas Dinámicas"));
    // Qt's own help option speaks English and offers Qt's options (--help-all), which are no
    // business of the user's.
    const QCommandLineOption ayuda({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                                   QStringLiteral("muestra esta ayuda y termina"));
    p.addOption(ayuda);
    p.addVersionOption();
    const QCommandLineOption server({QStringLiteral("s"), QStringLiteral("server")},
                                    QStringLiteral("HOST:PUERTO del servidor mgnpplad-server"),
                                    QStringLiteral("servidor"), QStringLiteral("127.0.0.1:8211"));
    const QCommandLineOption user({QStringLiteral("u"), QStringLiteral("user")}, QStringLiteral("usuario"),
                                  QStringLiteral("usuario"));
    const QCommandLineOption company({QStringLiteral("c"), QStringLiteral("company")},
                                     QStringLiteral("código de la empresa"), QStringLiteral("código"),
                                     QStringLiteral("1"));
    const QCommandLineOption params(QStringLiteral("params"),
                                    QStringLiteral("cadena de parámetros adicionales del módulo"),
                                    QStringLiteral("texto"));
    const QCommandLineOption open(QStringLiteral("open"), QStringLiteral("abrir el módulo al entrar"));
    const QCommandLineOption shot(
        QStringLiteral("screenshot"),
        QStringLiteral("entrar, abrir el módulo, guardar la ventana como PNG y salir"),
        QStringLiteral("archivo"));
    p.addOptions({server, user, company, params, open, shot});
    p.process(app);
    if (p.isSet(ayuda)) {
        std::fputs(p.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    host::Credenciales c{p.value(server), p.value(user), {}, p.value(company), p.value(params)};
    if (!c.usuario.isEmpty()) c.clave = host::ClaveDeEntorno(c.usuario);

    if (p.isSet(shot)) {
        if (c.usuario.isEmpty() || c.clave.isEmpty())
            return Fallo(QStringLiteral("--screenshot necesita --user y la contraseña en MORVIK_PASSWORD o "
                                        "en el ajuste de la demostración"));
    } else if (c.usuario.isEmpty() || c.clave.isEmpty()) {
        host::LoginDialog login(c);
        if (login.exec() != QDialog::Accepted) return 0;
        c = login.Valores();
    }
    // The host side sets the session company; the user code comes from the server at login.
    morvik::Application::SetTag(c.empresa.toInt());

    host::HostWindow ventana(c);
    if (p.isSet(shot)) return Captura(ventana, p.value(shot));
    ventana.AjustarAPantalla();
    ventana.show();
    if (p.isSet(open)) QTimer::singleShot(0, &ventana, [&ventana] { ventana.AbrirPlantillas(); });
    return app.exec();
}
