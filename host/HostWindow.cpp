#include "host/HostWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <algorithm>

namespace host {

// The central area; its size goes to the module through CambiarTamano.
class ModuleArea : public QWidget {
public:
    explicit ModuleArea(HostWindow* w) : QWidget(w), m_window(w) {
        setObjectName(QStringLiteral("ModuleArea"));
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        m_window->m_loader.CambiarTamano(e->size().width(), e->size().height());
    }

private:
    HostWindow* m_window;
};

HostWindow::HostWindow(const Credenciales& credenciales, QWidget* parent)
    : QMainWindow(parent), m_credenciales(credenciales) {
    setObjectName(QStringLiteral("HostWindow"));
    setWindowTitle(QStringLiteral("Morvik - %1@%2").arg(credenciales.usuario, credenciales.servidor));
    m_area = new ModuleArea(this);
    setCentralWidget(m_area);

    // Alt+A is the module's own "Archivo", which the user works in; the host's is Alt+R.
    auto* archivo = menuBar()->addMenu(QStringLiteral("A&rchivo"));
    archivo->addAction(QStringLiteral("&Salir"), this, &QWidget::close);
    auto* gestion = menuBar()->addMenu(QStringLiteral("&Gestión General"));
    AccPlantillas = gestion->addAction(QStringLiteral("Parametrización Plantillas Dinámicas"));
    connect(AccPlantillas, &QAction::triggered, this, [this] { AbrirPlantillas(); });
    AccCerrarModulo = gestion->addAction(QStringLiteral("Cerrar módulo"));
    AccCerrarModulo->setEnabled(false);
    connect(AccCerrarModulo, &QAction::triggered, this, [this] { CerrarModulo(); });

    statusBar()->showMessage(QStringLiteral("Empresa %1").arg(credenciales.empresa));
    resize(1000, 820);
}

void HostWindow::AjustarAPantalla() {
    const QScreen* pantalla = screen();
    if (!pantalla) return;
    const QRect area = pantalla->availableGeometry();
    const QSize tamano = QSize(1000, 820).boundedTo(QSize(area.width(), area.height() - kBarraDeTitulo));
    resize(tamano);
    move(area.left() + (area.width() - tamano.width()) / 2,
         area.top() + std::max(0, (area.height() - kBarraDeTitulo - tamano.height()) / 2));
}

HostWindow::~HostWindow() {
    m_loader.Descargar();
}

bool HostWindow::AbrirPlantillas(bool mostrarError) {
    if (m_loader.Cargado()) return true;
    QWidget* forma = m_loader.Cargar(m_credenciales);
    if (!forma) {
        if (mostrarError) QMessageBox::critical(this, QStringLiteral("Morvik"), m_loader.Error());
        return false;
    }
    forma->setParent(m_area);
    forma->move(0, 0);
    forma->show();
    m_loader.CambiarTamano(m_area->width(), m_area->height());
    // The keyboard starts in the module, as it would in a window of its own.
    activateWindow();
    AccPlantillas->setEnabled(false);
    AccCerrarModulo->setEnabled(true);
    // The module shows and changes the company it works in; the host's word would go stale.
    statusBar()->clearMessage();
    return true;
}

bool HostWindow::CerrarModulo() {
    if (QWidget* forma = m_loader.Forma(); forma && !forma->close()) return false;
    m_loader.Descargar();
    AccPlantillas->setEnabled(true);
    AccCerrarModulo->setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Empresa %1").arg(m_credenciales.empresa));
    return true;
}

void HostWindow::closeEvent(QCloseEvent* event) {
    if (!CerrarModulo()) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace host
