#include "platform/report/CrossView.h"

#include "platform/report/Expr.h"
#include "platform/report/RenderContext.h"
#include "platform/report/ReportError.h"

#include <QCollator>
#include <QHash>
#include <QMap>
#include <algorithm>
#include <cmath>

namespace report {

namespace {

const char* const kFunctions[] = {"Sum", "Count", "Min", "Max", "Avg"};
const char* const kCaptions[] = {"Suma", "Cantidad", "Mínimo", "Máximo", "Promedio"};

struct Acc {
    double sum = 0, min = 0, max = 0;
    qint64 count = 0;
    void Add(double v) {
        if (!count || v < min) min = v;
        if (!count || v > max) max = v;
        sum += v;
        ++count;
    }
    void Merge(const Acc& o) {
        if (!o.count) return;
        if (!count || o.min < min) min = o.min;
        if (!count || o.max > max) max = o.max;
        sum += o.sum;
        count += o.count;
    }
    QString Text(CrossFunction f) const {
        // A cell no row reaches is blank whatever it counts, as a sum of nothing is.
        if (!count) return QString();
        if (f == CrossFunction::Count) return QString::number(count);
        const double v = f == CrossFunction::Sum   ? sum
                         : f == CrossFunction::Min ? min
                         : f == CrossFunction::Max ? max
                                                   : sum / double(count);
        return FormatFloatGeneral(v);
    }
};

// Keys in the order people expect: numbers by value, text alphabetically.
void SortKeys(QStringList& keys) {
    QCollator c{QLocale(QLocale::Spanish)};
    c.setNumericMode(true);
    std::sort(keys.begin(), keys.end(),
              [&](const QString& a, const QString& b) { return c.compare(a, b) < 0; });
}

} // namespace

QList<CrossTable> CrossTable::SplitToWidth(double widthPx) const {
    const QList<Cell>* first =
        headerRows.isEmpty() ? (rows.isEmpty() ? nullptr : &rows.first()) : &headerRows.first();
    if (!first) return {*this};
    const int cells = int(first->size()), group = std::max(1, groupSize);
    const int titles = std::clamp(titleColumns, 0, cells);
    double titleWidth = 0;
    for (int i = 0; i < titles; ++i)
        titleWidth += (*first)[i].width;
    // Where each part's columns start and end, by whole groups.
    QList<QPair<int, int>> slices;
    for (int start = titles; start < cells;) {
        double used = titleWidth;
        int end = start;
        while (end < cells) {
            const int next = std::min(cells, end + group);
            double w = 0;
            for (int i = end; i < next; ++i)
                w += (*first)[i].width;
            if (end > start && used + w > widthPx + 0.01) break;
            used += w;
            end = next;
        }
        slices.append({start, end});
        start = end;
    }
    if (slices.size() <= 1) return {*this};
    QList<CrossTable> parts;
    const auto cut = [&](const QList<QList<Cell>>& from, const QPair<int, int>& s) {
        QList<QList<Cell>> out;
        out.reserve(from.size());
        for (const QList<Cell>& row : from) {
            QList<Cell> part = row.mid(0, titles);
            part += row.mid(s.first, s.second - s.first);
            out.append(std::move(part));
        }
        return out;
    };
    for (const auto& s : slices) {
        CrossTable part;
        part.titleColumns = titles;
        part.groupSize = group;
        part.headerRows = cut(headerRows, s);
        part.rows = cut(rows, s);
        parts.append(std::move(part));
    }
    return parts;
}

CrossTable CrossView::Build(RenderContext& ctx) const {
    CrossTable t;
    if (DataSetName.isEmpty() || RowFields.isEmpty() || CellFields.isEmpty()) return t;
    QStringList fields = RowFields;
    fields += ColumnFields;
    fields += CellFields;
    const auto data = ctx.Rows(DataSetName, fields, kMaxCrossRows);
    const int nr = int(RowFields.size()), nc = int(ColumnFields.size()), nv = int(CellFields.size());
    t.titleColumns = nr;
    t.groupSize = nv;
    QHash<QString, QHash<QString, QList<Acc>>> cells;
    QStringList rowKeys, colKeys;
    QHash<QString, QStringList> rowLabels;
    const QChar sep(0x1F);
    for (const QVariantList& rec : data) {
        QStringList r, c;
        for (int i = 0; i < nr; ++i)
            r.append(VarToStr(rec.value(i)));
        for (int i = 0; i < nc; ++i)
            c.append(VarToStr(rec.value(nr + i)));
        const QString rk = r.join(sep), ck = c.join(sep);
        if (!cells.contains(rk)) {
            rowKeys.append(rk);
            rowLabels.insert(rk, r);
        }
        QList<Acc>& acc = cells[rk][ck];
        if (acc.isEmpty()) acc.resize(nv);
        if (!colKeys.contains(ck)) {
            if (colKeys.size() >= kMaxCrossColumns)
                throw EReportError(QStringLiteral("La tabla cruzada '%1' tiene más de %2 columnas")
                                       .arg(Name)
                                       .arg(kMaxCrossColumns));
            colKeys.append(ck);
        }
        for (int v = 0; v < nv; ++v) {
            const QVariant x = rec.value(nr + nc + v);
            if (VarIsNull(x)) continue;
            double d = 0;
            try {
                d = double(VarToExtended(x));
            } catch (const std::exception&) {
                if (Functions.value(v, CrossFunction::Sum) != CrossFunction::Count) continue;
            }
            if (std::isfinite(d)) acc[v].Add(d);
        }
    }
    SortKeys(rowKeys);
    SortKeys(colKeys);
    const auto fn = [&](int v) { return Functions.value(v, CrossFunction::Sum); };
    // Titles: the row fields' names over the row labels, the column values over the cells.
    QList<CrossTable::Cell> head;
    for (const QString& f : RowFields)
        head.append({f, HeaderWidth, true, false});
    for (const QString& ck : colKeys) {
        const QString label = QString(ck).replace(sep, QStringLiteral(" / "));
        for (int v = 0; v < nv; ++v)
            head.append({nv > 1 ? label + QLatin1Char(' ') + CellFields[v] : label, CellWidth, true, false});
    }
    if (ShowTotals && nc)
        for (int v = 0; v < nv; ++v)
            head.append({QStringLiteral("Total") + (nv > 1 ? QLatin1Char(' ') + CellFields[v] : QString()),
                         CellWidth, true, false});
    t.headerRows.append(head);
    if (nv > 1 || !nc) {
        QList<CrossTable::Cell> fnRow;
        for (int i = 0; i < nr; ++i)
            fnRow.append({QString(), HeaderWidth, true, false});
        const int groups = int(colKeys.size()) + (ShowTotals && nc ? 1 : 0);
        for (int g = 0; g < groups; ++g)
            for (int v = 0; v < nv; ++v)
                fnRow.append({QString::fromUtf8(kCaptions[int(fn(v))]), CellWidth, true, false});
        t.headerRows.append(fnRow);
    }
    QHash<QString, QList<Acc>> colTotals;
    QList<Acc> grand(nv);
    for (const QString& rk : rowKeys) {
        QList<CrossTable::Cell> row;
        for (const QString& l : rowLabels.value(rk))
            row.append({l, HeaderWidth, true, false});
        QList<Acc> rowTotal(nv);
        const auto& byCol = cells.value(rk);
        for (const QString& ck : colKeys) {
            const QList<Acc> acc = byCol.value(ck, QList<Acc>(nv));
            QList<Acc>& ct = colTotals[ck];
            if (ct.isEmpty()) ct.resize(nv);
            for (int v = 0; v < nv; ++v) {
                row.append({acc[v].Text(fn(v)), CellWidth, false, true});
                rowTotal[v].Merge(acc[v]);
                ct[v].Merge(acc[v]);
                grand[v].Merge(acc[v]);
            }
        }
        if (ShowTotals && nc)
            for (int v = 0; v < nv; ++v)
                row.append({rowTotal[v].Text(fn(v)), CellWidth, true, true});
        t.rows.append(row);
    }
    if (ShowTotals) {
        QList<CrossTable::Cell> total;
        for (int i = 0; i < nr; ++i)
            total.append({i == 0 ? QStringLiteral("Total") : QString(), HeaderWidth, true, false});
        for (const QString& ck : colKeys)
            for (int v = 0; v < nv; ++v)
                total.append({colTotals.value(ck, QList<Acc>(nv))[v].Text(fn(v)), CellWidth, true, true});
        if (nc)
            for (int v = 0; v < nv; ++v)
                total.append({grand[v].Text(fn(v)), CellWidth, true, true});
        t.rows.append(total);
    }
    return t;
}

QString CrossView::PrepareWarning() const {
    if (!DataSetName.isEmpty() && !RowFields.isEmpty() && !CellFields.isEmpty()) return QString();
    return QStringLiteral(
               "La tabla cruzada '%1' no nombra su conjunto de datos, sus filas y sus celdas: no se imprime")
        .arg(Name);
}

bool CrossView::ReadAttr(const QString& key, const QString& value) {
    const auto list = [&] { return value.split(QLatin1Char(';'), Qt::SkipEmptyParts); };
    if (key == QLatin1String("DataSetName"))
        DataSetName = value;
    else if (key == QLatin1String("RowFields"))
        RowFields = list();
    else if (key == QLatin1String("ColumnFields"))
        ColumnFields = list();
    else if (key == QLatin1String("CellFields"))
        CellFields = list();
    else if (key == QLatin1String("CellFunctions")) {
        Functions.clear();
        for (const QString& f : list()) {
            CrossFunction fn = CrossFunction::Sum;
            for (int i = 0; i < 5; ++i)
                if (f.compare(QLatin1String(kFunctions[i]), Qt::CaseInsensitive) == 0) fn = CrossFunction(i);
            Functions.append(fn);
        }
    } else if (key == QLatin1String("ShowTotals"))
        ShowTotals = ParseBool(value, true);
    else if (key == QLatin1String("CellWidth"))
        CellWidth = ReadFloat(key, value, 75, 4, 2000);
    else if (key == QLatin1String("RowHeight"))
        RowHeight = ReadFloat(key, value, 18, 4, 500);
    else if (key == QLatin1String("HeaderWidth"))
        HeaderWidth = ReadFloat(key, value, 110, 4, 2000);
    else if (ReadFontAttr(Font, key, value)) {
    } else
        return View::ReadAttr(key, value);
    return true;
}

void CrossView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (!CellFields.isEmpty()) n.Set(QStringLiteral("CellFields"), CellFields.join(QLatin1Char(';')));
    if (!Functions.isEmpty()) {
        QStringList f;
        for (CrossFunction x : Functions)
            f.append(QLatin1String(kFunctions[int(x)]));
        n.Set(QStringLiteral("CellFunctions"), f.join(QLatin1Char(';')));
    }
    if (CellWidth != 75) n.Set(QStringLiteral("CellWidth"), FormatNumber(CellWidth));
    if (!ColumnFields.isEmpty()) n.Set(QStringLiteral("ColumnFields"), ColumnFields.join(QLatin1Char(';')));
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    WriteFontAttrs(Font, n);
    if (HeaderWidth != 110) n.Set(QStringLiteral("HeaderWidth"), FormatNumber(HeaderWidth));
    if (!RowFields.isEmpty()) n.Set(QStringLiteral("RowFields"), RowFields.join(QLatin1Char(';')));
    if (RowHeight != 18) n.Set(QStringLiteral("RowHeight"), FormatNumber(RowHeight));
    if (!ShowTotals) n.Set(QStringLiteral("ShowTotals"), FormatBool(false));
}

} // namespace report
