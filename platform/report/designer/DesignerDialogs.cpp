#include "platform/report/designer/DesignerDialogs.h"
#include "platform/report/preview/DialogParts.h"

#include "platform/rt/Dialogs.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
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

namespace report::designer {

namespace {

qint64 ToStoredColor(const QColor& c) {
    return c.red() | (c.green() << 8) | (qint64(c.blue()) << 16);
}

void Paint(QPushButton* b, const QColor& c) {
    b->setStyleSheet(c.isValid() ? QStringLiteral("background:%1;color:%2")
                                       .arg(c.name(), c.lightness() < 128 ? QStringLiteral("white")
                                                                          : QStringLiteral("black"))
                                 : QString());
    b->setText(c.isValid() ? c.name().toUpper() : QStringLiteral("Ninguno"));
}

// A colour through the Dialogs service; invalid when cancelled.
QColor PickColor(QWidget* parent, const QColor& start) {
    QColorDialog dlg(start.isValid() ? start : QColor(Qt::black), parent);
    dlg.setObjectName(QStringLiteral("DlgColor"));
    dlg.setWindowTitle(QStringLiteral("Color"));
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("DlgColor"), &dlg) != QDialog::Accepted)
        return {};
    return dlg.currentColor(); // what an accepted dialog selected
}

} // namespace

StylesDialog::StylesDialog(const QList<ReportStyle>& styles, QWidget* parent)
    : QDialog(parent), m_styles(styles) {
    setObjectName(QStringLiteral("frxStyles"));
    setWindowTitle(QStringLiteral("Estilos del reporte"));
    auto* l = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    List = new QListWidget(this);
    List->setObjectName(QStringLiteral("LstEstilos"));
    List->setAccessibleName(QStringLiteral("Estilos"));
    left->addWidget(List, 1);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Nuevo"), this);
    add->setObjectName(QStringLiteral("BtnNuevoEstilo"));
    auto* del = new QPushButton(QStringLiteral("Eliminar"), this);
    del->setObjectName(QStringLiteral("BtnEliminarEstilo"));
    buttons->addWidget(add);
    buttons->addWidget(del);
    left->addLayout(buttons);
    body->addLayout(left, 1);

    auto* form = new QFormLayout;
    Name = new QLineEdit(this);
    Name->setObjectName(QStringLiteral("EdtNombreEstilo"));
    form->addRow(QStringLiteral("&Nombre:"), Name);
    FontName = new QFontComboBox(this);
    FontName->setObjectName(QStringLiteral("CmbFuente"));
    form->addRow(QStringLiteral("&Fuente:"), FontName);
    FontSize = new QSpinBox(this);
    FontSize->setObjectName(QStringLiteral("SpnTamano"));
    FontSize->setRange(1, 400);
    FontSize->setSuffix(QStringLiteral(" pt"));
    form->addRow(QStringLiteral("&Tamaño:"), FontSize);
    auto* styleRow = new QHBoxLayout;
    Bold = new QCheckBox(QStringLiteral("&Negrita"), this);
    Italic = new QCheckBox(QStringLiteral("&Cursiva"), this);
    Underline = new QCheckBox(QStringLiteral("&Subrayado"), this);
    for (QCheckBox* c : {Bold, Italic, Underline})
        styleRow->addWidget(c);
    form->addRow(QString(), styleRow);
    FontColor = new QPushButton(this);
    FontColor->setObjectName(QStringLiteral("BtnColorFuente"));
    FontColor->setAccessibleName(QStringLiteral("Color de la fuente"));
    form->addRow(QStringLiteral("Color de la fuente:"), FontColor);
    auto* fillRow = new QHBoxLayout;
    Filled = new QCheckBox(QStringLiteral("&Relleno"), this);
    FillColor = new QPushButton(this);
    FillColor->setObjectName(QStringLiteral("BtnColorRelleno"));
    FillColor->setAccessibleName(QStringLiteral("Color del relleno"));
    fillRow->addWidget(Filled);
    fillRow->addWidget(FillColor, 1);
    form->addRow(QStringLiteral("Relleno:"), fillRow);
    auto* frameRow = new QHBoxLayout;
    const char* sides[] = {"Izquierda", "Derecha", "Arriba", "Abajo"};
    for (int i = 0; i < 4; ++i) {
        FrameSide[i] = new QCheckBox(QString::fromUtf8(sides[i]), this);
        frameRow->addWidget(FrameSide[i]);
    }
    form->addRow(QStringLiteral("Marco:"), frameRow);
    FrameWidth = new QDoubleSpinBox(this);
    FrameWidth->setObjectName(QStringLiteral("SpnAnchoMarco"));
    FrameWidth->setRange(0.1, 20);
    FrameWidth->setDecimals(1);
    form->addRow(QStringLiteral("Ancho del marco:"), FrameWidth);
    auto* applyRow = new QHBoxLayout;
    ApplyFont = new QCheckBox(QStringLiteral("Fuente"), this);
    ApplyFrame = new QCheckBox(QStringLiteral("Marco"), this);
    ApplyFill = new QCheckBox(QStringLiteral("Relleno"), this);
    for (QCheckBox* c : {ApplyFont, ApplyFrame, ApplyFill})
        applyRow->addWidget(c);
    form->addRow(QStringLiteral("Aplica:"), applyRow);
    body->addLayout(form, 2);
    l->addLayout(body, 1);
    l->addWidget(AcceptCancelButtons(this));

    for (const ReportStyle& st : m_styles)
        List->addItem(st.Name);
    connect(List, &QListWidget::currentRowChanged, this, [this](int row) {
        Store();
        Load(row);
    });
    connect(add, &QPushButton::clicked, this, [this] {
        QString name;
        for (int i = 1;; ++i) {
            name = QStringLiteral("Estilo%1").arg(i);
            if (List->findItems(name, Qt::MatchFixedString).isEmpty()) break;
        }
        AddStyle(name);
        Name->setFocus();
        Name->selectAll();
    });
    connect(del, &QPushButton::clicked, this, &StylesDialog::RemoveCurrent);
    auto store = [this] { Store(); };
    connect(Name, &QLineEdit::textEdited, this, [this] {
        Store();
        if (QListWidgetItem* it = List->currentItem()) it->setText(Name->text());
    });
    connect(FontName, &QFontComboBox::currentFontChanged, this, store);
    connect(FontSize, &QSpinBox::valueChanged, this, store);
    for (QCheckBox* c : {Bold, Italic, Underline, Filled, ApplyFont, ApplyFrame, ApplyFill, FrameSide[0],
                         FrameSide[1], FrameSide[2], FrameSide[3]})
        connect(c, &QCheckBox::toggled, this, store);
    connect(FrameWidth, &QDoubleSpinBox::valueChanged, this, store);
    connect(FontColor, &QPushButton::clicked, this, [this] {
        if (m_row < 0) return;
        const QColor c = PickColor(this, ColorFromInt(m_styles[m_row].Font.Color));
        if (!c.isValid()) return;
        m_styles[m_row].Font.Color = ToStoredColor(c);
        ShowColors();
    });
    connect(FillColor, &QPushButton::clicked, this, [this] {
        if (m_row < 0) return;
        const QColor c = PickColor(this, ColorFromInt(m_styles[m_row].Fill));
        if (!c.isValid()) return;
        m_styles[m_row].Fill = ToStoredColor(c);
        Load(m_row);
    });
    Load(m_styles.isEmpty() ? -1 : 0);
    if (!m_styles.isEmpty()) List->setCurrentRow(0);
}

void StylesDialog::ShowColors() {
    if (m_row < 0) return;
    Paint(FontColor, ColorFromInt(m_styles[m_row].Font.Color));
    Paint(FillColor, m_styles[m_row].Fill == kClNone ? QColor() : ColorFromInt(m_styles[m_row].Fill));
}

void StylesDialog::Load(int row) {
    m_row = row >= 0 && row < m_styles.size() ? row : -1;
    const bool on = m_row >= 0;
    for (QWidget* w : std::initializer_list<QWidget*>{
             Name, FontName, FontSize, Bold, Italic, Underline, FontColor, FillColor, Filled, FrameWidth,
             ApplyFont, ApplyFrame, ApplyFill, FrameSide[0], FrameSide[1], FrameSide[2], FrameSide[3]})
        w->setEnabled(on);
    if (!on) return;
    m_loading = true;
    const ReportStyle& st = m_styles[m_row];
    Name->setText(st.Name);
    FontName->setCurrentFont(QFont(st.Font.Name));
    FontName->setEditText(st.Font.Name);
    FontSize->setValue(int(st.Font.Points()));
    Bold->setChecked(st.Font.Style & fsBold);
    Italic->setChecked(st.Font.Style & fsItalic);
    Underline->setChecked(st.Font.Style & fsUnderline);
    Filled->setChecked(st.Fill != kClNone);
    for (int i = 0; i < 4; ++i)
        FrameSide[i]->setChecked(st.FrameProps.Typ & (1 << i));
    FrameWidth->setValue(st.FrameProps.Width);
    ApplyFont->setChecked(st.ApplyFont);
    ApplyFrame->setChecked(st.ApplyFrame);
    ApplyFill->setChecked(st.ApplyFill);
    ShowColors();
    m_loading = false;
}

void StylesDialog::Store() {
    if (m_loading || m_row < 0) return;
    ReportStyle& st = m_styles[m_row];
    st.Name = Name->text().trimmed();
    // The face as the combo shows it: a font this machine lacks keeps its stored name.
    if (FontName->currentText() != st.Font.Name) st.Font.Name = FontName->currentText();
    if (int(st.Font.Points()) != FontSize->value()) st.Font.SetPoints(FontSize->value());
    int style = st.Font.Style & ~(fsBold | fsItalic | fsUnderline);
    if (Bold->isChecked()) style |= fsBold;
    if (Italic->isChecked()) style |= fsItalic;
    if (Underline->isChecked()) style |= fsUnderline;
    st.Font.Style = style;
    if (!Filled->isChecked())
        st.Fill = kClNone;
    else if (st.Fill == kClNone)
        st.Fill = 0xFFFFFF;
    int typ = st.FrameProps.Typ & ~15;
    for (int i = 0; i < 4; ++i)
        if (FrameSide[i]->isChecked()) typ |= 1 << i;
    st.FrameProps.Typ = typ;
    if (std::abs(FrameWidth->value() - st.FrameProps.Width) >= 0.05)
        st.FrameProps.Width = FrameWidth->value();
    st.ApplyFont = ApplyFont->isChecked();
    st.ApplyFrame = ApplyFrame->isChecked();
    st.ApplyFill = ApplyFill->isChecked();
    ShowColors();
}

void StylesDialog::AddStyle(const QString& name) {
    Store();
    ReportStyle st;
    st.Name = name;
    m_styles.append(st);
    List->addItem(name);
    List->setCurrentRow(int(m_styles.size()) - 1);
}

void StylesDialog::RemoveCurrent() {
    const int row = m_row;
    if (row < 0) return;
    m_row = -1; // what the editors show goes with it
    m_styles.removeAt(row);
    delete List->takeItem(row);
    Load(List->currentRow());
}

void StylesDialog::Select(int row) {
    List->setCurrentRow(row);
}

void StylesDialog::accept() {
    Store();
    QSet<QString> seen;
    for (int i = 0; i < m_styles.size(); ++i) {
        const QString n = m_styles[i].Name.trimmed();
        const QString problem = n.isEmpty() ? QStringLiteral("Un estilo no tiene nombre.")
                                : seen.contains(n.toLower())
                                    ? QStringLiteral("Hay dos estilos llamados '%1'.").arg(n)
                                    : QString();
        if (!problem.isEmpty()) {
            List->setCurrentRow(i);
            Name->setFocus();
            morvik::Dialogs::Instance().Message(windowTitle(), problem, morvik::Dialogs::Kind::Error);
            return;
        }
        seen.insert(n.toLower());
    }
    QDialog::accept();
}

QList<ReportStyle> StylesDialog::Styles() const {
    const_cast<StylesDialog*>(this)->Store();
    return m_styles;
}

} // namespace report::designer
