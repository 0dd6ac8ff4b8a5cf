#include "platform/ui/EleccionExplicita.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>

namespace ui {

namespace {

class Filtro : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* combo = static_cast<QComboBox*>(watched);
        if (event->type() == QEvent::Wheel) return true;
        if (event->type() != QEvent::KeyPress) return false;
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            combo->showPopup();
            return true;
        default:
            return false;
        }
    }
};

} // namespace

void EleccionExplicita(QComboBox* combo) {
    combo->installEventFilter(new Filtro(combo));
}

} // namespace ui
