#pragma once
// The totals of the report language: computed by the engine over a data band's rows (their
// argument is evaluated row by row), so they are no functions of the function table; the
// designer's data tree offers them from this table.
#include <QList>
#include <QString>

namespace report {

struct AggregateInfo {
    QString Name, Declaration, Description;
};

// SUM, COUNT, AVG, MIN and MAX, in that order.
const QList<AggregateInfo>& Aggregates();
bool IsAggregate(const QString& name); // case-insensitive

} // namespace report
