#pragma once
// A dialog page in the designer: the form as it will show, its controls drawn in place, the
// palette of dialog controls (label, edit, combo box, check box, date edit, button), and a
// table of the selected control's properties and events. Every change goes through the
// document's commands, as on the report pages.
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QWidget>

class QTableWidget;
class QMenu;
class QToolBar;

namespace report::designer {

class DesignDocument;
class ScriptEditor;

class DialogScene : public QGraphicsScene {
    Q_OBJECT
public:
    DialogScene(DesignDocument& doc, int page, QObject* parent = nullptr);
    ~DialogScene() override;
    void Sync(); // the items from the model
    QStringList Selected() const;
    void Select(const QStringList& names);
    int Page() const { return m_page; }
    void SetPage(int page) { m_page = page; }
    // Arrows: moves (with `resize`, sizes) the selection by (dx, dy) pixels.
    void Nudge(int dx, int dy, bool resize);
    void SelectNext(bool back);

signals:
    void SelectionNamesChanged();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;

private:
    DesignDocument& m_doc;
    int m_page;
    bool m_syncing = false;
    QList<QPair<QString, QPointF>> m_pressed; // positions when the button went down
};

class DialogPanel : public QWidget {
    Q_OBJECT
public:
    DialogPanel(DesignDocument& doc, int page, ScriptEditor* script, QWidget* parent = nullptr);
    DialogScene* Scene() const { return m_scene; }
    QGraphicsView* View() const { return m_view; }
    QTableWidget* Properties() const { return m_props; }
    QToolBar* Palette() const { return m_palette; }
    QMenu* InsertMenu() const { return m_insertMenu; } // Insert on the form
    // A control of the palette at the first free place of the form; returns its name.
    QString Insert(const QString& className);
    // The property table's rows: key, caption; for the selection (or the page).
    void ShowProperties();
    // What the table's value cell of `key` takes (as typed).
    void Edit(const QString& key, const QString& value);
    void Sync();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    DesignDocument& m_doc;
    DialogScene* m_scene;
    QGraphicsView* m_view;
    QTableWidget* m_props;
    QToolBar* m_palette;
    QMenu* m_insertMenu;
    ScriptEditor* m_script;
    bool m_filling = false;
};

// The dialog controls the palette offers: class name and caption.
const QList<QPair<QString, QString>>& DialogControlTypes();

} // namespace report::designer
