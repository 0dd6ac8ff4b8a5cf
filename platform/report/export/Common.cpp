#include "platform/report/export/Export.h"

#include "platform/report/Band.h"
#include "platform/report/Painter.h"
#include "platform/report/Progress.h"
#include "platform/report/ReportError.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <set>

namespace report {

AtomicFile::AtomicFile(const QString& fileName) : m_name(fileName) {
    const QFileInfo fi(fileName);
    // A device, a pipe or a socket is written in place: renaming a file over it would replace
    // /dev/null by a regular file.
    m_inPlace = fi.exists() && !fi.isFile() && !fi.isDir();
    if (m_inPlace)
        m_file = std::make_unique<QFile>(fileName);
    else
        m_file = std::make_unique<QSaveFile>(fileName);
    if (!m_file->open(QIODevice::WriteOnly)) Fail();
}

AtomicFile::~AtomicFile() = default; // an uncommitted save file is discarded

void AtomicFile::Fail() const {
    throw morvik::EInOutError((m_inPlace ? QStringLiteral("No se puede escribir en %1: %2")
                                         : QStringLiteral("No se puede escribir el archivo %1: %2"))
                                  .arg(m_name, m_file->errorString()));
}

void AtomicFile::Write(const QByteArray& bytes) {
    if (m_file->write(bytes) != bytes.size()) Fail();
}

void AtomicFile::Commit() {
    if (!(m_inPlace ? m_file->flush() : static_cast<QSaveFile*>(m_file.get())->commit())) Fail();
}

void WriteFileAtomically(const QString& fileName, const QByteArray& bytes) {
    AtomicFile f(fileName);
    f.Write(bytes);
    f.Commit();
}

QList<QList<TextCell>> PageRows(const PreparedPage& page) {
    QList<TextCell> cells;
    for (const PreparedObject& o : page.objects) {
        if (o.kind == PreparedObject::Kind::Text || o.kind == PreparedObject::Kind::CheckBox)
            cells.append({o.kind == PreparedObject::Kind::CheckBox
                              ? (o.checked ? QStringLiteral("X") : QString())
                              : o.text,
                          o.rect, &o});
        // Rich text by its words; what only draws itself (a bar code) is a picture.
        else if (o.kind == PreparedObject::Kind::Custom && o.content)
            if (const QString words = o.content->Text(); !words.isEmpty() && !o.content->Html().isEmpty())
                cells.append({words, o.rect, &o});
    }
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

QList<BandGrid> PageGrids(const PreparedPage& page) {
    // One group per band printing; objects of no band (bandSeq 0) each make their own.
    QList<QList<const PreparedObject*>> groups;
    QHash<int, int> groupOf;
    auto rules = std::make_shared<std::deque<PreparedObject>>();
    for (const PreparedObject& page_o : page.objects) {
        const PreparedObject* o = &page_o;
        const bool wide = o->rect.width() > 0.5, tall = o->rect.height() > 0.5;
        if (o->kind == PreparedObject::Kind::Line && wide != tall) {
            // A signature line and the like: a cell two pixels across, ruled on its top or left
            // side at least a pixel wide (thinner rules vanish in word processors).
            PreparedObject rule = *o;
            rule.kind = PreparedObject::Kind::Shape;
            rule.frameTyp = wide ? ftTop : ftLeft;
            rule.frameWidth = std::max(1.0, o->frameWidth);
            rule.fill = QColor();
            rule.rect = wide ? QRectF(o->rect.left(), o->rect.top(), o->rect.width(), 2)
                             : QRectF(o->rect.left(), o->rect.top(), 2, o->rect.height());
            rules->push_back(std::move(rule));
            o = &rules->back();
        } else if (!(wide && tall)) {
            continue; // diagonal lines and empty objects
        }
        if (o->bandSeq == 0 || !groupOf.contains(o->bandSeq)) {
            if (o->bandSeq) groupOf.insert(o->bandSeq, int(groups.size()));
            groups.append(QList<const PreparedObject*>());
        }
        groups[o->bandSeq ? groupOf.value(o->bandSeq) : int(groups.size() - 1)].append(o);
    }
    auto edges = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        QList<double> out;
        for (double x : v)
            if (out.isEmpty() || x > out.last() + 1) out.append(x); // edges within a pixel are one
        return out;
    };
    auto index = [](const QList<double>& cuts, double v) {
        int best = 0;
        for (int i = 1; i < cuts.size(); ++i)
            if (std::fabs(cuts[i] - v) < std::fabs(cuts[best] - v)) best = i;
        return best;
    };
    QList<BandGrid> grids;
    for (const auto& g : groups) {
        BandGrid grid;
        grid.rules = rules;
        QList<double> xs, ys;
        for (const PreparedObject* o : g) {
            xs << o->rect.left() << o->rect.right();
            ys << o->rect.top() << o->rect.bottom();
        }
        grid.xs = edges(xs);
        grid.ys = edges(ys);
        const int rows = int(grid.ys.size()) - 1, cols = int(grid.xs.size()) - 1;
        if (rows <= 0 || cols <= 0) continue;
        QList<bool> used(qsizetype(rows) * cols, false);
        QList<const PreparedObject*> sorted = g;
        std::stable_sort(sorted.begin(), sorted.end(), [](const PreparedObject* a, const PreparedObject* b) {
            return a->rect.top() != b->rect.top() ? a->rect.top() < b->rect.top()
                                                  : a->rect.left() < b->rect.left();
        });
        for (const PreparedObject* o : sorted) {
            const int r0 = index(grid.ys, o->rect.top()), r1 = index(grid.ys, o->rect.bottom());
            const int c0 = index(grid.xs, o->rect.left()), c1 = index(grid.xs, o->rect.right());
            bool free = r1 > r0 && c1 > c0;
            for (int r = r0; free && r < r1; ++r)
                for (int c = c0; free && c < c1; ++c)
                    free = !used[qsizetype(r) * cols + c];
            if (!free) {
                grid.overlapping.append(o);
                continue;
            }
            for (int r = r0; r < r1; ++r)
                for (int c = c0; c < c1; ++c)
                    used[qsizetype(r) * cols + c] = true;
            grid.cells.append({o, r0, c0, r1 - r0, c1 - c0});
        }
        grids.append(grid);
    }
    std::stable_sort(grids.begin(), grids.end(),
                     [](const BandGrid& a, const BandGrid& b) { return a.ys.first() < b.ys.first(); });
    return grids;
}

namespace {

// Pictures and what draws itself (bar codes, charts), but not rich text, which is words.
bool IsPicture(const PreparedObject& o) {
    return (o.kind == PreparedObject::Kind::Picture && !o.image.isNull()) ||
           (o.kind == PreparedObject::Kind::Custom && o.content && o.content->Html().isEmpty());
}

QByteArray PngOf(const PreparedObject& o) {
    const QImage img = RenderObjectImage(o, 192);
    if (img.isNull()) return {};
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
}

} // namespace

ReportTable TableOf(const PreparedReport& r) {
    constexpr int kData = int(BandType::MasterData), kHeader = int(BandType::Header);
    constexpr int kGroupHeader = int(BandType::GroupHeader), kGroupFooter = int(BandType::GroupFooter);
    struct Col {
        QString name;
        double left, right;
        HAlign align;
    };
    QList<Col> cols;
    QHash<QString, int> colOf;
    for (const PreparedPage& p : r.pages)
        for (const PreparedObject& o : p.objects) {
            if (o.bandType != kData) continue;
            if (o.kind != PreparedObject::Kind::Text && o.kind != PreparedObject::Kind::CheckBox) continue;
            if (colOf.contains(o.name)) continue;
            colOf.insert(o.name, int(cols.size()));
            cols.append({o.name, o.rect.left(), o.rect.right(),
                         o.kind == PreparedObject::Kind::CheckBox ? HAlign::Center : o.hAlign});
        }
    ReportTable t;
    if (cols.isEmpty()) return t;
    QList<int> order(cols.size());
    for (int i = 0; i < cols.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cols[a].left < cols[b].left; });
    QList<int> position(cols.size());
    for (int i = 0; i < order.size(); ++i)
        position[order[i]] = i;
    for (int i : order) {
        t.titles.append(QString());
        t.widthsMm.append(PxToMm(cols[i].right - cols[i].left));
        t.aligns.append(cols[i].align);
    }
    // A column's title is the header text that overlaps it most.
    QList<double> best(cols.size(), 0.0);
    for (const PreparedObject& o : r.pages.isEmpty() ? QList<PreparedObject>() : r.pages.first().objects) {
        if (o.bandType != kHeader || o.kind != PreparedObject::Kind::Text) continue;
        for (int c = 0; c < cols.size(); ++c) {
            const double overlap =
                std::min(o.rect.right(), cols[c].right) - std::max(o.rect.left(), cols[c].left);
            if (overlap > best[c]) {
                best[c] = overlap;
                t.titles[position[c]] = o.text;
            }
        }
    }
    for (int c = 0; c < cols.size(); ++c)
        if (t.titles[position[c]].isEmpty()) t.titles[position[c]] = cols[c].name;
    // Each text in the table's column under which it starts (the first one left of it all).
    const auto columnAt = [&](double left) {
        qsizetype col = 0;
        for (qsizetype k = 0; k < order.size(); ++k)
            if (cols[order[k]].left <= left + 1) col = k;
        return col;
    };
    int seq = -1;
    QHash<int, int> rowOfSeq;
    ProgressPhase(Progress::Phase::Writing, int(r.pages.size()));
    for (const PreparedPage& p : r.pages) {
        ProgressPage();
        for (const PreparedObject& o : p.objects) {
            if (o.bandType == kGroupHeader || o.bandType == kGroupFooter) {
                // A group's heading and totals stand between its rows, as printed: a row of their
                // own, each text under the column it starts at.
                if (o.kind != PreparedObject::Kind::Text || o.text.trimmed().isEmpty()) continue;
                if (o.bandSeq != seq) {
                    seq = o.bandSeq;
                    t.rows.append(QStringList(cols.size(), QString()));
                    t.values.append(QList<std::optional<double>>(cols.size()));
                }
                QStringList& row = t.rows.last();
                qsizetype col = columnAt(o.rect.left());
                while (col < row.size() - 1 && !row[col].isEmpty())
                    ++col;
                row[col] = row[col].isEmpty() ? o.text : row[col] + QLatin1Char(' ') + o.text;
                continue;
            }
            if (o.bandType != kData) continue;
            const auto it = colOf.constFind(o.name);
            if (it == colOf.constEnd()) continue;
            if (o.bandSeq != seq) {
                seq = o.bandSeq;
                rowOfSeq.insert(seq, int(t.rows.size()));
                t.rows.append(QStringList(cols.size(), QString()));
                t.values.append(QList<std::optional<double>>(cols.size()));
            }
            t.rows.last()[position[*it]] = o.kind == PreparedObject::Kind::CheckBox
                                               ? (o.checked ? QStringLiteral("X") : QString())
                                               : o.text;
            if (o.kind == PreparedObject::Kind::Text) t.values.last()[position[*it]] = o.number;
        }
    }
    const auto inTypes = [](const PreparedObject& o, std::initializer_list<BandType> types) {
        for (BandType b : types)
            if (o.bandType == int(b)) return true;
        return false;
    };
    const auto picture = [&](const PreparedObject& o, ReportTable::Picture::Part part, int line, int lines,
                             double lineTop) {
        const QByteArray png = PngOf(o);
        if (png.isEmpty()) return;
        const qsizetype col = columnAt(o.rect.left());
        t.pictures.append({part, line, lines, int(col),
                           QPointF(std::max(0.0, o.rect.left() - cols[order[col]].left),
                                   std::max(0.0, o.rect.top() - lineTop)),
                           o.rect.size(), png});
    };
    for (const PreparedPage& p : r.pages)
        for (const PreparedObject& o : p.objects)
            if (o.bandType == kData)
                if (const auto row = rowOfSeq.constFind(o.bandSeq);
                    row != rowOfSeq.constEnd() && IsPicture(o))
                    picture(o, ReportTable::Picture::Part::Rows, *row, 1, o.rect.top());
    const auto lines = [&](const PreparedPage& p, std::initializer_list<BandType> types,
                           ReportTable::Picture::Part part) {
        QList<QStringList> out;
        QList<double> tops;
        for (const auto& row : PageRows(p)) {
            QStringList texts;
            for (const TextCell& c : row) {
                if (!inTypes(*c.object, types) || c.text.trimmed().isEmpty()) continue;
                qsizetype col = columnAt(c.rect.left());
                while (col < texts.size() && !texts[col].isEmpty())
                    ++col;
                if (texts.size() <= col) texts.resize(col + 1);
                texts[col] = c.text;
            }
            if (!texts.isEmpty()) {
                out.append(texts);
                tops.append(row.first().rect.top());
            }
        }
        // A picture starts in the last line that starts above it, and reaches over the lines
        // that start before its foot.
        for (const PreparedObject& o : p.objects) {
            if (!inTypes(o, types) || !IsPicture(o)) continue;
            if (out.isEmpty()) {
                out.append(QStringList());
                tops.append(o.rect.top());
            }
            int first = 0, last = 0;
            for (int k = 0; k < tops.size(); ++k) {
                if (tops[k] <= o.rect.top() + 3) first = k;
                if (tops[k] < o.rect.bottom()) last = k;
            }
            picture(o, part, first, std::max(1, last - first + 1), tops[first]);
        }
        return out;
    };
    t.above = lines(r.pages.first(), {BandType::ReportTitle, BandType::PageHeader},
                    ReportTable::Picture::Part::Above);
    t.below = lines(r.pages.last(), {BandType::Footer, BandType::ReportSummary, BandType::PageFooter},
                    ReportTable::Picture::Part::Below);
    return t;
}

QList<PreparedReport> PaperRuns(const PreparedReport& r) {
    QList<PreparedReport> runs;
    for (const PreparedPage& p : r.pages) {
        if (runs.isEmpty() || runs.last().pages.last().paperMm != p.paperMm) {
            runs.append(PreparedReport());
            runs.last().title = r.title;
        }
        runs.last().pages.append(p);
    }
    if (runs.isEmpty()) runs.append(r);
    return runs;
}

SheetPage SheetOf(const PreparedReport& r) {
    SheetPage s;
    std::set<int> lefts; // tenths of a millimetre
    double right = 0;
    for (const PreparedPage& p : r.pages)
        for (const auto& row : PageRows(p))
            for (const TextCell& c : row) {
                lefts.insert(int(std::lround(PxToMm(c.rect.left()) * 10)));
                right = std::max(right, PxToMm(c.rect.right()));
            }
    const QList<int> cols(lefts.begin(), lefts.end());
    for (qsizetype k = 0; k < cols.size(); ++k)
        s.widthsMm.append(std::max(1.0, (k + 1 < cols.size() ? cols[k + 1] / 10.0 : right) - cols[k] / 10.0));
    const auto columnAt = [&](double leftPx) {
        int col = 0;
        for (int k = 0; k < cols.size(); ++k)
            if (cols[k] / 10.0 <= PxToMm(leftPx) + 0.05) col = k;
        return col;
    };
    int rowNo = 0;
    for (const PreparedPage& p : r.pages) {
        ProgressPage();
        const int pageRow = rowNo;
        QList<double> tops;
        for (const auto& row : PageRows(p)) {
            QList<bool> used(cols.size(), false);
            double height = 0;
            for (const TextCell& c : row) {
                int from = columnAt(c.rect.left());
                while (from < cols.size() && used[from])
                    ++from;
                if (from >= cols.size()) continue;
                int to = from;
                while (to + 1 < cols.size() && !used[to + 1] &&
                       cols[to + 1] / 10.0 < PxToMm(c.rect.right()) - 1)
                    ++to;
                for (int k = from; k <= to; ++k)
                    used[k] = true;
                s.cells.append(
                    {rowNo, from, to - from + 1, c.text,
                     c.object->kind == PreparedObject::Kind::CheckBox ? HAlign::Center : c.object->hAlign,
                     bool(c.object->font.style & fsBold)});
                height = std::max(height, c.rect.height());
            }
            tops.append(row.first().rect.top());
            s.heightsPx.append(height);
            ++rowNo;
        }
        // A picture in the row that starts last above it, under the column that starts last left of it.
        for (const PreparedObject& o : p.objects) {
            if (!IsPicture(o)) continue;
            const QByteArray png = PngOf(o);
            if (png.isEmpty()) continue;
            if (tops.isEmpty()) {
                tops.append(o.rect.top()); // a page of pictures alone still takes a row
                s.heightsPx.append(0);
                ++rowNo;
            }
            int first = 0, last = 0;
            for (int k = 0; k < tops.size(); ++k) {
                if (tops[k] <= o.rect.top() + 3) first = k;
                if (tops[k] < o.rect.bottom()) last = k;
            }
            const int col = columnAt(o.rect.left());
            s.pictures.append({ReportTable::Picture::Part::Rows, pageRow + first,
                               std::max(1, last - first + 1), col,
                               QPointF(std::max(0.0, o.rect.left() - MmToPx(cols.value(col) / 10.0)),
                                       std::max(0.0, o.rect.top() - tops[first])),
                               o.rect.size(), png});
        }
        s.heightsPx.append(0); // the blank row between pages
        ++rowNo;
    }
    return s;
}

int SheetPaperSize(const PreparedPage& p) {
    const bool landscape = p.paperMm.width() > p.paperMm.height();
    const QSizeF portrait = landscape ? p.paperMm.transposed() : p.paperMm;
    const auto is = [&](double w, double h) {
        return std::fabs(portrait.width() - w) < 1 && std::fabs(portrait.height() - h) < 1;
    };
    return is(215.9, 279.4)   ? 1
           : is(215.9, 355.6) ? 5
           : is(297, 420)     ? 8
           : is(210, 297)     ? 9
           : is(148, 210)     ? 11
                              : 0;
}

std::optional<double> CellNumber(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^-?(0|[1-9][0-9]{0,14})(\\.[0-9]{1,10})?$"));
    if (!re.match(text).hasMatch()) return std::nullopt;
    return text.toDouble();
}

const QList<ExportFormat>& ExportFormats() {
    using F = ExportFilters;
    static const QList<ExportFormat> formats{
        {QStringLiteral("pdf"),
         {},
         QStringLiteral("Documento PDF"),
         true,
         [](const PreparedReport& r, const QString& n, const F& f) { ExportPdf(r, n, f.Pdf); }},
        {QStringLiteral("html"),
         {QStringLiteral("htm")},
         QStringLiteral("Página web"),
         true,
         [](const PreparedReport& r, const QString& n, const F& f) { ExportHtml(r, n, f.Html); }},
        {QStringLiteral("xlsx"),
         {},
         QStringLiteral("Libro de Excel"),
         true,
         [](const PreparedReport& r, const QString& n, const F& f) { ExportXlsx(r, n, f.Xlsx); }},
        {QStringLiteral("docx"),
         {},
         QStringLiteral("Documento de Word"),
         true,
         [](const PreparedReport& r, const QString& n, const F& f) { ExportDocx(r, n, f.Docx); }},
        {QStringLiteral("xml"),
         {},
         QStringLiteral("Hoja de cálculo XML"),
         true,
         [](const PreparedReport& r, const QString& n, const F& f) { ExportXml(r, n, f.Xml); }},
        {QStringLiteral("csv"),
         {},
         QStringLiteral("Valores separados por comas"),
         true,
         [](const PreparedReport& r, const QString& n, const F& f) { ExportCsv(r, n, f.Csv); }},
        {QStringLiteral("png"),
         {},
         QStringLiteral("Imagen PNG"),
         true,
         [](const PreparedReport& r, const QString& n, const F& f) { ExportImages(r, n, f.Bmp); }},
        {QStringLiteral("bmp"),
         {},
         QStringLiteral("Imagen BMP"),
         true,
         [](const PreparedReport& r, const QString& n, const F& f) { ExportImages(r, n, f.Bmp); }},
        {QStringLiteral("jpg"),
         {QStringLiteral("jpeg")},
         QStringLiteral("Imagen JPEG"),
         true,
         [](const PreparedReport& r, const QString& n, const F& f) { ExportImages(r, n, f.Jpeg); }},
        {QStringLiteral("txt"),
         {},
         QStringLiteral("Texto para impresora de matriz"),
         false,
         [](const PreparedReport& r, const QString& n, const F& f) {
             DotMatrixExportSettings s = f.DotMatrix;
             s.SendToPrinter = false; // a file name was given
             ExportDotMatrix(r, n, s);
         }},
    };
    return formats;
}

const ExportFormat* FindExportFormat(const QString& extension) {
    for (const ExportFormat& f : ExportFormats())
        if (f.extension.compare(extension, Qt::CaseInsensitive) == 0 ||
            f.aliases.contains(extension, Qt::CaseInsensitive))
            return &f;
    return nullptr;
}

QString ExportFileFilter() {
    QStringList filters;
    for (const ExportFormat& f : ExportFormats())
        filters.append(QStringLiteral("%1 (*.%2)").arg(f.caption, f.extension));
    return filters.join(QLatin1String(";;"));
}

QString ExportExtensionList() {
    QStringList exts;
    for (const ExportFormat& f : ExportFormats())
        exts.append(f.extension);
    const QString last = exts.takeLast();
    return exts.join(QLatin1String(", ")) + QLatin1String(" o ") + last;
}

QString FormatFromFileName(const QString& fileName) {
    const QString ext = QFileInfo(fileName).suffix();
    const ExportFormat* f = FindExportFormat(ext);
    if (!f)
        throw EReportError(
            QStringLiteral("Formato de salida no admitido: '%1' (use %2)").arg(ext, ExportExtensionList()));
    return f->extension;
}

void ExportByExtension(const PreparedReport& r, const QString& fileName, const ExportFilters& f) {
    FindExportFormat(FormatFromFileName(fileName))->write(r, fileName, f);
}

} // namespace report
