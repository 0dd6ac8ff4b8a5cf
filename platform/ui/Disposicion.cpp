#include "platform/ui/Disposicion.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QTabWidget>
#include <algorithm>

namespace ui {

void MedirPaginaActual(QTabWidget* pages) {
    auto aplicar = [pages] {
        for (int i = 0; i < pages->count(); ++i) {
            QWidget* p = pages->widget(i);
            const auto politica = i == pages->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            p->setSizePolicy(politica, politica);
        }
        pages->updateGeometry();
    };
    QObject::connect(pages, &QTabWidget::currentChanged, pages, aplicar);
    aplicar();
}

namespace {

// Below this a list beside the box shows too few lines to choose from; it goes over the box.
constexpr int kAlturaUtil = 150;

class ListaEnVentana : public QObject {
public:
    ListaEnVentana(QComboBox* combo, QWidget* lista) : QObject(combo), m_combo(combo) {
        lista->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) Ajustar(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void Ajustar(QWidget* lista) const {
        const QWidget* ventana = m_combo->window();
        const QRect area(ventana->mapToGlobal(QPoint(0, 0)), ventana->size());
        QRect g = lista->geometry();
        if (area.contains(g)) return;
        const QRect caja(m_combo->mapToGlobal(QPoint(0, 0)), m_combo->size());
        const int abajo = area.bottom() - caja.bottom();
        const int arriba = caja.top() - area.top();
        if (g.height() <= abajo) {
            g.moveTop(caja.bottom() + 1);
        } else if (g.height() <= arriba) {
            g.moveBottom(caja.top() - 1);
        } else if (std::max(abajo, arriba) >= kAlturaUtil) {
            // Shorter, on the side with more room: the box stays in sight.
            if (abajo >= arriba) {
                g.setHeight(abajo);
                g.moveTop(caja.bottom() + 1);
            } else {
                g.setHeight(arriba);
                g.moveBottom(caja.top() - 1);
            }
        } else {
            g.setHeight(std::min(g.height(), area.height()));
            g.moveTop(std::max(area.top(), area.bottom() + 1 - g.height()));
        }
        g.setWidth(std::min(g.width(), area.width()));
        if (g.right() > area.right()) g.moveRight(area.right());
        if (g.left() < area.left()) g.moveLeft(area.left());
        lista->setGeometry(g);
    }

    QComboBox* m_combo;
};

} // namespace

void DesplegableEnVentana(QComboBox* combo) {
    // The list's frame is a window of its own, made with the view.
    new ListaEnVentana(combo, combo->view()->window());
}

} // namespace ui
