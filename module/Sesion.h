#pragma once
// What the entry function does before it creates anything: the session globals from the
// host's arguments, the split of the extra parameter string, the server identities.
#include <QString>
#include <cstdint>

namespace plantillas {

// Identities of the application servers; the getters answer with these too.
extern const char16_t kServerGUID[];
extern const char16_t kServerName[];
extern const char16_t kServerGUIDNet[];
extern const char16_t kServerNameNet[];
extern const char16_t kPublicKeyToken[];

struct ArgumentosEntrada {
    QString protocolo, alias, servidor, usuario, clave, empresa, parametros;
    QString versionFecha; // "version;date"
};

void GuardarSesion(const ArgumentosEntrada& a);

// An optional sign and decimal digits, or a hexadecimal number after "$" or "0x", fitting in
// 32 bits; anything else raises EConvertError.
std::int32_t TextoAEntero(const QString& texto);

} // namespace plantillas
