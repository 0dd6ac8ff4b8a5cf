#include "querydesign/ComposicionSql.h"

namespace querydesign {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Whether a occurs in b; an empty a never does.
bool Contiene(const QString& a, const QString& b) {
    return !a.isEmpty() && b.contains(a, Qt::CaseSensitive);
}

QString Limpio(const QVariant& v) {
    return v.isNull() ? QString() : v.toString().trimmed().toUpper();
}

} // namespace

QString TComposicionSql::TextoDe(const QStringList& lines) {
    QString text;
    for (const QString& l : lines)
        text += l + kCrLf;
    return text;
}

QStringList TComposicionSql::Lineas(const QString& text) {
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(line);
            line.clear();
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        } else {
            line += c;
        }
    }
    if (!line.isEmpty()) lines.append(line);
    return lines;
}

void TComposicionSql::Agregar(const TFragmentosRelac& f) {
    const QString campo = Limpio(f.NOM_CAMP);
    if (!Contiene(campo, TextoDe(FSelect).trimmed().toUpper())) {
        if (!FPrimerCampo) FSelect[FUltSelect] += QLatin1Char(',');
        FSelect.append(campo);
        FUltSelect = int(FSelect.size()) - 1;
    }

    // A blank item (no tables, or two commas in a row) would leave a dangling comma.
    const QString tablas = Limpio(f.NOM_TABL);
    for (const QString& tabla : tablas.split(QLatin1Char(','))) {
        if (tabla.isEmpty() || Contiene(tabla, TextoDe(FFrom))) continue;
        if (FFrom.size() > 1) FFrom[FUltFrom] += QLatin1Char(',');
        FFrom.append(tabla);
        FUltFrom = int(FFrom.size()) - 1;
    }

    const QString relacion = Limpio(f.NOM_RELA);
    if (!relacion.isEmpty() && !Contiene(relacion, TextoDe(FWhere).trimmed().toUpper())) {
        if (FPrimeraCondicion)
            FPrimeraCondicion = false;
        else
            FWhere.last() += kCrLf + QStringLiteral("  AND ");
        FWhere.append(relacion);
    }

    // The second condition brings its own connective.
    if (!f.NOM_REL1.isNull()) {
        const QString tal = f.NOM_REL1.toString();
        if (!Contiene(tal, TextoDe(FWhere)) && !tal.trimmed().isEmpty()) {
            FPrimeraCondicion = false;
            FWhere.append(tal.trimmed().toUpper());
        }
    }

    FPrimerCampo = false;
}

bool TComposicionSql::Definida() const {
    return TextoDe(FSelect).trimmed() != QLatin1String("SELECT") ||
           TextoDe(FFrom).trimmed() != QLatin1String("FROM");
}

bool TComposicionSql::TieneWhere() const {
    return !TextoDe(FWhere).trimmed().isEmpty();
}

QString TComposicionSql::Texto() const {
    const QString where =
        TieneWhere() ? TextoDe(Lineas(QStringLiteral("WHERE ") + TextoDe(FWhere))) : QString();
    return TextoDe(FSelect) + QLatin1Char(' ') + TextoDe(FFrom) + QLatin1Char(' ') + where;
}

QString TComposicionSql::Guarda() const {
    return TieneWhere() ? QStringLiteral("AND 1=0") : QStringLiteral("WHERE 1=0");
}

QString TComposicionSql::TextoConGuarda() const {
    return TextoDe(Lineas(Texto()) << Guarda());
}

QString TComposicionSql::TextoSinGuarda() const {
    return QString(TextoConGuarda()).replace(Guarda(), QString(), Qt::CaseSensitive);
}

} // namespace querydesign
