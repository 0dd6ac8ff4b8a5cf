#pragma once
// A cross-tab over a report dataset: the distinct values of the row fields down, those of the
// column fields across, and in each cell the sum, count, minimum, maximum or average of the cell
// fields, with totals. It prints row by row, so a long one goes on over pages with its column
// titles again on each; one wider than the page goes on sideways: the columns that do not fit
// print on further pages after all the rows of the first ones, under the row titles again.
#include "platform/report/Component.h"

namespace report {

enum class CrossFunction { Sum, Count, Min, Max, Avg };

struct CrossTable {
    struct Cell {
        QString text;
        double width; // pixels
        bool header = false, number = false;
    };
    QList<QList<Cell>> headerRows, rows;
    // Every row starts with `titleColumns` row titles; the cells after them come in groups of
    // `groupSize` (one per cell field) under one column value.
    int titleColumns = 0, groupSize = 1;

    // The table in parts no wider than `widthPx`, each the row titles and as many whole column
    // groups as fit (one at least); the table itself when it fits.
    QList<CrossTable> SplitToWidth(double widthPx) const;
};

class CrossView : public View {
public:
    CrossView() : View(QStringLiteral("TfrxDBCrossView")) {}
    QString DataSetName;
    QStringList RowFields, ColumnFields, CellFields;
    QList<CrossFunction> Functions; // one per cell field; Sum when missing
    bool ShowTotals = true;
    double CellWidth = 75, RowHeight = 18, HeaderWidth = 110; // pixels
    FontProps Font;

    // The table for the dataset's rows now (at most kMaxCrossRows of them).
    CrossTable Build(RenderContext& ctx) const;
    QString PrepareWarning() const override;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
};

constexpr int kMaxCrossRows = 1000000;
constexpr int kMaxCrossColumns = 500;

} // namespace report
