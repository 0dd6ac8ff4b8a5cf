#pragma once
// Prepared pages to a printer.
#include "platform/report/PageModel.h"
#include "platform/report/Report.h"

#include <QObject>
#include <QString>

class QPrinter;

namespace report {

// What the modal "PrintDialog" works on: a Qt dialogs service shows the printer dialog for
// `printer` and answers 1 to print, 0 to cancel.
class PrintJob : public QObject {
public:
    explicit PrintJob(QPrinter* p) : printer(p) { setObjectName(QStringLiteral("PrintDialog")); }
    QPrinter* printer;
};

struct PrintOptions {
    QString Printer;        // empty, "Default" or "Por defecto": the system's default printer
    bool ShowDialog = true; // asks through the Dialogs service ("PrintDialog")
    int Copies = 1;
    QString OutputFile; // prints to this PDF file instead of a device
};

// The report's own print settings (printer and print dialog).
inline PrintOptions PrintOptionsOf(const Report& r) {
    PrintOptions o;
    o.Printer = r.PrintOptionsPrinter;
    o.ShowDialog = r.PrintShowDialog;
    return o;
}

// Why the options cannot print ("No hay una impresora instalada"...), or empty when they can.
QString ImpresoraFaltante(const PrintOptions& options);

// Returns false when the print dialog was cancelled. Raises EReportError when there is no
// printer to print on.
bool PrintReport(const PreparedReport& r, const PrintOptions& options);

} // namespace report
