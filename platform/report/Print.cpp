/*
 * Sends the pages of a prepared report to a printer or to a PDF file. The output is chosen first,
 * the print dialog may then change it or cancel, and the pages are painted one by one on a single
 * painter, each reported to the progress installed on the thread. A PDF for a regular file grows
 * under a temporary name and takes the real one once the painter has ended. A failure or a cancel
 * while painting aborts the job, removes the temporary file and goes on to the caller as an
 * exception.
 */
#include "platform/report/Print.h"

#include "platform/report/Painter.h"
#include "platform/report/Progress.h"
#include "platform/report/ReportError.h"
#include "platform/rt/Dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace report {

namespace {

// The comparison is exact, so "default" in lower case counts as the name of a printer.
bool PorDefecto(const QString& printer) {
    return printer.isEmpty() || printer == QLatin1String("Default") ||
           printer == QLatin1String("Por defecto");
}

QPrinterInfo InfoDe(const QString& printer) {
    return PorDefecto(printer) ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(printer);
}

} // namespace

// An output file needs no printer, so it passes before any lookup. A printer that is not found
// comes back as a null info, and the message depends on whether it was named or the default was
// wanted.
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
    // Zero or negative counts print one copy.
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
    // A print to a regular file is written beside it and renamed at the end, so a cancelled or
    // failed one leaves the file as it was.
    QString temp;
    // Read back from the printer, not from the options, because the dialog may have switched to a
    // PDF or picked another file.
    const QString output =
        printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : QString();
    const QFileInfo target(output);
    // An existing target that is not a regular file, such as a device or a pipe, is written
    // directly, since a rename would replace it.
    if (!output.isEmpty() && !r.pages.isEmpty() && (!target.exists() || target.isFile())) {
        QTemporaryFile t(output + QStringLiteral(".XXXXXX"));
        // The object goes away at the end of this block, and the file must outlive it for the
        // printer to write to.
        t.setAutoRemove(false);
        if (!t.open())
            throw morvik::EInOutError(
                QStringLiteral("No se puede escribir el archivo %1: %2").arg(output, t.errorString()));
        temp = t.fileName();
        printer.setOutputFileName(temp);
    }
    const auto discard = [&] {
        if (!temp.isEmpty()) QFile::remove(temp);
    };
    // A report without pages counts as printed: nothing was created or sent.
    if (r.pages.isEmpty()) {
        discard();
        return true;
    }
    // The size has to be set before the painter begins, as the first page takes it from there;
    // later pages set theirs before newPage.
    printer.setPageSize(QPageSize(r.pages.first().paperMm, QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    try {
        QPainter p;
        if (!p.begin(&printer)) throw EReportError(QStringLiteral("No se pudo iniciar la impresión"));
        try {
            // Page coordinates are 96 to the inch: at 1200 dots per inch the scale is 12.5.
            const double scale = printer.resolution() / 96.0;
            ProgressPhase(Progress::Phase::Writing, int(r.pages.size()));
            for (int i = 0; i < r.pages.size(); ++i) {
                if (i > 0) {
                    printer.setPageSize(QPageSize(r.pages[i].paperMm, QPageSize::Millimeter));
                    if (!printer.newPage())
                        throw EReportError(
                            QStringLiteral("La impresión se interrumpió en la página %1").arg(i + 1));
                }
                PaintPage(p, r.pages[i], scale);
                ProgressPage();
            }
        } catch (...) {
            // Ended by its painter, a job half made would still go to the printer.
            printer.abort();
            throw;
        }
        // The painter must end before the rename, because the PDF is completed only then.
        if (!p.end()) throw EReportError(QStringLiteral("La impresión no terminó"));
        if (!temp.isEmpty()) {
            // A temporary file is created for its owner alone, so it takes the permissions of the
            // file it replaces, or the usual ones for a new file.
            QFile::setPermissions(temp, target.exists() ? target.permissions()
                                                        : QFile::ReadOwner | QFile::WriteOwner |
                                                              QFile::ReadGroup | QFile::ReadOther);
            // This rename replaces an existing target, which QFile::rename refuses to do. Both
            // names share a directory, so it stays within one file system.
            if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(output).constData()) != 0)
                throw morvik::EInOutError(QStringLiteral("No se puede escribir el archivo %1: %2")
                                              .arg(output, QString::fromLocal8Bit(std::strerror(errno))));
        }
    } catch (...) {
        discard();
        throw;
    }
    return true;
}

} // namespace report
