#pragma once
// The designer's canvas: the report's pages at true scale, their bands stacked with their names,
// and every object drawn by its own type's painter. Items are thin views over the model: all
// they change goes through the document's commands.
#include "platform/report/designer/DesignDocument.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHash>
#include <QWidget>

class QGraphicsRectItem;
class QGraphicsLineItem;

namespace report::designer {

class ObjectItem;
class BandItem;
class PageItem;

// Mime type of what the data tree drags: the text of a new memo.
inline const QString kExprMime = QStringLiteral("application/x-morvik-report-expr");
// Set (to "1") beside it when the text is a function call whose arguments are to be filled in.
inline const QString kFunctionMime = QStringLiteral("application/x-morvik-report-function");

class DesignScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit DesignScene(DesignDocument& doc, QObject* parent = nullptr);
    ~DesignScene() override;
    DesignDocument& document() const { return m_doc; }

    // Brings the items in line with the model (after every command); `structure` false when
    // objects only moved or changed size.
    void Sync(bool structure = true);
    // In the order they were chosen; the first is the reference of alignment.
    QStringList SelectedNames() const;
    void SelectNames(const QStringList& names);
    // The object alignment follows: the one selected first, or the one clicked last.
    QString Reference() const;
    void SetReference(const QString& name);

    double GridMm() const { return m_gridMm; }
    void SetGridMm(double mm);
    bool ShowGrid() const { return m_showGrid; }
    void SetShowGrid(bool on);
    bool SnapToGrid() const { return m_snap; }
    void SetSnapToGrid(bool on) { m_snap = on; }
    double Snap(double px) const;

    // The element type a click in a band inserts (empty: selection).
    void SetTool(const QString& className);
    const QString& Tool() const { return m_tool; }

    // The band under a scene point, with the point in the band's pixels.
    Band* BandAt(const QPointF& scenePos, QPointF* local = nullptr) const;
    QPointF BandOrigin(const Band* band) const; // scene position of the band's top left corner
    QRectF PageRect(int page) const;            // the paper, in scene pixels
    int PageCount() const { return int(m_pages.size()); }
    ObjectItem* ItemOf(const QString& name) const;
    BandItem* BandItemOf(const QString& name) const;
    QGraphicsItem* GraphicsItemOf(const QString& name) const; // an object's or a band's item

    // Arrow keys: moves (or with `resize`, sizes) the selection by (dx, dy) pixels.
    void Nudge(double dx, double dy, bool resize);

    // --- the keyboard's way through the canvas ---
    // Bands and their objects as Tab walks them: page by page, bands from the top, objects in
    // their band's order.
    QStringList WalkOrder() const;
    // `extend`: the next one joins the selection (the first chosen stays the reference).
    void SelectNext(bool back, bool extend = false);
    // Where a new object goes without a mouse: the selected band, the band of the selected
    // object, else the page's first data band (or its first band).
    QString CurrentBand() const;
    // A new object of `className` in the current band at a free place; returns its name.
    QString InsertAtFreePlace(const QString& className, const QString& text = QString());
    // Every object of the current page (not the bands).
    void SelectAll();
    // The page of the selection, else the page last clicked on.
    int CurrentPage() const;
    void SetCurrentPage(int page) { m_currentPage = page; }
    double ViewScale() const; // device pixels per scene pixel of the first view

signals:
    void SelectionNamesChanged();
    void ObjectActivated(const QString& name); // double click
    // The data tree dropped a memo; `function` when its call is to be filled in.
    void Dropped(const QString& name, bool function);
    void Inserted(const QString& name);
    void ToolChanged(const QString& className);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* e) override;
    void dragEnterEvent(QGraphicsSceneDragDropEvent* e) override;
    void dragMoveEvent(QGraphicsSceneDragDropEvent* e) override;
    void dropEvent(QGraphicsSceneDragDropEvent* e) override;

private:
    enum class Mode { None, Move, Resize, BandResize, Rubber, Draw };
    ObjectItem* ObjectAt(const QPointF& pos) const;
    BandItem* BandEdgeAt(const QPointF& pos) const;
    int HandleAt(ObjectItem* item, const QPointF& pos) const;
    void UpdateCursor(const QPointF& pos);
    // While moving: pulls the move (dx, dy) so that an edge or centre of the dragged object,
    // `free` where the mouse alone would put it (its band's pixels), meets another object's.
    void SnapToObjects(const QRectF& free, double& dx, double& dy, const QPointF& d);
    void ClearGuides();

    DesignDocument& m_doc;
    std::vector<PageItem*> m_pages;
    QHash<const View*, BandItem*> m_bands;
    QHash<const View*, ObjectItem*> m_objects;
    double m_gridMm = 1;
    bool m_showGrid = true, m_snap = true;
    QString m_tool;
    QStringList m_order;               // the selection in the order it was made
    QHash<QString, QString> m_renamed; // since the last sync: a selection follows its objects
    mutable QString m_reference;
    mutable bool m_referenceDirty = true;

    Mode m_mode = Mode::None;
    QPointF m_pressPos;
    QString m_pressedSelected; // a click on an object already selected, with others
    QString m_drawTool;
    int m_currentPage = 0; // the new object whose rectangle is being drawn, in m_target

    QList<QPair<QString, QRectF>> m_startRects;
    QString m_target; // resized object or band
    int m_handle = -1;
    int m_dragKey = 100;
    int m_pressIndex = 0; // the undo stack's index when the button went down
    bool m_moved = false;
    QGraphicsRectItem* m_rubber = nullptr;
    QList<QGraphicsLineItem*> m_guides;
    bool m_syncing = false;
};

class DesignView : public QGraphicsView {
    Q_OBJECT
public:
    explicit DesignView(DesignScene* scene, QWidget* parent = nullptr);
    DesignScene* designScene() const { return m_scene; }
    double Zoom() const { return m_zoom; }
    void SetZoom(double zoom); // 0.25 … 4
    void FitWidth();
    void FitPage();

signals:
    void ZoomChanged(double zoom);
    void Scrolled();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    DesignScene* m_scene;
    double m_zoom = 1;
};

// Millimetre rulers along the view, zero at the paper's edge.
class Ruler : public QWidget {
public:
    Ruler(Qt::Orientation o, DesignView* view, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Qt::Orientation m_o;
    DesignView* m_view;
};

// The view with its two rulers.
QWidget* WithRulers(DesignView* view, QWidget* parent = nullptr);

} // namespace report::designer
