// The exports the host calls. Each one catches what the module raises: a C++ exception must not
// cross into a host that may not be C++, so the message waits in MOpLastError().
#define CGNPPLAD_BUILD
#include "module/CGnPplad.h"

#include "module/Sesion.h"
#include "module/UCrearPrograma.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "platform/rt/TraduccionQt.h"
#include "platform/ui/QtDialogs.h"
#include "screen/UGnPplad.h"

#include <QApplication>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

// Kept as UTF-16 so that MOpLastError can hand out this buffer directly; clearing or reassigning
// it in Proteger is what ends the life of a pointer given out earlier.
std::u16string gUltimoError;
// True from the moment Entrar passes its checks until MOpUnLoadDll clears it, even when the
// creation that follows raises. After such a failed load, another one is refused until the host
// unloads.
bool gCargado = false;
// Installed when the host left the default (console) service in place, removed at unload.
std::unique_ptr<morvik::QtDialogs> gDialogos;

// Runs f and turns whatever it raises into text. The message is cleared first, so a success leaves
// it empty.
template <class F> bool Proteger(F&& f) {
    gUltimoError.clear();
    try {
        f();
        return true;
    } catch (const morvik::Exception& e) {
        gUltimoError = e.Message().toStdU16String();
    } catch (const std::exception& e) {
        gUltimoError = QString::fromUtf8(e.what()).toStdU16String();
    } catch (...) {
        gUltimoError = u"Error desconocido";
    }
    // An exception may carry an empty message, which the host would read as success; a failure
    // therefore always leaves some text.
    if (gUltimoError.empty()) gUltimoError = u"Error desconocido";
    return false;
}

// Null becomes a null QString; other text is read up to its terminating zero.
QString DeW(const char16_t* texto) {
    return texto ? QString::fromUtf16(texto) : QString();
}

std::uintptr_t Entrar(const plantillas::ArgumentosEntrada& args) {
    if (gCargado) throw morvik::EMorvikError(QStringLiteral("El módulo ya está cargado"));
    // The cast gives null both when there is no application object and when it is not a
    // QApplication, which widgets require. Both checks come before any state changes, so a refused
    // call leaves a loaded module as it was.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw morvik::EMorvikError(
            QStringLiteral("El módulo necesita la aplicación gráfica del programa anfitrión"));
    gCargado = true;
    plantillas::GuardarSesion(args);
    // Compares the exact type, so a service the host installed itself stays in place. This runs
    // before UCrearPrograma so that dialogs shown during creation already use the Qt service.
    if (typeid(morvik::Dialogs::Instance()) == typeid(morvik::ConsoleDialogs)) {
        gDialogos = std::make_unique<morvik::QtDialogs>();
        morvik::Dialogs::SetInstance(gDialogos.get());
    }
    morvik::InstalarTraduccionesQt();
    const WId id = UCrearPrograma();
    // The allocator's spin-instead-of-sleep switch has no counterpart here: nothing to set.
    return std::uintptr_t(id);
}

// The variable must be initialised before the call, because whatever it holds is passed to
// SysFreeString.
void CopiarTexto(SysString* variable, const char16_t* valor) {
    if (!variable) return;
    SysFreeString(*variable);
    *variable = SysAllocString(valor);
}

const char16_t* Constante(const char16_t** variable, const char16_t* valor) {
    if (variable) *variable = valor;
    return valor;
}

} // namespace

extern "C" {

std::uintptr_t MOpLoadDll(std::uintptr_t, SysString protocolo, SysString alias, SysString servidor,
                          SysString usuario, SysString clave, SysString empresa, SysString parametros,
                          SysString versionFecha) {
    std::uintptr_t id = 0;
    // When Entrar raises, the assignment never happens and id stays 0, the failure result.
    Proteger([&] {
        using morvik::FromSysString;
        id = Entrar({FromSysString(protocolo), FromSysString(alias), FromSysString(servidor),
                     FromSysString(usuario), FromSysString(clave), FromSysString(empresa),
                     FromSysString(parametros), FromSysString(versionFecha)});
    });
    return id;
}

std::uintptr_t MOpLoadDllW(std::uintptr_t, const char16_t* protocolo, const char16_t* alias,
                           const char16_t* servidor, const char16_t* usuario, const char16_t* clave,
                           const char16_t* empresa, const char16_t* parametros,
                           const char16_t* versionFecha) {
    std::uintptr_t id = 0;
    Proteger([&] {
        // The values are matched to the fields by position and all have the same type, so a
        // swapped pair would still compile.
        id = Entrar({DeW(protocolo), DeW(alias), DeW(servidor), DeW(usuario), DeW(clave), DeW(empresa),
                     DeW(parametros), DeW(versionFecha)});
    });
    return id;
}

void MOpUnLoadDll() {
    Proteger([] {
        // The form and its companions go first, while the dialog service they may use still
        // exists.
        LiberarPrograma();
        if (gDialogos) {
            // Detached before it is destroyed, and only if still current: a service installed
            // since then is left alone.
            if (&morvik::Dialogs::Instance() == gDialogos.get()) morvik::Dialogs::SetInstance(nullptr);
            gDialogos.reset();
        }
        gCargado = false;
        // What stays in the runtime must not point into this library once it is unloaded.
        OwnSessionTexts();
    });
}

void CambiarTamano(std::int32_t ancho, std::int32_t alto) {
    Proteger([&] {
        // With no form to resize the call does nothing and still counts as a success.
        if (auto* forma = FormaTamano()) forma->CambiarTamano(ancho, alto);
    });
}

void CambiarTamanoW(RtChar* ancho, RtChar* alto) {
    // By value: our own references for the call, released on return.
    morvik::RtStringRef a(ancho), h(alto);
    Proteger([&] {
        // Both texts are converted before the form is touched, so a bad height cannot leave only
        // the width applied. For example, "$280" and "480" give 640 by 480.
        const std::int32_t w = plantillas::TextoAEntero(morvik::FromRtString(a.get()));
        const std::int32_t t = plantillas::TextoAEntero(morvik::FromRtString(h.get()));
        if (auto* forma = FormaTamano()) forma->CambiarTamano(w, t);
    });
}

void CambiarAltura(std::int32_t alto) {
    Proteger([&] {
        if (auto* forma = FormaTamano()) forma->CambiarAltura(alto);
    });
}

void getServerGuidNet(SysString* valor) {
    CopiarTexto(valor, plantillas::kServerGUIDNet);
}
void getServerNameNet(SysString* valor) {
    CopiarTexto(valor, plantillas::kServerNameNet);
}
void getServerPublicT(SysString* valor) {
    CopiarTexto(valor, plantillas::kPublicKeyToken);
}

const char16_t* getServerGuidNetW(const char16_t** valor) {
    return Constante(valor, plantillas::kServerGUIDNet);
}
const char16_t* getServerNameNetW(const char16_t** valor) {
    return Constante(valor, plantillas::kServerNameNet);
}
const char16_t* getServerPublicTW(const char16_t** valor) {
    return Constante(valor, plantillas::kPublicKeyToken);
}

const char16_t* MOpLastError() {
    return gUltimoError.c_str();
}

int MOpObjetos() {
    // The result is a sum of bits: 7 (1 + 2 + 4) means that all but Captura exist. It does not go
    // through Proteger, so the last message survives this call.
    return ObjetosCreados();
}

} // extern "C"
