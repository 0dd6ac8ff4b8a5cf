#pragma once
// The criteria dialog of the query-by-example button: lines over the dataset's fields, each with
// an operator and the value(s) to compare with; a field may take several lines, joined by "y" or
// "o". What the user types only ever becomes bound values.
#include "wire/Types.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariantList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ui {

enum class OperadorQbe {
    Igual,
    Diferente,
    Mayor,
    MayorIgual,
    Menor,
    MenorIgual,
    Entre,   // valor .. valor2, both included
    EnLista, // values separated by ";"
    Comienza,
    Contiene,
    Termina,
    EsNulo,
    NoEsNulo
};

// How a line joins the line before it of the same field.
enum class ConectorQbe { Y, O };

// The text an operator is offered with.
QString TextoOperador(OperadorQbe op);

struct CriterioQbe {
    QString campo; // field name
    OperadorQbe op = OperadorQbe::Igual;
    QString valor;                         // as typed
    QString valor2;                        // the upper end of "entre"
    ConectorQbe conector = ConectorQbe::Y; // ignored on a field's first line
};

// What criteria become: a condition over the given column expressions with :QBE_n markers,
// and the typed values to bind, in marker order.
struct CondicionQbe {
    QString sql;          // "" when no criterion was given
    QVariantList valores; // the value of :QBE_1, :QBE_2, ...
    QList<wire::FieldType> tipos;
    QString error; // a message for the user when a value does not fit its field
};

class TFrmCriterios : public QDialog {
    Q_OBJECT
public:
    struct Campo {
        QString nombre; // field name
        QString titulo; // shown
        wire::FieldType tipo = wire::FieldType::ftString;
    };
    // Values one condition may bind, and lines one field may take.
    static constexpr int kMaxValores = 200;
    static constexpr int kMaxLineas = 10;

    explicit TFrmCriterios(const QList<Campo>& campos, const QString& formatoFecha,
                           QWidget* parent = nullptr);

    const QList<Campo>& Campos() const { return m_campos; }
    // The first line of a field (by name, case-insensitive); false when it is not offered or
    // the operator does not apply to it.
    bool SetCriterio(const QString& campo, OperadorQbe op, const QString& valor,
                     const QString& valor2 = QString());
    // One more line for a field, joined to its lines before by `conector`.
    bool AgregarLinea(const QString& campo, ConectorQbe conector, OperadorQbe op, const QString& valor,
                      const QString& valor2 = QString());
    // The lines with a value or a null test, in field order and, within a field, line order.
    QList<CriterioQbe> Criterios() const;
    void SetCriterios(const QList<CriterioQbe>& criterios);
    void Limpiar();

    // The first line of field i.
    QLineEdit* Valor(int i) const;
    QComboBox* Operador(int i) const;
    int Lineas(int i) const { return int(m_lineas.value(i).size()); }
    QPushButton* BtnAceptar = nullptr;
    QPushButton* BtnCancelar = nullptr;
    QPushButton* BtnLimpiar = nullptr;

    // Builds the condition: `expresiones` gives the column expression of each field (by index
    // of Campos()); values are converted to the field's type with `formatoFecha` for dates.
    static CondicionQbe Construir(const QList<Campo>& campos, const QStringList& expresiones,
                                  const QList<CriterioQbe>& criterios, bool mayusculas,
                                  const QString& formatoFecha, int primerNumero = 1);

protected:
    void showEvent(QShowEvent* e) override;

private:
    struct Linea {
        QWidget* fila = nullptr;
        QComboBox* conector = nullptr; // none on a field's first line
        QComboBox* op = nullptr;
        QLineEdit* valor = nullptr;
        QLabel* y = nullptr;
        QLineEdit* valor2 = nullptr;
        QToolButton* boton = nullptr; // "+" on the first line, "-" on the others
    };
    Linea& NuevaLinea(int campo, bool primera);
    void QuitarLinea(int campo, QWidget* fila);
    void Ajustar(const Linea& l) const;
    static bool Poner(Linea& l, OperadorQbe op, const QString& valor, const QString& valor2);

    QList<Campo> m_campos;
    QString m_formato;
    QList<QList<Linea>> m_lineas;
    QList<QVBoxLayout*> m_cajas;
    int m_anchoTitulo = 0;
};

} // namespace ui
