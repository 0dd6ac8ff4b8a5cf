#pragma once
// The SELECT statement of a query design, built from the catalogue fragments of the chosen
// options: columns, tables and conditions pasted in as the catalogue holds them.
#include <QString>
#include <QStringList>
#include <QVariant>

namespace querydesign {

// What one catalogue option gives the statement; a null NOM_REL1 gives no second condition.
struct TFragmentosRelac {
    QVariant NOM_CAMP, NOM_TABL, NOM_RELA, NOM_REL1;
};

class TComposicionSql {
public:
    // One chosen option found in the catalogue, in the order of the chosen-field list.
    void Agregar(const TFragmentosRelac& f);

    // False while neither a column nor a table was added: there is no statement.
    bool Definida() const;
    bool TieneWhere() const;
    // The statement as shown: select, from and where texts joined by one blank.
    QString Texto() const;
    // The line that makes the server return the columns without rows.
    QString Guarda() const;
    QString TextoConGuarda() const;
    // The statement as stored with the template: the guard's line left empty.
    QString TextoSinGuarda() const;

    // A list's text: every line followed by CR LF.
    static QString TextoDe(const QStringList& lines);
    // The lines of a text cut at CR LF, LF or CR; a final line break opens no new line.
    static QStringList Lineas(const QString& text);

private:
    QStringList FSelect{QStringLiteral("SELECT ")};
    QStringList FFrom{QStringLiteral("FROM ")};
    QStringList FWhere;
    bool FPrimerCampo = true;
    bool FPrimeraCondicion = true;
    int FUltSelect = 0;
    int FUltFrom = 0;
};

} // namespace querydesign
