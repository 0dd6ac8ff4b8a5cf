// Office exports: XLSX through libxlsxwriter, DOCX as a zip package through libzip.
#include "platform/report/Export.h"
#include "platform/report/ReportError.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <set>
#include <xlsxwriter.h>
#include <zip.h>

namespace report {

namespace {

QByteArray Png(const QImage& img) {
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw morvik::EInOutError(QStringLiteral("No se puede leer %1").arg(path));
    return f.readAll();
}

QString X(const QString& s) {
    return s.toHtmlEscaped();
}

} // namespace

void ExportXlsx(const PreparedReport& r, const QString& fileName, const XlsxExportSettings&) {
    std::set<int> lefts;
    for (const PreparedPage& p : r.pages)
        for (const auto& row : PageRows(p))
            for (const TextCell& c : row)
                lefts.insert(int(std::lround(PxToMm(c.rect.left()))));
    const QList<int> cols(lefts.begin(), lefts.end());

    QTemporaryDir dir;
    if (!dir.isValid()) throw morvik::EInOutError(QStringLiteral("No se puede crear una carpeta temporal"));
    const QByteArray tmp = dir.filePath(QStringLiteral("out.xlsx")).toLocal8Bit();
    lxw_workbook* wb = workbook_new(tmp.constData());
    if (!wb) throw morvik::EInOutError(QStringLiteral("No se puede crear el libro %1").arg(fileName));
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Hoja1");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_bg_color(head, 0xC0C0C0);
    format_set_align(head, LXW_ALIGN_CENTER);
    for (int i = 0; i < cols.size(); ++i) {
        const double mm = i + 1 < cols.size() ? cols[i + 1] - cols[i] : 30;
        worksheet_set_column(ws, lxw_col_t(i), lxw_col_t(i), std::max(2.0, mm / 2.0), nullptr);
    }
    QList<QByteArray> keep; // image buffers live until the workbook is closed
    lxw_row_t rowNo = 0;
    for (const PreparedPage& p : r.pages) {
        const lxw_row_t pageFirst = rowNo;
        for (const auto& row : PageRows(p)) {
            for (const TextCell& c : row) {
                const int col = int(cols.indexOf(int(std::lround(PxToMm(c.rect.left())))));
                lxw_format* f = c.object->fill.isValid()          ? head
                                : (c.object->font.style & fsBold) ? bold
                                                                  : nullptr;
                worksheet_write_string(ws, rowNo, lxw_col_t(std::max(0, col)), c.text.toUtf8().constData(),
                                       f);
            }
            ++rowNo;
        }
        for (const PreparedObject& o : p.objects)
            if (o.kind == PreparedObject::Kind::Picture && !o.image.isNull()) {
                keep.append(Png(o.image));
                lxw_image_options opt{};
                opt.x_scale = o.rect.width() / std::max(1, o.image.width());
                opt.y_scale = o.rect.height() / std::max(1, o.image.height());
                const double s = std::min(opt.x_scale, opt.y_scale);
                opt.x_scale = opt.y_scale = s;
                worksheet_insert_image_buffer_opt(
                    ws, pageFirst, 0, reinterpret_cast<const unsigned char*>(keep.last().constData()),
                    size_t(keep.last().size()), &opt);
            }
        ++rowNo; // a blank row between pages
    }
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR)
        throw morvik::EInOutError(QStringLiteral("No se pudo escribir el libro %1: %2")
                                      .arg(fileName, QString::fromUtf8(lxw_strerror(err))));
    WriteFileAtomically(fileName, ReadAll(QString::fromLocal8Bit(tmp)));
}

void ExportDocx(const PreparedReport& r, const QString& fileName, const DocxExportSettings&) {
    QList<QPair<QString, QByteArray>> parts;
    QString rels;
    QString body;
    int imageNo = 0;
    const PreparedPage* last = r.pages.isEmpty() ? nullptr : &r.pages.last();
    auto twips = [](double mm) { return qlonglong(std::lround(mm * 1440 / 25.4)); };
    for (int pi = 0; pi < r.pages.size(); ++pi) {
        const PreparedPage& p = r.pages[pi];
        for (const PreparedObject& o : p.objects) {
            if (o.kind != PreparedObject::Kind::Picture || o.image.isNull()) continue;
            ++imageNo;
            const QString name = QStringLiteral("image%1.png").arg(imageNo);
            parts.append({QStringLiteral("word/media/") + name, Png(o.image)});
            rels += QStringLiteral(
                        "<Relationship Id=\"rIdImg%1\" "
                        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                        "Target=\"media/%2\"/>")
                        .arg(imageNo)
                        .arg(name);
            const QSizeF sz = o.image.size().scaled(o.rect.size().toSize(), Qt::KeepAspectRatio);
            const qlonglong cx = qlonglong(sz.width() * 9525), cy = qlonglong(sz.height() * 9525);
            body +=
                QStringLiteral(
                    "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" "
                    "distR=\"0\"><wp:extent cx=\"%1\" cy=\"%2\"/>"
                    "<wp:docPr id=\"%3\" name=\"%4\"/><a:graphic "
                    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
                    "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                    "<pic:pic "
                    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr>"
                    "<pic:cNvPr id=\"%3\" name=\"%4\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip "
                    "r:embed=\"rIdImg%3\"/>"
                    "<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
                    "y=\"0\"/>"
                    "<a:ext cx=\"%1\" cy=\"%2\"/></a:xfrm><a:prstGeom "
                    "prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
                    "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>")
                    .arg(cx)
                    .arg(cy)
                    .arg(imageNo)
                    .arg(name);
        }
        // A row of the page is a paragraph with a tab stop at each object's left edge.
        for (const auto& row : PageRows(p)) {
            QString tabs, runs;
            for (int i = 0; i < row.size(); ++i) {
                const TextCell& c = row[i];
                const double mm = PxToMm(c.rect.left()) - p.leftMargin;
                if (i > 0 || mm > 1) {
                    tabs +=
                        QStringLiteral("<w:tab w:val=\"left\" w:pos=\"%1\"/>").arg(twips(std::max(0.0, mm)));
                    runs += QLatin1String("<w:r><w:tab/></w:r>");
                }
                QString rpr = QStringLiteral("<w:sz w:val=\"%1\"/>")
                                  .arg(int(std::lround(c.object->font.pointSize * 2)));
                if (c.object->font.style & fsBold) rpr.prepend(QLatin1String("<w:b/>"));
                if (c.object->font.style & fsItalic) rpr.prepend(QLatin1String("<w:i/>"));
                const QStringList lines = c.text.split(QLatin1Char('\n'));
                runs += QStringLiteral("<w:r><w:rPr>%1</w:rPr>").arg(rpr);
                for (int l = 0; l < lines.size(); ++l) {
                    if (l) runs += QLatin1String("<w:br/>");
                    runs += QStringLiteral("<w:t xml:space=\"preserve\">%1</w:t>").arg(X(lines[l]));
                }
                runs += QLatin1String("</w:r>");
            }
            body +=
                QStringLiteral("<w:p><w:pPr><w:tabs>%1</w:tabs><w:spacing w:after=\"0\"/></w:pPr>%2</w:p>")
                    .arg(tabs, runs);
        }
        if (pi + 1 < r.pages.size()) body += QLatin1String("<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>");
    }
    if (last)
        body += QStringLiteral("<w:sectPr><w:pgSz w:w=\"%1\" w:h=\"%2\"/><w:pgMar w:top=\"%3\" "
                               "w:right=\"%4\" w:bottom=\"%5\" "
                               "w:left=\"%6\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>")
                    .arg(twips(last->paperMm.width()))
                    .arg(twips(last->paperMm.height()))
                    .arg(twips(last->topMargin))
                    .arg(twips(last->rightMargin))
                    .arg(twips(last->bottomMargin))
                    .arg(twips(last->leftMargin));
    const QString document =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                       "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
                       "wordprocessingDrawing\"><w:body>%1</w:body></w:document>")
            .arg(body);
    parts.prepend(
        {QStringLiteral("word/_rels/document.xml.rels"),
         QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<Relationships "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">%1</Relationships>")
             .arg(rels)
             .toUtf8()});
    parts.prepend({QStringLiteral("word/document.xml"), document.toUtf8()});
    parts.prepend(
        {QStringLiteral("docProps/core.xml"),
         QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<cp:coreProperties "
             "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>%1</dc:title></cp:coreProperties>")
             .arg(X(r.title))
             .toUtf8()});
    parts.prepend(
        {QStringLiteral("_rels/.rels"),
         QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" "
                    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                    "officeDocument\" Target=\"word/document.xml\"/>"
                    "<Relationship Id=\"rId2\" "
                    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                    "core-properties\" Target=\"docProps/core.xml\"/>"
                    "</Relationships>")});
    parts.prepend({QStringLiteral("[Content_Types].xml"),
                   QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                              "<Default Extension=\"rels\" "
                              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                              "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                              "<Override PartName=\"/word/document.xml\" "
                              "ContentType=\"application/"
                              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                              "<Override PartName=\"/docProps/core.xml\" "
                              "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                              "</Types>")});

    QTemporaryDir dir;
    if (!dir.isValid()) throw morvik::EInOutError(QStringLiteral("No se puede crear una carpeta temporal"));
    const QByteArray tmp = dir.filePath(QStringLiteral("out.docx")).toLocal8Bit();
    int zerr = 0;
    zip_t* z = zip_open(tmp.constData(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!z) throw morvik::EInOutError(QStringLiteral("No se puede crear el documento %1").arg(fileName));
    for (const auto& part : parts) {
        zip_source_t* src =
            zip_source_buffer(z, part.second.constData(), zip_uint64_t(part.second.size()), 0);
        if (!src ||
            zip_file_add(z, part.first.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (src) zip_source_free(src);
            const QString why = QString::fromUtf8(zip_strerror(z));
            zip_discard(z);
            throw morvik::EInOutError(
                QStringLiteral("No se pudo escribir el documento %1: %2").arg(fileName, why));
        }
    }
    if (zip_close(z) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        throw morvik::EInOutError(
            QStringLiteral("No se pudo escribir el documento %1: %2").arg(fileName, why));
    }
    WriteFileAtomically(fileName, ReadAll(QString::fromLocal8Bit(tmp)));
}

} // namespace report
