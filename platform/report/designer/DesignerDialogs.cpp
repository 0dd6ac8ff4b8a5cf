#include "platform/report/designer/DesignerDialogs.h"
#include "platform/report/preview/DialogParts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace report::designer {

PageSettingsDialog::PageSettingsDialog(const DesignDocument::PageSettings& s, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frxPageSettings"));
    setWindowTitle(QStringLiteral("Configurar página"));
    auto* l = new QVBoxLayout(this);
    auto* paperBox = new QGroupBox(QStringLiteral("Papel"), this);
    auto* pf = new QFormLayout(paperBox);
    Paper = new QComboBox(paperBox);
    Paper->setObjectName(QStringLiteral("CmbPapel"));
    Width = MmSpinBox(paperBox, s.PaperWidth, 10, 2000);
    Height = MmSpinBox(paperBox, s.PaperHeight, 10, 2000);
    Orientation = new QComboBox(paperBox);
    Orientation->setObjectName(QStringLiteral("CmbOrientacion"));
    Orientation->addItems({QStringLiteral("Vertical"), QStringLiteral("Horizontal")});
    Orientation->setCurrentIndex(s.Landscape ? 1 : 0);
    pf->addRow(QStringLiteral("Tamaño:"), Paper);
    pf->addRow(QStringLiteral("Ancho:"), Width);
    pf->addRow(QStringLiteral("Alto:"), Height);
    pf->addRow(QStringLiteral("Orientación:"), Orientation);
    l->addWidget(paperBox);
    auto* marginBox = new QGroupBox(QStringLiteral("Márgenes"), this);
    auto* mf = new QFormLayout(marginBox);
    Left = MmSpinBox(marginBox, s.LeftMargin, 0, 500);
    Right = MmSpinBox(marginBox, s.RightMargin, 0, 500);
    Top = MmSpinBox(marginBox, s.TopMargin, 0, 500);
    Bottom = MmSpinBox(marginBox, s.BottomMargin, 0, 500);
    mf->addRow(QStringLiteral("Izquierdo:"), Left);
    mf->addRow(QStringLiteral("Derecho:"), Right);
    mf->addRow(QStringLiteral("Superior:"), Top);
    mf->addRow(QStringLiteral("Inferior:"), Bottom);
    l->addWidget(marginBox);
    l->addWidget(AcceptCancelButtons(this));
    FollowPaper(Paper, Width, Height, s.PaperSize);
}

DesignDocument::PageSettings PageSettingsDialog::Settings() const {
    DesignDocument::PageSettings s;
    s.PaperSize = Paper->currentData().toInt();
    s.PaperWidth = Width->value();
    s.PaperHeight = Height->value();
    s.Landscape = Orientation->currentIndex() == 1;
    s.LeftMargin = Left->value();
    s.RightMargin = Right->value();
    s.TopMargin = Top->value();
    s.BottomMargin = Bottom->value();
    return s;
}

DataSetsDialog::DataSetsDialog(const QList<DataSetItem>& available, const QList<DataSetItem>& listed,
                               QWidget* parent)
    : QDialog(parent), m_available(available), m_listed(listed) {
    setObjectName(QStringLiteral("frxDataSets"));
    setWindowTitle(QStringLiteral("Datos del reporte"));
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("Conjuntos de datos que usa el reporte:"), this));
    List = new QListWidget(this);
    List->setObjectName(QStringLiteral("LstDatos"));
    auto isListed = [&](const DataSetItem& a) {
        for (const DataSetItem& b : listed)
            if ((!a.DataSet.isEmpty() && a.DataSet.compare(b.DataSet, Qt::CaseInsensitive) == 0) ||
                (a.DataSet.isEmpty() && b.DataSet.isEmpty() &&
                 a.DataSetName.compare(b.DataSetName, Qt::CaseInsensitive) == 0))
                return true;
        return false;
    };
    for (const DataSetItem& a : available) {
        auto* it = new QListWidgetItem(a.DataSetName, List);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(isListed(a) ? Qt::Checked : Qt::Unchecked);
        if (!a.DataSet.isEmpty()) it->setToolTip(a.DataSet);
    }
    l->addWidget(List, 1);
    l->addWidget(AcceptCancelButtons(this));
}

QList<DataSetItem> DataSetsDialog::Listed() const {
    auto same = [](const DataSetItem& a, const DataSetItem& b) {
        return a.DataSet.isEmpty() == b.DataSet.isEmpty() &&
               (a.DataSet.isEmpty() ? a.DataSetName.compare(b.DataSetName, Qt::CaseInsensitive) == 0
                                    : a.DataSet.compare(b.DataSet, Qt::CaseInsensitive) == 0);
    };
    QList<DataSetItem> out;
    // Those listed before keep their place; datasets not offered here stay listed.
    for (const DataSetItem& b : m_listed) {
        int i = -1;
        for (int k = 0; k < m_available.size(); ++k)
            if (same(m_available[k], b)) i = k;
        if (i < 0 || List->item(i)->checkState() == Qt::Checked) out.append(b);
    }
    for (int k = 0; k < m_available.size(); ++k) {
        if (List->item(k)->checkState() != Qt::Checked) continue;
        bool there = false;
        for (const DataSetItem& o : out)
            there = there || same(o, m_available[k]);
        if (!there) out.append(m_available[k]);
    }
    return out;
}

VariablesDialog::VariablesDialog(const QList<ReportVariable>& vars, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frxVariables"));
    setWindowTitle(QStringLiteral("Variables del reporte"));
    resize(520, 420);
    auto* l = new QVBoxLayout(this);
    Tree = new QTreeWidget(this);
    Tree->setObjectName(QStringLiteral("TrvVariables"));
    Tree->setHeaderLabels({QStringLiteral("Nombre"), QStringLiteral("Valor (expresión)")});
    Tree->header()->resizeSection(0, 200);
    QTreeWidgetItem* cat = nullptr;
    for (const ReportVariable& v : vars) {
        if (v.Category) {
            AddCategory(v.Name.trimmed());
            cat = Tree->topLevelItem(Tree->topLevelItemCount() - 1);
            continue;
        }
        auto* it = new QTreeWidgetItem({v.Name, v.Value});
        it->setFlags(it->flags() | Qt::ItemIsEditable);
        if (cat)
            cat->addChild(it);
        else
            Tree->addTopLevelItem(it);
    }
    Tree->expandAll();
    l->addWidget(Tree, 1);
    auto* row = new QHBoxLayout;
    auto* addCat = new QPushButton(QStringLiteral("Nueva categoría"), this);
    auto* addVar = new QPushButton(QStringLiteral("Nueva variable"), this);
    auto* del = new QPushButton(QStringLiteral("Eliminar"), this);
    row->addWidget(addCat);
    row->addWidget(addVar);
    row->addWidget(del);
    row->addStretch(1);
    l->addLayout(row);
    l->addWidget(AcceptCancelButtons(this));
    connect(addCat, &QPushButton::clicked, this, [this] {
        AddCategory(QStringLiteral("Categoría"));
        Tree->editItem(Tree->topLevelItem(Tree->topLevelItemCount() - 1), 0);
    });
    connect(addVar, &QPushButton::clicked, this, [this] {
        AddVariable(QStringLiteral("Variable"));
        Tree->editItem(Tree->currentItem(), 0);
    });
    connect(del, &QPushButton::clicked, this, &VariablesDialog::RemoveCurrent);
}

void VariablesDialog::AddCategory(const QString& name) {
    auto* it = new QTreeWidgetItem({name});
    it->setFlags(it->flags() | Qt::ItemIsEditable);
    it->setData(0, Qt::UserRole, true);
    QFont f = it->font(0);
    f.setBold(true);
    it->setFont(0, f);
    Tree->addTopLevelItem(it);
    Tree->setCurrentItem(it);
}

void VariablesDialog::AddVariable(const QString& name, const QString& value) {
    auto* it = new QTreeWidgetItem({name, value});
    it->setFlags(it->flags() | Qt::ItemIsEditable);
    QTreeWidgetItem* cur = Tree->currentItem();
    QTreeWidgetItem* cat = cur ? (cur->data(0, Qt::UserRole).toBool() ? cur : cur->parent()) : nullptr;
    if (cat)
        cat->addChild(it);
    else
        Tree->addTopLevelItem(it);
    if (cat) cat->setExpanded(true);
    Tree->setCurrentItem(it);
}

void VariablesDialog::RemoveCurrent() {
    delete Tree->currentItem();
}

QList<ReportVariable> VariablesDialog::Variables() const {
    QList<ReportVariable> out;
    // Variables outside every category come first, as the stored list cannot place them later.
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = Tree->topLevelItem(i);
        if (!it->data(0, Qt::UserRole).toBool()) out.append({it->text(0).trimmed(), it->text(1), false});
    }
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = Tree->topLevelItem(i);
        if (!it->data(0, Qt::UserRole).toBool()) continue;
        // A category is a name with a leading blank.
        out.append({QStringLiteral(" ") + it->text(0).trimmed(), QString(), true});
        for (int c = 0; c < it->childCount(); ++c)
            out.append({it->child(c)->text(0).trimmed(), it->child(c)->text(1), false});
    }
    return out;
}

} // namespace report::designer
