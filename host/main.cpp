// morvik-host: the suite's host stand-in. Logs in, offers "Parametrización Plantillas
// Dinámicas" and embeds the module. The password never comes from the command line: it is
// typed in the login, or read from MORVIK_PASSWORD, or from the demo setting for the demo user.
#include "host/HostWindow.h"
#include "host/LoginDialog.h"
#include "platform/rt/Application.h"
#include "platform/rt/Session.h"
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

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("morvik-host"));
    QApplication::setApplicationVersion(QStringLiteral("14.0"));
    morvik::Application::SetTitle(QStringLiteral("Morvik"));
    morvik::InstalarTraduccionesQt();

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Morvik host: loads the module Parametrización Plantillas Dinámicas"));
    p.addHelpOption();
    p.addVersionOption();
    const QCommandLineOption server({QStringLiteral("s"), QStringLiteral("server")},
                                    QStringLiteral("HOST:PORT of mgnpplad-server"), QStringLiteral("server"),
                                    QStringLiteral("127.0.0.1:8211"));
    const QCommandLineOption user({QStringLiteral("u"), QStringLiteral("user")}, QStringLiteral("user name"),
                                  QStringLiteral("user"));
    const QCommandLineOption company({QStringLiteral("c"), QStringLiteral("company")},
                                     QStringLiteral("company code"), QStringLiteral("code"),
                                     QStringLiteral("1"));
    const QCommandLineOption params(QStringLiteral("params"),
                                    QStringLiteral("extra parameter string for the module"),
                                    QStringLiteral("text"));
    const QCommandLineOption open(QStringLiteral("open"),
                                  QStringLiteral("open the module right after the login"));
    const QCommandLineOption shot(QStringLiteral("screenshot"),
                                  QStringLiteral("log in, open the module, save the window as PNG and quit"),
                                  QStringLiteral("file"));
    p.addOptions({server, user, company, params, open, shot});
    p.process(app);

    host::Credenciales c{p.value(server), p.value(user), {}, p.value(company), p.value(params)};
    if (!c.usuario.isEmpty()) c.clave = host::ClaveDeEntorno(c.usuario);

    if (p.isSet(shot)) {
        if (c.usuario.isEmpty() || c.clave.isEmpty())
            return Fallo(QStringLiteral(
                "--screenshot needs --user and a password in MORVIK_PASSWORD or the demo setting"));
    } else if (c.usuario.isEmpty() || c.clave.isEmpty()) {
        host::LoginDialog login(c);
        if (login.exec() != QDialog::Accepted) return 0;
        c = login.Valores();
    }
    // The host side sets the session user and company; the module only reads them.
    gStCodiUsua = c.usuario;
    morvik::Application::SetTag(c.empresa.toInt());

    host::HostWindow ventana(c);
    if (p.isSet(shot)) return Captura(ventana, p.value(shot));
    ventana.show();
    if (p.isSet(open)) QTimer::singleShot(0, &ventana, [&ventana] { ventana.AbrirPlantillas(); });
    return app.exec();
}
