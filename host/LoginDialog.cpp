#include "host/LoginDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>

namespace host {

LoginDialog::LoginDialog(const Credenciales& inicial, QWidget* parent)
    : QDialog(parent), m_parametros(inicial.parametros) {
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Morvik - Ingreso"));
    auto* form = new QFormLayout(this);
    EdtServidor = new QLineEdit(inicial.servidor, this);
    EdtServidor->setPlaceholderText(QStringLiteral("servidor:puerto"));
    EdtUsuario = new QLineEdit(inicial.usuario, this);
    EdtClave = new QLineEdit(inicial.clave, this);
    EdtClave->setEchoMode(QLineEdit::Password);
    EdtEmpresa = new QLineEdit(inicial.empresa.isEmpty() ? QStringLiteral("1") : inicial.empresa, this);
    EdtEmpresa->setValidator(new QIntValidator(0, 32767, EdtEmpresa));
    form->addRow(QStringLiteral("Servidor"), EdtServidor);
    form->addRow(QStringLiteral("Usuario"), EdtUsuario);
    form->addRow(QStringLiteral("Contraseña"), EdtClave);
    form->addRow(QStringLiteral("Empresa"), EdtEmpresa);
    auto* botones = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(botones);
    connect(botones, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(botones, &QDialogButtonBox::rejected, this, &QDialog::reject);
    (inicial.clave.isEmpty() && !inicial.usuario.isEmpty() ? EdtClave : EdtServidor)->setFocus();
}

Credenciales LoginDialog::Valores() const {
    return {EdtServidor->text().trimmed(), EdtUsuario->text().trimmed(), EdtClave->text(),
            EdtEmpresa->text().trimmed(), m_parametros};
}

QString ClaveDemo(const QString& usuario) {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::home().filePath(QStringLiteral(".config"));
    const QString ruta = QDir(base).filePath(QStringLiteral("morvik/demo.ini"));
    if (!QFile::exists(ruta)) return {};
    QSettings ini(ruta, QSettings::IniFormat);
    if (usuario.isEmpty() || ini.value(QStringLiteral("demo/user")).toString() != usuario) return {};
    return ini.value(QStringLiteral("demo/password")).toString();
}

QString ClaveDeEntorno(const QString& usuario) {
    const QString env = qEnvironmentVariable("MORVIK_PASSWORD");
    return env.isEmpty() ? ClaveDemo(usuario) : env;
}

} // namespace host
