#pragma once
// Values for a layout's dialog pages given where no one is asked (the command line): each input
// control by name, NAME=VALUE. A control given no value is refused, naming it, unless the stored
// values are wanted; a value the control cannot take is refused too.
#include <QList>
#include <QPair>
#include <QString>

namespace report {

class Report;

// `values`: control name (or Page.Control) and text, as given. Raises EReportError naming
// what is unknown, missing or not a value of its control; changes nothing then.
void ApplyDialogValues(Report& report, const QList<QPair<QString, QString>>& values, bool storedDefaults);

} // namespace report
