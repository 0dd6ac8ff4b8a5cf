// Text exports: CSV, HTML, the XML spreadsheet and dot matrix text.
#include "platform/report/Band.h"
#include "platform/report/Export.h"
#include "platform/report/ReportError.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QStringEncoder>
#include <algorithm>
#include <cmath>
#include <set>

namespace report {

namespace {

// The workstation's 8-bit code page for Spanish text.
QByteArray EncodeAnsi(const QString& text) {
    QStringEncoder enc("windows-1252");
    if (enc.isValid()) {
        QByteArray out = enc.encode(text);
        if (!enc.hasError()) return out;
    }
    return text.toLatin1();
}

QString HtmlEscape(const QString& s) {
    return s.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

QString CssColor(const QColor& c) {
    return c.name(QColor::HexRgb);
}

// Columns shared by every row of the report: distinct left edges, to the millimetre.
QList<int> ColumnsOf(const PreparedReport& r) {
    std::set<int> lefts;
    for (const PreparedPage& p : r.pages)
        for (const auto& row : PageRows(p))
            for (const TextCell& c : row)
                lefts.insert(int(std::lround(PxToMm(c.rect.left()))));
    return QList<int>(lefts.begin(), lefts.end());
}

} // namespace

void ExportCsv(const PreparedReport& r, const QString& fileName, const CsvExportSettings& s) {
    QString out;
    for (const PreparedPage& p : r.pages)
        for (const auto& row : PageRows(p)) {
            QStringList cells;
            for (const TextCell& c : row) {
                QString v = c.text;
                if (s.NoSysSymbols) v.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1F]")));
                const bool quote = s.ForcedQuotes || v.contains(s.Separator) ||
                                   v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n')) ||
                                   v.contains(QLatin1Char('\r'));
                if (quote)
                    v = QLatin1Char('"') + v.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
                        QLatin1Char('"');
                cells.append(v);
            }
            out += cells.join(s.Separator) + QLatin1String("\r\n");
        }
    QByteArray bytes;
    if (s.UTF8)
        bytes = "\xEF\xBB\xBF" + out.toUtf8();
    else
        bytes = EncodeAnsi(out);
    WriteFileAtomically(fileName, bytes);
}

void ExportHtml(const PreparedReport& r, const QString& fileName, const HtmlExportSettings& s) {
    QString h = QStringLiteral(
                    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n"
                    "<style>\n.page{position:relative;margin:0 0 16px 0;background:#fff;border:1px solid "
                    "#ccc;overflow:hidden}\n"
                    ".o{position:absolute;box-sizing:border-box;overflow:hidden;padding:1px 2px}\n</style>\n"
                    "</head>\n<body%2>\n")
                    .arg(HtmlEscape(r.title),
                         s.Centered ? QStringLiteral(" style=\"text-align:center\"") : QString());
    for (int pi = 0; pi < r.pages.size(); ++pi) {
        const PreparedPage& p = r.pages[pi];
        h += QStringLiteral("<div class=\"page\" id=\"page%1\" style=\"width:%2px;height:%3px\">\n")
                 .arg(pi + 1)
                 .arg(std::lround(MmToPx(p.paperMm.width())))
                 .arg(std::lround(MmToPx(p.paperMm.height())));
        for (const PreparedObject& o : p.objects) {
            QString style = QStringLiteral("left:%1px;top:%2px;width:%3px;height:%4px;")
                                .arg(o.rect.left(), 0, 'f', 1)
                                .arg(o.rect.top(), 0, 'f', 1)
                                .arg(o.rect.width(), 0, 'f', 1)
                                .arg(o.rect.height(), 0, 'f', 1);
            if (o.fill.isValid()) style += QStringLiteral("background:%1;").arg(CssColor(o.fill));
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
            switch (o.kind) {
            case PreparedObject::Kind::Text: {
                style += QStringLiteral("font-family:'%1',sans-serif;font-size:%2pt;color:%3;")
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
                if (o.vAlign != VAlign::Top)
                    style += QLatin1String("display:flex;flex-direction:column;justify-content:") +
                             QLatin1String(o.vAlign == VAlign::Center ? "center;" : "flex-end;");
                if (!o.wordWrap) style += QLatin1String("white-space:nowrap;");
                h += QStringLiteral("<div class=\"o\" style=\"%1\"><span>%2</span></div>\n")
                         .arg(style, HtmlEscape(o.text));
                break;
            }
            case PreparedObject::Kind::CheckBox:
                style += QStringLiteral("text-align:center;font-size:%1px;line-height:%2px;")
                             .arg(int(o.rect.height() * 0.9))
                             .arg(int(o.rect.height()));
                h += QStringLiteral("<div class=\"o\" style=\"%1\">%2</div>\n")
                         .arg(style, o.checked ? QStringLiteral("&#9746;") : QStringLiteral("&#9744;"));
                break;
            case PreparedObject::Kind::Picture: {
                if (o.image.isNull()) break;
                QByteArray png;
                QBuffer buf(&png);
                buf.open(QIODevice::WriteOnly);
                o.image.save(&buf, "PNG");
                h += QStringLiteral("<div class=\"o\" style=\"%1padding:0\"><img alt=\"%2\" "
                                    "style=\"width:100%;height:100%;object-fit:%3\" "
                                    "src=\"data:image/png;base64,%4\"></div>\n")
                         .arg(style, HtmlEscape(o.name),
                              o.keepAspect ? QStringLiteral("contain") : QStringLiteral("fill"),
                              QString::fromLatin1(png.toBase64()));
                break;
            }
            case PreparedObject::Kind::Line:
            case PreparedObject::Kind::Shape:
                style += QStringLiteral("border:%1px solid %2;padding:0;")
                             .arg(o.frameWidth)
                             .arg(CssColor(o.frameColor));
                h += QStringLiteral("<div class=\"o\" style=\"%1\"></div>\n").arg(style);
                break;
            }
        }
        h += QLatin1String("</div>\n");
    }
    h += QLatin1String("</body>\n</html>\n");
    WriteFileAtomically(fileName, h.toUtf8());
}

void ExportXml(const PreparedReport& r, const QString& fileName, const XmlExportSettings& s) {
    const QList<int> cols = ColumnsOf(r);
    QString x =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
            "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
            "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
            "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
            "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
            "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><Author>%1</Author>"
            "<Title>%2</Title></DocumentProperties>\n"
            "<Styles><Style ss:ID=\"s0\"/><Style ss:ID=\"sb\"><Font ss:Bold=\"1\"/></Style>"
            "<Style ss:ID=\"sf\"><Font ss:Bold=\"1\"/><Interior ss:Color=\"#C0C0C0\" "
            "ss:Pattern=\"Solid\"/></Style></Styles>\n"
            "<Worksheet ss:Name=\"%3\"><Table>\n")
            .arg(s.Creator.toHtmlEscaped(), r.title.toHtmlEscaped(), QStringLiteral("Hoja1"));
    for (const PreparedPage& p : r.pages) {
        for (const auto& row : PageRows(p)) {
            x += QLatin1String("<Row>");
            for (const TextCell& c : row) {
                const int col = int(cols.indexOf(int(std::lround(PxToMm(c.rect.left()))))) + 1;
                const bool bold = c.object->font.style & fsBold;
                const QString style = s.Background && c.object->fill.isValid() ? QStringLiteral("sf")
                                      : bold                                   ? QStringLiteral("sb")
                                                                               : QStringLiteral("s0");
                x += QStringLiteral(
                         "<Cell ss:Index=\"%1\" ss:StyleID=\"%2\"><Data ss:Type=\"String\">%3</Data></Cell>")
                         .arg(col)
                         .arg(style, c.text.toHtmlEscaped());
            }
            x += QLatin1String("</Row>\n");
        }
        if (s.ExportPageBreaks) x += QLatin1String("<Row/>\n");
    }
    x += QLatin1String("</Table></Worksheet>\n</Workbook>\n");
    WriteFileAtomically(fileName, x.toUtf8());
}

QByteArray RenderDotMatrix(const PreparedReport& r, const DotMatrixExportSettings& s) {
    const double colMm = 25.4 / std::max(1, s.CharsPerInch);
    const double rowMm = 25.4 / std::max(1, s.LinesPerInch);
    QString out;
    for (int pi = 0; pi < r.pages.size(); ++pi) {
        const PreparedPage& p = r.pages[pi];
        if (!(p.paperMm.width() >= colMm && p.paperMm.width() <= kMaxPaperMm && p.paperMm.height() >= rowMm &&
              p.paperMm.height() <= kMaxPaperMm))
            throw EReportError(
                QStringLiteral("La página %1 no tiene un tamaño que quepa en texto (%2 x %3 mm)")
                    .arg(pi + 1)
                    .arg(p.paperMm.width())
                    .arg(p.paperMm.height()));
        const int rows = int(std::floor(p.paperMm.height() / rowMm));
        const int width = int(std::floor(p.paperMm.width() / colMm));
        // Cells of objects that lie partly or wholly off the paper, as whole numbers within it.
        const auto cellOf = [](double v, int last) {
            return std::isfinite(v) ? int(std::clamp(std::round(v), 0.0, double(last))) : 0;
        };
        QStringList lines(rows, QString(width, QLatin1Char(' ')));
        struct Cell {
            int row, col, cells;
            QString text;
        };
        QList<Cell> placed;
        for (const PreparedObject& o : p.objects) {
            QString text;
            if (o.kind == PreparedObject::Kind::Text)
                text = o.text.section(QLatin1Char('\n'), 0, 0);
            else if (o.kind == PreparedObject::Kind::CheckBox) {
                const bool room = PxToMm(o.rect.width()) >= 3 * colMm;
                text = o.checked ? (room ? QStringLiteral("[X]") : QStringLiteral("X"))
                                 : (room ? QStringLiteral("[ ]") : QStringLiteral("_"));
            } else
                continue;
            if (text.isEmpty()) continue;
            const int row = cellOf(PxToMm(o.rect.center().y()) / rowMm - 0.5, rows - 1);
            const int cells = std::max(1, cellOf(std::floor(PxToMm(o.rect.width()) / colMm), width));
            int col = cellOf(PxToMm(o.rect.left()) / colMm, width - 1);
            const int len = std::min<int>(int(text.size()), cells);
            if (o.kind == PreparedObject::Kind::Text && o.hAlign == HAlign::Right)
                col += cells - len;
            else if (o.kind != PreparedObject::Kind::Text || o.hAlign == HAlign::Center)
                col += (cells - len) / 2;
            placed.append({row, std::clamp(col, 0, width - 1), cells, text});
        }
        std::stable_sort(placed.begin(), placed.end(), [](const Cell& a, const Cell& b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
        for (int i = 0; i < placed.size(); ++i) {
            const Cell& c = placed[i];
            // Characters are wider than the proportional text: a text may run on into the free
            // cells up to the next object of its line.
            const int next =
                i + 1 < placed.size() && placed[i + 1].row == c.row ? placed[i + 1].col - 1 : width;
            const int room = std::max(c.cells, next - c.col);
            const QString t = c.text.left(std::min(room, width - c.col));
            lines[c.row].replace(c.col, int(t.size()), t);
        }
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        for (QString& l : lines) {
            while (l.endsWith(QLatin1Char(' ')))
                l.chop(1);
            out += l + QLatin1String("\r\n");
        }
        if (pi + 1 < r.pages.size()) out += QLatin1Char('\f');
    }
    return EncodeAnsi(out);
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
