#include "platform/report/Painter.h"
#include "platform/report/Progress.h"
#include "platform/report/Report.h"
#include "platform/report/ReportError.h"
#include "platform/report/export/Export.h"

#include <QBuffer>
#include <QDateTime>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

namespace report {

namespace {

constexpr int kPdfDpi = 600;

QByteArray PdfText(const QString& v) {
    // UTF-16BE with its byte-order mark, as a hex string: safe for any character.
    QByteArray out = "<FEFF";
    for (const QChar c : v)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out + '>';
}

} // namespace

QByteArray AddPdfInfo(const QByteArray& pdf, const QList<QPair<QString, QString>>& entries) {
    const qsizetype sx = pdf.lastIndexOf("startxref");
    const qsizetype tr = pdf.lastIndexOf("trailer", sx);
    if (sx < 0 || tr < 0) throw EReportError(QStringLiteral("El PDF generado no tiene tabla de referencias"));
    const QByteArray trailer = pdf.mid(tr, sx - tr);
    static const QRegularExpression sizeRe(QStringLiteral("/Size\\s+(\\d+)"));
    static const QRegularExpression rootRe(QStringLiteral("/Root\\s+(\\d+\\s+\\d+\\s+R)"));
    static const QRegularExpression infoRe(QStringLiteral("/Info\\s+(\\d+)\\s+(\\d+)\\s+R"));
    static const QRegularExpression prevRe(QStringLiteral("startxref\\s+(\\d+)"));
    const QString t = QString::fromLatin1(trailer);
    const auto size = sizeRe.match(t), root = rootRe.match(t), info = infoRe.match(t);
    const auto prev = prevRe.match(QString::fromLatin1(pdf.mid(sx, 40)));
    if (!size.hasMatch() || !root.hasMatch() || !prev.hasMatch())
        throw EReportError(QStringLiteral("El PDF generado no tiene un trailer válido"));

    // Keep the entries of the old dictionary that are not replaced (producer, dates).
    QByteArray dict = "<<";
    QStringList replaced;
    for (const auto& e : entries)
        replaced.append(e.first);
    int objNum = size.captured(1).toInt();
    int gen = 0;
    if (info.hasMatch()) {
        objNum = info.captured(1).toInt();
        gen = info.captured(2).toInt();
        const QByteArray head = QByteArray::number(objNum) + ' ' + QByteArray::number(gen) + " obj";
        const qsizetype at = pdf.indexOf(head);
        const qsizetype open = at < 0 ? -1 : pdf.indexOf("<<", at);
        const qsizetype close = open < 0 ? -1 : pdf.indexOf(">>", open);
        if (close > open && open > 0) {
            const QString old = QString::fromLatin1(pdf.mid(open + 2, close - open - 2));
            static const QRegularExpression entryRe(
                QStringLiteral("/(\\w+)\\s*(\\((?:\\\\.|[^\\\\)])*\\)|<[0-9A-Fa-f]*>)"));
            for (auto it = entryRe.globalMatch(old); it.hasNext();) {
                const auto m = it.next();
                if (!replaced.contains(m.captured(1)))
                    dict += "\n/" + m.captured(1).toLatin1() + ' ' + m.captured(2).toLatin1();
            }
        }
    }
    for (const auto& e : entries)
        dict += "\n/" + e.first.toLatin1() + ' ' + PdfText(e.second);
    dict += "\n>>";

    QByteArray out = pdf;
    if (!out.endsWith('\n')) out += '\n';
    const qsizetype objAt = out.size();
    out += QByteArray::number(objNum) + ' ' + QByteArray::number(gen) + " obj\n" + dict + "\nendobj\n";
    const qsizetype xrefAt = out.size();
    const int newSize = std::max(size.captured(1).toInt(), objNum + 1);
    out += "xref\n" + QByteArray::number(objNum) + " 1\n" +
           QByteArray::number(objAt).rightJustified(10, '0') + ' ' +
           QByteArray::number(gen).rightJustified(5, '0') + " n \n";
    out += "trailer\n<< /Size " + QByteArray::number(newSize) + " /Root " + root.captured(1).toLatin1() +
           " /Info " + QByteArray::number(objNum) + ' ' + QByteArray::number(gen) + " R /Prev " +
           prev.captured(1).toLatin1() + " >>\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

namespace {

// PDF/A asks for metadata and an output intent that Qt's writer knows how to write.
QByteArray RenderPdfA(const PreparedReport& r, const PdfExportSettings& s) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kPdfDpi);
        writer.setCreator(s.Creator);
        writer.setTitle(s.Title.isEmpty() ? r.title : s.Title);
        writer.setPdfVersion(s.PdfA ? QPagedPaintDevice::PdfVersion_A1b : QPagedPaintDevice::PdfVersion_1_4);
        const QSizeF first = r.pages.isEmpty() ? QSizeF(215.9, 279.4) : r.pages.first().paperMm;
        writer.setPageSize(QPageSize(first, QPageSize::Millimeter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&writer))
            throw EReportError(QStringLiteral("No se pudo iniciar el documento PDF"));
        ProgressPhase(Progress::Phase::Writing, int(r.pages.size()));
        for (int i = 0; i < r.pages.size(); ++i) {
            if (i > 0) {
                writer.setPageSize(QPageSize(r.pages[i].paperMm, QPageSize::Millimeter));
                writer.newPage();
            }
            PaintPage(painter, r.pages[i], kPdfDpi / 96.0);
            ProgressPage();
        }
        painter.end();
    }
    QList<QPair<QString, QString>> info;
    if (!s.Author.isEmpty()) info.append({QStringLiteral("Author"), s.Author});
    if (!s.Subject.isEmpty()) info.append({QStringLiteral("Subject"), s.Subject});
    if (!s.Creator.isEmpty()) info.append({QStringLiteral("Creator"), s.Creator});
    if (!s.Producer.isEmpty()) info.append({QStringLiteral("Producer"), s.Producer});
    return info.isEmpty() ? buffer.data() : AddPdfInfo(buffer.data(), info);
}

} // namespace

QByteArray RenderPdf(const PreparedReport& r, const PdfExportSettings& s) {
    if (s.PdfA) return RenderPdfA(r, s);
    PdfDocument doc(s, r.title);
    ProgressPhase(Progress::Phase::Writing, int(r.pages.size()));
    for (const PreparedPage& page : r.pages) {
        doc.Add(page);
        ProgressPage();
    }
    return doc.Finish();
}

void ExportPdf(const PreparedReport& r, const QString& fileName, const PdfExportSettings& s) {
    if (s.PdfA) {
        WriteFileAtomically(fileName, RenderPdfA(r, s));
        return;
    }
    PdfDocument doc(fileName, s, r.title);
    ProgressPhase(Progress::Phase::Writing, int(r.pages.size()));
    for (const PreparedPage& page : r.pages) {
        doc.Add(page);
        ProgressPage();
    }
    doc.Finish();
}

PreparedReport PrepareAndExport(Report& report, const QString& fileName, const ExportFilters& filters) {
    if (FormatFromFileName(fileName) == QLatin1String("pdf") && !filters.Pdf.PdfA) {
        PdfDocument doc(fileName, filters.Pdf, report.Title.isEmpty() ? report.Name : report.Title);
        PreparedReport head = report.PrepareTo(doc);
        doc.Finish();
        return head;
    }
    const PreparedReport& r = report.Prepare();
    ExportByExtension(r, fileName, filters);
    PreparedReport head;
    head.title = r.title;
    head.warnings = r.warnings;
    head.pageCount = r.pageCount;
    return head;
}

} // namespace report
