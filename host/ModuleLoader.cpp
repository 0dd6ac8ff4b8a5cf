#include "host/ModuleLoader.h"

#include "platform/rt/Session.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <dlfcn.h>

namespace host {

ModuleLoader::~ModuleLoader() {
    Descargar();
}

QString ModuleLoader::RutaModulo() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("CGnPplad.odml"));
}

bool ModuleLoader::Resolver() {
    auto sym = [&](const char* name) { return dlsym(m_lib, name); };
    m_load = reinterpret_cast<MOpLoadDllW_t>(sym("MOpLoadDllW"));
    m_unload = reinterpret_cast<MOpUnLoadDll_t>(sym("MOpUnLoadDll"));
    m_resize = reinterpret_cast<CambiarTamano_t>(sym("CambiarTamano"));
    m_lastError = reinterpret_cast<MOpLastError_t>(sym("MOpLastError"));
    return m_load && m_unload && m_resize && m_lastError;
}

QWidget* ModuleLoader::Cargar(const Credenciales& c, const QString& ruta) {
    m_error.clear();
    if (m_lib) {
        m_error = QStringLiteral("El módulo ya está abierto");
        return nullptr;
    }
    m_lib = dlopen(QFile::encodeName(ruta).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_lib) {
        m_error = QStringLiteral("No se pudo cargar %1: %2").arg(ruta, QString::fromLocal8Bit(dlerror()));
        return nullptr;
    }
    if (!Resolver()) {
        m_error = QStringLiteral("%1 no es un módulo válido").arg(ruta);
        Cerrar();
        return nullptr;
    }
    const QString version = QStringLiteral("%1;%2").arg(
        QCoreApplication::applicationVersion(), QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    // The user code is the server's for this login ("demo" is "DEMO" there, and the server stamps
    // the audit fields with it): left empty, the module's connection takes it at login.
    gStCodiUsua.clear();
    auto w = [](const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); };
    const QString protocolo = QStringLiteral("HTTP"), alias;
    const std::uintptr_t id = m_load(0, w(protocolo), w(alias), w(c.servidor), w(c.usuario), w(c.clave),
                                     w(c.empresa), w(c.parametros), w(version));
    if (!id) {
        m_error = QString::fromUtf16(m_lastError());
        m_unload(); // frees what the failed entry created
        Cerrar();
        return nullptr;
    }
    m_forma = QWidget::find(WId(id));
    if (!m_forma) {
        m_error = QStringLiteral("El módulo no devolvió una ventana de este programa");
        m_unload();
        Cerrar();
        return nullptr;
    }
    return m_forma;
}

void ModuleLoader::CambiarTamano(int ancho, int alto) {
    if (m_forma) m_resize(ancho, alto);
}

void ModuleLoader::Descargar() {
    if (!m_lib) return;
    if (m_forma) {
        m_forma = nullptr;
        m_unload();
    }
    Cerrar();
}

void ModuleLoader::Cerrar() {
    if (m_lib) dlclose(m_lib);
    m_lib = nullptr;
    m_load = nullptr;
    m_unload = nullptr;
    m_resize = nullptr;
    m_lastError = nullptr;
}

} // namespace host
