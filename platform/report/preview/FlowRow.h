#pragma once
// A row of tools that goes on to a second line where the window is too narrow for it, so that no
// tool is pushed past the window's edge.
#include <QLayout>
#include <QList>

class FlowRow : public QLayout {
public:
    explicit FlowRow(QWidget* parent = nullptr) : QLayout(parent) {}
    ~FlowRow() override;

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    void addSpacing(int width);
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int Arrange(const QRect& rect, bool place) const;
    QList<QLayoutItem*> m_items;
};
