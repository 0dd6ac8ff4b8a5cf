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

std::array<rStUnidades, 10> gArUnidades;
rArDigitos gArDigitos{};

std::string gStUnidad, gStUnidades, gStCentavos, gStTerminal, gStFormatoCentavo;
short gSmSeccionMonto = 0;

namespace {

constexpr std::array<rStUnidades, 10> kUnidades{{
    {"", "", ""},
    {"UN", "DIEZ", "CIEN"},
    {"DOS", "VEINTE", "DOSCIENTOS"},
    {"TRES", "TREINTA", "TRESCIENTOS"},
    {"CUATRO", "CUARENTA", "CUATROCIENTOS"},
    {"CINCO", "CINCUENTA", "QUINIENTOS"},
    {"SEIS", "SESENTA", "SEISCIENTOS"},
    {"SIETE", "SETENTA", "SETECIENTOS"},
    {"OCHO", "OCHENTA", "OCHOCIENTOS"},
    {"NUEVE", "NOVENTA", "NOVECIENTOS"},
}};

constexpr std::array<std::string_view, 10> kOnceADiecinueve{
    "", "ONCE", "DOCE", "TRECE", "CATORCE", "QUINCE", "DIECISEIS", "DIECISIETE", "DIECIOCHO", "DIECINUEVE"};

void LlenarUnidades() { gArUnidades = kUnidades; }

// Fixed-size output: the longest number (fifteen digits) needs under 200 bytes.
struct Salida {
    char buf[256];
    std::size_t n = 0;
    void Put(std::string_view s) {
        if (n + s.size() > sizeof buf) return; // unreachable for fifteen digits
        std::memcpy(buf + n, s.data(), s.size());
        n += s.size();
    }
    void Put(char c) {
        if (n < sizeof buf) buf[n++] = c;
    }
};

void EscribirGrupo(int g, Salida& out) {
    const int h = g / 100, t = g / 10 % 10, u = g % 10;
    // "CIENTO" takes two blanks after it: the printed forms have always looked like that.
    if (h == 1) out.Put(t == 0 && u == 0 ? std::string_view("CIEN ") : std::string_view("CIENTO  "));
    else if (h > 1) {
        out.Put(gArUnidades[h].lStcentena);
        out.Put(' ');
    }
    switch (t) {
    case 0:
        if (u > 0) {
            out.Put(gArUnidades[u].lStUnidad);
            out.Put(' ');
        }
        break;
    case 1:
        out.Put(u == 0 ? gArUnidades[1].lStDecena : kOnceADiecinueve[u]);
        out.Put(' ');
        break;
    case 2:
        if (u == 0) out.Put(gArUnidades[2].lStDecena);
        else {
            out.Put("VEINTI");
            out.Put(gArUnidades[u].lStUnidad);
        }
        out.Put(' ');
        break;
    default:
        out.Put(gArUnidades[t].lStDecena);
        if (u > 0) {
            out.Put(" Y ");
            out.Put(gArUnidades[u].lStUnidad);
        }
        out.Put(' ');
        break;
    }
}

// Raises before the digit buffer is touched, so no text longer than fifteen digits reaches it.
std::uint64_t ValidarEntero(long double v) {
    if (std::isnan(v))
        throw morvik::EConvertError(QStringLiteral("El valor no es un número y no se puede escribir en letras"));
    if (!(v < 1e15L))
        throw morvik::EConvertError(
            QStringLiteral("El número %1 tiene más de quince dígitos y no se puede escribir en letras")
                .arg(morvik::FloatToStr(v)));
    if (v < 0 || v != std::truncl(v))
        throw morvik::EConvertError(
            QStringLiteral("El número %1 no es un entero de 0 a 999999999999999").arg(morvik::FloatToStr(v)));
    return std::uint64_t(v);
}

int Grupo(int fin) { // the three digits ending before position `fin` of gArDigitos
    int g = 0;
    for (int i = std::max(0, fin - 3); i < fin; ++i) g = g * 10 + (gArDigitos.lArDigito[i] - '0');
    return g;
}

void EscribirEnteroEn(long double pExValor, Salida& out) {
    std::uint64_t n = ValidarEntero(pExValor);
    if (gArUnidades[1].lStUnidad.empty()) LlenarUnidades(); // never written before, or unloaded
    // The plain digits are what the general number format gives for these whole numbers.
    char tmp[16];
    int len = 0;
    do {
        tmp[len++] = char('0' + n % 10);
        n /= 10;
    } while (n);
    for (int i = 0; i < len; ++i) gArDigitos.lArDigito[i] = tmp[len - 1 - i];
    gArDigitos.lInLongitud = len;
    if (len == 1 && gArDigitos.lArDigito[0] == '0') return;

    const int r = Grupo(len), k = Grupo(len - 3), m = Grupo(len - 6), t = Grupo(len - 9), b = Grupo(len - 12);
    if (b > 0) {
        EscribirGrupo(b, out);
        out.Put(b == 1 ? "BILLON " : "BILLONES ");
    }
    if (t > 0) {
        EscribirGrupo(t, out);
        out.Put("MIL ");
    }
    EscribirGrupo(m, out);
    const int millones = 1000 * t + m;
    if (millones == 1) out.Put("MILLON ");
    else if (millones > 1) out.Put("MILLONES ");
    if (k > 0) {
        EscribirGrupo(k, out);
        out.Put("MIL ");
    }
    EscribirGrupo(r, out);
    // Ready for the currency word: "UN MILLON DE PESOS".
    if (r == 0 && k == 0 && len > 6) out.Put("DE ");
}

// ---------------------------------------------------------------- ini file

QString Seccion() {
    return gSmSeccionMonto == 1 ? QStringLiteral("MONTO") : QStringLiteral("MONTO") + QString::number(gSmSeccionMonto);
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
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        if (!values.contains(key)) values.insert(key, value);
    }
    return values;
}

std::string Utf8(const QString& s) { return s.toStdString(); }

// Halves go to the even neighbour, as the platform's rounding does (2.125 gives 12 cents).
long double RedondearPar(long double x) {
    const long double f = std::floor(x);
    const long double d = x - f;
    if (d > 0.5L) return f + 1;
    if (d < 0.5L) return f;
    return std::fmod(f, 2.0L) == 0 ? f : f + 1;
}

const QString kSentencia =
    QStringLiteral("SELECT UNI_DADE, UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO  FROM GN_EMPRE WHERE COD_EMPR = :PIN_COD_EMPR");

} // namespace

// ---------------------------------------------------------------- number words

QString EscribirOnceADiecinueve(const QString& pStValor) {
    if (pStValor.size() != 2 || pStValor[0] != u'1' || pStValor[1] < u'1' || pStValor[1] > u'9') return QString();
    return QString::fromLatin1(kOnceADiecinueve[size_t(pStValor[1].unicode() - u'0')]);
}

QString EscribirEntero(long double pExValor) {
    Salida out;
    EscribirEnteroEn(pExValor, out);
    return QString::fromLatin1(out.buf, qsizetype(out.n));
}

void EscribirEnteroAscii(long double pExValor, std::string& pStSalida) {
    Salida out;
    EscribirEnteroEn(pExValor, out);
    pStSalida.append(out.buf, out.n);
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
    if (base.isEmpty() || !QFileInfo(base).isAbsolute()) base = qEnvironmentVariable("HOME") + QStringLiteral("/.config");
    return base + QStringLiteral("/morvik/Version/textos.ini");
}

void CargarTextosMonto(int pInCodEmpr, data::DataSet* pDataSet) {
    try {
        if (!pDataSet) throw morvik::EMorvikError(QStringLiteral("DataSet No Asignado"));
        pDataSet->Close();
        // The company code travels as a bound parameter, never inside the statement text.
        if (auto* cds = dynamic_cast<data::ClientDataSet*>(pDataSet)) {
            cds->SetCommandText(kSentencia);
            cds->ParamByName(QStringLiteral("PIN_COD_EMPR")).SetAsInteger(pInCodEmpr);
        } else {
            AsignarTextoSQL(pDataSet, QStringLiteral("SQL"), kSentencia);
        }
        pDataSet->Open();
        gStUnidad = Utf8(LeerCampoTexto(pDataSet, QStringLiteral("UNI_DADE"), QStringLiteral("PESO")));
        gStUnidades = Utf8(LeerCampoTexto(pDataSet, QStringLiteral("UNI_DADS"), QStringLiteral("PESOS")));
        gStCentavos = Utf8(LeerCampoTexto(pDataSet, QStringLiteral("CEN_TAVO"), QStringLiteral("CENTAVOS")));
        gStTerminal = Utf8(LeerCampoTexto(pDataSet, QStringLiteral("TER_MINA"), QStringLiteral("MCTE")));
        gStFormatoCentavo = Utf8(LeerCampoTexto(pDataSet, QStringLiteral("FOR_CTVO"), QStringLiteral("$U")));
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
    if (entero == 0) out.append("CERO ");
    else EscribirEnteroAscii(entero, out);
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
