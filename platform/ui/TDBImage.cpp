#include "platform/ui/TDBImage.h"

#include "platform/data/Field.h"

#include <QPainter>

namespace ui {

TDBImage::TDBImage(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    m_link.OnDataChange = [this] { LoadFromField(); };
}

void TDBImage::LoadFromField() {
    const data::Field* f = m_link.Field();
    const QByteArray bytes = f && !f->IsNull() ? f->AsBytes() : QByteArray();
    m_picture = QImage();
    m_unreadable = false;
    if (!bytes.isEmpty()) {
        m_picture.loadFromData(bytes);
        m_unreadable = m_picture.isNull();
    }
    update();
}

QRect TDBImage::PictureRect() const {
    const QRect area = contentsRect();
    if (m_picture.isNull() || area.isEmpty()) return {};
    const QSize size = m_picture.size().scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.topLeft() +
                     QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
                 size);
}

void TDBImage::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    if (!m_picture.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(PictureRect(), m_picture);
    } else if (m_unreadable) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(contentsRect(), Qt::AlignCenter, QStringLiteral("(imagen no reconocida)"));
    }
}

} // namespace ui
