// Office exports: XLSX through libxlsxwriter, DOCX as a zip package through libzip.
#include "platform/report/MemoView.h"
#include "platform/report/Painter.h"
#include "platform/report/Progress.h"
#include "platform/report/ReportError.h"
#include "platform/report/export/Export.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <cmath>
#include <map>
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

namespace {

// Pictures at their cells, the rows they reach over made tall enough to hold them; `line` is the
// sheet's row. The pictures' bytes must live until the workbook is closed.
void InsertPictures(lxw_worksheet* ws, const QList<ReportTable::Picture>& pictures) {
    constexpr double kRowPx = 20; // a sheet's default row, 15 points
    std::map<lxw_row_t, double> heights;
    for (const ReportTable::Picture& p : pictures) {
        lxw_image_options opt{};
        opt.x_offset = int32_t(std::lround(p.offset.x()));
        opt.y_offset = int32_t(std::lround(p.offset.y()));
        opt.x_scale = opt.y_scale = 1; // the PNG's own 192 dpi makes it the size it prints
        opt.object_position = LXW_OBJECT_MOVE_DONT_SIZE;
        worksheet_insert_image_buffer_opt(ws, lxw_row_t(p.line), lxw_col_t(p.col),
                                          reinterpret_cast<const unsigned char*>(p.png.constData()),
                                          size_t(p.png.size()), &opt);
        const double need = p.offset.y() + p.size.height() + 1, have = p.lines * kRowPx;
        if (need > have) {
            double& h = heights[lxw_row_t(p.line + p.lines - 1)];
            h = std::max(h, kRowPx + need - have);
        }
    }
    for (const auto& [row, px] : heights)
        worksheet_set_row(ws, row, px * 0.75, nullptr);
}

// A report without data bands as its pages show it.
void WriteRowsSheet(lxw_workbook* wb, lxw_worksheet* ws, const PreparedReport& r,
                    QList<ReportTable::Picture>& pictures) {
    const SheetPage sheet = SheetOf(r);
    std::map<std::pair<int, bool>, lxw_format*> formats; // by alignment and weight
    const auto format = [&](HAlign a, bool bold) {
        lxw_format*& f = formats[{int(a), bold}];
        if (!f) {
            f = workbook_add_format(wb);
            format_set_font_name(f, "Arial");
            format_set_font_size(f, 8);
            format_set_text_wrap(f);
            format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
            format_set_align(f, a == HAlign::Right    ? LXW_ALIGN_RIGHT
                                : a == HAlign::Center ? LXW_ALIGN_CENTER
                                : a == HAlign::Block  ? LXW_ALIGN_JUSTIFY
                                                      : LXW_ALIGN_LEFT);
            if (bold) format_set_bold(f);
        }
        return f;
    };
    for (qsizetype c = 0; c < sheet.widthsMm.size(); ++c)
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), sheet.widthsMm[c] / 1.9, nullptr);
    // Rows as tall as their texts, which a spreadsheet does not fit in cells joined across.
    for (qsizetype row = 0; row < sheet.heightsPx.size(); ++row)
        if (sheet.heightsPx[row] > 20)
            worksheet_set_row(ws, lxw_row_t(row), sheet.heightsPx[row] * 0.75, nullptr);
    for (const SheetPage::Cell& c : sheet.cells) {
        const QByteArray text = c.text.toUtf8();
        if (c.cols > 1)
            worksheet_merge_range(ws, lxw_row_t(c.row), lxw_col_t(c.col), lxw_row_t(c.row),
                                  lxw_col_t(c.col + c.cols - 1), text.constData(), format(c.align, c.bold));
        else
            worksheet_write_string(ws, lxw_row_t(c.row), lxw_col_t(c.col), text.constData(),
                                   format(c.align, c.bold));
    }
    pictures += sheet.pictures;
}

// Rich text as Word's own paragraphs and runs: each block a paragraph with its alignment and
// indents, each run its font, size, weight, slant, underline, strike, colour and raised or lowered
// place, so its words stay words. Pictures inside it are left out.
QString RichParagraphs(const QString& html) {
    QTextDocument doc;
    doc.setDefaultFont(MakeFont(FontSpec{}, 1));
    doc.setHtml(html);
    QString out;
    const auto twips = [](double px) { return qlonglong(std::lround(px * 15)); };
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat bf = b.blockFormat();
        const Qt::Alignment a = bf.alignment();
        const char* jc = a & Qt::AlignRight     ? "right"
                         : a & Qt::AlignHCenter ? "center"
                         : a & Qt::AlignJustify ? "both"
                                                : "left";
        // A negative first-line indent is a hanging one (bullets and numbers).
        const double indent = bf.textIndent();
        QString p =
            QStringLiteral("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\"/><w:ind w:left=\"%1\" "
                           "w:right=\"%2\" w:%3=\"%4\"/><w:jc w:val=\"%5\"/></w:pPr>")
                .arg(twips(std::max(0.0, bf.leftMargin())))
                .arg(twips(std::max(0.0, bf.rightMargin())))
                .arg(indent < 0 ? QStringLiteral("hanging") : QStringLiteral("firstLine"))
                .arg(twips(std::abs(indent)))
                .arg(QLatin1String(jc));
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            if (f.isImageFormat()) continue;
            QString text = frag.text();
            text.remove(QChar::ObjectReplacementCharacter);
            if (text.isEmpty()) continue;
            QString rpr;
            const QFont font = f.font();
            rpr +=
                QStringLiteral("<w:rFonts w:ascii=\"%1\" w:hAnsi=\"%1\" w:cs=\"%1\"/>").arg(X(font.family()));
            if (f.fontWeight() >= QFont::Bold) rpr += QLatin1String("<w:b/>");
            if (f.fontItalic()) rpr += QLatin1String("<w:i/>");
            if (f.fontStrikeOut()) rpr += QLatin1String("<w:strike/>");
            if (f.foreground().style() != Qt::NoBrush)
                rpr += QStringLiteral("<w:color w:val=\"%1\"/>")
                           .arg(f.foreground().color().name().mid(1).toUpper());
            rpr += QStringLiteral("<w:sz w:val=\"%1\"/>")
                       .arg(std::lround((font.pointSizeF() > 0 ? font.pointSizeF() : 10) * 2));
            if (f.fontUnderline()) rpr += QLatin1String("<w:u w:val=\"single\"/>");
            if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript)
                rpr += QLatin1String("<w:vertAlign w:val=\"superscript\"/>");
            else if (f.verticalAlignment() == QTextCharFormat::AlignSubScript)
                rpr += QLatin1String("<w:vertAlign w:val=\"subscript\"/>");
            // A tab or a line break inside a run is Word's own element, not a character.
            const QStringList pieces = text.split(QRegularExpression(QStringLiteral("[\\t\\x{2028}]")));
            qsizetype at = 0;
            for (int k = 0; k < pieces.size(); ++k) {
                if (k > 0) {
                    const QChar sep = text.at(at - 1);
                    p += QStringLiteral("<w:r><w:rPr>%1</w:rPr>%2</w:r>")
                             .arg(rpr, sep == QLatin1Char('\t') ? QStringLiteral("<w:tab/>")
                                                                : QStringLiteral("<w:br/>"));
                }
                if (!pieces[k].isEmpty())
                    p += QStringLiteral("<w:r><w:rPr>%1</w:rPr><w:t xml:space=\"preserve\">%2</w:t></w:r>")
                             .arg(rpr, X(pieces[k]));
                at += pieces[k].size() + 1;
            }
        }
        out += p + QLatin1String("</w:p>");
    }
    return out;
}

} // namespace

// A sheet is the report as its pages show it, top to bottom: the report's title and header lines,
// then its table (titles repeated on every printed page, with a filter; one column per report
// column; numbers as numbers where the data made them numbers, texts as texts however they look;
// text that breaks lines wrapped), then its summary and footer lines, on the report's paper.
namespace {

// One worksheet of a run of pages on one paper. The pictures' bytes go to `keep`, which must live
// until the workbook is closed.
void WriteSheet(lxw_workbook* wb, lxw_worksheet* ws, const PreparedReport& r, QList<QByteArray>& keep) {
    const ReportTable t = TableOf(r);
    QList<ReportTable::Picture> pictures;
    if (t.titles.isEmpty()) {
        WriteRowsSheet(wb, ws, r, pictures);
    } else {
        lxw_format* head = workbook_add_format(wb);
        format_set_bold(head);
        format_set_font_name(head, "Arial");
        format_set_font_size(head, 8);
        format_set_bg_color(head, 0xC0C0C0);
        format_set_align(head, LXW_ALIGN_CENTER);
        format_set_border(head, LXW_BORDER_THIN);
        lxw_format* plain = workbook_add_format(wb);
        format_set_font_name(plain, "Arial");
        format_set_font_size(plain, 8);
        lxw_format* wrapped = workbook_add_format(wb);
        format_set_font_name(wrapped, "Arial");
        format_set_font_size(wrapped, 8);
        format_set_text_wrap(wrapped);
        format_set_align(wrapped, LXW_ALIGN_VERTICAL_TOP);
        lxw_row_t rowNo = 0;
        const auto lines = [&](const QList<QStringList>& texts) {
            for (const QStringList& line : texts) {
                for (int c = 0; c < line.size(); ++c)
                    if (!line[c].isEmpty())
                        worksheet_write_string(ws, rowNo, lxw_col_t(c), line[c].toUtf8().constData(),
                                               line[c].contains(QLatin1Char('\n')) ? wrapped : plain);
                ++rowNo;
            }
        };
        lines(t.above);
        if (!t.above.isEmpty()) ++rowNo;
        const lxw_row_t titleRow = rowNo;
        const lxw_row_t firstRow = titleRow + 1;
        QList<lxw_format*> text, number, wrap;
        for (int c = 0; c < t.titles.size(); ++c) {
            lxw_format* f = workbook_add_format(wb);
            format_set_font_name(f, "Arial");
            format_set_font_size(f, 8);
            format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
            format_set_align(f, t.aligns[c] == HAlign::Right    ? LXW_ALIGN_RIGHT
                                : t.aligns[c] == HAlign::Center ? LXW_ALIGN_CENTER
                                                                : LXW_ALIGN_LEFT);
            text.append(f);
            lxw_format* w = workbook_add_format(wb);
            format_set_font_name(w, "Arial");
            format_set_font_size(w, 8);
            format_set_align(w, LXW_ALIGN_VERTICAL_TOP);
            format_set_text_wrap(w);
            wrap.append(w);
            lxw_format* n = workbook_add_format(wb);
            format_set_font_name(n, "Arial");
            format_set_font_size(n, 8);
            format_set_align(n, LXW_ALIGN_VERTICAL_TOP);
            if (t.aligns[c] == HAlign::Center) format_set_align(n, LXW_ALIGN_CENTER);
            number.append(n);
            // Column widths are in characters of the default font, about 1.9 mm each.
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), std::max(3.0, t.widthsMm[c] / 1.9), nullptr);
            worksheet_write_string(ws, titleRow, lxw_col_t(c), t.titles[c].toUtf8().constData(), head);
        }
        ++rowNo;
        for (int ri = 0; ri < t.rows.size(); ++ri) {
            const QStringList& row = t.rows[ri];
            for (int c = 0; c < row.size(); ++c) {
                if (row[c].isEmpty()) continue;
                if (const auto n = t.values.value(ri).value(c))
                    worksheet_write_number(ws, rowNo, lxw_col_t(c), *n, number[c]);
                else
                    worksheet_write_string(ws, rowNo, lxw_col_t(c), row[c].toUtf8().constData(),
                                           row[c].contains(QLatin1Char('\n')) ? wrap[c] : text[c]);
            }
            ++rowNo;
        }
        const lxw_row_t lastRow = rowNo - 1;
        if (!t.below.isEmpty()) ++rowNo;
        const lxw_row_t belowRow = rowNo;
        lines(t.below);
        for (ReportTable::Picture p : t.pictures) {
            p.line += int(p.part == ReportTable::Picture::Part::Above  ? 0
                          : p.part == ReportTable::Picture::Part::Rows ? firstRow
                                                                       : belowRow);
            pictures.append(p);
        }
        worksheet_freeze_panes(ws, titleRow + 1, 0);
        worksheet_repeat_rows(ws, titleRow, titleRow);
        worksheet_autofilter(ws, titleRow, 0, lastRow, lxw_col_t(t.titles.size() - 1));
    }
    if (!r.pages.isEmpty()) {
        const PreparedPage& p = r.pages.first();
        const bool landscape = p.paperMm.width() > p.paperMm.height();
        if (const int paper = SheetPaperSize(p)) worksheet_set_paper(ws, uint8_t(paper));
        if (landscape)
            worksheet_set_landscape(ws);
        else
            worksheet_set_portrait(ws);
        worksheet_set_margins(ws, p.leftMargin / 25.4, p.rightMargin / 25.4, p.topMargin / 25.4,
                              p.bottomMargin / 25.4);
        worksheet_fit_to_pages(ws, 1, 0);
    }
    for (const ReportTable::Picture& p : pictures)
        keep.append(p.png);
    InsertPictures(ws, pictures);
}

} // namespace

void ExportXlsx(const PreparedReport& r, const QString& fileName, const XlsxExportSettings&) {
    QTemporaryDir dir;
    if (!dir.isValid()) throw morvik::EInOutError(QStringLiteral("No se puede crear una carpeta temporal"));
    const QByteArray tmp = dir.filePath(QStringLiteral("out.xlsx")).toLocal8Bit();
    lxw_workbook* wb = workbook_new(tmp.constData());
    if (!wb) throw morvik::EInOutError(QStringLiteral("No se puede crear el libro %1").arg(fileName));
    // A worksheet for each run of pages on one paper, each printed on its own paper.
    QList<QByteArray> keep;
    const QList<PreparedReport> runs = PaperRuns(r);
    for (qsizetype i = 0; i < runs.size(); ++i)
        WriteSheet(wb, workbook_add_worksheet(wb, QStringLiteral("Hoja%1").arg(i + 1).toUtf8().constData()),
                   runs[i], keep);
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR)
        throw morvik::EInOutError(QStringLiteral("No se pudo escribir el libro %1: %2")
                                      .arg(fileName, QString::fromUtf8(lxw_strerror(err))));
    WriteFileAtomically(fileName, ReadAll(QString::fromLocal8Bit(tmp)));
}

namespace {

qlonglong Twips(double mm) {
    return qlonglong(std::lround(mm * 1440 / 25.4));
}

qlonglong Tw(double px) {
    return qlonglong(std::lround(std::max(0.0, px) * 15)); // 1 px = 15 twips
}

// A page whose paper or margins differ from the one before starts a section of its own.
bool SamePaper(const PreparedPage& a, const PreparedPage& b) {
    return a.paperMm == b.paperMm && a.leftMargin == b.leftMargin && a.rightMargin == b.rightMargin &&
           a.topMargin == b.topMargin && a.bottomMargin == b.bottomMargin;
}

// An empty cell's paragraph in a one-point font, so that it does not make its row taller.
const QString kEmptyParagraph =
    QStringLiteral("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" "
                   "w:lineRule=\"exact\"/><w:rPr><w:sz w:val=\"2\"/></w:rPr></w:pPr></w:p>");

// A Word document as it is written: the body goes to a file page by page, so a report of any
// length takes the memory of a page; pictures are parts of their own, each with its relation.
// Finish packs the parts into the package.
class DocxWriter {
public:
    explicit DocxWriter(const QString& fileName);
    // `prev` and `next` are the pages around it, to start and end its section.
    void Page(const PreparedPage& p, const PreparedPage* prev, const PreparedPage* next);
    void Finish(const QString& title);

private:
    QString SectPr(const PreparedPage& pg);
    QString Drawing(const PreparedObject& o);
    QString Paragraphs(const PreparedObject& o);
    QString CellProps(const PreparedObject* o, int span, int width, const char* merge);
    void Write(const QString& xml);
    // A part in a file of the temporary folder, read by the package when it is written.
    void AddFilePart(const QString& name, const QByteArray& bytes);

    QString m_fileName;
    QTemporaryDir m_dir;
    QFile m_body;                           // word/document.xml
    QList<QPair<QString, QString>> m_files; // part name, file
    QString m_rels;
    int m_images = 0;
    PreparedPage m_last; // for the document's last section
    bool m_pages = false;
};

DocxWriter::DocxWriter(const QString& fileName) : m_fileName(fileName) {
    if (!m_dir.isValid()) throw morvik::EInOutError(QStringLiteral("No se puede crear una carpeta temporal"));
    m_body.setFileName(m_dir.filePath(QStringLiteral("document.xml")));
    if (!m_body.open(QIODevice::WriteOnly))
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el documento %1: %2").arg(fileName, m_body.errorString()));
    Write(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                       "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
                       "wordprocessingDrawing\"><w:body>"));
}

void DocxWriter::Write(const QString& xml) {
    const QByteArray bytes = xml.toUtf8();
    if (m_body.write(bytes) != bytes.size())
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el documento %1: %2").arg(m_fileName, m_body.errorString()));
}

void DocxWriter::AddFilePart(const QString& name, const QByteArray& bytes) {
    const QString file = m_dir.filePath(QStringLiteral("part%1").arg(m_files.size()));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el documento %1: %2").arg(m_fileName, f.errorString()));
    m_files.append({name, file});
}

// Each report page starts a page of its own, so the bottom margin only has to keep a page's
// content from running on: 5 mm of it are left to rows a word processor draws a little
// taller than the report, which would otherwise push the page footer on to a page alone.
QString DocxWriter::SectPr(const PreparedPage& pg) {
    const bool landscape = pg.paperMm.width() > pg.paperMm.height();
    return QStringLiteral("<w:sectPr><w:pgSz w:w=\"%1\" w:h=\"%2\"%7/><w:pgMar w:top=\"%3\" "
                          "w:right=\"%4\" w:bottom=\"%5\" "
                          "w:left=\"%6\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>")
        .arg(Twips(pg.paperMm.width()))
        .arg(Twips(pg.paperMm.height()))
        .arg(Twips(pg.topMargin))
        .arg(Twips(pg.rightMargin))
        .arg(Twips(std::max(0.0, pg.bottomMargin - 5)))
        .arg(Twips(pg.leftMargin))
        .arg(landscape ? QStringLiteral(" w:orient=\"landscape\"") : QString());
}

QString DocxWriter::Drawing(const PreparedObject& o) {
    const int imageNo = ++m_images;
    const QString name = QStringLiteral("image%1.png").arg(imageNo);
    AddFilePart(QStringLiteral("word/media/") + name, Png(o.image));
    m_rels +=
        QStringLiteral("<Relationship Id=\"rIdImg%1\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                       "Target=\"media/%2\"/>")
            .arg(imageNo)
            .arg(name);
    const QSizeF sz =
        o.keepAspect ? QSizeF(o.image.size()).scaled(o.rect.size(), Qt::KeepAspectRatio) : o.rect.size();
    const qlonglong cx = qlonglong(sz.width() * 9525), cy = qlonglong(sz.height() * 9525);
    return QStringLiteral(
               "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" "
               "distR=\"0\"><wp:extent cx=\"%1\" cy=\"%2\"/>"
               "<wp:docPr id=\"%3\" name=\"%4\"/><a:graphic "
               "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
               "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
               "<pic:pic "
               "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr>"
               "<pic:cNvPr id=\"%3\" name=\"%4\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip "
               "r:embed=\"rIdImg%3\"/><a:stretch><a:fillRect/></a:stretch></"
               "pic:blipFill><pic:spPr><a:xfrm>"
               "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"%1\" cy=\"%2\"/></a:xfrm><a:prstGeom "
               "prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
               "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>")
        .arg(cx)
        .arg(cy)
        .arg(imageNo)
        .arg(name);
}

// A paragraph per line of the object, in its font; tabs would jump to the cell's tab stops.
QString DocxWriter::Paragraphs(const PreparedObject& o) {
    const QString jc = o.hAlign == HAlign::Right    ? QStringLiteral("right")
                       : o.hAlign == HAlign::Center ? QStringLiteral("center")
                       : o.hAlign == HAlign::Block  ? QStringLiteral("both")
                                                    : QStringLiteral("left");
    // A check box's mark is sized to its box, on a line no taller: in the font of its text the
    // mark's fallback font made each row a point or two taller than the report's.
    const bool mark = o.kind == PreparedObject::Kind::CheckBox;
    const QString ppr =
        QStringLiteral("<w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"%2\" w:lineRule=\"%3\"/>"
                       "<w:jc w:val=\"%1\"/></w:pPr>")
            .arg(o.kind == PreparedObject::Kind::Text ? jc : QStringLiteral("center"))
            .arg(mark ? Tw(o.rect.height() * 0.9) : 240)
            .arg(mark ? QStringLiteral("exact") : QStringLiteral("auto"));
    if (o.kind == PreparedObject::Kind::Picture)
        return QStringLiteral("<w:p>%1%2</w:p>").arg(ppr, o.image.isNull() ? QString() : Drawing(o));
    if (o.kind == PreparedObject::Kind::Text && !o.markup.isEmpty()) return RichParagraphs(MarkupHtml(o));
    if (o.kind == PreparedObject::Kind::Custom && o.content)
        if (const QString html = o.content->Html(); !html.isEmpty()) return RichParagraphs(html);
    if (o.kind == PreparedObject::Kind::Custom) {
        PreparedObject asPicture = o;
        asPicture.image = RenderObjectImage(o, 192);
        asPicture.keepAspect = false;
        return QStringLiteral("<w:p>%1%2</w:p>")
            .arg(ppr, asPicture.image.isNull() ? QString() : Drawing(asPicture));
    }
    QString rpr = QStringLiteral("<w:rFonts w:ascii=\"%1\" w:hAnsi=\"%1\" w:cs=\"%1\"/>").arg(X(o.font.name));
    if (o.font.style & fsBold) rpr += QLatin1String("<w:b/>");
    if (o.font.style & fsItalic) rpr += QLatin1String("<w:i/>");
    if (o.font.style & fsUnderline) rpr += QLatin1String("<w:u w:val=\"single\"/>");
    rpr += QStringLiteral("<w:color w:val=\"%1\"/><w:sz w:val=\"%2\"/>")
               .arg(o.font.color.name(QColor::HexRgb).mid(1).toUpper())
               .arg(int(std::lround(mark ? std::max(2.0, o.rect.height() * 0.7 * 0.75 * 2)
                                         : o.font.pointSize * 2)));
    const QString text = o.kind == PreparedObject::Kind::CheckBox
                             ? (o.checked ? QStringLiteral("\u2612") : QStringLiteral("\u2610"))
                             : o.text;
    QString out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line.replace(QLatin1Char('\t'), QLatin1Char(' '));
        out += QStringLiteral("<w:p>%1<w:r><w:rPr>%2</w:rPr><w:t xml:space=\"preserve\">%3</w:t></w:r></w:p>")
                   .arg(ppr, rpr, X(line));
    }
    return out;
}

QString DocxWriter::CellProps(const PreparedObject* o, int span, int width, const char* merge) {
    QString p = QStringLiteral("<w:tcPr><w:tcW w:w=\"%1\" w:type=\"dxa\"/>").arg(width);
    if (span > 1) p += QStringLiteral("<w:gridSpan w:val=\"%1\"/>").arg(span);
    if (merge) p += QStringLiteral("<w:vMerge w:val=\"%1\"/>").arg(QLatin1String(merge));
    if (o) {
        QString borders;
        auto side = [&](int bit, const char* name) {
            borders += (o->frameTyp & bit)
                           ? QStringLiteral("<w:%1 w:val=\"single\" w:sz=\"%2\" w:color=\"%3\"/>")
                                 .arg(QLatin1String(name))
                                 .arg(std::max(2, int(std::lround(o->frameWidth * 6))))
                                 .arg(o->frameColor.name(QColor::HexRgb).mid(1).toUpper())
                           : QStringLiteral("<w:%1 w:val=\"nil\"/>").arg(QLatin1String(name));
        };
        side(ftTop, "top");
        side(ftLeft, "left");
        side(ftBottom, "bottom");
        side(ftRight, "right");
        p += QStringLiteral("<w:tcBorders>%1</w:tcBorders>").arg(borders);
        if (o->fill.isValid())
            p += QStringLiteral("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"%1\"/>")
                     .arg(o->fill.name(QColor::HexRgb).mid(1).toUpper());
        // Text turned a quarter: Word reads the cell bottom to top (90) or top to bottom (270).
        if (o->kind == PreparedObject::Kind::Text && (o->rotation == 90 || o->rotation == 270))
            p += QStringLiteral("<w:textDirection w:val=\"%1\"/>")
                     .arg(o->rotation == 90 ? QStringLiteral("btLr") : QStringLiteral("tbRl"));
        p += QStringLiteral("<w:vAlign w:val=\"%1\"/>")
                 .arg(o->vAlign == VAlign::Center || o->kind == PreparedObject::Kind::CheckBox ? "center"
                      : o->vAlign == VAlign::Bottom                                            ? "bottom"
                                                                                               : "top");
    }
    return p + QLatin1String("</w:tcPr>");
}

void DocxWriter::Page(const PreparedPage& p, const PreparedPage* prev, const PreparedPage* next) {
    QString page;
    const double left = MmToPx(p.leftMargin);
    double y = MmToPx(p.topMargin);
    bool first = true;
    for (const BandGrid& g : PageGrids(p)) {
        const int cols = int(g.xs.size()) - 1, rows = int(g.ys.size()) - 1;
        // The gap above the table, as a paragraph of that height (tables side by side would merge).
        // Bands that abut still need a paragraph of a point between them: that point comes off
        // the table's first row, or a page of 40 rows would run 40 points past its foot.
        const qlonglong want = Tw(g.ys.first() - y), gap = std::max<qlonglong>(20, want);
        page += QStringLiteral("<w:p><w:pPr>%1<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"%2\" "
                               "w:lineRule=\"exact\"/><w:rPr><w:sz w:val=\"2\"/></w:rPr></w:pPr></w:p>")
                    .arg(first && prev && SamePaper(p, *prev) ? QStringLiteral("<w:pageBreakBefore/>")
                                                              : QString())
                    .arg(gap);
        first = false;
        page +=
            QStringLiteral("<w:tbl><w:tblPr><w:tblW w:w=\"%1\" w:type=\"dxa\"/><w:tblInd w:w=\"%2\" "
                           "w:type=\"dxa\"/><w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:left w:w=\"30\" "
                           "w:type=\"dxa\"/><w:right w:w=\"30\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr>"
                           "<w:tblGrid>")
                .arg(Tw(g.xs.last() - g.xs.first()))
                .arg(Tw(g.xs.first() - left));
        QList<int> widths;
        for (int c = 0; c < cols; ++c) {
            widths.append(int(Tw(g.xs[c + 1] - g.xs[c])));
            page += QStringLiteral("<w:gridCol w:w=\"%1\"/>").arg(widths.last());
        }
        page += QLatin1String("</w:tblGrid>");
        QList<const GridCell*> owner(qsizetype(rows) * cols, nullptr);
        for (const GridCell& c : g.cells)
            for (int rr = c.row; rr < c.row + c.rowSpan; ++rr)
                for (int cc = c.col; cc < c.col + c.colSpan; ++cc)
                    owner[qsizetype(rr) * cols + cc] = &c;
        for (int rr = 0; rr < rows; ++rr) {
            const qlonglong height = Tw(g.ys[rr + 1] - g.ys[rr]) - (rr == 0 ? gap - want : 0);
            page += QStringLiteral("<w:tr><w:trPr><w:trHeight w:val=\"%1\" w:hRule=\"atLeast\"/></w:trPr>")
                        .arg(std::max<qlonglong>(0, height));
            for (int cc = 0; cc < cols;) {
                const GridCell* c = owner[qsizetype(rr) * cols + cc];
                if (!c) {
                    page += QStringLiteral("<w:tc>%1%2</w:tc>")
                                .arg(CellProps(nullptr, 1, widths[cc], nullptr), kEmptyParagraph);
                    ++cc;
                    continue;
                }
                int w = 0;
                for (int k = c->col; k < c->col + c->colSpan; ++k)
                    w += widths[k];
                if (c->row == rr)
                    page +=
                        QStringLiteral("<w:tc>%1%2</w:tc>")
                            .arg(CellProps(c->object, c->colSpan, w, c->rowSpan > 1 ? "restart" : nullptr),
                                 Paragraphs(*c->object));
                else
                    page += QStringLiteral("<w:tc>%1%2</w:tc>")
                                .arg(CellProps(c->object, c->colSpan, w, "continue"), kEmptyParagraph);
                cc = c->col + c->colSpan;
            }
            page += QLatin1String("</w:tr>");
        }
        page += QLatin1String("</w:tbl>");
        for (const PreparedObject* o : g.overlapping)
            page += Paragraphs(*o);
        y = g.ys.last();
    }
    if (next && !SamePaper(p, *next))
        page += QStringLiteral("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" "
                               "w:lineRule=\"exact\"/><w:rPr><w:sz w:val=\"2\"/></w:rPr>%1</w:pPr></w:p>")
                    .arg(SectPr(p));
    Write(page);
    m_last = p;
    m_pages = true;
}

void DocxWriter::Finish(const QString& title) {
    // A document ends in a paragraph: one a point high, so it takes no page of its own.
    Write(kEmptyParagraph + (m_pages ? SectPr(m_last) : QString()) + QLatin1String("</w:body></w:document>"));
    if (!m_body.flush())
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el documento %1: %2").arg(m_fileName, m_body.errorString()));
    m_body.close();
    // The small parts from memory, the body and the pictures from their files.
    QList<QPair<QString, QByteArray>> parts{
        {QStringLiteral("[Content_Types].xml"),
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
                    "</Types>")},
        {QStringLiteral("_rels/.rels"),
         QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" "
                    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                    "officeDocument\" Target=\"word/document.xml\"/>"
                    "<Relationship Id=\"rId2\" "
                    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                    "core-properties\" Target=\"docProps/core.xml\"/>"
                    "</Relationships>")},
        {QStringLiteral("docProps/core.xml"),
         QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<cp:coreProperties "
             "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>%1</dc:title></cp:coreProperties>")
             .arg(X(title))
             .toUtf8()},
        {QStringLiteral("word/_rels/document.xml.rels"),
         QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<Relationships "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">%1</Relationships>")
             .arg(m_rels)
             .toUtf8()},
    };
    m_files.prepend({QStringLiteral("word/document.xml"), m_body.fileName()});
    const QByteArray tmp = m_dir.filePath(QStringLiteral("out.docx")).toLocal8Bit();
    int zerr = 0;
    zip_t* z = zip_open(tmp.constData(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!z) throw morvik::EInOutError(QStringLiteral("No se puede crear el documento %1").arg(m_fileName));
    const auto add = [&](const QString& name, zip_source_t* src) {
        if (src && zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) >= 0)
            return;
        if (src) zip_source_free(src);
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        throw morvik::EInOutError(
            QStringLiteral("No se pudo escribir el documento %1: %2").arg(m_fileName, why));
    };
    // The content types, the package's relations and its properties first, then the document.
    for (int i = 0; i < 3; ++i)
        add(parts[i].first,
            zip_source_buffer(z, parts[i].second.constData(), zip_uint64_t(parts[i].second.size()), 0));
    add(m_files.first().first,
        zip_source_file(z, QFile::encodeName(m_files.first().second).constData(), 0, -1));
    add(parts[3].first,
        zip_source_buffer(z, parts[3].second.constData(), zip_uint64_t(parts[3].second.size()), 0));
    for (qsizetype i = 1; i < m_files.size(); ++i)
        add(m_files[i].first, zip_source_file(z, QFile::encodeName(m_files[i].second).constData(), 0, -1));
    if (zip_close(z) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        throw morvik::EInOutError(
            QStringLiteral("No se pudo escribir el documento %1: %2").arg(m_fileName, why));
    }
    WriteFileAtomically(m_fileName, ReadAll(QString::fromLocal8Bit(tmp)));
}

} // namespace

void ExportDocx(const PreparedReport& r, const QString& fileName, const DocxExportSettings&) {
    DocxWriter w(fileName);
    ProgressPhase(Progress::Phase::Writing, int(r.pages.size()));
    for (qsizetype i = 0; i < r.pages.size(); ++i) {
        w.Page(r.pages[i], i > 0 ? &r.pages[i - 1] : nullptr,
               i + 1 < r.pages.size() ? &r.pages[i + 1] : nullptr);
        ProgressPage();
    }
    w.Finish(r.title);
}

} // namespace report
