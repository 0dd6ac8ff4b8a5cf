#include "platform/ui/TVirtualStringTree.h"

#include <QKeyEvent>

#include "platform/rt/Application.h"

#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>

namespace ui {

TVirtualNode::TVirtualNode(TVirtualStringTree* tree) : QTreeWidgetItem(UserType), m_tree(tree) {
    if (tree->m_newRecord) {
        m_record = tree->m_newRecord();
        m_free = tree->m_freeRecord;
    }
}

TVirtualNode::~TVirtualNode() {
    if (m_record && m_free) m_free(m_record);
}

QVariant TVirtualNode::data(int column, int role) const {
    auto* self = const_cast<TVirtualNode*>(this);
    switch (role) {
    case Qt::DisplayRole:
        return m_tree->Text(self, column);
    case Qt::DecorationRole: {
        const int index = m_tree->ImageIndex(
            self, isSelected() ? TVTImageKind::ikSelected : TVTImageKind::ikNormal, column);
        const QIcon icon = m_tree->Icon(index);
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::FontRole:
        return m_tree->NodeFont(self, column);
    default:
        return QTreeWidgetItem::data(column, role);
    }
}

TVirtualStringTree::TVirtualStringTree(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    header()->setStretchLastSection(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

TVirtualStringTree::~TVirtualStringTree() {
    // The nodes' records die before the callbacks that could look at them.
    QTreeWidget::clear();
}

void TVirtualStringTree::BeginUpdate() {
    if (m_updateCount++ == 0) setUpdatesEnabled(false);
}

void TVirtualStringTree::EndUpdate() {
    if (m_updateCount == 0) return;
    if (--m_updateCount == 0) setUpdatesEnabled(true);
}

void TVirtualStringTree::Clear() {
    QTreeWidget::clear();
}

PVirtualNode TVirtualStringTree::AddChild(PVirtualNode parent) {
    auto* node = new TVirtualNode(this);
    if (parent)
        parent->addChild(node);
    else
        addTopLevelItem(node);
    return node;
}

int TVirtualStringTree::GetNodeLevel(PVirtualNode node) const {
    int level = 0;
    for (QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

PVirtualNode TVirtualStringTree::FocusedNode() const {
    return static_cast<PVirtualNode>(currentItem());
}

void TVirtualStringTree::SetFocusedNode(PVirtualNode node) {
    setCurrentItem(node);
}

PVirtualNode TVirtualStringTree::RootNode(int index) const {
    return static_cast<PVirtualNode>(topLevelItem(index));
}

PVirtualNode TVirtualStringTree::Child(PVirtualNode node, int index) const {
    return node ? static_cast<PVirtualNode>(node->child(index)) : RootNode(index);
}

void TVirtualStringTree::SetImages(TImageList* images) {
    m_images = images;
    m_icons.clear();
    if (images) setIconSize(QSize(images->Width(), images->Height()));
    viewport()->update();
}

QIcon TVirtualStringTree::Icon(int index) const {
    if (!m_images || index < 0 || index >= m_images->Count()) return {};
    if (m_icons.size() != m_images->Count()) {
        m_icons.clear();
        for (int i = 0; i < m_images->Count(); ++i)
            m_icons.append(QIcon(QPixmap::fromImage(m_images->Image(i))));
    }
    return m_icons.at(index);
}

QString TVirtualStringTree::Text(PVirtualNode node, int column) const {
    QString text;
    if (OnGetText)
        OnGetText(const_cast<TVirtualStringTree*>(this), node, column, TVSTTextType::ttNormal, text);
    return text;
}

int TVirtualStringTree::ImageIndex(PVirtualNode node, TVTImageKind kind, int column) const {
    int index = -1;
    bool ghosted = false;
    if (OnGetImageIndex)
        OnGetImageIndex(const_cast<TVirtualStringTree*>(this), node, kind, column, ghosted, index);
    return index;
}

QFont TVirtualStringTree::NodeFont(PVirtualNode node, int column) const {
    TCanvas canvas{font()};
    if (OnPaintText)
        OnPaintText(const_cast<TVirtualStringTree*>(this), canvas, node, column, TVSTTextType::ttNormal);
    return canvas.Font;
}

void TVirtualStringTree::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TVirtualStringTree::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool derecha = event->key() == Qt::Key_Right;
    auto* node = static_cast<PVirtualNode>(currentItem());
    if (node && (enter || derecha) && event->modifiers() == Qt::NoModifier) {
        if (node->childCount() == 0 && OnExpandir) morvik::Application::Guard([&] { OnExpandir(node); });
        if (node->childCount() > 0) {
            if (enter)
                node->setExpanded(!node->isExpanded());
            else if (!node->isExpanded())
                node->setExpanded(true);
            else
                setCurrentItem(node->child(0));
        } else if (enter) {
            morvik::Application::Guard([this] { DblClick(); });
        }
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void TVirtualStringTree::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    // Nothing may leave an event handler; the error is shown the standard way.
    morvik::Application::Guard([this] { DblClick(); });
}

} // namespace ui
