// morvik-host's window with the real module: leaving it with pending edits asks first.
#include "host/HostWindow.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Session.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace {

class Anfitrion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "host_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    QAction* Accion(host::HostWindow& w, const QString& texto) {
        for (QAction* menu : w.menuBar()->actions())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == texto) return a;
        return nullptr;
    }
    // Types a new name for the current template, as a user does in its box.
    void Escribir(host::HostWindow& w, const QString& nombre) {
        auto* caja = w.Modulo()->findChild<QLineEdit*>(QStringLiteral("DBENOM_PPLA"));
        ASSERT_NE(caja, nullptr);
        caja->selectAll();
        QTest::keyClicks(caja, nombre);
    }
    QString Guardado() {
        return srv.Scalar("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1").toString();
    }

    testsupport::TestServer srv;
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scoped{&dialogs};
};

TEST_F(Anfitrion, ClosingTheModuleOrLeavingAsksAboutPendingEdits) {
    host::HostWindow w({srv.Address(), srv.User(), srv.Password(), QStringLiteral("1"), QString()});
    ASSERT_TRUE(w.AbrirPlantillas(false)) << w.Error().toStdString();
    QAction* cerrar = Accion(w, QStringLiteral("Cerrar módulo"));
    QAction* salir = Accion(w, QStringLiteral("&Salir"));
    ASSERT_TRUE(cerrar && salir);
    const QString antes = Guardado();

    // "Cerrar módulo": Cancelar stays with the edit, Descartar closes without saving.
    Escribir(w, QStringLiteral("Nombre nuevo"));
    dialogs.messageAnswers = {morvik::Dialogs::Cancel};
    cerrar->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, "Hay cambios sin guardar. ¿Desea guardarlos antes de cerrar?");
    EXPECT_EQ(dialogs.messages[0].buttons,
              morvik::Dialogs::Save | morvik::Dialogs::Discard | morvik::Dialogs::Cancel);
    ASSERT_NE(w.Modulo(), nullptr);
    EXPECT_TRUE(cerrar->isEnabled());
    dialogs.messageAnswers = {morvik::Dialogs::Discard};
    cerrar->trigger();
    EXPECT_EQ(w.Modulo(), nullptr);
    EXPECT_FALSE(cerrar->isEnabled());
    EXPECT_EQ(Guardado(), antes);

    // "Archivo › Salir": Cancelar keeps the window open, Guardar saves and leaves.
    ASSERT_TRUE(w.AbrirPlantillas(false)) << w.Error().toStdString();
    w.show();
    Escribir(w, QStringLiteral("Nombre guardado"));
    dialogs.messages.clear();
    dialogs.messageAnswers = {morvik::Dialogs::Cancel};
    salir->trigger();
    EXPECT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(w.isVisible());
    ASSERT_NE(w.Modulo(), nullptr);
    dialogs.messageAnswers = {morvik::Dialogs::Save};
    salir->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.Modulo(), nullptr);
    EXPECT_EQ(Guardado(), "Nombre guardado");

    // Nothing pending: nothing asked.
    ASSERT_TRUE(w.AbrirPlantillas(false));
    dialogs.messages.clear();
    cerrar->trigger();
    EXPECT_EQ(w.Modulo(), nullptr);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// The session user code is the one the server knows the user by and stamps the audit fields
// with, not the login name typed in the host ("demo" logs in as user code "DEMO").
TEST_F(Anfitrion, TheModuleWorksWithTheServersUserCode) {
    gStCodiUsua = QStringLiteral("demo"); // what a host that copies the login name leaves behind
    host::HostWindow w({srv.Address(), srv.User(), srv.Password(), QStringLiteral("1"), QString()});
    ASSERT_TRUE(w.AbrirPlantillas(false)) << w.Error().toStdString();
    const QString codigo = srv.Scalar("SELECT COD_USUA FROM SG_USUAR WHERE NOM_USUA = 'demo'").toString();
    ASSERT_EQ(codigo, "DEMO");
    EXPECT_EQ(gStCodiUsua, codigo);
    auto* usuario = w.Modulo()->findChild<QLabel*>(QStringLiteral("LblUsuario"));
    ASSERT_NE(usuario, nullptr);
    EXPECT_EQ(usuario->text(), "Usuario: DEMO");

    // The stamp the module puts on an edit is the one the server keeps.
    Escribir(w, QStringLiteral("Nombre estampado"));
    auto* auditor = w.Modulo()->findChild<QLineEdit*>(QStringLiteral("DBEUsuario"));
    ASSERT_NE(auditor, nullptr);
    EXPECT_EQ(auditor->text(), codigo);
    dialogs.messageAnswers = {morvik::Dialogs::Save};
    ASSERT_TRUE(w.CerrarModulo());
    EXPECT_EQ(Guardado(), "Nombre estampado");
    EXPECT_EQ(srv.Scalar("SELECT ACT_USUA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1").toString(),
              codigo);
}

// At the window's own size the query design's "Generar SQL" is in sight without scrolling.
TEST_F(Anfitrion, GenerarSqlIsInSightAtTheDefaultSize) {
    host::HostWindow w({srv.Address(), srv.User(), srv.Password(), QStringLiteral("1"), QString()});
    w.show();
    ASSERT_TRUE(w.AbrirPlantillas(false)) << w.Error().toStdString();
    QWidget* m = w.Modulo();
    auto* lista = m->findChild<QTableView*>(QStringLiteral("DBGFrm"));
    auto* pestanas = m->findChild<QTabWidget*>(QStringLiteral("PageControl2"));
    auto* datos = m->findChild<QTabWidget*>(QStringLiteral("PgCDatos"));
    auto* detalle = m->findChild<QScrollArea*>(QStringLiteral("ScBFrm"));
    auto* generar = m->findChild<QPushButton*>(QStringLiteral("BitBtnGenerarSQL"));
    ASSERT_TRUE(lista && pestanas && datos && detalle && generar);
    lista->setCurrentIndex(lista->model()->index(2, 1)); // template 3 uses a query design
    QWidget* consulta = m->findChild<QWidget*>(QStringLiteral("TbsSQLQbe"));
    ASSERT_TRUE(pestanas->isTabVisible(pestanas->indexOf(consulta)));
    pestanas->setCurrentWidget(consulta);
    datos->setCurrentIndex(0);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(1000, 820));
    ASSERT_TRUE(generar->isVisible());
    EXPECT_EQ(detalle->verticalScrollBar()->value(), 0);
    const QRect enVista(generar->mapTo(detalle->viewport(), QPoint(0, 0)), generar->size());
    EXPECT_TRUE(detalle->viewport()->rect().contains(enVista))
        << enVista.y() << "+" << enVista.height() << " in " << detalle->viewport()->height();
    w.CerrarModulo();
}

// On a screen smaller than its usual size the window, with its title bar, fits the free area.
TEST_F(Anfitrion, TheWindowFitsTheScreenWithItsTitleBar) {
    host::HostWindow w({srv.Address(), srv.User(), srv.Password(), QStringLiteral("1"), QString()});
    w.AjustarAPantalla();
    const QRect area = w.screen()->availableGeometry();
    EXPECT_LE(w.width(), area.width());
    EXPECT_LE(w.height() + host::HostWindow::kBarraDeTitulo, area.height());
    EXPECT_TRUE(area.contains(w.geometry()));
    EXPECT_EQ(w.size(), QSize(1000, 820).boundedTo(area.size() - QSize(0, host::HostWindow::kBarraDeTitulo)));
}

// Every menu title in sight, the host's and the embedded module's, answers its own Alt key.
TEST_F(Anfitrion, TheHostAndTheModuleMenusHaveDistinctMnemonics) {
    host::HostWindow w({srv.Address(), srv.User(), srv.Password(), QStringLiteral("1"), QString()});
    w.show();
    ASSERT_TRUE(w.AbrirPlantillas(false)) << w.Error().toStdString();
    QMap<QString, QStringList> porTecla;
    int barras = 0;
    for (QMenuBar* barra : w.findChildren<QMenuBar*>()) {
        ++barras;
        for (QAction* menu : barra->actions()) {
            const QKeySequence tecla = QKeySequence::mnemonic(menu->text());
            EXPECT_FALSE(tecla.isEmpty()) << menu->text().toStdString();
            porTecla[tecla.toString()] << menu->text();
        }
    }
    EXPECT_EQ(barras, 2);
    // The module shows its company itself: the host says none that could go stale.
    EXPECT_EQ(w.statusBar()->currentMessage(), "");
    for (auto it = porTecla.cbegin(); it != porTecla.cend(); ++it)
        EXPECT_EQ(it.value().size(), 1)
            << it.key().toStdString() << ": " << it.value().join(", ").toStdString();
    w.CerrarModulo();
}

} // namespace
