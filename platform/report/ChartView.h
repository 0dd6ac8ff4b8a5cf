#pragma once
// A chart over a report dataset: bar, line, area or pie series of value fields against a
// category field, with a title and a legend, drawn with Qt's painter. The stored form names the
// dataset, the fields and the kind; the chart data of other tools is kept as it came, and
// what it says of the series (their kind, dataset and fields) is drawn when ours is absent.
#include "platform/report/Component.h"

#include <optional>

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
    bool ReadChild(const XmlNode& child) override;

private:
    // What another tool's stored chart says; never written, the data itself is kept.
    struct Foreign {
        std::optional<ChartKind> kind;
        QString dataSet, category;
        QStringList values;
    } m_foreign;
    struct Effective {
        ChartKind kind;
        QString dataSet, category;
        QStringList values;
    };
    Effective Use() const;
};

// Charts hold at most this many categories (rows of the dataset).
constexpr int kMaxChartPoints = 2000;

} // namespace report
