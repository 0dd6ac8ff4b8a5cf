#include "platform/report/Painter.h"
#include "platform/report/Progress.h"
#include "platform/report/ReportError.h"
#include "platform/report/export/Export.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
    // Each page is encoded and written to a temporary file beside its own, one page in memory at
    // a time; only when every page is written do they take their names, and a failure removes
    // what was written, so that it leaves no part of the report behind.
    struct Written {
        QString name, temp;
        bool existed;
    };
    QList<Written> files;
    const auto discard = [&] {
        for (const Written& f : files)
            if (!f.temp.isEmpty()) QFile::remove(f.temp);
    };
    const int count = s.SeparateFiles ? int(r.pages.size()) : std::min<int>(1, int(r.pages.size()));
    try {
        ProgressPhase(Progress::Phase::Writing, count);
        for (int i = 0; i < count; ++i) {
            const QString name = i == 0 ? fileName
                                        : fi.path() + QLatin1Char('/') + fi.completeBaseName() +
                                              QLatin1Char('.') + QString::number(i + 1) + QLatin1Char('.') +
                                              fi.suffix();
            QByteArray bytes;
            QBuffer buf(&bytes);
            buf.open(QIODevice::WriteOnly);
            if (!RenderPageImage(r.pages[i], s.Resolution)
                     .save(&buf, fmt.toLatin1().constData(),
                           fmt == QLatin1String("jpg") ? s.JpegQuality : -1))
                throw EReportError(QStringLiteral("No se pudo generar la imagen %1").arg(name));
            const QFileInfo target(name);
            if (target.exists() && !target.isFile()) {
                // A device or a pipe is written in place (WriteFileAtomically knows how).
                WriteFileAtomically(name, bytes);
                files.append({name, QString(), true});
                continue;
            }
            QTemporaryFile temp(name + QStringLiteral(".XXXXXX"));
            temp.setAutoRemove(false);
            if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush()) {
                const QString why = temp.errorString();
                if (!temp.fileName().isEmpty()) QFile::remove(temp.fileName());
                throw morvik::EInOutError(
                    QStringLiteral("No se puede escribir el archivo %1: %2").arg(name, why));
            }
            files.append({name, temp.fileName(), target.exists()});
            ProgressPage();
        }
        for (Written& f : files) {
            if (f.temp.isEmpty()) continue;
            // A temporary file is the owner's alone; the page takes the permissions of the file it
            // replaces, or a new file's.
            QFile::setPermissions(f.temp, f.existed ? QFileInfo(f.name).permissions()
                                                    : QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadGroup | QFile::ReadOther);
            if (::rename(QFile::encodeName(f.temp).constData(), QFile::encodeName(f.name).constData()) != 0)
                throw morvik::EInOutError(QStringLiteral("No se puede escribir el archivo %1: %2")
                                              .arg(f.name, QString::fromLocal8Bit(std::strerror(errno))));
            f.temp.clear();
        }
    } catch (...) {
        discard();
        for (const Written& f : files)
            if (f.temp.isEmpty() && !f.existed) QFile::remove(f.name);
        throw;
    }
    QStringList written;
    for (const Written& f : files)
        written.append(f.name);
    return written;
}

} // namespace report
