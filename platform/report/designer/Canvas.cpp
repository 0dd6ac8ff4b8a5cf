#include "platform/report/designer/Canvas.h"

#include "platform/report/ElementTypes.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"
#include "platform/report/designer/CanvasAccessibility.h"
#include "platform/rt/Application.h"

#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionGraphicsItem>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace report::designer {

namespace {

constexpr double kCaption = 16; // height of a band's caption strip, scene pixels
constexpr double kPageGap = 40;
constexpr double kHandle = 6; // device pixels
constexpr int kKeyMerge = 2;
constexpr qsizetype kSmoothDragLimit = 50; // objects dragged with antialiasing
const QColor kBandCaption(0xDD, 0xE6, 0xF0);
const QColor kBandCaptionSelected(0x9D, 0xBC, 0xE0);
const QColor kHandleColor(0x1F, 0x5F, 0xAF);

// Objects are drawn by their own painters with their expressions shown as written.
class DesignContext : public RenderContext {
public:
    QString Expand(const QString& text) override { return text; }
    QVariant Eval(const QString&) override { return {}; }
    QVariant FieldValue(const QString& ds, const QString& field) override {
        return QStringLiteral("[%1.\"%2\"]").arg(ds, field);
    }
    double TextHeight(const QString&, const FontSpec&, double, bool) override { return 0; }
    bool Designing() const override { return true; }
};

} // namespace

// --- items ------------------------------------------------------------------------------

class PageItem : public QGraphicsItem {
public:
    PageItem() { setZValue(-10); }
    void Set(ReportPage* page) {
        if (m_page != page || m_paper != page->PaperMm()) prepareGeometryChange();
        m_page = page;
        m_paper = page->PaperMm();
        update();
    }
    ReportPage* page() const { return m_page; }
    QRectF boundingRect() const override {
        return QRectF(0, 0, MmToPx(m_paper.width()), MmToPx(m_paper.height())).adjusted(-4, -4, 4, 4);
    }
    QRectF Paper() const { return QRectF(0, 0, MmToPx(m_paper.width()), MmToPx(m_paper.height())); }
    QPointF Origin() const { return QPointF(MmToPx(m_page->LeftMargin), MmToPx(m_page->TopMargin)); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
        const QRectF paper = Paper();
        p->fillRect(paper.translated(3, 3), QColor(0, 0, 0, 60));
        p->fillRect(paper, Qt::white);
        QPen pen(QColor(0xB0, 0xB8, 0xC4), 0, Qt::DashLine);
        p->setPen(pen);
        const QSizeF mm = m_page->PaperMm();
        p->drawRect(QRectF(Origin(), QSizeF(MmToPx(mm.width() - m_page->LeftMargin - m_page->RightMargin),
                                            MmToPx(mm.height() - m_page->TopMargin - m_page->BottomMargin))));
    }

private:
    ReportPage* m_page = nullptr;
    QSizeF m_paper;
};

class BandItem : public QGraphicsItem {
public:
    explicit BandItem(DesignScene* scene) : m_scene(scene) {
        setFlag(ItemIsSelectable);
        setZValue(0);
    }
    void Set(Band* band, bool changed) {
        const bool resized = m_band != band || m_size != QSizeF(band->Width, band->Height);
        if (!changed && !resized) return;
        if (resized) prepareGeometryChange();
        m_band = band;
        m_name = band->Name;
        m_size = QSizeF(band->Width, band->Height);
        update();
    }
    Band* band() const { return m_band; }
    const QString& name() const { return m_name; }
    QRectF Area() const { return QRectF(0, 0, m_size.width(), m_size.height()); }
    QRectF Caption() const { return QRectF(0, -kCaption, m_size.width(), kCaption); }
    QRectF boundingRect() const override { return Area().united(Caption()).adjusted(-1, -1, 1, 3); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem* opt, QWidget*) override {
        const QRectF area = Area();
        p->fillRect(area, QColor(0xFB, 0xFC, 0xFE));
        if (m_scene->ShowGrid()) {
            const double g = MmToPx(m_scene->GridMm());
            // A dot every grid step, or every few when they would crowd together.
            double step = g;
            while (step * m_scene->ViewScale() < 6)
                step *= 5;
            QPolygonF dots;
            const QRectF vis = opt->exposedRect.intersected(area);
            for (double x = std::ceil(vis.left() / step) * step; x <= vis.right(); x += step)
                for (double y = std::ceil(vis.top() / step) * step; y <= vis.bottom(); y += step)
                    dots.append(QPointF(x, y));
            p->setPen(QPen(QColor(0xB8, 0xC2, 0xD0), 0));
            p->drawPoints(dots);
        }
        p->setPen(QPen(QColor(0x9A, 0xA8, 0xBA), 0, Qt::DashLine));
        p->drawLine(area.bottomLeft(), area.bottomRight());
        const QRectF cap = Caption();
        p->fillRect(cap, isSelected() ? kBandCaptionSelected : kBandCaption);
        QFont f(QStringLiteral("Sans"));
        f.setPixelSize(10);
        p->setFont(f);
        p->setPen(QColor(0x2C, 0x3E, 0x55));
        const ElementType* t = FindElementType(m_band->ClassName());
        QString text = m_band->Name + QStringLiteral(": ") + (t ? t->Caption : m_band->ClassName());
        if (!m_band->DataSetName.isEmpty()) text += QStringLiteral(" (%1)").arg(m_band->DataSetName);
        p->drawText(cap.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }

private:
    DesignScene* m_scene;
    Band* m_band = nullptr;
    QString m_name;
    QSizeF m_size;
};

class ObjectItem : public QGraphicsItem {
public:
    explicit ObjectItem(DesignScene* scene) : m_scene(scene) { setFlag(ItemIsSelectable); }
    // `changed`: the object may look different (not only stand elsewhere).
    void Set(View* v, bool changed) {
        const bool resized = m_view != v || m_size != QSizeF(v->Width, v->Height);
        if (!changed && !resized) return; // moved only: the item's position is enough
        if (resized) prepareGeometryChange();
        m_view = v;
        m_name = v->Name;
        m_size = QSizeF(v->Width, v->Height);
        m_valid = false;
        update();
    }
    void ScaleChanged() { prepareGeometryChange(); }
    void SetOutside(bool on) {
        if (m_outside != on) update();
        m_outside = on;
    }
    bool Outside() const { return m_outside; }
    View* view() const { return m_view; }
    // As of the last sync: the object itself may be gone until the next one.
    const QString& name() const { return m_name; }
    QRectF Area() const { return QRectF(0, 0, m_size.width(), m_size.height()); }
    double Pad() const { return kHandle / std::max(0.05, m_scene->ViewScale()); }
    QRectF boundingRect() const override {
        const double pad = Pad() + 1;
        QRectF r = Area().adjusted(-pad, -pad, pad, pad);
        if (m_outside) r = r.united(QRectF(Area().left(), Area().top() - 13, 222, 13));
        return r;
    }
    QPainterPath shape() const override {
        QPainterPath path;
        // Lines have no area: give them a grip of a few pixels.
        const double grip = 3 / std::max(0.05, m_scene->ViewScale());
        path.addRect(Area().adjusted(-grip, -grip, grip, grip));
        return path;
    }
    QList<QRectF> Handles() const {
        const QRectF r = Area();
        const double h = Pad();
        const QList<QPointF> pts{
            r.topLeft(),     {r.center().x(), r.top()},    r.topRight(),   {r.right(), r.center().y()},
            r.bottomRight(), {r.center().x(), r.bottom()}, r.bottomLeft(), {r.left(), r.center().y()}};
        QList<QRectF> l;
        for (const QPointF& p : pts)
            l.append(QRectF(p.x() - h / 2, p.y() - h / 2, h, h));
        return l;
    }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (!m_valid) {
            m_cache.clear();
            m_failed = false;
            try {
                DesignContext ctx;
                m_view->Render(ctx, Area(), m_cache);
            } catch (...) {
                m_cache.clear();
                m_failed = true;
            }
            m_valid = true;
        }
        PaintEnv env;
        const int dpi = p->device() ? p->device()->logicalDpiY() : 96;
        env.fontScale = 96.0 / dpi;
        bool visible = false;
        for (const PreparedObject& o : m_cache) {
            p->save();
            PaintObject(*p, o, env);
            p->restore();
            // A picture without its image and a text without frame or fill show where they are; any
            // other kind (a bar code…) shows itself.
            visible = visible || o.frameTyp || o.fill.isValid() ||
                      (o.kind == PreparedObject::Kind::Picture ? !o.image.isNull()
                                                               : o.kind != PreparedObject::Kind::Text);
        }
        // Frameless objects still show where they are, as a faint outline with what they are.
        if (!visible) {
            p->setPen(QPen(QColor(0xA0, 0xAC, 0xBC), 0, Qt::DotLine));
            p->setBrush(Qt::NoBrush);
            p->drawRect(Area());
            const bool text = !m_cache.isEmpty() && m_cache.first().kind == PreparedObject::Kind::Text;
            if (!text || m_failed) {
                const ElementType* t = FindElementType(m_view->ClassName());
                QFont f(QStringLiteral("Sans"));
                f.setPixelSize(9);
                p->setFont(f);
                p->setPen(QColor(0x70, 0x7C, 0x8C));
                p->drawText(Area().adjusted(2, 1, -2, -1), Qt::AlignCenter | Qt::TextWordWrap,
                            (t ? t->Caption : m_view->ClassName()) + QStringLiteral("\n") + m_view->Name);
            }
        }
        PaintHandles(p);
    }
    void PaintOutside(QPainter* p) {
        if (!m_outside) return;
        // Marked: it is on the page but in no band, and printing leaves it out.
        p->setPen(QPen(QColor(0xC0, 0x30, 0x30), 0, Qt::DashLine));
        p->setBrush(QColor(0xC0, 0x30, 0x30, 24));
        p->drawRect(Area());
        QFont f(QStringLiteral("Sans"));
        f.setPixelSize(9);
        p->setFont(f);
        p->setPen(QColor(0xA0, 0x20, 0x20));
        p->drawText(QRectF(Area().left(), Area().top() - 12, std::max(Area().width(), 220.0), 12),
                    Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Fuera de banda: no se imprime"));
    }
    void PaintHandles(QPainter* p) {
        PaintOutside(p);
        if (isSelected()) {
            // The reference of alignment has solid handles; the others hollow ones.
            p->setPen(QPen(kHandleColor, 0));
            p->setBrush(m_scene->Reference() == m_name ? QBrush(kHandleColor) : QBrush(Qt::white));
            for (const QRectF& h : Handles())
                p->drawRect(h);
        }
    }

private:
    DesignScene* m_scene;
    View* m_view = nullptr;
    QString m_name;
    QSizeF m_size;
    QList<PreparedObject> m_cache;
    bool m_valid = false, m_failed = false, m_outside = false;
};

// --- scene ------------------------------------------------------------------------------

DesignScene::DesignScene(DesignDocument& doc, QObject* parent) : QGraphicsScene(parent), m_doc(doc) {
    setBackgroundBrush(QColor(0x8A, 0x96, 0xA6));
    connect(this, &QGraphicsScene::selectionChanged, this, [this] {
        m_referenceDirty = true;
        if (m_syncing) return;
        m_order = SelectedNames();
        for (QGraphicsItem* it : selectedItems())
            it->update();
        emit SelectionNamesChanged();
    });
    connect(&m_doc, &DesignDocument::Changed, this, [this](bool structure) { Sync(structure); });
    connect(&m_doc, &DesignDocument::Renamed, this,
            [this](const QString& from, const QString& to) { m_renamed.insert(from, to); });
    Sync();
}

DesignScene::~DesignScene() {
    // The base class would remove the items once this part of the scene is gone, and the
    // selection it changes would call back into it.
    disconnect(this, &QGraphicsScene::selectionChanged, this, nullptr);
    m_syncing = true;
    clear();
}

void DesignScene::Sync(bool structure) {
    QStringList selected = structure ? SelectedNames() : QStringList();
    for (QString& n : selected)
        n = m_renamed.value(n, n);
    for (QString& n : m_order)
        n = m_renamed.value(n, n);
    const bool renamed = !m_renamed.isEmpty();
    m_renamed.clear();
    m_syncing = true;
    Report& r = m_doc.report();
    while (m_pages.size() > r.Pages.size()) {
        PageItem* p = m_pages.back();
        m_pages.pop_back();
        for (QGraphicsItem* c : p->childItems())
            c->setParentItem(nullptr), removeItem(c);
        delete p;
    }
    QHash<const View*, BandItem*> bands;
    QHash<const View*, ObjectItem*> objects;
    double y = 0;
    for (size_t i = 0; i < r.Pages.size(); ++i) {
        if (i >= m_pages.size()) {
            m_pages.push_back(new PageItem);
            addItem(m_pages.back());
        }
        PageItem* pi = m_pages[i];
        ReportPage* page = r.Pages[i].get();
        pi->Set(page);
        pi->setPos(0, y);
        y += pi->Paper().height() + kPageGap;
        const QPointF origin = pi->Origin();
        for (const auto& v : page->Bands) {
            auto* band = dynamic_cast<Band*>(v.get());
            if (!band) {
                // On the page itself: never printed, shown so that it can be moved into a band.
                ObjectItem* oi = m_objects.take(v.get());
                if (!oi) oi = new ObjectItem(this);
                if (oi->parentItem() != pi) oi->setParentItem(pi);
                oi->Set(v.get(), structure);
                oi->SetOutside(true);
                oi->setPos(origin + QPointF(v->Left, v->Top));
                oi->setZValue(5);
                objects.insert(v.get(), oi);
                continue;
            }
            BandItem* bi = m_bands.take(band);
            if (!bi) bi = new BandItem(this);
            if (bi->parentItem() != pi) bi->setParentItem(pi);
            bi->Set(band, structure);
            bi->setPos(origin + QPointF(band->Left, band->Top));
            bands.insert(band, bi);
            int z = 0;
            for (const auto& o : band->Objects) {
                ObjectItem* oi = m_objects.take(o.get());
                if (!oi) oi = new ObjectItem(this);
                if (oi->parentItem() != bi) oi->setParentItem(bi);
                oi->Set(o.get(), structure);
                oi->SetOutside(false);
                oi->setPos(o->Left, o->Top);
                oi->setZValue(++z);
                objects.insert(o.get(), oi);
            }
        }
    }
    for (ObjectItem* oi : std::as_const(m_objects))
        delete oi;
    for (BandItem* bi : std::as_const(m_bands))
        delete bi;
    m_objects = std::move(objects);
    m_bands = std::move(bands);
    QRectF all;
    for (PageItem* p : m_pages)
        all = all.united(p->sceneBoundingRect());
    setSceneRect(all.adjusted(-30, -30, 30, 30));
    // Only moved or resized: every item is the one it was, and keeps its selection.
    if (!structure) {
        m_syncing = false;
        return;
    }
    clearSelection();
    for (const QString& n : selected)
        if (QGraphicsItem* it = GraphicsItemOf(n)) it->setSelected(true);
    m_syncing = false;
    const QStringList now = SelectedNames();
    m_order = now;
    m_referenceDirty = true;
    if (now != selected || renamed) emit SelectionNamesChanged();
    update();
}

QStringList DesignScene::SelectedNames() const {
    QStringList now;
    for (QGraphicsItem* it : selectedItems()) {
        if (auto* o = dynamic_cast<ObjectItem*>(it))
            now.append(o->name());
        else if (auto* b = dynamic_cast<BandItem*>(it))
            now.append(b->name());
    }
    // In the order they were chosen: alignment takes the first as its reference.
    const QSet<QString> in(now.begin(), now.end());
    QStringList l;
    QSet<QString> taken;
    for (const QString& n : m_order)
        if (in.contains(n) && !taken.contains(n)) {
            l.append(n);
            taken.insert(n);
        }
    for (const QString& n : now)
        if (!taken.contains(n)) l.append(n);
    return l;
}

QString DesignScene::Reference() const {
    // Asked by every selected item as it paints: worked out once per change of the selection.
    if (m_referenceDirty) {
        const QStringList sel = SelectedNames();
        m_reference = sel.size() > 1 ? sel.first() : QString();
        m_referenceDirty = false;
    }
    return m_reference;
}

void DesignScene::SetReference(const QString& name) {
    QStringList sel = SelectedNames();
    if (!sel.contains(name) || sel.first() == name) return;
    const QString before = sel.first();
    sel.removeAll(name);
    sel.prepend(name);
    m_order = sel;
    m_referenceDirty = true;
    for (const QString& n : {before, name})
        if (ObjectItem* oi = ItemOf(n)) oi->update();
    emit SelectionNamesChanged();
}

void DesignScene::SelectNames(const QStringList& names) {
    m_order = names;
    m_referenceDirty = true;
    m_syncing = true;
    clearSelection();
    for (const QString& n : names)
        if (ObjectItem* oi = ItemOf(n))
            oi->setSelected(true);
        else if (BandItem* bi = BandItemOf(n))
            bi->setSelected(true);
    m_syncing = false;
    emit SelectionNamesChanged();
}

void DesignScene::SetTool(const QString& className) {
    if (m_tool == className) return;
    m_tool = className;
    emit ToolChanged(m_tool);
}

void DesignScene::SetGridMm(double mm) {
    m_gridMm = std::clamp(mm, 0.5, 50.0);
    update();
}

void DesignScene::SetShowGrid(bool on) {
    m_showGrid = on;
    update();
}

double DesignScene::Snap(double px) const {
    if (!m_snap) return px;
    const double g = MmToPx(m_gridMm);
    return std::round(px / g) * g;
}

double DesignScene::ViewScale() const {
    const QList<QGraphicsView*> v = views();
    return v.isEmpty() ? 1.0 : v.first()->transform().m11();
}

ObjectItem* DesignScene::ItemOf(const QString& name) const {
    const ObjectPlace p = m_doc.Find(name);
    return p.view && (p.band || !dynamic_cast<Band*>(p.view)) ? m_objects.value(p.view) : nullptr;
}

BandItem* DesignScene::BandItemOf(const QString& name) const {
    const ObjectPlace p = m_doc.Find(name);
    return p.view && !p.band ? m_bands.value(p.view) : nullptr;
}

QGraphicsItem* DesignScene::GraphicsItemOf(const QString& name) const {
    if (ObjectItem* o = ItemOf(name)) return o;
    return BandItemOf(name);
}

Band* DesignScene::BandAt(const QPointF& pos, QPointF* local) const {
    // The topmost band whose area holds the point.
    for (BandItem* bi : m_bands) {
        const QPointF l = bi->mapFromScene(pos);
        if (bi->Area().contains(l)) {
            if (local) *local = l;
            return bi->band();
        }
    }
    return nullptr;
}

QPointF DesignScene::BandOrigin(const Band* band) const {
    const BandItem* bi = m_bands.value(band);
    return bi ? bi->scenePos() : QPointF();
}

QRectF DesignScene::PageRect(int page) const {
    if (page < 0 || page >= int(m_pages.size())) return {};
    return m_pages[size_t(page)]->mapRectToScene(m_pages[size_t(page)]->Paper());
}

ObjectItem* DesignScene::ObjectAt(const QPointF& pos) const {
    for (QGraphicsItem* it : items(pos, Qt::IntersectsItemShape, Qt::DescendingOrder))
        if (auto* o = dynamic_cast<ObjectItem*>(it)) return o;
    return nullptr;
}

BandItem* DesignScene::BandEdgeAt(const QPointF& pos) const {
    const double tol = 3 / std::max(0.05, ViewScale());
    for (BandItem* bi : m_bands) {
        const QPointF l = bi->mapFromScene(pos);
        if (l.x() >= 0 && l.x() <= bi->Area().width() && std::abs(l.y() - bi->Area().height()) <= tol)
            return bi;
    }
    return nullptr;
}

int DesignScene::HandleAt(ObjectItem* item, const QPointF& pos) const {
    const QPointF l = item->mapFromScene(pos);
    const QList<QRectF> hs = item->Handles();
    for (int i = 0; i < hs.size(); ++i)
        if (hs[i].adjusted(-1, -1, 1, 1).contains(l)) return i;
    return -1;
}

void DesignScene::mousePressEvent(QGraphicsSceneMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    m_pressPos = e->scenePos();
    for (int i = 0; i < PageCount(); ++i)
        if (PageRect(i).contains(m_pressPos)) m_currentPage = i;
    m_pressIndex = m_doc.undoStack().index();
    m_moved = false;
    m_mode = Mode::None;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    if (!m_tool.isEmpty()) {
        QPointF local;
        if (Band* band = BandAt(m_pressPos, &local)) {
            // A click puts the object at its default size; a drag draws its rectangle.
            m_drawTool = m_tool;
            if (!(e->modifiers() & Qt::ControlModifier)) SetTool(QString());
            m_mode = Mode::Draw;
            m_target = band->Name;
            m_rubber = addRect(QRectF(m_pressPos, QSizeF()), QPen(kHandleColor, 0, Qt::DashLine),
                               QColor(31, 95, 175, 20));
            m_rubber->setZValue(1e6);
        }
        return;
    }
    m_pressedSelected.clear();
    ObjectItem* hit = ObjectAt(m_pressPos);
    // In a dense selection the handles of one object lie over its neighbours: a press on a
    // selected object moves the group unless it is on that object's own handle.
    QList<ObjectItem*> withHandles;
    if (hit && hit->isSelected())
        withHandles = {hit};
    else
        for (QGraphicsItem* it : selectedItems())
            if (auto* o = dynamic_cast<ObjectItem*>(it)) withHandles.append(o);
    for (ObjectItem* o : withHandles) {
        const int h = HandleAt(o, m_pressPos);
        if (h >= 0) {
            m_mode = Mode::Resize;
            m_handle = h;
            m_target = o->view()->Name;
            m_startRects = {{m_target, o->view()->Rect()}};
            return;
        }
    }
    // A band's lower edge where no object covers it.
    if (BandItem* bi = hit ? nullptr : BandEdgeAt(m_pressPos)) {
        m_mode = Mode::BandResize;
        m_target = bi->band()->Name;
        m_startRects = {{m_target, bi->band()->Rect()}};
        return;
    }
    if (ObjectItem* o = hit) {
        if (shift) {
            o->setSelected(!o->isSelected());
            if (!o->isSelected()) return;
        } else if (!o->isSelected()) {
            m_syncing = true;
            clearSelection();
            m_syncing = false;
            o->setSelected(true);
        } else if (SelectedNames().size() > 1)
            m_pressedSelected = o->name(); // released without a drag: the new reference
        // Bands are not dragged along with objects.
        for (QGraphicsItem* it : selectedItems())
            if (dynamic_cast<BandItem*>(it)) it->setSelected(false);
        m_mode = Mode::Move;
        // Many objects follow the mouse: drawn without smoothing until they land, so that each
        // step is painted within a frame.
        if (selectedItems().size() > kSmoothDragLimit)
            for (QGraphicsView* v : views())
                v->setRenderHint(QPainter::Antialiasing, false);
        m_startRects.clear();
        m_startRects.append({o->view()->Name, o->view()->Rect()});
        for (QGraphicsItem* it : selectedItems())
            if (auto* s = dynamic_cast<ObjectItem*>(it); s && s != o)
                m_startRects.append({s->view()->Name, s->view()->Rect()});
        return;
    }
    for (BandItem* bi : m_bands)
        if (bi->Caption().contains(bi->mapFromScene(m_pressPos))) {
            if (!shift) clearSelection();
            bi->setSelected(true);
            return;
        }
    if (!shift) clearSelection();
    m_mode = Mode::Rubber;
    m_rubber =
        addRect(QRectF(m_pressPos, QSizeF()), QPen(kHandleColor, 0, Qt::DashLine), QColor(31, 95, 175, 30));
    m_rubber->setZValue(1e6);
}

void DesignScene::UpdateCursor(const QPointF& pos) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (!m_tool.isEmpty()) {
        shape = BandAt(pos) ? Qt::CrossCursor : Qt::ForbiddenCursor;
    } else {
        int handle = -1;
        for (QGraphicsItem* it : selectedItems())
            if (auto* o = dynamic_cast<ObjectItem*>(it); o && handle < 0) handle = HandleAt(o, pos);
        static const Qt::CursorShape kHandles[] = {
            Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
            Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor};
        if (handle >= 0)
            shape = kHandles[handle];
        else if (ObjectAt(pos))
            shape = Qt::SizeAllCursor;
        else if (BandEdgeAt(pos))
            shape = Qt::SizeVerCursor;
    }
    for (QGraphicsView* v : views())
        if (v->viewport()->cursor().shape() != shape) v->viewport()->setCursor(shape);
}

void DesignScene::mouseMoveEvent(QGraphicsSceneMouseEvent* e) {
    if (m_mode == Mode::None && !(e->buttons() & Qt::LeftButton)) {
        UpdateCursor(e->scenePos());
        return;
    }
    const QPointF d = e->scenePos() - m_pressPos;
    if (m_mode == Mode::None || (m_startRects.isEmpty() && m_mode != Mode::Rubber && m_mode != Mode::Draw))
        return;
    if (!m_moved && std::abs(d.x()) + std::abs(d.y()) < 3 / std::max(0.05, ViewScale())) return;
    m_moved = true;
    switch (m_mode) {
    case Mode::Move: {
        const QRectF first = m_startRects.first().second;
        double dx = Snap(first.left() + d.x()) - first.left();
        double dy = Snap(first.top() + d.y()) - first.top();
        SnapToObjects(first.translated(d), dx, dy, d);
        QList<QPair<QString, QRectF>> rects;
        for (const auto& [n, r] : m_startRects)
            rects.append({n, r.translated(dx, dy)});
        m_doc.SetGeometry(rects, m_dragKey);
        break;
    }
    case Mode::Resize: {
        QRectF r = m_startRects.first().second;
        double l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
        const int h = m_handle;
        if (h == 0 || h == 6 || h == 7) l = Snap(l + d.x());
        if (h == 2 || h == 3 || h == 4) rr = Snap(rr + d.x());
        if (h == 0 || h == 1 || h == 2) t = Snap(t + d.y());
        if (h == 4 || h == 5 || h == 6) b = Snap(b + d.y());
        m_doc.SetGeometry({{m_target, QRectF(QPointF(std::min(l, rr), std::min(t, b)),
                                             QPointF(std::max(l, rr), std::max(t, b)))}},
                          m_dragKey);
        break;
    }
    case Mode::BandResize: {
        QRectF r = m_startRects.first().second;
        r.setHeight(std::max(0.0, Snap(r.height() + d.y())));
        m_doc.SetGeometry({{m_target, r}}, m_dragKey);
        break;
    }
    case Mode::Rubber:
    case Mode::Draw:
        if (m_rubber) m_rubber->setRect(QRectF(m_pressPos, e->scenePos()).normalized());
        break;
    default:
        break;
    }
}

void DesignScene::ClearGuides() {
    for (QGraphicsLineItem* g : std::as_const(m_guides))
        delete g;
    m_guides.clear();
}

void DesignScene::SnapToObjects(const QRectF& free, double& dx, double& dy, const QPointF& d) {
    ClearGuides();
    if (!m_snap || m_startRects.size() > kSmoothDragLimit) return;
    const ObjectPlace place = m_doc.Find(m_startRects.first().first);
    const QGraphicsItem* item = GraphicsItemOf(m_startRects.first().first);
    if (!place.view || !item || !item->parentItem()) return;
    // The dragged object where the mouse has it, in scene pixels, against every other object of
    // its page: edges and centres within a few screen pixels pull it and show a guide.
    const QPointF parent = item->parentItem()->scenePos();
    const QRectF moving = free.translated(parent);
    const double tol = 4 / std::max(0.05, ViewScale());
    double bestX = tol + 1, bestY = tol + 1, lineX = 0, lineY = 0;
    QRectF withX, withY;
    const QSet<QString> dragged = [&] {
        QSet<QString> s;
        for (const auto& [n, r] : m_startRects)
            s.insert(n);
        return s;
    }();
    for (ObjectItem* o : std::as_const(m_objects)) {
        if (dragged.contains(o->name()) || !o->view()) continue;
        const QRectF r = o->mapRectToScene(o->Area());
        if (r.bottom() < moving.top() - 400 || r.top() > moving.bottom() + 400) continue; // far away
        for (double mine : {moving.left(), moving.center().x(), moving.right()})
            for (double theirs : {r.left(), r.center().x(), r.right()})
                if (std::abs(theirs - mine) < std::abs(bestX)) {
                    bestX = theirs - mine;
                    lineX = theirs;
                    withX = r;
                }
        for (double mine : {moving.top(), moving.center().y(), moving.bottom()})
            for (double theirs : {r.top(), r.center().y(), r.bottom()})
                if (std::abs(theirs - mine) < std::abs(bestY)) {
                    bestY = theirs - mine;
                    lineY = theirs;
                    withY = r;
                }
    }
    const QPen pen(QColor(0xE0, 0x40, 0xA0), 0, Qt::DashLine);
    if (std::abs(bestX) <= tol) {
        dx = d.x() + bestX;
        const QRectF span = withX.united(moving.translated(bestX, 0));
        m_guides.append(addLine(QLineF(lineX, span.top() - 8, lineX, span.bottom() + 8), pen));
    }
    if (std::abs(bestY) <= tol) {
        dy = d.y() + bestY;
        const QRectF span = withY.united(moving.translated(0, bestY));
        m_guides.append(addLine(QLineF(span.left() - 8, lineY, span.right() + 8, lineY), pen));
    }
    for (QGraphicsLineItem* g : std::as_const(m_guides))
        g->setZValue(1e6);
}

void DesignScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* e) {
    ClearGuides();
    if (m_mode == Mode::Move && m_moved && !m_startRects.isEmpty()) {
        // Dropped over another band (or, from outside any band, over one): the objects go into
        // it, as one change with the drag.
        const ObjectPlace first = m_doc.Find(m_startRects.first().first);
        const QGraphicsItem* firstItem = GraphicsItemOf(m_startRects.first().first);
        QPointF centre;
        if (first.view && firstItem)
            centre = firstItem->mapToScene(QRectF(QPointF(), first.view->Rect().size()).center());
        QPointF local;
        Band* target = first.view && firstItem ? BandAt(centre, &local) : nullptr;
        if (target && target != first.band) {
            QList<QPair<QString, QPointF>> places;
            for (const auto& [n, r] : m_startRects) {
                const QGraphicsItem* item = GraphicsItemOf(n);
                if (!item || m_doc.IsBand(n)) continue;
                places.append({n, item->scenePos() - BandOrigin(target)});
            }
            if (!places.isEmpty()) {
                const QPointF p0 = places.first().second;
                const QPointF shift(Snap(p0.x()) - p0.x(), Snap(p0.y()) - p0.y());
                for (auto& pl : places)
                    pl.second += shift;
            }
            QUndoStack& stack = m_doc.undoStack();
            if (stack.index() == m_pressIndex + 1) stack.undo(); // the drag, replaced by the move
            const QStringList sel = SelectedNames();
            m_doc.MoveToBand(places, target->Name);
            SelectNames(sel);
        }
    }
    if (m_mode == Mode::Draw) {
        delete m_rubber;
        m_rubber = nullptr;
        const ObjectPlace band = m_doc.Find(m_target);
        if (auto* b = dynamic_cast<Band*>(band.view); b && !band.band) {
            const QPointF origin = BandOrigin(b);
            const QPointF a = m_pressPos - origin, z = e->scenePos() - origin;
            QRectF r(QPointF(Snap(std::min(a.x(), z.x())), Snap(std::min(a.y(), z.y()))),
                     QPointF(Snap(std::max(a.x(), z.x())), Snap(std::max(a.y(), z.y()))));
            if (!m_moved) r.setSize(QSizeF()); // a click: the default size
            r.moveTopLeft(QPointF(std::max(0.0, r.left()), std::max(0.0, r.top())));
            const QString tool = m_drawTool;
            morvik::Application::Guard([&] {
                const QString name = m_doc.InsertObject(tool, b->Name, r);
                if (!name.isEmpty()) {
                    SelectNames({name});
                    emit Inserted(name);
                }
            });
        }
        m_drawTool.clear();
    }
    if (m_mode == Mode::Rubber && m_rubber) {
        const QRectF area = m_rubber->rect();
        delete m_rubber;
        m_rubber = nullptr;
        if (m_moved) {
            const QStringList before = SelectedNames();
            QList<ObjectItem*> caught;
            for (ObjectItem* o : std::as_const(m_objects))
                if (o->mapRectToScene(o->Area()).intersects(area) ||
                    area.contains(o->mapToScene(o->Area().topLeft())))
                    caught.append(o);
            // Caught all at once: they count as chosen from left to right (then top to bottom),
            // so the leftmost leads, whatever order the scene keeps them in.
            std::stable_sort(caught.begin(), caught.end(), [](ObjectItem* a, ObjectItem* b) {
                const QPointF pa = a->scenePos(), pb = b->scenePos();
                return pa.x() != pb.x() ? pa.x() < pb.x() : pa.y() < pb.y();
            });
            QStringList order = before;
            m_syncing = true;
            for (ObjectItem* o : caught) {
                o->setSelected(true);
                if (!order.contains(o->name())) order.append(o->name());
            }
            m_syncing = false;
            m_order = order;
            m_referenceDirty = true;
            for (ObjectItem* o : caught)
                o->update();
            emit SelectionNamesChanged();
        }
    }
    (void)e;
    for (QGraphicsView* v : views())
        if (!v->renderHints().testFlag(QPainter::Antialiasing)) {
            v->setRenderHint(QPainter::Antialiasing, true);
            v->viewport()->update();
        }
    if (m_mode == Mode::Move && !m_moved && !m_pressedSelected.isEmpty()) SetReference(m_pressedSelected);
    m_pressedSelected.clear();
    m_mode = Mode::None;
    m_startRects.clear();
    ++m_dragKey; // the next drag is a change of its own
}

void DesignScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* e) {
    if (ObjectItem* o = ObjectAt(e->scenePos())) emit ObjectActivated(o->view()->Name);
}

void DesignScene::dragEnterEvent(QGraphicsSceneDragDropEvent* e) {
    e->setAccepted(e->mimeData()->hasFormat(kExprMime));
}

void DesignScene::dragMoveEvent(QGraphicsSceneDragDropEvent* e) {
    e->setAccepted(e->mimeData()->hasFormat(kExprMime) && BandAt(e->scenePos()));
}

void DesignScene::dropEvent(QGraphicsSceneDragDropEvent* e) {
    QPointF local;
    Band* band = BandAt(e->scenePos(), &local);
    if (!band || !e->mimeData()->hasFormat(kExprMime)) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    const QString text = QString::fromUtf8(e->mimeData()->data(kExprMime));
    const bool function = e->mimeData()->hasFormat(kFunctionMime);
    const QString name = m_doc.InsertObject(QStringLiteral("TfrxMemoView"), band->Name,
                                            QRectF(Snap(local.x()), Snap(local.y()), 0, 0), text);
    if (name.isEmpty()) return;
    SelectNames({name});
    emit Dropped(name, function);
}

void DesignScene::Nudge(double dx, double dy, bool resize) {
    QList<QPair<QString, QRectF>> rects;
    for (const QString& n : SelectedNames()) {
        const ObjectPlace p = m_doc.Find(n);
        const bool band = p.view && !p.band && dynamic_cast<Band*>(p.view);
        if (!p.view || (band && !resize)) continue; // bands only change height
        QRectF r = p.view->Rect();
        if (resize) {
            r.setWidth(std::max(0.0, r.width() + (band ? 0 : dx)));
            r.setHeight(std::max(0.0, r.height() + dy));
        } else
            r.translate(dx, dy);
        rects.append({n, r});
    }
    if (!rects.isEmpty()) m_doc.SetGeometry(rects, kKeyMerge);
}

QStringList DesignScene::WalkOrder() const {
    QStringList l;
    for (const auto& page : m_doc.report().Pages) {
        std::vector<Band*> bands;
        for (const auto& v : page->Bands)
            if (auto* b = dynamic_cast<Band*>(v.get())) bands.push_back(b);
        std::stable_sort(bands.begin(), bands.end(), [](Band* a, Band* b) { return a->Top < b->Top; });
        for (Band* b : bands) {
            l.append(b->Name);
            for (const auto& o : b->Objects)
                l.append(o->Name);
        }
    }
    return l;
}

void DesignScene::SelectNext(bool back, bool extend) {
    const QStringList order = WalkOrder();
    if (order.isEmpty()) return;
    const QStringList sel = SelectedNames();
    qsizetype at = sel.isEmpty() ? -1 : order.indexOf(sel.last());
    if (at < 0)
        at = back ? order.size() - 1 : 0;
    else
        at = (at + (back ? order.size() - 1 : 1)) % order.size();
    const QString name = order[at];
    SelectNames(extend && !sel.contains(name) ? sel + QStringList{name} : QStringList{name});
    if (QGraphicsItem* item = GraphicsItemOf(name))
        for (QGraphicsView* v : views()) {
            v->ensureVisible(item, 20, 20);
            if (auto* dv = qobject_cast<DesignView*>(v)) NotifyAccessibleFocus(dv, name);
        }
}

QString DesignScene::CurrentBand() const {
    for (const QString& n : SelectedNames()) {
        const ObjectPlace p = m_doc.Find(n);
        if (p.band) return p.band->Name;
        if (m_doc.IsBand(n)) return n;
    }
    const Report& r = m_doc.report();
    if (r.Pages.empty()) return {};
    QString first;
    for (const auto& v : r.Pages.front()->Bands)
        if (auto* b = dynamic_cast<Band*>(v.get())) {
            if (b->Type() == BandType::MasterData) return b->Name;
            if (first.isEmpty()) first = b->Name;
        }
    return first;
}

QString DesignScene::InsertAtFreePlace(const QString& className, const QString& text) {
    const ElementType* t = FindElementType(className);
    const QString band = CurrentBand();
    if (!t || t->IsBand || band.isEmpty()) return {};
    const QSizeF size(MmToPx(t->DefaultSizeMm.width()), MmToPx(t->DefaultSizeMm.height()));
    const QPointF at = m_doc.FreePlace(band, size, MmToPx(m_gridMm));
    const QString name = m_doc.InsertObject(className, band, QRectF(at, QSizeF()), text);
    if (name.isEmpty()) return {};
    SelectNames({name});
    if (ObjectItem* item = ItemOf(name))
        for (QGraphicsView* v : views())
            v->ensureVisible(item, 20, 20);
    emit Inserted(name);
    return name;
}

int DesignScene::CurrentPage() const {
    const QStringList sel = SelectedNames();
    const int page = sel.isEmpty() ? m_currentPage : m_doc.Find(sel.first()).page;
    return std::clamp(page, 0, std::max(0, int(m_doc.report().Pages.size()) - 1));
}

void DesignScene::SelectAll() {
    const int page = CurrentPage();
    if (page >= int(m_doc.report().Pages.size())) return;
    QStringList names;
    for (const auto& v : m_doc.report().Pages[size_t(page)]->Bands)
        if (auto* b = dynamic_cast<Band*>(v.get()))
            for (const auto& o : b->Objects)
                names.append(o->Name);
    SelectNames(names);
}

// --- view -------------------------------------------------------------------------------

DesignView::DesignView(DesignScene* scene, QWidget* parent) : QGraphicsView(scene, parent), m_scene(scene) {
    setObjectName(QStringLiteral("VwDiseno"));
    InstallCanvasAccessibility();
    setAccessibleName(QStringLiteral("Lienzo del diseño"));
    setAccessibleDescription(
        QStringLiteral("Tab y Mayús+Tab recorren las bandas y los objetos, Mayús+Espacio "
                       "suma el siguiente a la selección; las flechas los "
                       "mueven y con Mayús cambian su tamaño; Intro edita el objeto o "
                       "inserta el de la herramienta elegida; Esc cancela"));
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    SetZoom(1);
}

void DesignView::SetZoom(double zoom) {
    m_zoom = std::clamp(zoom, 0.25, 4.0);
    const double s = m_zoom * logicalDpiX() / 96.0;
    // What is at the top of the view stays there: zooming about the centre scrolled the page's
    // top out of sight.
    const QPointF top = mapToScene(QPoint(viewport()->width() / 2, 0));
    setTransform(QTransform::fromScale(s, s));
    centerOn(top.x(), top.y() + viewport()->height() / (2 * s));
    for (QGraphicsItem* it : m_scene->items())
        if (auto* o = dynamic_cast<ObjectItem*>(it)) o->ScaleChanged();
    emit ZoomChanged(m_zoom);
}

void DesignView::FitWidth() {
    const QRectF page = m_scene->PageRect(0);
    if (page.isEmpty()) return;
    SetZoom((viewport()->width() - 24) / ((page.width() + 20) * logicalDpiX() / 96.0));
}

void DesignView::FitPage() {
    const QRectF page = m_scene->PageRect(0);
    if (page.isEmpty()) return;
    const double k = logicalDpiX() / 96.0;
    SetZoom(std::min((viewport()->width() - 24) / ((page.width() + 20) * k),
                     (viewport()->height() - 24) / ((page.height() + 40) * k)));
    centerOn(page.center());
}

bool DesignView::event(QEvent* e) {
    // Tab walks the objects; Ctrl+Tab leaves the canvas as Tab leaves any other widget.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)) {
            const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
            if (k->modifiers() & Qt::ControlModifier)
                focusNextPrevChild(!back);
            else
                m_scene->SelectNext(back);
            return true;
        }
    }
    return QGraphicsView::event(e);
}

void DesignView::keyPressEvent(QKeyEvent* e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const double step = ctrl ? 1.0 : MmToPx(m_scene->GridMm());
    double dx = 0, dy = 0;
    switch (e->key()) {
    case Qt::Key_Left:
        dx = -step;
        break;
    case Qt::Key_Right:
        dx = step;
        break;
    case Qt::Key_Up:
        dy = -step;
        break;
    case Qt::Key_Down:
        dy = step;
        break;
    case Qt::Key_Space:
        if (e->modifiers() & Qt::ShiftModifier) m_scene->SelectNext(false, true);
        e->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With a tool: the object goes into the current band; else the object's own editor.
        morvik::Application::Guard([&] {
            if (!m_scene->Tool().isEmpty()) {
                const QString tool = m_scene->Tool();
                if (!(e->modifiers() & Qt::ControlModifier)) m_scene->SetTool(QString());
                m_scene->InsertAtFreePlace(tool);
            } else if (const QStringList sel = m_scene->SelectedNames(); sel.size() == 1)
                emit m_scene->ObjectActivated(sel.first());
        });
        e->accept();
        return;
    case Qt::Key_Escape:
        // First the tool, then the selection; never further.
        if (!m_scene->Tool().isEmpty())
            m_scene->SetTool(QString());
        else if (!m_scene->SelectedNames().isEmpty())
            m_scene->SelectNames({});
        e->accept();
        return;
    default:
        QGraphicsView::keyPressEvent(e);
        return;
    }
    if (!m_scene->SelectedNames().isEmpty()) m_scene->Nudge(dx, dy, shift);
    e->accept();
}

void DesignView::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() & Qt::ControlModifier) {
        SetZoom(m_zoom * (e->angleDelta().y() > 0 ? 1.1 : 1 / 1.1));
        e->accept();
        return;
    }
    QGraphicsView::wheelEvent(e);
}

void DesignView::scrollContentsBy(int dx, int dy) {
    QGraphicsView::scrollContentsBy(dx, dy);
    emit Scrolled();
}

// --- rulers -----------------------------------------------------------------------------

Ruler::Ruler(Qt::Orientation o, DesignView* view, QWidget* parent) : QWidget(parent), m_o(o), m_view(view) {
    setObjectName(o == Qt::Horizontal ? QStringLiteral("RulerH") : QStringLiteral("RulerV"));
    if (o == Qt::Horizontal)
        setFixedHeight(20);
    else
        setFixedWidth(24);
    connect(view, &DesignView::ZoomChanged, this, [this] { update(); });
    connect(view, &DesignView::Scrolled, this, [this] { update(); });
}

QSize Ruler::sizeHint() const {
    return m_o == Qt::Horizontal ? QSize(200, 20) : QSize(24, 200);
}

void Ruler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xF4, 0xF6, 0xF9));
    p.setPen(QColor(0xB0, 0xB8, 0xC4));
    if (m_o == Qt::Horizontal)
        p.drawLine(0, height() - 1, width(), height() - 1);
    else
        p.drawLine(width() - 1, 0, width() - 1, height());
    const QRectF page = m_view->designScene()->PageRect(0);
    if (page.isEmpty()) return;
    const QPoint offset = m_view->viewport()->mapTo(m_view, QPoint(0, 0));
    auto at = [&](double mm) {
        const QPointF s = page.topLeft() + QPointF(MmToPx(mm), MmToPx(mm));
        const QPoint v = m_view->mapFromScene(s) + offset;
        return m_o == Qt::Horizontal ? v.x() : v.y();
    };
    const double perMm = std::abs(at(10) - at(0)) / 10.0;
    int label = 10;
    while (label * perMm < 36)
        label *= label == 10 ? 5 : 2;
    const int tick = perMm >= 4 ? 1 : perMm >= 1 ? 5 : 10;
    const double length = (m_o == Qt::Horizontal ? page.width() : page.height()) / kPxPerMm;
    QFont f = font();
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(QColor(0x4A, 0x58, 0x6A));
    const int extent = m_o == Qt::Horizontal ? height() : width();
    for (int mm = 0; mm <= int(length); mm += tick) {
        const int pos = at(mm);
        const int len = mm % label == 0 ? extent - 2 : mm % 5 == 0 ? extent / 2 : extent / 4;
        if (m_o == Qt::Horizontal)
            p.drawLine(pos, extent - len, pos, extent - 1);
        else
            p.drawLine(extent - len, pos, extent - 1, pos);
        if (mm % label == 0 && mm > 0) {
            const QString t = QString::number(mm / 10); // centimetres
            if (m_o == Qt::Horizontal)
                p.drawText(QPoint(pos + 2, 10), t);
            else
                p.drawText(QPoint(2, pos + 11), t);
        }
    }
}

QWidget* WithRulers(DesignView* view, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    auto* corner = new QWidget(w);
    corner->setFixedSize(24, 20);
    corner->setStyleSheet(QStringLiteral("background:#F4F6F9"));
    g->addWidget(corner, 0, 0);
    g->addWidget(new Ruler(Qt::Horizontal, view, w), 0, 1);
    g->addWidget(new Ruler(Qt::Vertical, view, w), 1, 0);
    view->setParent(w);
    g->addWidget(view, 1, 1);
    return w;
}

} // namespace report::designer
