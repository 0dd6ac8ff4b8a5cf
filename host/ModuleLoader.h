#pragma once
// Loads CGnPplad.odml and drives it through its exports: entry, resizes, unload.
#include "module/CGnPplad.h"

#include <QString>
#include <QWidget>

namespace host {

struct Credenciales {
    QString servidor, usuario, clave, empresa;
    QString parametros; // the extra parameter string for the module
};

class ModuleLoader {
public:
    ModuleLoader() = default;
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // The module beside this program.
    static QString RutaModulo();

    // Loads the library and runs its entry; returns the module's window, or nullptr with the
    // reason in Error(). A failed entry is unloaded at once.
    QWidget* Cargar(const Credenciales& c, const QString& ruta = RutaModulo());
    bool Cargado() const { return m_forma != nullptr; }
    QWidget* Forma() const { return m_forma; }
    const QString& Error() const { return m_error; }

    void CambiarTamano(int ancho, int alto);
    // Unloads the module (if loaded) and releases the library.
    void Descargar();

private:
    bool Resolver();
    void Cerrar();

    void* m_lib = nullptr;
    MOpLoadDllW_t m_load = nullptr;
    MOpUnLoadDll_t m_unload = nullptr;
    CambiarTamano_t m_resize = nullptr;
    MOpLastError_t m_lastError = nullptr;
    QWidget* m_forma = nullptr;
    QString m_error;
};

} // namespace host
