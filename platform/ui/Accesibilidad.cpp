#include "platform/ui/Accesibilidad.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>

namespace ui {

namespace {

bool EsControl(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w) ||
           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTextEdit*>(w) ||
           qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

QString Limpio(QString t) {
    t.remove(QLatin1Char('&'));
    t = t.trimmed();
    if (t.endsWith(QLatin1Char(':'))) t.chop(1);
    return t.trimmed();
}

QRect En(QWidget* w, QWidget* raiz) {
    return QRect(w->mapTo(raiz, QPoint(0, 0)), w->size());
}

} // namespace

void NombrarControles(QWidget* raiz) {
    if (!raiz) return;
    QList<QWidget*> controles;
    for (QWidget* w : raiz->findChildren<QWidget*>()) {
        // The inner parts of a combo box or a spin box carry the outer control's name.
        if (!EsControl(w) || qobject_cast<QComboBox*>(w->parentWidget()) ||
            qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
        controles << w;
    }
    // Labels name the control they label, or the nearest one to their right or just below.
    for (QLabel* l : raiz->findChildren<QLabel*>()) {
        const QString texto = Limpio(l->text());
        if (texto.isEmpty() || texto.contains(QLatin1Char('<'))) continue;
        QWidget* objetivo = l->buddy();
        if (!objetivo) {
            const QRect r = En(l, raiz);
            int mejor = 1 << 30;
            for (QWidget* w : controles) {
                if (w->parentWidget() != l->parentWidget() || qobject_cast<QAbstractButton*>(w)) continue;
                const QRect c = En(w, raiz);
                const bool derecha = qAbs(c.center().y() - r.center().y()) < 12 &&
                                     c.left() >= r.right() - 2 && c.left() - r.right() < 60;
                const bool debajo =
                    qAbs(c.left() - r.left()) < 24 && c.top() >= r.bottom() - 2 && c.top() - r.bottom() < 30;
                if (!derecha && !debajo) continue;
                const int d = (c.left() - r.right()) + (c.top() - r.bottom());
                if (d < mejor) {
                    mejor = d;
                    objetivo = w;
                }
            }
            if (!objetivo && l->parentWidget()) {
                // Not laid out yet: the control made right after the label.
                const QObjectList& hijos = l->parentWidget()->children();
                for (qsizetype i = hijos.indexOf(l) + 1; i >= 1 && i < hijos.size(); ++i) {
                    auto* w = qobject_cast<QWidget*>(hijos[i]);
                    if (!w || qobject_cast<QLabel*>(w)) break;
                    if (controles.contains(w) && !qobject_cast<QAbstractButton*>(w) &&
                        w->accessibleName().isEmpty()) {
                        objetivo = w;
                        break;
                    }
                }
            }
            if (objetivo) l->setBuddy(objetivo);
        }
        if (objetivo && objetivo->accessibleName().isEmpty()) objetivo->setAccessibleName(texto);
    }
    // A second box in the row of a named one: the name shown beside the code.
    for (QWidget* w : controles) {
        if (!w->accessibleName().isEmpty() || !qobject_cast<QLineEdit*>(w)) continue;
        const QRect c = En(w, raiz);
        for (QWidget* v : controles) {
            if (v == w || v->accessibleName().isEmpty() || !qobject_cast<QLineEdit*>(v)) continue;
            const QRect o = En(v, raiz);
            if (qAbs(o.center().y() - c.center().y()) < 8 && o.right() <= c.left() &&
                c.left() - o.right() < 30) {
                w->setAccessibleName(v->accessibleName() + QStringLiteral(", descripción"));
                break;
            }
        }
    }
    for (QWidget* w : controles) {
        if (!w->accessibleName().isEmpty()) continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !Limpio(b->text()).isEmpty()) continue;
        if (!w->toolTip().isEmpty()) {
            w->setAccessibleName(Limpio(w->toolTip()));
            continue;
        }
        // A grid alone on a page is named by the page's tab.
        if (!qobject_cast<QAbstractItemView*>(w)) continue;
        for (QWidget* p = w; p && p != raiz; p = p->parentWidget()) {
            auto* tabs =
                qobject_cast<QTabWidget*>(p->parentWidget() ? p->parentWidget()->parentWidget() : nullptr);
            if (!tabs) continue;
            const int i = tabs->indexOf(p);
            if (i >= 0) {
                w->setAccessibleName(Limpio(tabs->tabText(i)));
                break;
            }
        }
    }
}

} // namespace ui
