#include "platform/ui/TMPField.h"

#include "platform/rt/Application.h"

#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

namespace ui {

namespace {

// A list with a pointing hand of dots: the lookup's picture, with its greyed disabled state.
QPixmap Picture(bool enabled) {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = enabled ? QColor(0x34, 0x4A, 0x5E) : QColor(0xA0, 0xA0, 0xA0);
    const QColor paper = enabled ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xEE, 0xEE, 0xEE);
    const QColor mark = enabled ? QColor(0x2F, 0x6E, 0xBA) : QColor(0xB8, 0xB8, 0xB8);
    p.setPen(QPen(ink, 1.2));
    p.setBrush(paper);
    p.drawRect(QRectF(2.5, 2.5, 12, 15));
    p.fillRect(QRectF(4.5, 5, 8, 1.6), mark);
    for (int i = 0; i < 3; ++i)
        p.fillRect(QRectF(4.5, 8.5 + i * 3, 8, 1.2), ink);
    // The magnifier that says "look up".
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 1.8));
    p.drawEllipse(QRectF(10.5, 10.5, 5.5, 5.5));
    p.drawLine(QPointF(15.2, 15.2), QPointF(18.5, 18.5));
    return pm;
}

} // namespace

TMPField::TMPField(QWidget* parent) : QToolButton(parent) {
    QIcon icon;
    icon.addPixmap(Picture(true), QIcon::Normal);
    icon.addPixmap(Picture(false), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(20, 20));
    setAutoRaise(true);
    setFixedSize(31, 31);
    // A tab stop: Space opens the list from the keyboard too.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(QStringLiteral("Lista de valores"));
    connect(this, &QToolButton::clicked, this, [this] { morvik::Application::Guard([this] { Click(); }); });
}

const QString TMPField::kTecla = QStringLiteral("F4");

void TMPField::Click() {
    if (OnClick) OnClick(this);
}

void TMPField::AbrirDesde(QWidget* caja) {
    if (!caja) return;
    caja->installEventFilter(this);
    const QString ayuda = QStringLiteral("%1: lista de valores").arg(kTecla);
    if (!caja->toolTip().contains(kTecla))
        caja->setToolTip(caja->toolTip().isEmpty() ? ayuda : caja->toolTip() + QLatin1Char('\n') + ayuda);
    setToolTip(QStringLiteral("Lista de valores (%1 en el código)").arg(kTecla));
}

bool TMPField::EsTeclaLista(const QKeyEvent& k) {
    return k.key() == Qt::Key_F4 && (k.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool TMPField::EsTecla(const QEvent* event) const {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    return EsTeclaLista(*static_cast<const QKeyEvent*>(event)) && isEnabled();
}

bool TMPField::eventFilter(QObject* watched, QEvent* event) {
    if (!EsTecla(event)) return QToolButton::eventFilter(watched, event);
    // Taken before any window shortcut on the same key sees it.
    event->accept();
    if (event->type() == QEvent::KeyPress) morvik::Application::Guard([this] { Click(); });
    return true;
}

} // namespace ui
