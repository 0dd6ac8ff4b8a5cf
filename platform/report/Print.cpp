#include "platform/report/Print.h"

#include "platform/report/Painter.h"
#include "platform/report/ReportError.h"
#include "platform/rt/Dialogs.h"

#include <QApplication>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace report {

namespace {

bool PorDefecto(const QString& printer) {
    return printer.isEmpty() || printer == QLatin1String("Default") || printer == QLatin1String("Por defecto");
}

QPrinterInfo InfoDe(const QString& printer) {
    return PorDefecto(printer) ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(printer);
}

} // namespace

QString ImpresoraFaltante(const PrintOptions& o) {
    if (!o.OutputFile.isEmpty() || !InfoDe(o.Printer).isNull()) return {};
    return PorDefecto(o.Printer) ? QStringLiteral("No hay una impresora instalada")
                                 : QStringLiteral("La impresora '%1' no está instalada").arg(o.Printer);
}

bool PrintReport(const PreparedReport& r, const PrintOptions& o) {
    QPrinter printer(QPrinter::HighResolution);
    if (!o.OutputFile.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(o.OutputFile);
    } else {
        const QString falta = ImpresoraFaltante(o);
        if (!falta.isEmpty()) throw EReportError(falta);
        printer.setPrinterName(InfoDe(o.Printer).printerName());
    }
    // The job's name, and the title a PDF printed to a file carries.
    printer.setDocName(r.title.isEmpty() ? QStringLiteral("Reporte") : r.title);
    printer.setCopyCount(std::max(1, o.Copies));
    printer.setFullPage(true);
    if (o.ShowDialog) {
        // With widgets, the Qt dialogs service needs a real dialog to run; without them (the command
        // line, engine tests) a scripted service answers the bare job.
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QPrintDialog dialog(&printer);
            dialog.setObjectName(QStringLiteral("PrintDialog"));
            if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("PrintDialog"), &dialog) != 1)
                return false;
        } else {
            PrintJob job(&printer);
            if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("PrintDialog"), &job) != 1) return false;
        }
    }
    if (r.pages.isEmpty()) return true;
    printer.setPageSize(QPageSize(r.pages.first().paperMm, QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p;
    if (!p.begin(&printer)) throw EReportError(QStringLiteral("No se pudo iniciar la impresión"));
    const double scale = printer.resolution() / 96.0;
    for (int i = 0; i < r.pages.size(); ++i) {
        if (i > 0) {
            printer.setPageSize(QPageSize(r.pages[i].paperMm, QPageSize::Millimeter));
            if (!printer.newPage())
                throw EReportError(QStringLiteral("La impresión se interrumpió en la página %1").arg(i + 1));
        }
        PaintPage(p, r.pages[i], scale);
    }
    if (!p.end()) throw EReportError(QStringLiteral("La impresión no terminó"));
    return true;
}

} // namespace report
