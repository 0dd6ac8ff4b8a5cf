/*
 * Holds the fixed table of the report language's totals and tells whether a name is one of them;
 * the name test walks the same table, so a total added there is recognised too.
 */
#include "platform/report/Aggregates.h"

namespace report {

const QList<AggregateInfo>& Aggregates() {
    // Must stay above the list, whose entries append it while they are built on the first call;
    // the leading space parts it from the description before it.
    static const QString flags = QStringLiteral(
        " Opciones: 1 cuenta también las filas de la banda oculta; 2 acumula sin volver a cero.");
    static const QList<AggregateInfo> list{
        {QStringLiteral("SUM"),
         QStringLiteral(
             "function SUM(Expr: Variant; Band: TfrxDataBand = nil; Flags: Integer = 0): Variant;"),
         QStringLiteral(
             "La suma de la expresión en las filas de la banda, en lo que cubre la banda donde se imprime "
             "(su grupo, su página o el reporte).") +
             flags},
        {QStringLiteral("COUNT"),
         QStringLiteral("function COUNT(Band: TfrxDataBand = nil; Flags: Integer = 0): Integer;"),
         QStringLiteral("El número de filas de la banda, en lo que cubre la banda donde se imprime.") +
             flags},
        {QStringLiteral("AVG"),
         QStringLiteral(
             "function AVG(Expr: Variant; Band: TfrxDataBand = nil; Flags: Integer = 0): Variant;"),
         QStringLiteral(
             "El promedio de la expresión en las filas de la banda (sin contar los valores nulos).") +
             flags},
        {QStringLiteral("MIN"),
         QStringLiteral(
             "function MIN(Expr: Variant; Band: TfrxDataBand = nil; Flags: Integer = 0): Variant;"),
         QStringLiteral("El menor valor de la expresión en las filas de la banda.") + flags},
        {QStringLiteral("MAX"),
         QStringLiteral(
             "function MAX(Expr: Variant; Band: TfrxDataBand = nil; Flags: Integer = 0): Variant;"),
         QStringLiteral("El mayor valor de la expresión en las filas de la banda.") + flags}};
    // The table lives until the program ends, so callers may keep the reference.
    return list;
}

bool IsAggregate(const QString& name) {
    // Whole names are compared: 'sum' matches SUM, 'SUMA' matches nothing.
    for (const AggregateInfo& a : Aggregates())
        if (a.Name.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace report
