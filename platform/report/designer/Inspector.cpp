#include "platform/report/designer/Inspector.h"

#include "platform/report/ReportError.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/designer/PropertyUnits.h"
#include "platform/rt/Application.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace report::designer {

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;

} // namespace

const QList<QPair<QString, qint64>>& NamedColors() {
    static const QList<QPair<QString, qint64>> l{
        {QStringLiteral("Ninguno"), kClNone},   {QStringLiteral("Texto de ventana"), kClWindowText},
        {QStringLiteral("Negro"), 0x000000},    {QStringLiteral("Blanco"), 0xFFFFFF},
        {QStringLiteral("Gris"), 0x808080},     {QStringLiteral("Plata"), 0xC0C0C0},
        {QStringLiteral("Rojo"), 0x0000FF},     {QStringLiteral("Granate"), 0x000080},
        {QStringLiteral("Verde"), 0x00FF00},    {QStringLiteral("Verde oscuro"), 0x008000},
        {QStringLiteral("Azul"), 0xFF0000},     {QStringLiteral("Azul marino"), 0x800000},
        {QStringLiteral("Amarillo"), 0x00FFFF}, {QStringLiteral("Naranja"), 0x0080FF}};
    return l;
}

QString ToShown(const PropertyDef& d, const QString& stored) {
    return UnitOf(d.Kind).Shown(d, stored);
}

QString ToStored(const PropertyDef& d, const QString& shown) {
    return UnitOf(d.Kind).Stored(d, shown);
}

// --- the inspector ----------------------------------------------------------------------

Inspector::Inspector(DesignDocument& doc, QWidget* parent) : QWidget(parent), m_doc(doc) {
    setObjectName(QStringLiteral("Inspector"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("LblObjeto"));
    m_title->setStyleSheet(QStringLiteral("font-weight:bold; padding:3px"));
    l->addWidget(m_title);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("TrvPropiedades"));
    m_model = new QStandardItemModel(0, 2, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Propiedad"), QStringLiteral("Valor")});
    m_tree->setModel(m_model);
    m_tree->setItemDelegate(new InspectorDelegate(this));
    // A click edits at once; the keyboard moves between rows with the arrows and edits with F2,
    // Intro or by typing (an editor opened on every row it passes would take its arrow keys).
    m_tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                            QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    connect(m_tree, &QTreeView::clicked, this, [this](const QModelIndex& i) {
        if (i.column() == 1 && (i.flags() & Qt::ItemIsEditable)) m_tree->edit(i);
    });
    m_tree->installEventFilter(this);
    m_tree->setAlternatingRowColors(true);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_tree->header()->resizeSection(0, 165);
    m_tree->setAccessibleName(QStringLiteral("Propiedades del objeto"));
    l->addWidget(m_tree, 1);
    // Refreshed after the command, not inside the editor that pushed it.
    connect(
        &m_doc, &DesignDocument::Changed, this, [this](bool) { Refresh(); }, Qt::QueuedConnection);
    connect(m_tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        const QString key = i.siblingAtColumn(1).data(kKeyRole).toString();
        const PropertyDef* d = Def(key);
        if (d && UnitOf(d->Kind).OffersHandler() && Shown(key).isEmpty() && m_names.size() == 1)
            emit HandlerWanted(m_names.first(), key);
    });
    SetObjects({});
}

bool Inspector::eventFilter(QObject* watched, QEvent* e) {
    // The editor has the keys while it is open: these reach the tree only between edits.
    if (watched == m_tree && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QModelIndex value = m_tree->currentIndex().siblingAtColumn(1);
            if (value.isValid() && (value.flags() & Qt::ItemIsEditable)) {
                m_tree->setCurrentIndex(value);
                m_tree->edit(value);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}

const PropertyDef* Inspector::Def(const QString& key) const {
    for (const PropertyDef& d : m_defs)
        if (d.Key == key) return &d;
    return nullptr;
}

QString Inspector::Shown(const QString& key) const {
    const PropertyDef* d = Def(key);
    if (!d || m_names.isEmpty()) return {};
    return ToShown(*d, m_doc.Property(m_names.first(), key));
}

void Inspector::Edit(const QString& key, const QString& shown) {
    const PropertyDef* d = Def(key);
    if (!d || m_names.isEmpty()) return;
    const QString stored = ToStored(*d, shown);
    const QStringList names = m_names;
    m_doc.SetProperty(names, key, stored);
    if (key == QLatin1String("Name")) m_names = {stored};
}

void Inspector::SetObjects(const QStringList& names) {
    m_names.clear();
    for (const QString& n : names)
        if (m_doc.FindView(n)) m_names.append(n);
    m_defs.clear();
    if (!m_names.isEmpty()) {
        const View* first = m_doc.FindView(m_names.first());
        m_defs = PropertiesOf(first->ClassName());
        // Only what every selected object has; a name is one object's.
        for (int i = 1; i < m_names.size(); ++i) {
            const QList<PropertyDef> other = PropertiesOf(m_doc.FindView(m_names[i])->ClassName());
            m_defs.erase(std::remove_if(m_defs.begin(), m_defs.end(),
                                        [&](const PropertyDef& d) {
                                            if (d.Key == QLatin1String("Name")) return true;
                                            for (const PropertyDef& o : other)
                                                if (o.Key == d.Key) return false;
                                            return true;
                                        }),
                         m_defs.end());
        }
    }
    m_model->removeRows(0, m_model->rowCount());
    QHash<QString, QStandardItem*> groups;
    for (const PropertyDef& d : m_defs) {
        QStandardItem* parent = m_model->invisibleRootItem();
        if (!d.Group.isEmpty()) {
            parent = groups.value(d.Group);
            if (!parent) {
                parent = new QStandardItem(d.Group);
                parent->setEditable(false);
                QFont f = parent->font();
                f.setBold(true);
                parent->setFont(f);
                auto* blank = new QStandardItem;
                blank->setEditable(false);
                m_model->appendRow({parent, blank});
                groups.insert(d.Group, parent);
            }
        }
        auto* name = new QStandardItem(d.Caption);
        name->setEditable(false);
        name->setToolTip(d.Key);
        auto* value = new QStandardItem;
        value->setData(d.Key, kKeyRole);
        parent->appendRow({name, value});
    }
    m_tree->expandAll();
    Refresh();
}

void Inspector::Refresh() {
    // Objects renamed or deleted meanwhile.
    QStringList names;
    for (const QString& n : m_names)
        if (m_doc.FindView(n)) names.append(n);
    if (names != m_names) {
        SetObjects(names);
        return;
    }
    if (m_names.isEmpty())
        m_title->setText(QStringLiteral("Sin selección"));
    else if (m_names.size() == 1) {
        const View* v = m_doc.FindView(m_names.first());
        const ElementType* t = FindElementType(v->ClassName());
        m_title->setText(QStringLiteral("%1: %2").arg(v->Name, t ? t->Caption : v->ClassName()));
    } else
        m_title->setText(QStringLiteral("%1 objetos").arg(m_names.size()));
    std::function<void(QStandardItem*)> walk = [&](QStandardItem* parent) {
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem* value = parent->child(r, 1);
            if (value) {
                const QString key = value->data(kKeyRole).toString();
                if (!key.isEmpty()) {
                    const QString shown = Shown(key);
                    const PropertyDef* d = Def(key);
                    if (d) {
                        const PropertyUnit& unit = UnitOf(d->Kind);
                        const QString line = unit.CellText(shown);
                        if (value->text() != line) value->setText(line);
                        value->setData(unit.Decoration(m_doc.Property(m_names.first(), key)),
                                       Qt::DecorationRole);
                    } else if (value->text() != shown) {
                        value->setText(shown);
                    }
                }
            }
            walk(parent->child(r, 0));
        }
    };
    walk(m_model->invisibleRootItem());
}

// --- editors: each kind's own unit ----------------------------------------------------

QWidget* InspectorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex& index) const {
    if (index.column() != 1) return nullptr;
    const PropertyDef* d = m_inspector->Def(index.data(kKeyRole).toString());
    if (!d) return nullptr;
    QWidget* editor = UnitOf(d->Kind).Create(parent, *d, *m_inspector);
    editor->setAccessibleName(d->Caption);
    return editor;
}

void InspectorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString key = index.data(kKeyRole).toString();
    if (const PropertyDef* d = m_inspector->Def(key))
        UnitOf(d->Kind).Load(editor, *d, m_inspector->Shown(key));
}

void InspectorDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    const QString key = index.data(kKeyRole).toString();
    const PropertyDef* d = m_inspector->Def(key);
    if (!d) return;
    const QString shown = UnitOf(d->Kind).Store(editor, *d);
    if (shown == m_inspector->Shown(key)) return;
    Inspector* insp = m_inspector;
    morvik::Application::Guard([&] { insp->Edit(key, shown); });
}

} // namespace report::designer
