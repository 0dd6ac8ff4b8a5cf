#include "module/Sesion.h"

#include "module/SepararParametros.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"

#include <QStringList>

namespace plantillas {

const char16_t kServerGUID[] = u"{6E2B9C41-3D7A-4F05-B8E1-92C4A7D0F315}";
const char16_t kServerName[] = u"MGnPplad.MGnPpladDmr";
const char16_t kServerGUIDNet[] = u"{A4F07D2E-91B3-4C6A-8E55-1D3B7F20C9A8}";
const char16_t kServerNameNet[] = u"MGnPpladBD.MGnPplad";
const char16_t kPublicKeyToken[] = u"7c3e91a05bd24f68";

namespace {
QString Q(const char16_t* s) {
    return QString::fromUtf16(s);
}
} // namespace

void GuardarSesion(const ArgumentosEntrada& a) {
    gStParSrv = a.servidor;
    gStParUsu = a.usuario;
    gStParPas = a.clave;
    gStParEmp = a.empresa;
    gStParHpv = a.parametros;
    gStAliasCnx = a.alias;
    if (!gStParHpv.trimmed().isEmpty()) SepararParametros(gStParHpv);
    gStProtocolo = a.protocolo;

    gStServerGUID = Q(kServerGUID);
    gStServerName = Q(kServerName);
    gStServerGUIDNet = Q(kServerGUIDNet);
    gStServerNameNet = Q(kServerNameNet);
    gStPublicKeyToken = Q(kPublicKeyToken);

    // "version;date[;dropped]"; without a ";" the whole text is the version and the date is empty.
    const QString& vf = a.versionFecha;
    const qsizetype first = vf.indexOf(QLatin1Char(';'));
    if (first < 0) {
        gStVersionCliente = vf;
        gStFechaCliente.clear();
    } else {
        gStVersionCliente = vf.left(first);
        const qsizetype second = vf.indexOf(QLatin1Char(';'), first + 1);
        gStFechaCliente = second < 0 ? vf.mid(first + 1) : vf.mid(first + 1, second - first - 1);
    }
}

std::int32_t TextoAEntero(const QString& texto) {
    auto fail = [&]() -> std::int32_t {
        throw morvik::EConvertError(QStringLiteral("\"%1\" no es un valor entero válido").arg(texto));
    };
    qsizetype i = 0;
    bool negative = false;
    if (i < texto.size() && (texto[i] == QLatin1Char('+') || texto[i] == QLatin1Char('-')))
        negative = texto[i++] == QLatin1Char('-');
    int base = 10;
    if (i < texto.size() && texto[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < texto.size() && texto[i] == QLatin1Char('0') &&
               (texto[i + 1] == QLatin1Char('x') || texto[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= texto.size()) return fail();
    // Hexadecimal spans the 32 bits ("$FFFFFFFF" is -1); decimal must fit the signed range.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    quint64 value = 0;
    for (; i < texto.size(); ++i) {
        const char16_t c = texto[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return fail();
        value = value * quint64(base) + quint64(d);
        if (value > limit) return fail();
    }
    const auto bits = std::uint32_t(value);
    const auto result = std::int32_t(bits);
    return negative ? std::int32_t(0u - bits) : result;
}

} // namespace plantillas

void SepararParametros(QString& S) {
    const auto r = plantillas::SepararTexto(
        std::u16string_view(reinterpret_cast<const char16_t*>(S.utf16()), std::size_t(S.size())));
    auto* list = new QStringList;
    list->reserve(qsizetype(r.items.size()));
    for (const auto& item : r.items)
        list->append(QString::fromStdU16String(item));
    SetSessionParams(list);
    S = QString::fromStdU16String(r.condicion);
}
