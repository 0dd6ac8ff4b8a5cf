// CGnPplad.odml loaded, used, unloaded and loaded again in one process, as the host does when the
// user closes the module and opens it again: what the runtime keeps must not point into it.
#include "module/CGnPplad.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/Session.h"
#include "tests/support/Programs.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <dlfcn.h>

namespace {

const char16_t* W(const QString& s) {
    return reinterpret_cast<const char16_t*>(s.utf16());
}

// The session texts the runtime keeps, by name.
QList<std::pair<const char*, const QString*>> TextosSesion() {
    // Holds the addresses of the runtime's own strings, so the caller inspects their present
    // buffers. The list entries point at elements of gSlParams and are valid only until that list
    // is replaced, so build this anew after each unload.
    QList<std::pair<const char*, const QString*>> out{
        {"gStProtocolo", &gStProtocolo},
        {"gStParSrv", &gStParSrv},
        {"gStParUsu", &gStParUsu},
        {"gStParEmp", &gStParEmp},
        {"gStParHpv", &gStParHpv},
        {"gStVersionCliente", &gStVersionCliente},
        {"gStFechaCliente", &gStFechaCliente},
        {"gStServerGUID", &gStServerGUID},
        {"gStServerName", &gStServerName},
        {"gStServerGUIDNet", &gStServerGUIDNet},
        {"gStServerNameNet", &gStServerNameNet},
        {"gStPublicKeyToken", &gStPublicKeyToken},
        {"gStNombProg", &gStNombProg},
        {"gStCodiUsua", &gStCodiUsua},
        {"gStDateFormat", &gStDateFormat},
    };
    if (gSlParams)
        for (const QString& s : *gSlParams)
            out.append({"gSlParams", &s});
    return out;
}

TEST(ModuloRecargado, AfterAnUnloadNothingPointsIntoTheModuleAndTheSecondLoadShowsItsDates) {
    static int argc = 1;
    static char name[] = "module_reload_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QApplication::instance()) new QApplication(argc, argv);

    testsupport::TestServer srv;
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scoped(&dialogs);
    dialogs.onModal = [](const QString&, QObject*) { return 0; }; // the list of values, cancelled
    // Starts empty so that the lookup in the first pass has to fill it. The second pass finds the
    // value kept from the first.
    gStDateFormat.clear();
    const QString fecha = morvik::ShortDateFormat();
    const QByteArray ruta = testsupport::ProgramPath(QStringLiteral("CGnPplad.odml")).toLocal8Bit();

    for (int vez = 1; vez <= 2; ++vez) {
        SCOPED_TRACE(vez);
        void* lib = dlopen(ruta.constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto load = reinterpret_cast<MOpLoadDllW_t>(dlsym(lib, "MOpLoadDllW"));
        auto unload = reinterpret_cast<MOpUnLoadDll_t>(dlsym(lib, "MOpUnLoadDll"));
        auto lastError = reinterpret_cast<MOpLastError_t>(dlsym(lib, "MOpLastError"));
        ASSERT_TRUE(load && unload && lastError);
        Dl_info modulo{};
        // dladdr returns 0 on failure. The base address it gives for an exported function
        // identifies the module's image in the comparisons below.
        ASSERT_NE(dladdr(reinterpret_cast<void*>(load), &modulo), 0);

        const std::uintptr_t id =
            load(0, W("HTTP"), W(""), W(srv.Address()), W(srv.User()), W(srv.Password()), W("1"),
                 W(R"(uno "AND X = 1")"), W("14.0;22/12/2026"));
        ASSERT_NE(id, 0u) << QString::fromUtf16(lastError()).toStdString();
        QWidget* forma = QWidget::find(WId(id));
        ASSERT_NE(forma, nullptr);

        // A lookup on template 2, being edited: the first one fixes the session's date format.
        auto* navegador = forma->findChild<QWidget*>("MNvgdrFrm");
        ASSERT_NE(navegador, nullptr);
        navegador->findChild<QAbstractButton*>("Next")->click();
        navegador->findChild<QAbstractButton*>("Edit")->click();
        auto* tipo = forma->findChild<QAbstractButton*>("MPFieldRMT_TIPO");
        ASSERT_TRUE(tipo && tipo->isEnabled());
        // The recorder is shared by both passes. Without this the second pass would see "Captura"
        // twice.
        dialogs.modalsShown.clear();
        tipo->click();
        EXPECT_EQ(dialogs.modalsShown, QStringList{"Captura"});
        EXPECT_EQ(gStDateFormat, fecha);
        // Leaves edit mode, so the unload does not happen with a template half edited.
        navegador->findChild<QAbstractButton*>("Cancel")->click();

        // The checks come after the unload but before dlclose: the library must still be mapped
        // for dladdr to attribute an address to it.
        unload();
        for (const auto& [nombre, texto] : TextosSesion()) {
            Dl_info donde{};
            // A QStringLiteral keeps its characters in the library's image, and copying the
            // QString shares that pointer instead of the characters. A text assigned that way
            // would dangle after dlclose. Heap buffers belong to no image, so they pass.
            const bool enModulo = !texto->isEmpty() && dladdr(texto->constData(), &donde) != 0 &&
                                  donde.dli_fbase == modulo.dli_fbase;
            EXPECT_FALSE(enModulo) << nombre << " points into the module";
        }
        // The application title also outlives the module, so it gets the same test.
        const QString titulo = morvik::Application::Title();
        Dl_info donde{};
        EXPECT_FALSE(dladdr(titulo.constData(), &donde) != 0 && donde.dli_fbase == modulo.dli_fbase);
        ASSERT_EQ(dlclose(lib), 0);
        // The comparison reads the characters, so a buffer inside the unmapped image would show up
        // here. The next pass then loads on top of these kept values.
        EXPECT_EQ(gStDateFormat, fecha); // readable after the library is gone
        EXPECT_EQ(gStNombProg, "MGnPplad");
    }
    // Covers both passes, since the recorded messages are not cleared between them.
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
}

} // namespace
