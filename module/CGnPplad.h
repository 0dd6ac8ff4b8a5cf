#pragma once
// The exports of CGnPplad.odml, as the host calls them. The module is loaded with dlopen and
// these are looked up by name; hosts include this header for the signatures only.
//
// No C++ exception crosses these functions. When one fails it leaves its message for
// MOpLastError() (empty after a call that succeeded); the entry functions then return 0 and
// CambiarTamanoW resizes nothing.
#include "platform/rt/RtString.h"
#include "platform/rt/SysString.h"

#include <cstdint>

#if defined(CGNPPLAD_BUILD)
#define CGNPPLAD_EXPORT __attribute__((visibility("default")))
#else
#define CGNPPLAD_EXPORT
#endif

extern "C" {

// Argument 1 is ignored; 2..9: protocol, alias, server, user, password, company, the extra
// parameter string, "version;date". Returns the maintenance form's window id, 0 on failure.
CGNPPLAD_EXPORT std::uintptr_t MOpLoadDll(std::uintptr_t word, SysString protocolo, SysString alias,
                                          SysString servidor, SysString usuario, SysString clave,
                                          SysString empresa, SysString parametros, SysString versionFecha);
CGNPPLAD_EXPORT std::uintptr_t MOpLoadDllW(std::uintptr_t word, const char16_t* protocolo,
                                           const char16_t* alias, const char16_t* servidor,
                                           const char16_t* usuario, const char16_t* clave,
                                           const char16_t* empresa, const char16_t* parametros,
                                           const char16_t* versionFecha);
// Closes and frees what the entry created; a second call does nothing.
CGNPPLAD_EXPORT void MOpUnLoadDll();

CGNPPLAD_EXPORT void CambiarTamano(std::int32_t ancho, std::int32_t alto);
// Runtime strings holding integers (decimal, "$" or "0x" hexadecimal), taken by value.
CGNPPLAD_EXPORT void CambiarTamanoW(RtChar* ancho, RtChar* alto);
CGNPPLAD_EXPORT void CambiarAltura(std::int32_t alto);

// The caller's variable receives a new system-wide text it owns (the old one is freed).
CGNPPLAD_EXPORT void getServerGuidNet(SysString* valor);
CGNPPLAD_EXPORT void getServerNameNet(SysString* valor);
CGNPPLAD_EXPORT void getServerPublicT(SysString* valor);
// The variable and the result receive a constant of the module; never freed by the caller.
CGNPPLAD_EXPORT const char16_t* getServerGuidNetW(const char16_t** valor);
CGNPPLAD_EXPORT const char16_t* getServerNameNetW(const char16_t** valor);
CGNPPLAD_EXPORT const char16_t* getServerPublicTW(const char16_t** valor);

// The message of the last failed call, "" when the last call succeeded. Valid until the next call.
CGNPPLAD_EXPORT const char16_t* MOpLastError();
// Which objects of the load exist: 1 DtmGnPplad, 2 DtmGnRelac, 4 FrmGnPplad, 8 Captura.
CGNPPLAD_EXPORT int MOpObjetos();
}

// Signatures for dlsym.
using MOpLoadDllW_t = decltype(&MOpLoadDllW);
using MOpLoadDll_t = decltype(&MOpLoadDll);
using MOpUnLoadDll_t = decltype(&MOpUnLoadDll);
using CambiarTamano_t = decltype(&CambiarTamano);
using CambiarTamanoW_t = decltype(&CambiarTamanoW);
using CambiarAltura_t = decltype(&CambiarAltura);
using getServerText_t = decltype(&getServerGuidNet);
using getServerTextW_t = decltype(&getServerGuidNetW);
using MOpLastError_t = decltype(&MOpLastError);
using MOpObjetos_t = decltype(&MOpObjetos);
