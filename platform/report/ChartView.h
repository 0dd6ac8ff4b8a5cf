#pragma once
// A chart over a report dataset: bar, line, area or pie series of value fields against a
// category field, with a title and a legend, drawn with Qt's painter. The stored form names the
// dataset, the fields and the kind; the chart data of other tools is kept as it came.
#include "platform/report/Component.h"

namespace report {

enum class ChartKind { Bar, Line, Area, Pie };

class ChartView : public View {
public:
    ChartView() : View(QStringLiteral("TfrxChartView")) {}
    ChartKind Kind = ChartKind::Bar;
    QString DataSetName, CategoryField;
    QStringList ValueFields;
    QString Title;
    bool ShowLegend = true;
    Frame FrameProps;
    qint64 Color = kClNone;

    void Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) override;
    QString PrepareWarning() const override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
};

// Charts hold at most this many categories (rows of the dataset).
constexpr int kMaxChartPoints = 2000;

} // namespace report
