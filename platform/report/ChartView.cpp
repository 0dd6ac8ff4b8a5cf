#include "platform/report/ChartView.h"

#include "platform/report/Expr.h"
#include "platform/report/OleView.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <cmath>

namespace report {

namespace {

const char* const kKinds[] = {"ckBar", "ckLine", "ckArea", "ckPie"};

bool IsHex(const QString& v) {
    if (v.isEmpty() || v.size() % 2) return false;
    for (const QChar c : v)
        if (!isxdigit(c.toLatin1())) return false;
    return true;
}

// The kind of the first series another tool's stored chart holds: its series are objects of the
// stream named by class, a length byte then the name.
std::optional<ChartKind> SeriesKindIn(const QByteArray& stream) {
    static const QList<QPair<QByteArray, ChartKind>> classes = {
        {"TBarSeries", ChartKind::Bar},   {"THorizBarSeries", ChartKind::Bar},
        {"TLineSeries", ChartKind::Line}, {"TFastLineSeries", ChartKind::Line},
        {"TAreaSeries", ChartKind::Area}, {"TPieSeries", ChartKind::Pie},
    };
    qsizetype best = -1;
    std::optional<ChartKind> kind;
    for (const auto& [name, k] : classes) {
        const qsizetype at = stream.indexOf(char(name.size()) + name);
        if (at >= 0 && (best < 0 || at < best)) {
            best = at;
            kind = k;
        }
    }
    return kind;
}

// `Dataset."FIELD"` as the dataset's name and the field's.
std::optional<QPair<QString, QString>> SourceOf(const QString& source) {
    static const QRegularExpression re(QStringLiteral("^\\s*(.+?)\\.\"([^\"]+)\"\\s*$"));
    const auto m = re.match(source);
    if (!m.hasMatch()) return std::nullopt;
    return QPair<QString, QString>(m.captured(1), m.captured(2));
}

const QColor kPalette[] = {QColor(0x2E, 0x6F, 0xB4), QColor(0xE0, 0x7B, 0x22), QColor(0x3A, 0x9A, 0x4A),
                           QColor(0xC0, 0x39, 0x2B), QColor(0x8E, 0x5B, 0xB5), QColor(0x7F, 0x7F, 0x7F),
                           QColor(0xD4, 0xA0, 0x17), QColor(0x17, 0xA2, 0xB8)};

class ChartContent : public PreparedContent {
public:
    ChartKind kind = ChartKind::Bar;
    QString title;
    bool legend = true;
    QStringList categories, series;
    QList<QList<double>> values; // per series, per category

    QString Text() const override { return title; }

    void Paint(QPainter& p, const QRectF& rect, const PaintEnv& env) const override {
        p.setRenderHint(QPainter::Antialiasing);
        FontSpec f;
        f.pointSize = 7;
        const QFont small = MakeFont(f, env.fontScale);
        f.pointSize = 9;
        f.style = fsBold;
        const QFont bold = MakeFont(f, env.fontScale);
        QRectF area = rect.adjusted(4, 4, -4, -4);
        if (!title.isEmpty()) {
            p.setFont(bold);
            p.setPen(Qt::black);
            p.drawText(QRectF(area.left(), area.top(), area.width(), 16), Qt::AlignCenter, title);
            area.setTop(area.top() + 18);
        }
        const QStringList names = kind == ChartKind::Pie ? categories : series;
        if (legend && !names.isEmpty()) {
            const double w = std::min(area.width() * 0.3, 110.0);
            QRectF box(area.right() - w, area.top(), w, area.height());
            p.setFont(small);
            for (int i = 0; i < names.size() && 6 + i * 12 < box.height(); ++i) {
                p.fillRect(QRectF(box.left(), box.top() + i * 12 + 2, 8, 8), kPalette[i % 8]);
                p.setPen(Qt::black);
                p.drawText(QRectF(box.left() + 11, box.top() + i * 12, w - 11, 12),
                           Qt::AlignLeft | Qt::AlignVCenter, names[i]);
            }
            area.setRight(box.left() - 6);
        }
        if (values.isEmpty() || categories.isEmpty() || area.width() < 10 || area.height() < 10) return;
        if (kind == ChartKind::Pie) {
            double total = 0;
            for (double v : values[0])
                total += std::max(0.0, v);
            if (total <= 0) return;
            const double side = std::min(area.width(), area.height());
            const QRectF pie(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
            double start = 90 * 16;
            p.setPen(QPen(Qt::white, 1));
            for (int i = 0; i < values[0].size(); ++i) {
                const double span = -std::max(0.0, values[0][i]) / total * 360 * 16;
                p.setBrush(kPalette[i % 8]);
                p.drawPie(pie, int(start), int(span));
                start += span;
            }
            return;
        }
        double lo = 0, hi = 0;
        for (const auto& s : values)
            for (double v : s) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        if (hi == lo) hi = lo + 1;
        // The value axis on round steps (1, 2 or 5 times a power of ten), about five of them, each
        // labelled.
        const double rough = (hi - lo) / 5;
        const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
        const double step = magnitude * (rough / magnitude <= 1.5   ? 1
                                         : rough / magnitude <= 3.5 ? 2
                                         : rough / magnitude <= 7.5 ? 5
                                                                    : 10);
        lo = std::floor(lo / step + 1e-9) * step;
        hi = std::ceil(hi / step - 1e-9) * step;
        QList<double> ticks;
        for (int k = 0; lo + k * step <= hi + step / 2 && k < 12; ++k)
            ticks.append(std::round((lo + k * step) / step) * step);
        p.setFont(small);
        const QFontMetricsF fm(small, p.device());
        double labelW = 0;
        for (double t : ticks)
            labelW = std::max(labelW, fm.horizontalAdvance(FormatFloatGeneral(t)));
        labelW += 4;
        const QRectF plot(area.left() + labelW, area.top() + 6, area.width() - labelW - 4,
                          area.height() - 20);
        if (plot.width() < 5 || plot.height() < 5) return;
        auto yOf = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };
        for (double t : ticks) {
            const double y = yOf(t);
            p.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 0.5));
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            p.setPen(Qt::black);
            p.drawText(QRectF(area.left(), y - 6, labelW - 3, 12), Qt::AlignRight | Qt::AlignVCenter,
                       FormatFloatGeneral(t));
        }
        p.drawLine(plot.bottomLeft(), plot.bottomRight());
        p.drawLine(plot.bottomLeft(), plot.topLeft());
        const int n = int(categories.size());
        const double slot = plot.width() / n;
        // As many category labels as fit side by side, whole: the first and the last kept within
        // the chart rather than cut at its edges.
        double widest = 0;
        for (const QString& c : categories)
            widest = std::max(widest, fm.horizontalAdvance(c));
        const int every = std::max(1, int(std::ceil((widest + 6) / slot)));
        for (int c = 0; c < n; c += every) {
            const double w = std::min(fm.horizontalAdvance(categories[c]) + 2, area.width());
            double left = plot.left() + (c + 0.5) * slot - w / 2;
            left = std::clamp(left, area.left(), area.right() - w);
            p.drawText(QRectF(left, plot.bottom() + 2, w, 12), Qt::AlignHCenter | Qt::AlignTop,
                       categories[c]);
        }
        const double zero = yOf(std::clamp(0.0, lo, hi));
        for (int s = 0; s < values.size(); ++s) {
            const QColor color = kPalette[s % 8];
            if (kind == ChartKind::Bar) {
                const double w = slot * 0.8 / values.size();
                for (int c = 0; c < n; ++c) {
                    const double x = plot.left() + c * slot + slot * 0.1 + s * w, y = yOf(values[s][c]);
                    p.fillRect(QRectF(QPointF(x, std::min(y, zero)), QPointF(x + w, std::max(y, zero))),
                               color);
                }
                continue;
            }
            QPainterPath line;
            for (int c = 0; c < n; ++c) {
                const QPointF pt(plot.left() + (c + 0.5) * slot, yOf(values[s][c]));
                if (c == 0)
                    line.moveTo(pt);
                else
                    line.lineTo(pt);
            }
            if (kind == ChartKind::Area) {
                QPainterPath fill = line;
                fill.lineTo(plot.left() + (n - 0.5) * slot, zero);
                fill.lineTo(plot.left() + 0.5 * slot, zero);
                fill.closeSubpath();
                QColor translucent = color;
                translucent.setAlpha(110);
                p.fillPath(fill, translucent);
            }
            p.setPen(QPen(color, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawPath(line);
        }
    }
};

} // namespace

ChartView::Effective ChartView::Use() const {
    if (!DataSetName.isEmpty() || !CategoryField.isEmpty() || !ValueFields.isEmpty())
        return {Kind, DataSetName, CategoryField, ValueFields};
    return {m_foreign.kind.value_or(Kind), m_foreign.dataSet, m_foreign.category, m_foreign.values};
}

void ChartView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    PreparedObject o = CustomObject(ctx, rect, &FrameProps, Color);
    const auto [kind, dataSet, category, values] = Use();
    if (dataSet.isEmpty() || category.isEmpty() || values.isEmpty()) {
        o.content = PlaceholderContent(QStringLiteral("Gráfico %1").arg(Name));
        out.append(std::move(o));
        return;
    }
    auto c = std::make_shared<ChartContent>();
    c->kind = kind;
    c->title = ctx.Expand(Title);
    c->legend = ShowLegend;
    c->series = values;
    c->values.resize(values.size());
    QStringList fields{category};
    fields.append(values);
    for (const QVariantList& row : ctx.Rows(dataSet, fields, kMaxChartPoints)) {
        c->categories.append(VarToStr(row.value(0)));
        for (int s = 0; s < values.size(); ++s) {
            const QVariant v = row.value(s + 1);
            double d = 0;
            try {
                d = VarIsNull(v) ? 0 : double(VarToExtended(v));
            } catch (const std::exception&) {
                d = 0; // a value that is no number counts as nothing
            }
            c->values[s].append(std::isfinite(d) ? d : 0);
        }
    }
    o.content = c;
    out.append(std::move(o));
}

QString ChartView::PrepareWarning() const {
    const Effective e = Use();
    if (!e.dataSet.isEmpty() && !e.category.isEmpty() && !e.values.isEmpty()) return QString();
    return QStringLiteral("El gráfico '%1' no nombra su conjunto de datos y sus campos: se imprime un marco "
                          "con su nombre")
        .arg(Name);
}

bool ChartView::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("ChartKind")) {
        for (int i = 0; i < 4; ++i)
            if (value == QLatin1String(kKinds[i])) Kind = ChartKind(i);
    } else if (key == QLatin1String("DataSetName"))
        DataSetName = value;
    else if (key == QLatin1String("CategoryField"))
        CategoryField = value;
    else if (key == QLatin1String("ValueFields"))
        ValueFields = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    else if (key == QLatin1String("Title"))
        Title = value;
    else if (key == QLatin1String("ShowLegend"))
        ShowLegend = ParseBool(value, true);
    else if (key == QLatin1String("Color"))
        Color = ReadColor(key, value, kClNone);
    else if (ReadFrameAttr(FrameProps, key, value)) {
    } else {
        if (key == QLatin1String("PropData"))
            m_foreign.kind =
                SeriesKindIn(IsHex(value) ? QByteArray::fromHex(value.toLatin1()) : QByteArray());
        return View::ReadAttr(key, value);
    }
    return true;
}

bool ChartView::ReadChild(const XmlNode& child) {
    // Series items, whatever their element is called: the ones naming an X and a Y source.
    QList<const XmlNode*> todo{&child};
    for (int k = 0; k < todo.size() && k < 256; ++k) {
        const XmlNode& n = *todo[k];
        for (const XmlNode& c : n.children)
            todo.append(&c);
        const auto x = SourceOf(n.Attr(QStringLiteral("XSource")));
        const auto y = SourceOf(n.Attr(QStringLiteral("YSource")));
        if (!x || !y) continue;
        const QString ds = n.Attr(QStringLiteral("DataSetName"), x->first);
        if (m_foreign.dataSet.isEmpty()) {
            m_foreign.dataSet = ds;
            m_foreign.category = x->second;
        }
        if (ds == m_foreign.dataSet && y->first == ds && !m_foreign.values.contains(y->second))
            m_foreign.values.append(y->second);
    }
    return false; // kept as it came
}

void ChartView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (!CategoryField.isEmpty()) n.Set(QStringLiteral("CategoryField"), CategoryField);
    if (Kind != ChartKind::Bar) n.Set(QStringLiteral("ChartKind"), QLatin1String(kKinds[int(Kind)]));
    if (Color != kClNone) n.Set(QStringLiteral("Color"), QString::number(Color));
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    WriteFrameAttrs(FrameProps, n);
    if (!ShowLegend) n.Set(QStringLiteral("ShowLegend"), FormatBool(false));
    if (!Title.isEmpty()) n.Set(QStringLiteral("Title"), Title);
    if (!ValueFields.isEmpty()) n.Set(QStringLiteral("ValueFields"), ValueFields.join(QLatin1Char(';')));
}

} // namespace report
