// The canvas for assistive tools: the view is a canvas whose children are the report's bands and
// objects, each with its name, its kind and where it is, in the order Tab walks them.
#include "platform/report/designer/CanvasAccessibility.h"

#include "platform/report/ElementTypes.h"
#include "platform/report/MemoView.h"
#include "platform/report/designer/Canvas.h"

#include <QAccessibleWidget>
#include <QGraphicsItem>
#include <QHash>
#include <QPointer>
#include <QWindow>

namespace report::designer {

namespace {

QString Mm(double px) {
    return QString::number(PxToMm(px), 'f', 1);
}

class AccessibleCanvasObject : public QAccessibleInterface {
public:
    AccessibleCanvasObject(DesignView* view, QString name) : m_view(view), m_name(std::move(name)) {}

    bool isValid() const override { return m_view && Place().view; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const ObjectPlace p = Place();
        if (!p.view) return {};
        const ElementType* type = FindElementType(p.view->ClassName());
        const QString kind = type ? type->Caption : p.view->ClassName();
        switch (t) {
        case QAccessible::Name:
            return m_name;
        case QAccessible::Description: {
            QString d =
                QStringLiteral("%1; izquierda %2 mm, arriba %3 mm, ancho %4 mm, alto %5 mm")
                    .arg(kind, Mm(p.view->Left), Mm(p.view->Top), Mm(p.view->Width), Mm(p.view->Height));
            if (p.band) d += QStringLiteral("; en la banda %1").arg(p.band->Name);
            return d;
        }
        case QAccessible::Value:
            if (const auto* m = dynamic_cast<const MemoView*>(p.view)) return m->Text;
            return {};
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const QRect local = LocalRect();
        return local.isNull() ? QRect()
                              : QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override {
        const ObjectPlace p = Place();
        if (!p.band) return QAccessible::Grouping; // a band
        return dynamic_cast<const MemoView*>(p.view) ? QAccessible::StaticText : QAccessible::Graphic;
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        s.focusable = true;
        s.movable = true;
        s.sizeable = true;
        if (m_view && m_view->designScene()->SelectedNames().contains(m_name)) {
            s.selected = true;
            s.focused = m_view->hasFocus() && m_view->designScene()->SelectedNames().last() == m_name;
        }
        if (!m_view || !m_view->viewport()->rect().intersects(LocalRect())) s.offscreen = true;
        return s;
    }

private:
    // In the view's viewport.
    QRect LocalRect() const {
        const ObjectPlace p = Place();
        const QGraphicsItem* item = m_view ? m_view->designScene()->GraphicsItemOf(m_name) : nullptr;
        if (!item || !p.view) return {};
        const QRectF area = item->mapRectToScene(QRectF(0, 0, p.view->Width, p.view->Height));
        return m_view->mapFromScene(area).boundingRect();
    }
    ObjectPlace Place() const {
        return m_view ? m_view->designScene()->document().Find(m_name) : ObjectPlace();
    }
    QPointer<DesignView> m_view;
    QString m_name;
};

class AccessibleCanvas : public QAccessibleWidget {
public:
    explicit AccessibleCanvas(DesignView* view) : QAccessibleWidget(view, QAccessible::Canvas) {}
    ~AccessibleCanvas() override {
        for (QAccessible::Id id : std::as_const(m_ids))
            QAccessible::deleteAccessibleInterface(id);
    }
    DesignView* view() const { return static_cast<DesignView*>(widget()); }

    int childCount() const override { return int(view()->designScene()->WalkOrder().size()); }
    QAccessibleInterface* child(int index) const override {
        const QStringList order = view()->designScene()->WalkOrder();
        return index >= 0 && index < order.size() ? Of(order[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(view()->designScene()->WalkOrder().indexOf(child->text(QAccessible::Name))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The topmost object under the point: objects come after their band in the walk.
        const QStringList order = view()->designScene()->WalkOrder();
        for (qsizetype i = order.size() - 1; i >= 0; --i)
            if (QAccessibleInterface* c = Of(order[i]); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QStringLiteral("Lienzo del diseño");
        return QAccessibleWidget::text(t);
    }

    QAccessibleInterface* Of(const QString& name) const {
        if (const auto it = m_ids.constFind(name); it != m_ids.constEnd())
            if (QAccessibleInterface* i = QAccessible::accessibleInterface(*it)) return i;
        auto* i = new AccessibleCanvasObject(view(), name);
        m_ids.insert(name, QAccessible::registerAccessibleInterface(i));
        return i;
    }

private:
    mutable QHash<QString, QAccessible::Id> m_ids;
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className == QLatin1String(DesignView::staticMetaObject.className()))
        if (auto* v = qobject_cast<DesignView*>(object)) return new AccessibleCanvas(v);
    return nullptr;
}

} // namespace

void InstallCanvasAccessibility() {
    static const bool installed = (QAccessible::installFactory(&Factory), true);
    (void)installed;
}

void NotifyAccessibleFocus(DesignView* view, const QString& name) {
    if (!QAccessible::isActive()) return;
    auto* canvas = static_cast<AccessibleCanvas*>(QAccessible::queryAccessibleInterface(view));
    if (!canvas || !view->designScene()->document().FindView(name)) return;
    QAccessibleEvent focus(canvas->Of(name), QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

} // namespace report::designer
