#pragma once
// A tree of one-column nodes whose text, images and font come from callbacks, each node carrying a
// record the tree creates zero-filled with the node and destroys with it.
#include <QFont>
#include <QImage>
#include <QList>
#include <QTreeWidget>
#include <functional>
#include <memory>

namespace ui {

// Pictures shared by a tree, by index. Images rather than pixmaps, so a data module can draw
// them before any window exists.
class TImageList {
public:
    TImageList(int width = 16, int height = 16) : m_width(width), m_height(height) {}
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return int(m_images.size()); }
    void Add(const QImage& image) { m_images.append(image); }
    const QImage& Image(int index) const { return m_images.at(index); }
    void Clear() { m_images.clear(); }

private:
    int m_width, m_height;
    QList<QImage> m_images;
};

enum class TVTImageKind { ikNormal, ikSelected, ikState, ikOverlay };
enum class TVSTTextType { ttNormal, ttStatic };

class TVirtualStringTree;

class TVirtualNode : public QTreeWidgetItem {
public:
    ~TVirtualNode() override;
    QVariant data(int column, int role) const override;

private:
    friend class TVirtualStringTree;
    explicit TVirtualNode(TVirtualStringTree* tree);
    TVirtualStringTree* m_tree;
    void* m_record = nullptr;
    void (*m_free)(void*) = nullptr;
};
using PVirtualNode = TVirtualNode*;

// What the paint callback may change before a node's text is drawn.
struct TCanvas {
    QFont Font;
};

class TVirtualStringTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit TVirtualStringTree(QWidget* parent = nullptr);
    ~TVirtualStringTree() override;

    // Repaints are held between the two; brackets nest.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return m_updateCount > 0; }

    // The record every node gets from now on (value-initialised, so numbers start at zero).
    // Changing the type clears the tree.
    template <class T> void SetNodeDataType() {
        Clear();
        m_newRecord = [] { return static_cast<void*>(new T{}); };
        m_freeRecord = [](void* p) { delete static_cast<T*>(p); };
    }
    // The node's record; nullptr for no node or no record type.
    template <class T> T* GetNodeData(PVirtualNode node) const {
        return node ? static_cast<T*>(node->m_record) : nullptr;
    }

    void Clear();
    // Adds a node as the last child of `parent`, or as the last root node when it is nullptr.
    PVirtualNode AddChild(PVirtualNode parent);
    // Root nodes have depth 0.
    int GetNodeLevel(PVirtualNode node) const;
    PVirtualNode FocusedNode() const;
    void SetFocusedNode(PVirtualNode node);
    int RootNodeCount() const { return topLevelItemCount(); }
    PVirtualNode RootNode(int index) const;
    int ChildCount(PVirtualNode node) const { return node ? node->childCount() : RootNodeCount(); }
    PVirtualNode Child(PVirtualNode node, int index) const;

    TImageList* Images() const { return m_images; }
    void SetImages(TImageList* images);

    // What a node shows, asked for at each paint.
    QString Text(PVirtualNode node, int column = 0) const;
    int ImageIndex(PVirtualNode node, TVTImageKind kind, int column = 0) const;
    QFont NodeFont(PVirtualNode node, int column = 0) const;

    // Callbacks; the tree proposes a value and the callback may replace it.
    std::function<void(QObject* Sender)> OnDblClick;
    std::function<void(TVirtualStringTree* Sender, PVirtualNode Node, int Column, TVSTTextType TextType,
                       QString& CellText)>
        OnGetText;
    std::function<void(TVirtualStringTree* Sender, PVirtualNode Node, TVTImageKind Kind, int Column,
                       bool& Ghosted, int& ImageIndex)>
        OnGetImageIndex;
    std::function<void(TVirtualStringTree* Sender, TCanvas& TargetCanvas, PVirtualNode Node, int Column,
                       TVSTTextType TextType)>
        OnPaintText;

    // The keyboard opens a node whose children are not read yet: this reads them (nodes without
    // children to read are leaves).
    std::function<void(PVirtualNode Node)> OnExpandir;

    // The double click the user makes: the tree's own expanding first, then OnDblClick.
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Enter opens or closes a node with children and, on a leaf, does what a double click does;
    // the arrows move and open as in any tree.
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TVirtualNode;
    QIcon Icon(int index) const;

    int m_updateCount = 0;
    std::function<void*()> m_newRecord;
    void (*m_freeRecord)(void*) = nullptr;
    TImageList* m_images = nullptr;
    mutable QList<QIcon> m_icons; // made on first paint, from m_images
};

} // namespace ui
