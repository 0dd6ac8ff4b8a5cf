#include "platform/report/designer/Inspector.h"

#include "platform/report/ReportError.h"
#include "platform/report/Script.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/rt/Application.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <cmath>

namespace report::designer {

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;

const QStringList kStyleNames{QStringLiteral("Negrita"), QStringLiteral("Cursiva"),
                              QStringLiteral("Subrayado"), QStringLiteral("Tachado")};
const QStringList kFrameNames{QStringLiteral("Izquierda"), QStringLiteral("Derecha"),
                              QStringLiteral("Arriba"), QStringLiteral("Abajo")};

QString Bits(int v, const QStringList& names, const QString& none) {
    QStringList l;
    for (int i = 0; i < names.size(); ++i)
        if (v & (1 << i)) l.append(names[i]);
    return l.isEmpty() ? none : l.join(QStringLiteral(", "));
}

int ParseBits(const QString& shown, const QStringList& names, const QString& none) {
    bool ok = false;
    const int n = shown.trimmed().toInt(&ok);
    if (ok) return n;
    int v = 0;
    for (QString part : shown.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        part = part.trimmed();
        if (part.compare(none, Qt::CaseInsensitive) == 0) continue;
        const int i = int(names.indexOf(part));
        if (i < 0) throw EReportError(QStringLiteral("Valor no válido: '%1'").arg(part));
        v |= 1 << i;
    }
    return v;
}

double ParseNumberStrict(const QString& shown) {
    QString t = shown.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) throw EReportError(QStringLiteral("'%1' no es un número").arg(shown));
    return v;
}

QString Round2(double v) {
    return FormatNumber(std::round(v * 100) / 100);
}

QStringList Procedures(const Report& r) {
    try {
        return Script::Parse(r.ScriptText).Procedures();
    } catch (...) {
        return {};
    }
}

// Several check boxes for a set of bits.
class BitsEditor : public QWidget {
public:
    BitsEditor(const QStringList& names, QWidget* parent) : QWidget(parent) {
        setAutoFillBackground(true);
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(2, 0, 2, 0);
        for (const QString& n : names) {
            auto* c = new QCheckBox(n.left(1), this);
            c->setToolTip(n);
            c->setObjectName(n);
            l->addWidget(c);
            m_boxes.append(c);
        }
        l->addStretch(1);
    }
    int Value() const {
        int v = 0;
        for (int i = 0; i < m_boxes.size(); ++i)
            if (m_boxes[i]->isChecked()) v |= 1 << i;
        return v;
    }
    void SetValue(int v) {
        for (int i = 0; i < m_boxes.size(); ++i)
            m_boxes[i]->setChecked(v & (1 << i));
    }

private:
    QList<QCheckBox*> m_boxes;
};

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
    switch (d.Kind) {
    case PropKind::Length:
        return Round2(PxToMm(ParseNumber(stored)));
    case PropKind::FontSize:
        return FormatNumber(std::round(-ParseNumber(stored, -13) * 72.0 / 96.0));
    case PropKind::Bool:
        return ParseBool(stored, ParseBool(d.Default)) ? QStringLiteral("Sí") : QStringLiteral("No");
    case PropKind::Enum:
        for (const auto& [v, caption] : d.Choices)
            if (v == stored) return caption;
        return stored;
    case PropKind::Color: {
        const qint64 c = qint64(ParseNumber(stored));
        for (const auto& [name, v] : NamedColors())
            if (v == c) return name;
        const QColor q = ColorFromInt(c);
        return q.isValid() ? q.name().toUpper() : stored;
    }
    case PropKind::FontStyle:
        return Bits(int(ParseNumber(stored)), kStyleNames, QStringLiteral("Normal"));
    case PropKind::FrameTyp:
        return Bits(int(ParseNumber(stored)), kFrameNames, QStringLiteral("Sin marco"));
    case PropKind::Memo: {
        QString s = stored;
        return s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    }
    default:
        return stored;
    }
}

QString ToStored(const PropertyDef& d, const QString& shown) {
    switch (d.Kind) {
    case PropKind::Length: {
        const double mm = ParseNumberStrict(shown);
        if (mm < -10000 || mm > 10000)
            throw EReportError(QStringLiteral("Medida fuera de límites: %1").arg(shown));
        return FormatNumber(MmToPx(mm));
    }
    case PropKind::FontSize: {
        const double pt = ParseNumberStrict(shown);
        if (pt < 1 || pt > 500)
            throw EReportError(QStringLiteral("Tamaño de fuente no válido: %1").arg(shown));
        return QString::number(-int(std::lround(pt * 96.0 / 72.0)));
    }
    case PropKind::Integer: {
        bool ok = false;
        const int v = shown.trimmed().toInt(&ok);
        if (!ok) throw EReportError(QStringLiteral("'%1' no es un número entero").arg(shown));
        return QString::number(v);
    }
    case PropKind::Number:
        return FormatNumber(ParseNumberStrict(shown));
    case PropKind::Bool: {
        const QString s = shown.trimmed();
        if (s == QLatin1String("Sí") || s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return FormatBool(true);
        if (s == QLatin1String("No") || s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return FormatBool(false);
        throw EReportError(QStringLiteral("Valor no válido: '%1'").arg(shown));
    }
    case PropKind::Enum:
        for (const auto& [v, caption] : d.Choices)
            if (caption == shown || v == shown) return v;
        throw EReportError(QStringLiteral("Valor no válido: '%1'").arg(shown));
    case PropKind::Color: {
        for (const auto& [name, v] : NamedColors())
            if (name.compare(shown.trimmed(), Qt::CaseInsensitive) == 0) return QString::number(v);
        const QColor q(shown.trimmed());
        if (!q.isValid()) throw EReportError(QStringLiteral("Color no válido: '%1'").arg(shown));
        return QString::number(qint64(q.red()) | (qint64(q.green()) << 8) | (qint64(q.blue()) << 16));
    }
    case PropKind::FontStyle:
        return QString::number(ParseBits(shown, kStyleNames, QStringLiteral("Normal")));
    case PropKind::FrameTyp:
        return QString::number(ParseBits(shown, kFrameNames, QStringLiteral("Sin marco")));
    case PropKind::Memo: {
        QString s = shown;
        s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    }
    default:
        return shown;
    }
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
    m_tree->setEditTriggers(QAbstractItemView::AllEditTriggers);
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
        if (d && d->Kind == PropKind::Event && Shown(key).isEmpty() && m_names.size() == 1)
            emit HandlerWanted(m_names.first(), key);
    });
    SetObjects({});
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
                    QString line = shown;
                    if (d && d->Kind == PropKind::Memo) line = line.section(QLatin1Char('\n'), 0, 0);
                    if (value->text() != line) value->setText(line);
                    if (d && d->Kind == PropKind::Color) {
                        const QColor c =
                            ColorFromInt(qint64(ParseNumber(m_doc.Property(m_names.first(), key))));
                        value->setData(c.isValid() ? QVariant(c) : QVariant(), Qt::DecorationRole);
                    }
                }
            }
            walk(parent->child(r, 0));
        }
    };
    walk(m_model->invisibleRootItem());
}

// --- editors ----------------------------------------------------------------------------

QWidget* InspectorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    if (index.column() != 1) return nullptr;
    const PropertyDef* d = m_inspector->Def(index.data(kKeyRole).toString());
    if (!d) return nullptr;
    DesignDocument& doc = m_inspector->document();
    auto combo = [&](const QStringList& items, bool editable) {
        auto* c = new QComboBox(parent);
        c->setEditable(editable);
        c->addItems(items);
        return c;
    };
    switch (d->Kind) {
    case PropKind::Length:
    case PropKind::Number:
    case PropKind::FontSize: {
        auto* s = new QDoubleSpinBox(parent);
        s->setDecimals(d->Kind == PropKind::FontSize ? 0 : 2);
        s->setRange(d->Kind == PropKind::FontSize ? 1 : -10000, d->Kind == PropKind::FontSize ? 500 : 10000);
        if (d->Kind == PropKind::Length) s->setSuffix(QStringLiteral(" mm"));
        return s;
    }
    case PropKind::Integer: {
        auto* s = new QSpinBox(parent);
        s->setRange(0, 1000000);
        return s;
    }
    case PropKind::Bool:
        return combo({QStringLiteral("Sí"), QStringLiteral("No")}, false);
    case PropKind::Enum: {
        QStringList l;
        for (const auto& c : d->Choices)
            l.append(c.second);
        return combo(l, false);
    }
    case PropKind::Color: {
        QStringList l;
        for (const auto& c : NamedColors())
            l.append(c.first);
        auto* c = combo(l, true);
        for (int i = 0; i < c->count(); ++i) {
            const QColor q = ColorFromInt(NamedColors()[i].second);
            if (q.isValid()) c->setItemData(i, q, Qt::DecorationRole);
        }
        return c;
    }
    case PropKind::FontName: {
        auto* f = new QFontComboBox(parent);
        f->setEditable(true);
        return f;
    }
    case PropKind::FontStyle:
        return new BitsEditor(kStyleNames, parent);
    case PropKind::FrameTyp:
        return new BitsEditor(kFrameNames, parent);
    case PropKind::DataSet: {
        QStringList l{QString()};
        l.append(doc.DataSetNames());
        return combo(l, false);
    }
    case PropKind::DataField: {
        const QString ds = m_inspector->Objects().isEmpty()
                               ? QString()
                               : doc.Property(m_inspector->Objects().first(), QStringLiteral("DataSetName"));
        QStringList l{QString()};
        l.append(doc.FieldsOf(ds));
        return combo(l, true);
    }
    case PropKind::Event: {
        QStringList l{QString()};
        l.append(Procedures(doc.report()));
        return combo(l, true);
    }
    default:
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
}

void InspectorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString key = index.data(kKeyRole).toString();
    const PropertyDef* d = m_inspector->Def(key);
    if (!d) return;
    const QString shown = m_inspector->Shown(key);
    if (auto* s = qobject_cast<QDoubleSpinBox*>(editor))
        s->setValue(ParseNumber(shown));
    else if (auto* i = qobject_cast<QSpinBox*>(editor))
        i->setValue(shown.toInt());
    else if (auto* f = qobject_cast<QFontComboBox*>(editor))
        f->setCurrentText(shown);
    else if (auto* c = qobject_cast<QComboBox*>(editor)) {
        const int at = c->findText(shown);
        if (at >= 0)
            c->setCurrentIndex(at);
        else if (c->isEditable())
            c->setCurrentText(shown);
    } else if (auto* b = dynamic_cast<BitsEditor*>(editor))
        b->SetValue(ToStored(*d, shown).toInt());
    else if (auto* e = qobject_cast<QLineEdit*>(editor))
        e->setText(shown);
    else
        QStyledItemDelegate::setEditorData(editor, index);
}

void InspectorDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    const QString key = index.data(kKeyRole).toString();
    const PropertyDef* d = m_inspector->Def(key);
    if (!d) return;
    QString shown;
    if (auto* s = qobject_cast<QDoubleSpinBox*>(editor))
        shown = FormatNumber(s->value());
    else if (auto* i = qobject_cast<QSpinBox*>(editor))
        shown = QString::number(i->value());
    else if (auto* c = qobject_cast<QComboBox*>(editor))
        shown = c->currentText();
    else if (auto* b = dynamic_cast<BitsEditor*>(editor))
        shown = ToShown(*d, QString::number(b->Value()));
    else if (auto* e = qobject_cast<QLineEdit*>(editor))
        shown = e->text();
    else
        return;
    if (shown == m_inspector->Shown(key)) return;
    Inspector* insp = m_inspector;
    morvik::Application::Guard([&] { insp->Edit(key, shown); });
}

} // namespace report::designer
