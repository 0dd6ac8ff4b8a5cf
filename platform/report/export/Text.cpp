// Text exports: CSV, HTML, the XML spreadsheet and dot matrix text.
#include "platform/report/Ansi.h"
#include "platform/report/Band.h"
#include "platform/report/MemoView.h"
#include "platform/report/Painter.h"
#include "platform/report/Progress.h"
#include "platform/report/RenderContext.h"
#include "platform/report/ReportError.h"
#include "platform/report/export/Export.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

namespace report {

namespace {

QString HtmlEscape(const QString& s) {
    return s.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

QString CssColor(const QColor& c) {
    return c.name(QColor::HexRgb);
}

// A text a spreadsheet would take for a formula (=, +, -, @, or a leading tab or return) gets a
// leading apostrophe, which spreadsheets show as text; plain numbers stay numbers.
QString Defused(const QString& v) {
    if (v.isEmpty() || CellNumber(v)) return v;
    static const QString starts = QStringLiteral("=+-@\t\r");
    return starts.contains(v.front()) ? QLatin1Char('\'') + v : v;
}

QString Px(double v) {
    return QString::number(std::max(0.0, v), 'f', 1);
}

QString TextStyle(const PreparedObject& o) {
    QString style = QStringLiteral("font-family:'%1',Arial,sans-serif;font-size:%2pt;color:%3;")
                        .arg(o.font.name)
                        .arg(o.font.pointSize)
                        .arg(CssColor(o.font.color));
    if (o.font.style & fsBold) style += QLatin1String("font-weight:bold;");
    if (o.font.style & fsItalic) style += QLatin1String("font-style:italic;");
    if (o.font.style & fsUnderline) style += QLatin1String("text-decoration:underline;");
    style += QLatin1String(o.hAlign == HAlign::Right    ? "text-align:right;"
                           : o.hAlign == HAlign::Center ? "text-align:center;"
                           : o.hAlign == HAlign::Block  ? "text-align:justify;"
                                                        : "text-align:left;");
    style += QLatin1String(o.vAlign == VAlign::Center   ? "vertical-align:middle;"
                           : o.vAlign == VAlign::Bottom ? "vertical-align:bottom;"
                                                        : "vertical-align:top;");
    return style;
}

QString Borders(const PreparedObject& o) {
    QString style;
    auto border = [&](int bit, const char* side) {
        if (o.frameTyp & bit)
            style += QStringLiteral("border-%1:%2px solid %3;")
                         .arg(QLatin1String(side))
                         .arg(o.frameWidth)
                         .arg(CssColor(o.frameColor));
    };
    border(ftLeft, "left");
    border(ftRight, "right");
    border(ftTop, "top");
    border(ftBottom, "bottom");
    if (o.fill.isValid()) style += QStringLiteral("background:%1;").arg(CssColor(o.fill));
    return style;
}

QString CellContent(const PreparedObject& o) {
    switch (o.kind) {
    case PreparedObject::Kind::Text: {
        // Quarter turns counter-clockwise: up the cell (90), upside down (180), down it (270).
        const char* turn = o.rotation == 90    ? "writing-mode:vertical-rl;transform:rotate(180deg)"
                           : o.rotation == 180 ? "transform:rotate(180deg)"
                           : o.rotation == 270 ? "writing-mode:vertical-rl"
                                               : nullptr;
        if (!turn && !o.markup.isEmpty()) return MarkupHtml(o);
        if (!turn) return HtmlEscape(o.text);
        return QStringLiteral("<span style=\"display:inline-block;%1\">%2</span>")
            .arg(QLatin1String(turn), HtmlEscape(o.text));
    }
    case PreparedObject::Kind::CheckBox:
        return o.checked ? QStringLiteral("&#9746;") : QStringLiteral("&#9744;");
    case PreparedObject::Kind::Picture: {
        if (o.image.isNull()) return QString();
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        o.image.save(&buf, "PNG");
        const QSizeF size =
            o.keepAspect ? QSizeF(o.image.size()).scaled(o.rect.size(), Qt::KeepAspectRatio) : o.rect.size();
        return QStringLiteral("<img alt=\"%1\" width=\"%2\" height=\"%3\" src=\"data:image/png;base64,%4\">")
            .arg(HtmlEscape(o.name))
            .arg(std::lround(size.width()))
            .arg(std::lround(size.height()))
            .arg(QString::fromLatin1(png.toBase64()));
    }
    case PreparedObject::Kind::Custom: {
        // Rich text as its words, searchable and selectable; bar codes, charts and the like as
        // the page draws them.
        if (o.content)
            if (const QString html = o.content->Html(); !html.isEmpty()) return html;
        const QImage img = RenderObjectImage(o, 192);
        if (img.isNull()) return QString();
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        return QStringLiteral("<img alt=\"%1\" width=\"%2\" height=\"%3\" src=\"data:image/png;base64,%4\">")
            .arg(HtmlEscape(o.content ? o.content->Text() : o.name))
            .arg(std::lround(o.rect.width()))
            .arg(std::lround(o.rect.height()))
            .arg(QString::fromLatin1(png.toBase64()));
    }
    default:
        return QString();
    }
}

QString CellStyle(const PreparedObject& o) {
    QString style = Borders(o);
    if (o.kind == PreparedObject::Kind::Text) style += TextStyle(o);
    if (o.kind == PreparedObject::Kind::Custom) style += QLatin1String("vertical-align:top;");
    if (o.kind == PreparedObject::Kind::CheckBox)
        style += QStringLiteral("text-align:center;vertical-align:middle;font-size:%1px;")
                     .arg(int(o.rect.height() * 0.8));
    if (o.kind == PreparedObject::Kind::Picture)
        style += QLatin1String(o.center ? "text-align:center;vertical-align:middle;" : "vertical-align:top;");
    return style;
}

QString PaperName(const PreparedPage& p) {
    return QStringLiteral("p%1x%2")
        .arg(std::lround(p.paperMm.width() * 10))
        .arg(std::lround(p.paperMm.height() * 10));
}

// A page's block: its paper's size, less its margins inside.
QString BoxName(const PreparedPage& p) {
    return PaperName(p) + QStringLiteral("m%1x%2x%3")
                              .arg(std::lround(p.topMargin * 10))
                              .arg(std::lround(p.rightMargin * 10))
                              .arg(std::lround(p.leftMargin * 10));
}

// The report's paper: a word processor lays the pages out on its own default (A4) otherwise, and
// cuts what lies past its right margin. Every paper the report uses is a named page, so a report
// of Letter, A4 landscape and Legal prints each page on its own, from edge to edge: a page's
// block keeps its margins, and objects may print in them. Writer reads the first rule alone and
// none inside @media: its margins are the first page's (a margin of 0 it takes for its own 1 cm),
// the foot's a millimetre, so that rows it draws a little taller than the report leave the page
// footer on its page.
QString PageRules(const PreparedReport& r) {
    if (r.pages.isEmpty()) return QString();
    const auto size = [](const PreparedPage& p) {
        return QStringLiteral("size:%1mm %2mm").arg(p.paperMm.width()).arg(p.paperMm.height());
    };
    const PreparedPage& first = r.pages.first();
    QString rules = QStringLiteral("@page{%1;margin:%2mm %3mm 1mm %4mm}\n")
                        .arg(size(first))
                        .arg(std::max(0.1, first.topMargin))
                        .arg(std::max(0.1, first.rightMargin))
                        .arg(std::max(0.1, first.leftMargin));
    QSet<QString> named, boxes;
    QString blocks;
    for (const PreparedPage& p : r.pages) {
        if (const QString name = PaperName(p); !named.contains(name)) {
            named.insert(name);
            rules += QStringLiteral("@page %1{%2;margin:0}\n").arg(name, size(p));
        }
        if (const QString box = BoxName(p); !boxes.contains(box)) {
            boxes.insert(box);
            blocks += QStringLiteral(".%1{width:%2px;min-height:%3px;padding:%4px %5px 0 %6px}\n")
                          .arg(box)
                          .arg(std::lround(MmToPx(p.paperMm.width())))
                          .arg(std::lround(MmToPx(p.paperMm.height())))
                          .arg(Px(MmToPx(p.topMargin)), Px(MmToPx(p.rightMargin)), Px(MmToPx(p.leftMargin)));
        }
    }
    return rules + QStringLiteral("@media print,screen{\n%1}\n").arg(blocks);
}

} // namespace

void ExportCsv(const PreparedReport& r, const QString& fileName, const CsvExportSettings& s) {
    QString out;
    ProgressPhase(Progress::Phase::Writing, int(r.pages.size()));
    for (const PreparedPage& p : r.pages) {
        for (const auto& row : PageRows(p)) {
            QStringList cells;
            for (const TextCell& c : row) {
                QString v = Defused(c.text);
                if (s.NoSysSymbols) v.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1F]")));
                // Spreadsheets guess the separator among these when they open a file, so a field
                // holding any of them is quoted whatever the separator is.
                static const QRegularExpression guessed(QStringLiteral("[,;\t\"\n\r]"));
                const bool quote = s.ForcedQuotes || v.contains(s.Separator) || v.contains(guessed) ||
                                   v.startsWith(QLatin1Char('\''));
                if (quote)
                    v = QLatin1Char('"') + v.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
                        QLatin1Char('"');
                cells.append(v);
            }
            out += cells.join(s.Separator) + QLatin1String("\r\n");
        }
        ProgressPage();
    }
    WriteFileAtomically(fileName, s.UTF8 ? "\xEF\xBB\xBF" + out.toUtf8() : ToWindows1252(out));
}

// Every page a block of its paper's width, every band printing a table with the report's
// columns and row heights, spaced as on the page: pages flow one after another in any reader.
void ExportHtml(const PreparedReport& r, const QString& fileName, const HtmlExportSettings& s) {
    AtomicFile file(fileName);
    QString h =
        QStringLiteral(
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n"
            "<style>\n%3.page{box-sizing:border-box;margin:0 0 16px 0;background:#fff;"
            "border:1px solid #ccc;page-break-after:always;break-after:page}\n"
            "table{border-collapse:collapse;table-layout:fixed}\n"
            // Leading and doubled blanks are the author's; a word longer than its
            // column breaks inside it rather than widening the page.
            "td{padding:1px 2px;box-sizing:border-box;overflow:visible;white-space:pre-wrap;"
            "overflow-wrap:anywhere;word-break:break-word}\n"
            // Nothing wider than its page: a printer shrinks every page to fit the widest.
            "@media print{body{margin:0}.page{border:none;margin:0}}\n</style>\n</head>\n<body%2>\n")
            .arg(HtmlEscape(r.title), s.Centered ? QStringLiteral(" style=\"text-align:center\"") : QString(),
                 // The report's paper: a word processor lays the pages out on its own default
                 // (A4) otherwise, and cuts what lies past its right margin.
                 PageRules(r));
    ProgressPhase(Progress::Phase::Writing, int(r.pages.size()));
    for (int pi = 0; pi < r.pages.size(); ++pi) {
        const PreparedPage& p = r.pages[pi];
        const double left = MmToPx(p.leftMargin), top = MmToPx(p.topMargin);
        h += QStringLiteral("<div class=\"page %2\" id=\"page%1\" style=\"page:%3;\">\n")
                 .arg(pi + 1)
                 .arg(BoxName(p), PaperName(p));
        double y = top;
        bool first = true;
        // A word processor breaks pages before a table or a paragraph, never after a block: the
        // first of them on a page carries the break too.
        const auto pageBreak = [&] {
            const bool breaks = first && pi > 0;
            first = false;
            return breaks ? QStringLiteral("page-break-before:always;") : QString();
        };
        for (const BandGrid& g : PageGrids(p)) {
            const int cols = int(g.xs.size()) - 1, rows = int(g.ys.size()) - 1;
            // The gap above a band as an empty table of its height: word processors drop a table's
            // margins, and would close up the bands of a certificate. Writer sizes an empty row by
            // its cell's height attribute alone.
            if (const double gap = g.ys.first() - y; gap >= 1)
                h += QStringLiteral(
                         "<table class=\"gap\" cellspacing=\"0\" cellpadding=\"0\" style=\"%2\"><tr>"
                         "<td height=\"%1\" style=\"height:%1px;padding:0\"></td></tr></table>\n")
                         .arg(Px(gap), pageBreak());
            // Widths as attributes too: word processors read those rather than the style.
            h += QStringLiteral("<table width=\"%2\" cellspacing=\"0\" cellpadding=\"0\" "
                                "style=\"%3margin:0 0 0 %1px;width:%2px\"><colgroup>")
                     .arg(Px(g.xs.first() - left), Px(g.xs.last() - g.xs.first()), pageBreak());
            for (int c = 0; c < cols; ++c)
                h += QStringLiteral("<col width=\"%1\" style=\"width:%1px\">").arg(Px(g.xs[c + 1] - g.xs[c]));
            h += QLatin1String("</colgroup>\n");
            QList<const GridCell*> at(qsizetype(rows) * cols, nullptr);
            QList<bool> covered(qsizetype(rows) * cols, false);
            for (const GridCell& c : g.cells) {
                at[qsizetype(c.row) * cols + c.col] = &c;
                for (int rr = c.row; rr < c.row + c.rowSpan; ++rr)
                    for (int cc = c.col; cc < c.col + c.colSpan; ++cc)
                        covered[qsizetype(rr) * cols + cc] = true;
            }
            // A row a few pixels high in which nothing starts (under a check box a little shorter
            // than the texts beside it) joins the row above, whose cells reach over it where no
            // frame or fill of theirs would show it: Writer draws no row shorter than a line of
            // its default font, and a list's pages ran on to pages of their own.
            QList<bool> folded(rows + 1, false);
            for (int rr = 1; rr < rows; ++rr) {
                bool fold = g.ys[rr + 1] - g.ys[rr] < 6;
                for (const GridCell& c : g.cells)
                    fold =
                        fold && c.row != rr &&
                        (c.row + c.rowSpan != rr || (c.object->frameTyp == 0 && !c.object->fill.isValid()));
                folded[rr] = fold;
            }
            const auto reach = [&](int end) { // the row a cell that ends before `end` reaches to
                while (end < rows && folded[end])
                    ++end;
                return end;
            };
            for (int rr = 0; rr < rows; ++rr) {
                h += QStringLiteral("<tr style=\"height:%1px\">").arg(Px(g.ys[rr + 1] - g.ys[rr]));
                for (int cc = 0; cc < cols && !folded[rr]; ++cc) {
                    const GridCell* c = at[qsizetype(rr) * cols + cc];
                    if (c) {
                        const int end = reach(c->row + c->rowSpan);
                        h += QStringLiteral("<td%1%2 width=\"%3\" height=\"%6\" style=\"%4\">%5</td>")
                                 .arg(end - c->row > 1 ? QStringLiteral(" rowspan=\"%1\"").arg(end - c->row)
                                                       : QString(),
                                      c->colSpan > 1 ? QStringLiteral(" colspan=\"%1\"").arg(c->colSpan)
                                                     : QString(),
                                      Px(g.xs[c->col + c->colSpan] - g.xs[c->col]), CellStyle(*c->object),
                                      CellContent(*c->object), Px(g.ys[end] - g.ys[c->row]));
                    } else if (!covered[qsizetype(rr) * cols + cc]) {
                        const int end = reach(rr + 1);
                        h += QStringLiteral("<td%1 width=\"%2\" height=\"%3\"></td>")
                                 .arg(end - rr > 1 ? QStringLiteral(" rowspan=\"%1\"").arg(end - rr)
                                                   : QString(),
                                      Px(g.xs[cc + 1] - g.xs[cc]), Px(g.ys[end] - g.ys[rr]));
                    }
                }
                h += QLatin1String("</tr>\n");
            }
            h += QLatin1String("</table>\n");
            for (const PreparedObject* o : g.overlapping)
                h += QStringLiteral("<div style=\"margin-left:%1px;width:%2px;%3\">%4</div>\n")
                         .arg(Px(o->rect.left() - left), Px(o->rect.width()), CellStyle(*o), CellContent(*o));
            y = g.ys.last();
        }
        h += QLatin1String("</div>\n");
        // Page by page: a long report never stands whole in memory.
        file.Write(h.toUtf8());
        h.clear();
        ProgressPage();
    }
    h += QLatin1String("</body>\n</html>\n");
    file.Write(h.toUtf8());
    file.Commit();
}

namespace {

QString XmlText(const QString& v) {
    return v.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("&#10;"));
}

// The width a sheet's columns may take: the paper's, and that of A4 at the 2 cm margins of a
// reader that drops the page set-up (LibreOffice keeps only the widths).
double ReaderRoomMm(const PreparedPage& p) {
    const bool landscape = p.paperMm.width() > p.paperMm.height();
    const double own = p.paperMm.width() - p.leftMargin - p.rightMargin;
    return std::min(own, (landscape ? 297.0 : 210.0) - 40) - 2;
}

// One worksheet: the run's table, or its text rows when it has no data band, and its paper.
QString XmlWorksheet(const PreparedReport& r, qsizetype sheetNo) {
    QString out = QStringLiteral("<Worksheet ss:Name=\"Hoja%1\"><Table>\n").arg(sheetNo + 1);
    const ReportTable t = TableOf(r);
    int titleRow = 0; // counted from 1; none without a table
    if (!t.titles.isEmpty()) {
        // Narrowed together when they would not fit the paper's width, nor that of A4 at the
        // 2 cm margins of a reader that drops the page set-up (LibreOffice keeps only the
        // widths), so no column moves to a page of its own.
        double total = 0;
        for (double mm : t.widthsMm)
            total += mm;
        const double room = r.pages.isEmpty() ? 1e9 : ReaderRoomMm(r.pages.first());
        const double scale = total > room && total > 0 ? room / total : 1;
        for (double mm : t.widthsMm)
            out += QStringLiteral("<Column ss:AutoFitWidth=\"0\" ss:Width=\"%1\"/>\n")
                       .arg(std::max(12.0, mm * scale * 72 / 25.4), 0, 'f', 1);
        // The report's own lines above the table and below it, once, as its pages show them.
        const auto lines = [&](const QList<QStringList>& texts) {
            for (const QStringList& line : texts) {
                out += QLatin1String("<Row>");
                for (qsizetype c = 0; c < line.size(); ++c)
                    if (!line[c].isEmpty())
                        out += QStringLiteral("<Cell ss:Index=\"%1\" ss:StyleID=\"sw\"><Data "
                                              "ss:Type=\"String\">%2</Data></Cell>")
                                   .arg(c + 1)
                                   .arg(XmlText(line[c]));
                out += QLatin1String("</Row>\n");
            }
        };
        lines(t.above);
        if (!t.above.isEmpty()) out += QLatin1String("<Row/>\n");
        titleRow = int(t.above.size()) + (t.above.isEmpty() ? 1 : 2);
        out += QLatin1String("<Row>");
        for (const QString& title : t.titles)
            out += QStringLiteral("<Cell ss:StyleID=\"sh\"><Data ss:Type=\"String\">%1</Data></Cell>")
                       .arg(XmlText(title));
        out += QLatin1String("</Row>\n");
        for (int ri = 0; ri < t.rows.size(); ++ri) {
            const QStringList& row = t.rows[ri];
            out += QLatin1String("<Row>");
            for (int c = 0; c < row.size(); ++c) {
                const QString& v = row[c];
                const HAlign a = t.aligns.value(c, HAlign::Left);
                if (const auto n = t.values.value(ri).value(c))
                    out += QStringLiteral("<Cell ss:StyleID=\"%1\"><Data ss:Type=\"Number\">%2</Data></Cell>")
                               .arg(a == HAlign::Center ? QStringLiteral("snc") : QStringLiteral("sn"),
                                    QString::number(*n, 'g', 15));
                else
                    out += QStringLiteral("<Cell ss:StyleID=\"%1\"><Data ss:Type=\"String\">%2</Data></Cell>")
                               .arg(a == HAlign::Center  ? QStringLiteral("swc")
                                    : a == HAlign::Right ? QStringLiteral("swr")
                                                         : QStringLiteral("sw"),
                                    XmlText(v));
            }
            out += QLatin1String("</Row>\n");
        }
        if (!t.below.isEmpty()) out += QLatin1String("<Row/>\n");
        lines(t.below);
    } else {
        // A report without data bands as its pages show it, in columns narrowed to the paper.
        const SheetPage sheet = SheetOf(r);
        double total = 0;
        for (double mm : sheet.widthsMm)
            total += mm;
        const double room = r.pages.isEmpty() ? 1e9 : ReaderRoomMm(r.pages.first());
        const double scale = total > room ? room / total : 1;
        for (double mm : sheet.widthsMm)
            out += QStringLiteral("<Column ss:AutoFitWidth=\"0\" ss:Width=\"%1\"/>\n")
                       .arg(mm * scale * 72 / 25.4, 0, 'f', 1);
        qsizetype next = 0;
        for (qsizetype row = 0; row < sheet.heightsPx.size(); ++row) {
            out += sheet.heightsPx[row] > 0 ? QStringLiteral("<Row ss:AutoFitHeight=\"0\" ss:Height=\"%1\">")
                                                  .arg(sheet.heightsPx[row] * 0.75, 0, 'f', 1)
                                            : QStringLiteral("<Row>");
            for (; next < sheet.cells.size() && sheet.cells[next].row == row; ++next) {
                const SheetPage::Cell& c = sheet.cells[next];
                out +=
                    QStringLiteral(
                        "<Cell ss:Index=\"%1\"%2 ss:StyleID=\"%3\"><Data ss:Type=\"String\">%4</Data></Cell>")
                        .arg(c.col + 1)
                        .arg(c.cols > 1 ? QStringLiteral(" ss:MergeAcross=\"%1\"").arg(c.cols - 1)
                                        : QString())
                        .arg(QLatin1String(c.align == HAlign::Center  ? "swc"
                                           : c.align == HAlign::Right ? "swr"
                                                                      : "sw") +
                                 (c.bold ? QStringLiteral("b") : QString()),
                             XmlText(c.text));
            }
            out += QLatin1String("</Row>\n");
        }
    }
    out += QLatin1String("</Table>\n");
    if (!r.pages.isEmpty()) {
        const PreparedPage& p = r.pages.first();
        const auto in = [](double mm) { return QString::number(mm / 25.4, 'f', 3); };
        const bool landscape = p.paperMm.width() > p.paperMm.height();
        const int paper = SheetPaperSize(p);
        out += QStringLiteral("<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\"><PageSetup>"
                              "<Layout x:Orientation=\"%1\"/><PageMargins x:Left=\"%2\" x:Right=\"%3\" "
                              "x:Top=\"%4\" x:Bottom=\"%5\"/></PageSetup><Print>%6<ValidPrinterInfo/></Print>"
                              "%7</WorksheetOptions>\n")
                   .arg(landscape ? QStringLiteral("Landscape") : QStringLiteral("Portrait"),
                        in(p.leftMargin), in(p.rightMargin), in(p.topMargin), in(p.bottomMargin),
                        paper ? QStringLiteral("<PaperSizeIndex>%1</PaperSizeIndex>").arg(paper) : QString(),
                        // The titles stay in sight while the rows scroll under them.
                        titleRow ? QStringLiteral(
                                       "<FreezePanes/><FrozenNoSplit/><SplitHorizontal>%1</SplitHorizontal>"
                                       "<TopRowBottomPane>%1</TopRowBottomPane>")
                                       .arg(titleRow)
                                 : QString());
        if (titleRow)
            out += QStringLiteral("<AutoFilter x:Range=\"R%1C1:R%2C%3\" "
                                  "xmlns=\"urn:schemas-microsoft-com:office:excel\"/>\n")
                       .arg(titleRow)
                       .arg(titleRow + t.rows.size())
                       .arg(t.titles.size());
    }
    return out + QLatin1String("</Worksheet>\n");
}

} // namespace

void ExportXml(const PreparedReport& r, const QString& fileName, const XmlExportSettings& s) {
    QString out =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
            "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
            "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
            "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
            "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
            "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><Author>%1</Author>"
            "<Title>%2</Title></DocumentProperties>\n"
            // The sheet's font in the Default style too, for cells without a style of their own.
            // The title style comes last: LibreOffice carries a style's borders on to every
            // style after it that names none, which would rule every data row.
            "<Styles><Style ss:ID=\"Default\" ss:Name=\"Normal\"><Font ss:FontName=\"Arial\" "
            "ss:Size=\"8\"/></Style>"
            // Numbers (n) and texts (w) aligned as their report columns: left, centre, right.
            "<Style ss:ID=\"sn\"><Font ss:FontName=\"Arial\" ss:Size=\"8\"/></Style>"
            "<Style ss:ID=\"snc\"><Alignment ss:Horizontal=\"Center\"/><Font ss:FontName=\"Arial\" "
            "ss:Size=\"8\"/></Style>"
            "<Style ss:ID=\"sw\"><Alignment ss:Vertical=\"Top\" ss:WrapText=\"1\"/><Font "
            "ss:FontName=\"Arial\" "
            "ss:Size=\"8\"/></Style>"
            "<Style ss:ID=\"swc\"><Alignment ss:Horizontal=\"Center\" ss:Vertical=\"Top\" "
            "ss:WrapText=\"1\"/><Font "
            "ss:FontName=\"Arial\" ss:Size=\"8\"/></Style>"
            "<Style ss:ID=\"swr\"><Alignment ss:Horizontal=\"Right\" ss:Vertical=\"Top\" "
            "ss:WrapText=\"1\"/><Font "
            "ss:FontName=\"Arial\" ss:Size=\"8\"/></Style>"
            // The same, bold, for the texts of a report without a table.
            "<Style ss:ID=\"swb\"><Alignment ss:Vertical=\"Top\" ss:WrapText=\"1\"/><Font "
            "ss:FontName=\"Arial\" "
            "ss:Size=\"8\" ss:Bold=\"1\"/></Style>"
            "<Style ss:ID=\"swcb\"><Alignment ss:Horizontal=\"Center\" ss:Vertical=\"Top\" "
            "ss:WrapText=\"1\"/><Font "
            "ss:FontName=\"Arial\" ss:Size=\"8\" ss:Bold=\"1\"/></Style>"
            "<Style ss:ID=\"swrb\"><Alignment ss:Horizontal=\"Right\" ss:Vertical=\"Top\" "
            "ss:WrapText=\"1\"/><Font "
            "ss:FontName=\"Arial\" ss:Size=\"8\" ss:Bold=\"1\"/></Style>"
            // A filled title style would be drawn behind every cell by some readers: the titles
            // are told by their weight and rule.
            "<Style ss:ID=\"sh\"><Alignment ss:Horizontal=\"Center\"/><Borders><Border "
            "ss:Position=\"Bottom\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/></Borders>"
            "<Font ss:FontName=\"Arial\" ss:Size=\"8\" ss:Bold=\"1\"/></Style>"
            "</Styles>\n")
            .arg(XmlText(s.Creator), XmlText(r.title));
    // A worksheet for each run of pages on one paper, each printed on its own paper.
    const QList<PreparedReport> runs = PaperRuns(r);
    for (qsizetype sheetNo = 0; sheetNo < runs.size(); ++sheetNo)
        out += XmlWorksheet(runs[sheetNo], sheetNo);
    out += QLatin1String("</Workbook>\n");
    WriteFileAtomically(fileName, out.toUtf8());
}

namespace {

// A text's lines as the page prints them: its own line breaks, then the breaks word wrap makes
// in its box with its font.
QStringList PrintedLines(const PreparedObject& o) {
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_RGB32);
        img.setDotsPerMeterX(3780);
        img.setDotsPerMeterY(3780);
        return img;
    }();
    QStringList out;
    const double width = std::max(1.0, o.rect.width() - 2 * kGapX);
    for (const QString& para : o.text.split(QLatin1Char('\n'))) {
        if (!o.wordWrap || para.isEmpty()) {
            out.append(para);
            continue;
        }
        QTextLayout layout(para, MakeFont(o.font), &device);
        QTextOption opt;
        opt.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(opt);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // The author's leading blanks stay on the paragraph's first line; the blanks a
            // break leaves at the start of the next one go.
            QString text = para.mid(line.textStart(), line.textLength());
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
            out.append(line.textStart() == 0 ? text : text.trimmed());
        }
        layout.endLayout();
    }
    return out;
}

} // namespace

namespace {

// A tab as the blanks up to the next stop of eight characters, as a typewriter sets it.
QString ExpandTabs(const QString& line) {
    if (!line.contains(QLatin1Char('\t'))) return line;
    QString out;
    for (const QChar c : line)
        if (c == QLatin1Char('\t'))
            out += QString(8 - out.size() % 8, QLatin1Char(' '));
        else
            out += c;
    return out;
}

// Lines longer than `room` characters broken at blanks (a word longer than the room is cut).
QStringList FitToRoom(const QStringList& lines, int room) {
    QStringList out;
    for (const QString& l : lines) {
        if (l.size() <= room) {
            out.append(l);
            continue;
        }
        // Words with the blanks before them: a double blank inside a line ("CIENTO  VEINTITRES")
        // and the line's leading blanks stay; at a break the blanks go.
        QString line;
        static const QRegularExpression word(QStringLiteral("( *)([^ ]+)"));
        for (auto m = word.globalMatch(l); m.hasNext();) {
            const auto match = m.next();
            const QString blanks = match.captured(1);
            QString w = match.captured(2);
            if ((!line.isEmpty() || out.isEmpty()) && line.size() + blanks.size() + w.size() <= room) {
                line += blanks + w;
                continue;
            }
            if (!line.isEmpty()) out.append(line);
            while (w.size() > room) {
                out.append(w.left(room));
                w = w.mid(room);
            }
            line = w;
        }
        if (!line.isEmpty()) out.append(line);
    }
    return out;
}

// A paragraph's lines of `room` characters with the blanks between words widened to fill
// them; its last line stays as it is.
QStringList Justified(const QString& para, int room) {
    QStringList lines = FitToRoom({para}, room);
    for (qsizetype k = 0; k + 1 < lines.size(); ++k) {
        const QStringList words = lines[k].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2) continue;
        qsizetype letters = 0;
        for (const QString& w : words)
            letters += w.size();
        const qsizetype gaps = words.size() - 1, blanks = std::max<qsizetype>(gaps, room - letters);
        QString line = words[0];
        for (qsizetype g = 0; g < gaps; ++g)
            line += QString(blanks / gaps + (g < blanks % gaps ? 1 : 0), QLatin1Char(' ')) + words[g + 1];
        lines[k] = line;
    }
    return lines;
}

} // namespace

// Every object's text on the character grid: each printed line of a text on its own line, the
// objects of one band printing moved together, down past lines a taller object above still
// takes, and a text running on into the free cells before its neighbour.
QByteArray RenderDotMatrix(const PreparedReport& r, const DotMatrixExportSettings& s) {
    const double colMm = 25.4 / std::max(1, s.CharsPerInch);
    const double rowMm = 25.4 / std::max(1, s.LinesPerInch);
    QString out;
    ProgressPhase(Progress::Phase::Writing, int(r.pages.size()));
    for (int pi = 0; pi < r.pages.size(); ++pi) {
        const PreparedPage& p = r.pages[pi];
        if (!(p.paperMm.width() >= colMm && p.paperMm.width() <= kMaxPaperMm && p.paperMm.height() >= rowMm &&
              p.paperMm.height() <= kMaxPaperMm))
            throw EReportError(
                QStringLiteral("La página %1 no tiene un tamaño que quepa en texto (%2 x %3 mm)")
                    .arg(pi + 1)
                    .arg(p.paperMm.width())
                    .arg(p.paperMm.height()));
        const int width = int(std::floor(p.paperMm.width() / colMm));
        const int pageRows = int(std::floor(p.paperMm.height() / rowMm));
        // Cells of objects that lie partly or wholly off the paper, as whole numbers within it.
        const auto cellOf = [](double v, int last) {
            return std::isfinite(v) ? int(std::clamp(std::round(v), 0.0, double(last))) : 0;
        };
        struct Item {
            int group, row, col, cells;
            QStringList lines;
            HAlign align;
            bool keepLine;
            QStringList paragraphs; // the text's own lines (justified text is set from them)
            double topMm, bottomMm; // the box on the page
        };
        QList<Item> items;
        for (const PreparedObject& o : p.objects) {
            QStringList lines;
            const int cells = std::max(1, cellOf(std::floor(PxToMm(o.rect.width()) / colMm), width));
            HAlign align = HAlign::Left;
            // A one-line box of the page header or footer, whose place on the form is fixed.
            const bool keepLine =
                (o.bandType == int(BandType::PageHeader) || o.bandType == int(BandType::PageFooter)) &&
                PxToMm(o.rect.height()) < 2 * rowMm && !o.text.contains(QLatin1Char('\n'));
            if (o.kind == PreparedObject::Kind::Text) {
                lines = keepLine ? QStringList{o.text} : PrintedLines(o);
                while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
                    lines.removeLast();
                for (QString& l : lines)
                    l = ExpandTabs(l);
                align = o.hAlign;
            } else if (o.kind == PreparedObject::Kind::CheckBox) {
                const bool room = cells >= 3;
                lines = {o.checked ? (room ? QStringLiteral("[X]") : QStringLiteral("X"))
                                   : (room ? QStringLiteral("[ ]") : QStringLiteral("_"))};
                align = HAlign::Center;
            }
            if (lines.isEmpty()) continue;
            // The first line's place: text set at the top, middle or bottom of its box.
            // Only whole lines count: a box a little taller than its text (a row stretched by
            // its neighbour) keeps the line of the objects beside it.
            double topMm = PxToMm(o.rect.top());
            const double boxMm = PxToMm(o.rect.height()), textMm = lines.size() * rowMm;
            if (o.kind == PreparedObject::Kind::CheckBox || o.vAlign == VAlign::Center)
                topMm += std::floor(std::max(0.0, (boxMm - textMm) / 2) / rowMm) * rowMm;
            else if (o.vAlign == VAlign::Bottom)
                topMm += std::floor(std::max(0.0, boxMm - textMm) / rowMm) * rowMm;
            const int row = cellOf(std::floor(topMm / rowMm + 0.35), pageRows * 4);
            items.append(
                {o.bandSeq ? o.bandSeq : -int(items.size()) - 1, row,
                 cellOf(PxToMm(o.rect.left()) / colMm, width - 1), cells, lines, align,
                 keepLine && lines.size() == 1,
                 align != HAlign::Left && o.kind == PreparedObject::Kind::Text
                     ? QString(o.text).replace(QLatin1Char('\t'), QLatin1Char(' ')).split(QLatin1Char('\n'))
                     : QStringList(),
                 PxToMm(o.rect.top()), PxToMm(o.rect.bottom())});
        }
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
        // A text may run on to its right neighbour on the same line, and that neighbour give
        // way by the blank cells of its own box. A data row wraps a longer text and grows, so
        // its columns stay in line; a line of the page header or footer, whose place on the
        // form is fixed, stays one line: the texts after it move right into the blank cells
        // of the line, and what still does not fit is cut at the paper's edge.
        for (int i = 0; i < items.size(); ++i) {
            Item& it = items[i];
            int limit = width, after = 0;
            for (int j = 0; j < items.size(); ++j) {
                const Item& n = items[j];
                if (j == i || n.group != it.group || n.row != it.row || n.col <= it.col) continue;
                int len = 0;
                for (const QString& l : n.lines)
                    len = std::max<int>(len, int(l.size()));
                const int slack = n.align == HAlign::Left ? std::max(0, n.cells - len) : 0;
                limit = std::min(limit, n.col + slack - 1);
                after += len + 1;
            }
            if (it.align != HAlign::Left) {
                // Right, centred and justified text stays within its own box, on as many lines
                // as its words need; a line of the page header or footer keeps its place.
                if (it.keepLine || it.paragraphs.isEmpty()) continue;
                // Set again from its own lines, not from the lines the page's font made.
                QStringList lines;
                for (const QString& para : it.paragraphs) {
                    // Justified lines spread their blanks anew; other text keeps its own.
                    const QString words = it.align == HAlign::Block ? para.simplified() : para.trimmed();
                    if (words.isEmpty())
                        lines.append(QString());
                    else
                        lines += it.align == HAlign::Block ? Justified(words, it.cells)
                                                           : FitToRoom({words}, it.cells);
                }
                while (!lines.isEmpty() && lines.last().isEmpty())
                    lines.removeLast();
                it.lines = lines;
                continue;
            }
            if (it.keepLine) {
                // The last text of a line moves left from the paper's edge instead.
                if (after) it.lines[0] = it.lines[0].left(std::max(it.cells, width - it.col - after));
                continue;
            }
            // With nothing to its right, a text may move left from the paper's edge instead.
            const int room = limit >= width ? width : std::max(it.cells, limit - it.col);
            it.lines = FitToRoom(it.lines, room);
        }
        QList<int> groups;
        for (const Item& it : items)
            if (!groups.contains(it.group)) groups.append(it.group);
        QStringList lines;
        QList<QList<int>> owner; // per line and column: the group written there, 0 for none
        auto ensure = [&](int row) {
            while (lines.size() <= row) {
                lines.append(QString(width, QLatin1Char(' ')));
                owner.append(QList<int>(width, 0));
            }
        };
        auto colOf = [&](const Item& it, int k) {
            const int len = std::min<int>(int(it.lines[k].size()), width);
            const int col = it.align == HAlign::Right    ? it.col + it.cells - len
                            : it.align == HAlign::Center ? it.col + (it.cells - len) / 2
                                                         : it.col;
            return std::clamp(std::min(col, width - len), 0, width - 1);
        };
        // A band printed right below the one before (rows of a list) starts on the line after it:
        // rounding each row's place to the lines on its own would leave a blank line now and then.
        int prevLast = -1;
        double prevBottomMm = -1e9;
        for (const int g : groups) {
            int shift = 0, firstRow = INT_MAX;
            double topMm = 1e18, bottomMm = -1e18;
            bool fixed = false;
            for (const Item& it : items)
                if (it.group == g) {
                    firstRow = std::min(firstRow, it.row);
                    topMm = std::min(topMm, it.topMm);
                    bottomMm = std::max(bottomMm, it.bottomMm);
                    fixed = fixed || it.keepLine;
                }
            if (!fixed && prevLast >= 0 && topMm - prevBottomMm < rowMm / 2 && firstRow > prevLast + 1)
                shift = prevLast + 1 - firstRow;
            for (bool clash = true; clash && shift < 500;) {
                clash = false;
                for (const Item& it : items) {
                    if (it.group != g) continue;
                    for (int k = 0; k < it.lines.size() && !clash; ++k) {
                        ensure(it.row + shift + k);
                        const int col = colOf(it, k);
                        for (int c = col; c < std::min<int>(width, col + int(it.lines[k].size())) && !clash;
                             ++c)
                            clash = owner[it.row + shift + k][c] && owner[it.row + shift + k][c] != g;
                    }
                }
                if (clash) ++shift;
            }
            for (const Item& it : items) {
                if (it.group != g) continue;
                for (int k = 0; k < it.lines.size(); ++k) {
                    const int row = it.row + shift + k;
                    ensure(row);
                    int col = colOf(it, k);
                    if (owner[row][col] == g && lines[row][col] != QLatin1Char(' ')) {
                        // A neighbour of the same band ran on to here: after it, one blank between.
                        while (col < width - 1 && owner[row][col] == g && lines[row][col] != QLatin1Char(' '))
                            ++col;
                        col = std::min(col + 1, width - 1);
                    } else if (col > 0 && owner[row][col - 1] == g &&
                               lines[row][col - 1] != QLatin1Char(' ')) {
                        col = std::min(col + 1, width - 1);
                    }
                    const QString t = it.lines[k].left(width - col);
                    lines[row].replace(col, t.size(), t);
                    for (int c = col; c < col + t.size(); ++c)
                        owner[row][c] = g;
                    prevLast = std::max(prevLast, row);
                }
            }
            prevBottomMm = bottomMm;
        }
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        for (QString& l : lines) {
            while (l.endsWith(QLatin1Char(' ')))
                l.chop(1);
            out += l + QLatin1String("\r\n");
        }
        if (pi + 1 < r.pages.size()) out += QLatin1Char('\f');
        ProgressPage();
    }
    return ToWindows1252(out);
}

void ExportDotMatrix(const PreparedReport& r, const QString& fileName, const DotMatrixExportSettings& s) {
    const QByteArray bytes = RenderDotMatrix(r, s);
    if (!s.SendToPrinter) {
        WriteFileAtomically(fileName, bytes);
        return;
    }
    // A character printer is a device: written in place, never replaced.
    QFile dev(s.Device);
    if (!dev.open(QIODevice::WriteOnly | QIODevice::Append) || dev.write(bytes) != bytes.size())
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir en la impresora %1: %2").arg(s.Device, dev.errorString()));
}

} // namespace report
