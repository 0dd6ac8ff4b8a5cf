#include "platform/report/Export.h"

#include "platform/report/ReportError.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace report {

void WriteFileAtomically(const QString& fileName, const QByteArray& bytes) {
    const QFileInfo fi(fileName);
    if (fi.exists() && !fi.isFile() && !fi.isDir()) {
        // A device, a pipe or a socket is written in place: renaming a file over it would
        // replace /dev/null by a regular file.
        QFile f(fileName);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            throw morvik::EInOutError(
                QStringLiteral("No se puede escribir en %1: %2").arg(fileName, f.errorString()));
        return;
    }
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el archivo %1: %2").arg(fileName, f.errorString()));
}

QList<QList<TextCell>> PageRows(const PreparedPage& page) {
    QList<TextCell> cells;
    for (const PreparedObject& o : page.objects)
        if (o.kind == PreparedObject::Kind::Text || o.kind == PreparedObject::Kind::CheckBox)
            cells.append({o.kind == PreparedObject::Kind::CheckBox
                              ? (o.checked ? QStringLiteral("X") : QString())
                              : o.text,
                          o.rect, &o});
    std::stable_sort(cells.begin(), cells.end(),
                     [](const TextCell& a, const TextCell& b) { return a.rect.top() < b.rect.top() - 0.01; });
    QList<QList<TextCell>> rows;
    double rowTop = -1e9;
    for (const TextCell& c : cells) {
        // Objects of one band row start within 3 px (~0.8 mm) of each other.
        if (rows.isEmpty() || c.rect.top() > rowTop + 3) {
            rows.append(QList<TextCell>());
            rowTop = c.rect.top();
        }
        rows.last().append(c);
    }
    for (auto& r : rows)
        std::stable_sort(r.begin(), r.end(),
                         [](const TextCell& a, const TextCell& b) { return a.rect.left() < b.rect.left(); });
    return rows;
}

QString FormatFromFileName(const QString& fileName) {
    QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("htm")) ext = QStringLiteral("html");
    if (ext == QLatin1String("jpeg")) ext = QStringLiteral("jpg");
    static const QStringList known{"pdf", "html", "csv", "xlsx", "docx", "xml", "png", "bmp", "jpg", "txt"};
    if (!known.contains(ext))
        throw EReportError(
            QStringLiteral("Formato de salida no admitido: '%1' (use pdf, html, csv, xlsx, docx, xml, png, "
                           "bmp, jpg o txt)")
                .arg(QFileInfo(fileName).suffix()));
    return ext;
}

void ExportByExtension(const PreparedReport& r, const QString& fileName, const ExportFilters& f) {
    const QString fmt = FormatFromFileName(fileName);
    if (fmt == QLatin1String("pdf"))
        ExportPdf(r, fileName, f.Pdf);
    else if (fmt == QLatin1String("html"))
        ExportHtml(r, fileName, f.Html);
    else if (fmt == QLatin1String("csv"))
        ExportCsv(r, fileName, f.Csv);
    else if (fmt == QLatin1String("xlsx"))
        ExportXlsx(r, fileName, f.Xlsx);
    else if (fmt == QLatin1String("docx"))
        ExportDocx(r, fileName, f.Docx);
    else if (fmt == QLatin1String("xml"))
        ExportXml(r, fileName, f.Xml);
    else if (fmt == QLatin1String("txt")) {
        DotMatrixExportSettings s = f.DotMatrix;
        s.SendToPrinter = false; // a file name was given
        ExportDotMatrix(r, fileName, s);
    } else
        ExportImages(r, fileName, fmt == QLatin1String("jpg") ? f.Jpeg : f.Bmp);
}

} // namespace report
