#include "platform/report/Export.h"
#include "platform/report/Painter.h"
#include "platform/report/ReportError.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

namespace report {

QImage RenderPageImage(const PreparedPage& page, int dpi) {
    const double w = page.paperMm.width() / 25.4 * dpi, h = page.paperMm.height() / 25.4 * dpi;
    // A page of more than 64 million pixels (A4 is 8.7 million at 300 dpi) is refused before
    // anything is allocated.
    if (!(dpi > 0 && w >= 1 && h >= 1 && w * h <= 64e6))
        throw EReportError(QStringLiteral("La página de %1 x %2 mm no cabe en una imagen a %3 ppp")
                               .arg(page.paperMm.width())
                               .arg(page.paperMm.height())
                               .arg(dpi));
    const QSize size(int(std::lround(w)), int(std::lround(h)));
    QImage img(size, QImage::Format_RGB32);
    if (img.isNull()) throw EReportError(QStringLiteral("No hay memoria para la imagen de la página"));
    img.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    PaintPage(p, page, dpi / 96.0);
    p.end();
    return img;
}

QStringList ExportImages(const PreparedReport& r, const QString& fileName, const ImageExportSettings& s) {
    const QFileInfo fi(fileName);
    QString fmt = fi.suffix().toLower();
    if (fmt == QLatin1String("jpeg")) fmt = QStringLiteral("jpg");
    if (fmt != QLatin1String("png") && fmt != QLatin1String("bmp") && fmt != QLatin1String("jpg"))
        throw EReportError(QStringLiteral("Formato de imagen no admitido: %1").arg(fi.suffix()));
    // Every page is encoded before any file is written, and a failed write removes the pages
    // already written, so that a failure leaves no part of the report behind.
    QList<QPair<QString, QByteArray>> files;
    const int count = s.SeparateFiles ? int(r.pages.size()) : std::min<int>(1, int(r.pages.size()));
    for (int i = 0; i < count; ++i) {
        const QString name = i == 0
                                 ? fileName
                                 : fi.path() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('.') +
                                       QString::number(i + 1) + QLatin1Char('.') + fi.suffix();
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        if (!RenderPageImage(r.pages[i], s.Resolution)
                 .save(&buf, fmt.toLatin1().constData(), fmt == QLatin1String("jpg") ? s.JpegQuality : -1))
            throw EReportError(QStringLiteral("No se pudo generar la imagen %1").arg(name));
        files.append({name, bytes});
    }
    QStringList written;
    try {
        for (const auto& f : files) {
            const bool existed = QFileInfo::exists(f.first);
            WriteFileAtomically(f.first, f.second);
            if (!existed) written.append(f.first);
        }
    } catch (...) {
        for (const QString& name : written)
            QFile::remove(name);
        throw;
    }
    written.clear();
    for (const auto& f : files)
        written.append(f.first);
    return written;
}

} // namespace report
