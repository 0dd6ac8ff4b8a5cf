#pragma once
// The host's login: server, user, password and company.
#include "host/ModuleLoader.h"

#include <QDialog>

class QLineEdit;

namespace host {

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(const Credenciales& inicial, QWidget* parent = nullptr);
    Credenciales Valores() const;

    QLineEdit* EdtServidor;
    QLineEdit* EdtUsuario;
    QLineEdit* EdtClave;
    QLineEdit* EdtEmpresa;

private:
    QString m_parametros;
};

// The demo user's password from the settings file written when the demo database was made
// ($XDG_CONFIG_HOME or ~/.config, morvik/demo.ini), when `usuario` is that user; else empty.
QString ClaveDemo(const QString& usuario);
// The password for a login given on the command line: MORVIK_PASSWORD, else the demo setting.
QString ClaveDeEntorno(const QString& usuario);

} // namespace host
