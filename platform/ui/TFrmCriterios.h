#pragma once
// The criteria dialog of the query-by-example button: one line per field of the dataset, with
// an operator from a fixed set and the value to compare with.
#include "wire/Types.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariantList>

class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace data {
class DataSet;
}

namespace ui {

enum class OperadorQbe { Igual, Diferente, Mayor, MayorIgual, Menor, MenorIgual, Comienza, Contiene, EsNulo, NoEsNulo };

// The text an operator is offered with.
QString TextoOperador(OperadorQbe op);

struct CriterioQbe {
    QString campo; // field name
    OperadorQbe op = OperadorQbe::Igual;
    QString valor; // as typed
};

// What criteria become: a condition over the given column expressions with :QBE_n markers,
// and the typed values to bind, in marker order.
struct CondicionQbe {
    QString sql;           // "" when no criterion was given
    QVariantList valores;  // the value of :QBE_1, :QBE_2, ...
    QList<wire::FieldType> tipos;
    QString error;         // a message for the user when a value does not fit its field
};

class TFrmCriterios : public QDialog {
    Q_OBJECT
public:
    struct Campo {
        QString nombre;  // field name
        QString titulo;  // shown
        wire::FieldType tipo = wire::FieldType::ftString;
    };

    explicit TFrmCriterios(const QList<Campo>& campos, const QString& formatoFecha, QWidget* parent = nullptr);

    const QList<Campo>& Campos() const { return m_campos; }
    // The line of a field (by name, case-insensitive); false when it is not offered.
    bool SetCriterio(const QString& campo, OperadorQbe op, const QString& valor);
    // The lines with a value or a null test, in field order.
    QList<CriterioQbe> Criterios() const;
    void SetCriterios(const QList<CriterioQbe>& criterios);
    void Limpiar();

    QLineEdit* Valor(int i) const { return m_valores.value(i); }
    QComboBox* Operador(int i) const { return m_operadores.value(i); }
    QPushButton* BtnAceptar = nullptr;
    QPushButton* BtnCancelar = nullptr;
    QPushButton* BtnLimpiar = nullptr;

    // Builds the condition: `expresiones` gives the column expression of each field (by index
    // of Campos()); values are converted to the field's type with `formatoFecha` for dates.
    static CondicionQbe Construir(const QList<Campo>& campos, const QStringList& expresiones,
                                  const QList<CriterioQbe>& criterios, bool mayusculas,
                                  const QString& formatoFecha, int primerNumero = 1);

private:
    QList<Campo> m_campos;
    QList<QComboBox*> m_operadores;
    QList<QLineEdit*> m_valores;
};

} // namespace ui
