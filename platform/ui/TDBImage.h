#pragma once
// Shows the picture held in a blob field, scaled to the box keeping its proportions.
#include "platform/ui/FieldDataLink.h"

#include <QFrame>
#include <QImage>

namespace ui {

class TDBImage : public QFrame {
    Q_OBJECT
public:
    explicit TDBImage(QWidget* parent = nullptr);

    data::DataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(data::DataSource* source) { m_link.SetDataSource(source); }
    const QString& DataField() const { return m_link.DataField(); }
    void SetDataField(const QString& name) { m_link.SetDataField(name); }
    data::Field* Field() const { return m_link.Field(); }

    // The picture shown (null when the field is empty or does not hold a picture).
    const QImage& Picture() const { return m_picture; }
    // True when the field holds bytes that are not a picture this box can read.
    bool Unreadable() const { return m_unreadable; }
    // Where the picture is drawn inside the box.
    QRect PictureRect() const;

    QSize sizeHint() const override { return {385, 87}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void LoadFromField();
    FieldDataLink m_link;
    QImage m_picture;
    bool m_unreadable = false;
};

} // namespace ui
