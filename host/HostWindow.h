#pragma once
// The host's main window: the suite's menu, with the module embedded in the central area.
#include "host/ModuleLoader.h"

#include <QMainWindow>

class QAction;

namespace host {

class ModuleArea;

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HostWindow(const Credenciales& credenciales, QWidget* parent = nullptr);
    ~HostWindow() override;

    // Opens "Parametrización Plantillas Dinámicas"; false (and the reason in Error()) when the
    // module did not start. `mostrarError` shows the reason in a message box.
    bool AbrirPlantillas(bool mostrarError = true);
    // Its usual size, made smaller where the screen's free area cannot hold it with the title
    // bar a desktop adds, and placed inside that area.
    void AjustarAPantalla();
    static constexpr int kBarraDeTitulo = 40;
    // Closes the module's window, which asks about pending edits, then unloads it; false when
    // the user chose to stay.
    bool CerrarModulo();
    const QString& Error() const { return m_loader.Error(); }
    QWidget* Modulo() const { return m_loader.Forma(); }

    QAction* AccPlantillas;
    QAction* AccCerrarModulo;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class ModuleArea;
    Credenciales m_credenciales;
    ModuleLoader m_loader;
    ModuleArea* m_area;
};

} // namespace host
