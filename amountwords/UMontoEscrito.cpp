#include "amountwords/UMontoEscrito.h"

#include "platform/data/ClientDataSet.h"
#include "platform/rt/Errors.h"
#include "platform/rt/FormatSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

std::array<rStUnidades, 10> gArUnidades;

std::string gStUnidad, gStUnidades, gStCentavos, gStTerminal, gStFormatoCentavo;
short gSmSeccionMonto = 0;

namespace {

void LlenarUnidades() {
    gArUnidades = palabras::Unidades();
}

// A whole number below 10^15 read straight from the bits of an x87 extended (64-bit mantissa
// with its integer bit): the FPU's loads and compares cost more than writing the words.
bool EnteroRapido(long double v, std::uint64_t& n) {
    if constexpr (std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10) {
        std::uint64_t mantissa;
        std::uint16_t signExponent;
        std::memcpy(&mantissa, &v, 8);
        std::memcpy(&signExponent, reinterpret_cast<const char*>(&v) + 8, 2);
        if (signExponent == 0 && mantissa == 0) {
            n = 0;
            return true;
        }
        const int e = int(signExponent) - 16383; // the sign bit makes negatives fail here
        if (e < 0 || e > 49) return false;
        const int shift = 63 - e;
        if (mantissa & ((std::uint64_t(1) << shift) - 1)) return false; // a fraction
        n = mantissa >> shift;
        return n < 1000000000000000ULL;
    } else {
        if (!(v >= 0 && v < 1e15L)) return false;
        n = std::uint64_t(v);
        return static_cast<long double>(n) == v;
    }
}

[[noreturn, gnu::cold, gnu::noinline]] void RechazarEntero(long double v) {
    if (std::isnan(v))
        throw morvik::EConvertError(
            QStringLiteral("El valor no es un número y no se puede escribir en letras"));
    if (std::fabs(v) >= 1e15L)
        throw morvik::EConvertError(
            QStringLiteral("El número %1 tiene más de quince dígitos y no se puede escribir en letras")
                .arg(morvik::FloatToStr(v)));
    throw morvik::EConvertError(
        QStringLiteral("El número %1 no es un entero de 0 a 999999999999999").arg(morvik::FloatToStr(v)));
}

// Raises before the digit buffer is touched, so no text longer than fifteen digits reaches it.
inline std::uint64_t ValidarEntero(long double v) {
    std::uint64_t n;
    if (EnteroRapido(v, n)) [[likely]]
        return n;
    if (v == 0) return 0; // -0
    RechazarEntero(v);
}

// ---------------------------------------------------------------- ini file

QString Seccion() {
    return gSmSeccionMonto == 1 ? QStringLiteral("MONTO")
                                : QStringLiteral("MONTO") + QString::number(gSmSeccionMonto);
}

QString DecodificarIni(const QByteArray& bytes) {
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(b);
    // Files written on the workstation in its ANSI code page are not UTF-8.
    if (utf8.hasError()) text = QString::fromLatin1(b);
    return text;
}

// Keys of one section (names compared without regard to case, the first occurrence wins);
// values trimmed, one pair of enclosing quotes removed.
QHash<QString, QString> LeerSeccionIni(const QString& path, const QString& section) {
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return values;
    const QString text = DecodificarIni(file.readAll());
    bool inSection = false, seen = false;
    for (QString line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = !seen && name.compare(section, Qt::CaseInsensitive) == 0;
            if (inSection) seen = true;
            continue;
        }
        if (!inSection) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed().toLower();
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        if (!values.contains(key)) values.insert(key, value);
    }
    return values;
}

std::string Utf8(const QString& s) {
    return s.toStdString();
}

// Halves go to the even neighbour, as the platform's rounding does (2.125 gives 12 cents).
long double RedondearPar(long double x) {
    const long double f = std::floor(x);
    const long double d = x - f;
    if (d > 0.5L) return f + 1;
    if (d < 0.5L) return f;
    return std::fmod(f, 2.0L) == 0 ? f : f + 1;
}

const QString kSentencia = QStringLiteral(
    "SELECT UNI_DADE, UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO  FROM GN_EMPRE WHERE COD_EMPR = :PIN_COD_EMPR");

} // namespace

// ---------------------------------------------------------------- number words

QString EscribirOnceADiecinueve(const QString& pStValor) {
    if (pStValor.size() != 2 || pStValor[0] != u'1' || pStValor[1] < u'1' || pStValor[1] > u'9')
        return QString();
    const std::string_view w = palabras::OnceADiecinueve(pStValor[1].unicode() - u'0');
    return QString::fromLatin1(w.data(), qsizetype(w.size()));
}

QString EscribirEntero(long double pExValor) {
    // The one allocation of the call, the result: sized for the longest number, then cut.
    const std::uint64_t n = ValidarEntero(pExValor);
    QString words(qsizetype(palabras::kMaxPalabras), Qt::Uninitialized);
    auto* start = reinterpret_cast<char16_t*>(words.data());
    const char16_t* end = palabras::EnteroUtf16(n, start);
    if (n == 0) return QString();
    words.truncate(qsizetype(end - start));
    return words;
}

void EscribirEnteroAscii(long double pExValor, std::string& pStSalida) {
    const std::uint64_t n = ValidarEntero(pExValor);
    char buf[palabras::kMaxPalabras];
    pStSalida.append(buf, std::size_t(palabras::EnteroAscii(n, buf) - buf));
}

// ---------------------------------------------------------------- currency texts

QString LeerCampoTexto(data::DataSet* pDataSet, const QString& pStCampo, const QString& pStDefecto) {
    if (!pDataSet) throw morvik::EMorvikError(QStringLiteral("DataSet No Asignado"));
    data::Field* field = pDataSet->FindField(pStCampo);
    // A stored field that the last result did not carry has no column either.
    if (!field || !field->Bound()) throw morvik::EMorvikError(QStringLiteral("Campo No Asignado"));
    if (field->IsNull()) return pStDefecto;
    return field->AsString();
}

bool AsignarTextoSQL(data::DataSet* pDataSet, const QString& pStPropiedad, const QString& pStTexto) {
    auto* cds = dynamic_cast<data::ClientDataSet*>(pDataSet);
    if (!cds) return false;
    if (pStPropiedad.compare(QLatin1String("SQL"), Qt::CaseInsensitive) != 0 &&
        pStPropiedad.compare(QLatin1String("CommandText"), Qt::CaseInsensitive) != 0)
        return false;
    try {
        // A list's whole text: one line per line break, no empty line after a final break.
        QStringList lines = pStTexto.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
        if (pStTexto.isEmpty()) lines.clear();
        cds->SetSQL(lines);
        return true;
    } catch (...) {
        return false;
    }
}

QString RutaTextosIni() {
    const QString setting = qEnvironmentVariable("MORVIK_TEXTOS_INI");
    if (!setting.isEmpty()) return setting;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QFileInfo(base).isAbsolute())
        base = qEnvironmentVariable("HOME") + QStringLiteral("/.config");
    return base + QStringLiteral("/morvik/Version/textos.ini");
}

void CargarTextosMonto(int pInCodEmpr, data::DataSet* pDataSet) {
    try {
        if (!pDataSet) throw morvik::EMorvikError(QStringLiteral("DataSet No Asignado"));
        pDataSet->Close();
        data::DataSet* lector = pDataSet;
        std::unique_ptr<data::ClientDataSet> propio;
        if (auto* cds = dynamic_cast<data::ClientDataSet*>(pDataSet)) {
            // Stored fields (still there once it is closed) would hide the currency columns of
            // the result and send every read to the ini file: read through a dataset of our own
            // on the same provider and connection instead.
            if (cds->FieldCount() > 0 && !cds->FindField(QStringLiteral("UNI_DADE"))) {
                propio = std::make_unique<data::ClientDataSet>(cds->Name());
                propio->SetProviderName(cds->ProviderName());
                propio->SetRemoteServer(cds->RemoteServer());
                cds = propio.get();
                lector = cds;
            }
            // The company code travels as a bound parameter, never inside the statement text.
            cds->SetCommandText(kSentencia);
            cds->ParamByName(QStringLiteral("PIN_COD_EMPR")).SetAsInteger(pInCodEmpr);
        } else {
            AsignarTextoSQL(pDataSet, QStringLiteral("SQL"), kSentencia);
        }
        lector->Open();
        gStUnidad = Utf8(LeerCampoTexto(lector, QStringLiteral("UNI_DADE"), QStringLiteral("PESO")));
        gStUnidades = Utf8(LeerCampoTexto(lector, QStringLiteral("UNI_DADS"), QStringLiteral("PESOS")));
        gStCentavos = Utf8(LeerCampoTexto(lector, QStringLiteral("CEN_TAVO"), QStringLiteral("CENTAVOS")));
        gStTerminal = Utf8(LeerCampoTexto(lector, QStringLiteral("TER_MINA"), QStringLiteral("MCTE")));
        gStFormatoCentavo = Utf8(LeerCampoTexto(lector, QStringLiteral("FOR_CTVO"), QStringLiteral("$U")));
    } catch (...) {
        // The company read is optional: the ini file, or what was there before, takes over.
        const QString path = RutaTextosIni();
        if (QFileInfo(path).isFile()) {
            const QHash<QString, QString> ini = LeerSeccionIni(path, Seccion());
            auto leer = [&](const char* key, const char* def) {
                return Utf8(ini.value(QString::fromLatin1(key).toLower(), QString::fromLatin1(def)));
            };
            gStUnidad = leer("unidad", "PESO");
            gStUnidades = leer("unidades", "PESOS");
            gStCentavos = leer("Centavos", "CENTAVOS");
            gStTerminal = leer("terminal", "MCTE");
            gStFormatoCentavo = leer("formato_centavo", "$U");
        }
    }
    LlenarUnidades();
}

void LiberarTextosMonto() {
    gStUnidad.clear();
    gStUnidades.clear();
    gStCentavos.clear();
    gStTerminal.clear();
    gStFormatoCentavo.clear();
    gArUnidades = {};
}

// ---------------------------------------------------------------- the amount phrase

std::string EscribirMontoTexto(int pInCodEmpr, data::DataSet* pDataSet, long double pExValor) {
    CargarTextosMonto(pInCodEmpr, pDataSet);
    std::string out;
    out.reserve(256);
    if (pExValor == 0) {
        out.append("CERO ").append(gStUnidades).append(" ").append(gStTerminal);
        return out;
    }
    long double a = pExValor;
    if (a < 0) {
        out.append("MENOS ");
        a = -a;
    }
    long double entero = std::truncl(a);
    long double centavos = RedondearPar((a - entero) * 100);
    if (centavos >= 100) { // .995 and more carry into the integer part
        entero += 1;
        centavos = 0;
    }
    if (entero == 0)
        out.append("CERO ");
    else
        EscribirEnteroAscii(entero, out);
    out.append(entero == 1 ? gStUnidad : gStUnidades).append(" ");
    if (centavos > 0) {
        const std::string digitos = std::to_string(int(centavos));
        out.append("CON ");
        if (gStFormatoCentavo == "$U") {
            EscribirEnteroAscii(centavos, out);
            out.append(gStCentavos).append(" ");
        } else if (const std::size_t u = gStFormatoCentavo.find('U'); u != std::string::npos) {
            std::string formato = gStFormatoCentavo;
            formato.replace(u, 1, digitos);
            out.append(formato).append(" ").append(gStCentavos).append(" ");
        } else {
            out.append(digitos).append(gStCentavos).append(" ");
        }
    }
    out.append(" ").append(gStTerminal).append(" *****");
    return out;
}

QString EscribirMonto(int pInCodEmpr, data::DataSet* pDataSet, long double pExValor) {
    return QString::fromStdString(EscribirMontoTexto(pInCodEmpr, pDataSet, pExValor));
}
