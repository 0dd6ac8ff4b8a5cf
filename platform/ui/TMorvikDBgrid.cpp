#include "platform/ui/TMorvikDBgrid.h"

#include "platform/data/DataSet.h"
#include "platform/data/Field.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMPField.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

namespace ui {

namespace {

// Sets a flag for a scope.
struct FlagScope {
    bool& flag;
    bool saved;
    explicit FlagScope(bool& f) : flag(f), saved(f) { flag = true; }
    ~FlagScope() { flag = saved; }
};

bool IsDefaultColumnField(const data::Field& f) {
    return f.Visible();
}

// Rows the grid shows: RecordCount leaves out a row being inserted, the grid does not.
int GridRows(const data::DataSet* ds) {
    if (!ds || !ds->Active()) return 0;
    return ds->RecordCount() + (ds->State() == data::DataSetState::dsInsert ? 1 : 0);
}

} // namespace

// ------------------------------------------------------------------------------ link

class GridLink : public data::DataLink {
public:
    explicit GridLink(TMorvikDBgrid* grid) : m_grid(grid) {}
    void ActiveChanged() override { m_grid->LinkDataSetChanged(); }
    void DataSetChanged() override { m_grid->LinkDataSetChanged(); }
    void RecordChanged(data::Field* field) override { m_grid->LinkRecordChanged(field); }
    void StateChanged() override { m_grid->LinkStateChanged(); }
    void UpdateData() override { m_grid->LinkUpdateData(); }
    void DataSourceDestroyed(data::DataSource* source) override {
        if (m_grid->m_source != source) return;
        m_grid->m_source = nullptr;
        m_grid->LinkDataSetChanged();
    }

private:
    TMorvikDBgrid* m_grid;
};

// ------------------------------------------------------------------------------ model

class GridModel : public QAbstractTableModel {
public:
    explicit GridModel(TMorvikDBgrid* grid) : QAbstractTableModel(grid), m_grid(grid) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_grid->m_rowCount;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_grid->ColumnCount();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.column() >= m_grid->ColumnCount()) return {};
        const TColumn& col = m_grid->Columns(index.column());
        switch (role) {
        case Qt::DisplayRole:
            return m_grid->CellText(index.row(), index.column());
        case Qt::EditRole: {
            data::DataSet* ds = m_grid->DataSet();
            const data::Field* f = col.Field();
            if (!ds || !f) return QString();
            // Edits start from the stored text, not its display form.
            const QVariant v = ds->ValueAt(index.row(), *f);
            if (!v.isValid() || v.isNull()) return QString();
            if (f->DataType() == wire::FieldType::ftDateTime) return ds->DisplayTextAt(index.row(), *f);
            return v.toString();
        }
        case Qt::BackgroundRole:
            return m_grid->CellColor(index.row(), index.column());
        case Qt::TextAlignmentRole: {
            const data::Field* f = col.Field();
            if (f && data::IsNumericType(f->DataType()) && col.PickList().isEmpty())
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // A narrow column still tells its whole title.
        if (role == Qt::ToolTipRole && orientation == Qt::Horizontal && section < m_grid->ColumnCount())
            return m_grid->Columns(section).Title();
        if (role != Qt::DisplayRole) return {};
        if (orientation == Qt::Horizontal)
            return section < m_grid->ColumnCount() ? m_grid->Columns(section).Title() : QString();
        const data::DataSet* ds = m_grid->DataSet();
        if (!ds || section != ds->CurrentIndex()) return QString();
        switch (ds->State()) {
        case data::DataSetState::dsInsert:
            return QStringLiteral("*");
        case data::DataSetState::dsEdit:
            return QStringLiteral("\u270E");
        default:
            return QStringLiteral("\u25B8");
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags fl = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (!index.isValid() || index.column() >= m_grid->ColumnCount()) return fl;
        const TColumn& col = m_grid->Columns(index.column());
        const data::Field* f = col.Field();
        const bool editable = (m_grid->m_options & TMorvikDBgrid::dgEditing) && !m_grid->m_readOnly &&
                              !col.ReadOnly() && f && f->IsData() && !f->ReadOnly();
        if (editable) fl |= Qt::ItemIsEditable;
        return fl;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole || !index.isValid()) return false;
        return m_grid->WriteCell(index.row(), index.column(), value.toString());
    }

    // Changes the shape: `change` may alter the grid's columns.
    void Reset(int rows, const std::function<void()>& change = {}) {
        beginResetModel();
        if (change) change();
        m_grid->m_rowCount = rows;
        endResetModel();
    }
    void RowChanged(int row) {
        if (row < 0 || row >= rowCount() || columnCount() == 0) return;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
    }
    void AllChanged() {
        if (rowCount() == 0 || columnCount() == 0) return;
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    }
    void TitlesChanged() {
        if (columnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }

private:
    TMorvikDBgrid* m_grid;
};

// ------------------------------------------------------------------------------ editors

namespace {

class EllipsisEditor : public QWidget {
public:
    EllipsisEditor(QWidget* parent, TMorvikDBgrid* grid) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        edit = new QLineEdit(this);
        edit->setFrame(false);
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("EditButton"));
        button->setText(QStringLiteral("\u2026"));
        button->setCursor(Qt::ArrowCursor);
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(edit, 1);
        layout->addWidget(button);
        setFocusProxy(edit);
        QObject::connect(button, &QToolButton::clicked, grid, [grid] { grid->EditButtonClick(); });
    }
    QLineEdit* edit;
};

} // namespace

class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(TMorvikDBgrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        const TColumn& col = m_grid->Columns(index.column());
        QWidget* editor;
        if (!col.PickList().isEmpty()) {
            auto* combo = new QComboBox(parent);
            combo->addItems(col.PickList());
            QObject::connect(combo, &QComboBox::activated, combo,
                             [combo] { combo->setProperty("userChanged", true); });
            editor = combo;
        } else {
            QLineEdit* edit;
            if (col.ButtonStyle() == ColumnButtonStyle::cbsEllipsis) {
                auto* e = new EllipsisEditor(parent, m_grid);
                edit = e->edit;
                editor = e;
                // The keys that leave the grid reach the inner box, not the editor the view watches.
                edit->installEventFilter(const_cast<GridDelegate*>(this));
            } else {
                edit = new QLineEdit(parent);
                edit->setFrame(false);
                editor = edit;
            }
            const data::Field* f = col.Field();
            if (f && f->Size() > 0 && data::IsTextType(f->DataType()) &&
                f->DataType() != wire::FieldType::ftMemo)
                edit->setMaxLength(f->Size());
        }
        editor->setAutoFillBackground(true);
        m_editor = editor;
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        // A repaint of the row must not take away what the user is typing.
        if (QLineEdit* edit = LineEdit(editor); edit && edit->isModified()) return;
        if (editor->property("userChanged").toBool()) return;
        const QString text = index.data(Qt::EditRole).toString();
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const TColumn& col = m_grid->Columns(index.column());
            combo->setCurrentIndex(combo->findText(col.PickText(text)));
        } else if (QLineEdit* edit = LineEdit(editor)) {
            edit->setText(text);
        }
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        model->setData(index, EditorText(editor), Qt::EditRole);
    }

    static QLineEdit* LineEdit(QWidget* editor) {
        if (auto* e = dynamic_cast<EllipsisEditor*>(editor)) return e->edit;
        return qobject_cast<QLineEdit*>(editor);
    }
    static QString EditorText(QWidget* editor) {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) return combo->currentText();
        if (QLineEdit* edit = LineEdit(editor)) return edit->text();
        return {};
    }

    mutable QPointer<QWidget> m_editor;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && m_editor) {
            const int salida = TMorvikDBgrid::TeclaDeSalida(*static_cast<QKeyEvent*>(event));
            if (salida != 0) {
                QWidget* editor = m_editor;
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                m_grid->SalirDeLaRejilla(salida > 0);
                return true;
            }
        }
        // The inner box of an editor with a button speaks for the editor the view knows.
        if (event->type() == QEvent::KeyPress && m_editor && watched != m_editor &&
            m_editor->isAncestorOf(qobject_cast<QWidget*>(watched)))
            return QStyledItemDelegate::eventFilter(m_editor, event);
        return QStyledItemDelegate::eventFilter(watched, event);
    }

private:
    TMorvikDBgrid* m_grid;
};

// ------------------------------------------------------------------------------ column

void TColumn::SetFieldName(const QString& name) {
    m_fieldName = name;
    Changed();
}

QString TColumn::Title() const {
    if (!m_title.isEmpty()) return m_title;
    if (const data::Field* f = Field()) return f->DisplayName();
    return m_fieldName;
}

void TColumn::SetTitle(const QString& title) {
    m_title = title;
    Changed();
}

void TColumn::SetWidth(int pixels) {
    m_width = pixels;
    Changed();
}

void TColumn::SetPickList(const QStringList& items) {
    m_pickList = items;
    Changed();
}

void TColumn::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    Changed();
}

void TColumn::SetColor(const QColor& color) {
    m_color = color;
    Changed();
}

void TColumn::SetButtonStyle(ColumnButtonStyle style) {
    m_buttonStyle = style;
    Changed();
}

void TColumn::SetVisible(bool visible) {
    m_visible = visible;
    Changed();
}

data::Field* TColumn::Field() const {
    data::DataSet* ds = m_grid->DataSet();
    if (!ds || !ds->Active() || m_fieldName.isEmpty()) return nullptr;
    return ds->FindField(m_fieldName);
}

QString TColumn::PickText(const QString& stored) const {
    if (stored.isEmpty()) return stored;
    for (const QString& item : m_pickList)
        if (item.compare(stored, Qt::CaseInsensitive) == 0) return item;
    // A field narrower than the items keeps their first letters ("S" for "Si").
    for (const QString& item : m_pickList)
        if (item.startsWith(stored, Qt::CaseInsensitive)) return item;
    return stored;
}

void TColumn::Changed() {
    m_grid->ColumnChanged(this);
}

// ------------------------------------------------------------------------------ grid

TMorvikDBgrid::TMorvikDBgrid(QWidget* parent)
    : QTableView(parent), m_link(std::make_unique<GridLink>(this)), m_model(new GridModel(this)),
      m_delegate(new GridDelegate(this)), m_options(dgEditing | dgTitles | dgIndicator | dgColumnResize |
                                                    dgColLines | dgRowLines | dgTabs | dgConfirmDelete),
      m_colorA(Qt::white), m_colorB(QColor(0xF1, 0xF5, 0xFB)), m_colorFoco(QColor(0x2F, 0x6E, 0xBA)) {
    setModel(m_model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setFixedWidth(20);
    verticalHeader()->setHighlightSections(false);
    SetOptions(m_options);
    ApplyPalette();
    // A width the user drags stays when the rows change.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int width) {
        if (!m_layingOut && section < ColumnCount()) Columns(section).m_width = width;
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { PrepararFilasVisibles(); });
}

void TMorvikDBgrid::PrepararFilasVisibles() {
    data::DataSet* ds = DataSet();
    if (m_preparando || !isVisible() || !ds || !ds->Active() || ds->IsEmpty()) return;
    QList<const data::Field*> calculados;
    for (int i = 0; i < ColumnCount(); ++i)
        if (const data::Field* f = Columns(i).Field(); f && !f->IsData() && !isColumnHidden(i))
            calculados << f;
    if (calculados.isEmpty()) return;
    FlagScope preparando(m_preparando);
    const int filas = std::min(m_model->rowCount(), ds->RecordCount());
    const int alto = std::max(1, verticalHeader()->defaultSectionSize());
    const int primera = std::max(0, rowAt(0));
    const int ultima = std::min(filas - 1, primera + viewport()->height() / alto + 1);
    for (int r = primera; r <= ultima; ++r)
        for (const data::Field* f : calculados) {
            // An error shows where the cell is drawn, as before.
            try {
                ds->DisplayTextAt(r, *f);
            } catch (...) {
            }
        }
}

void TMorvikDBgrid::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    PrepararFilasVisibles();
}

void TMorvikDBgrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    PrepararFilasVisibles();
}

TMorvikDBgrid::~TMorvikDBgrid() {
    if (m_source) m_source->RemoveLink(m_link.get());
}

data::DataSet* TMorvikDBgrid::DataSet() const {
    return m_source ? m_source->GetDataSet() : nullptr;
}

void TMorvikDBgrid::SetDataSource(data::DataSource* source) {
    if (m_source == source) return;
    if (m_source) m_source->RemoveLink(m_link.get());
    m_source = source;
    if (m_source) m_source->AddLink(m_link.get());
    LinkDataSetChanged();
}

TColumn& TMorvikDBgrid::AddColumn(const QString& fieldName, const QString& title, int width) {
    if (m_defaultColumns) {
        m_columns.clear();
        m_defaultColumns = false;
    }
    auto col = std::make_unique<TColumn>(this);
    TColumn& ref = *col;
    ref.m_fieldName = fieldName;
    ref.m_title = title;
    ref.m_width = width;
    m_model->Reset(m_rowCount, [&] { m_columns.push_back(std::move(col)); });
    ApplyColumnLayout();
    SyncCurrentRow();
    return ref;
}

void TMorvikDBgrid::ClearColumns() {
    m_model->Reset(m_rowCount, [this] {
        m_columns.clear();
        m_defaultColumns = true;
        m_fieldSignature.clear();
    });
    LinkDataSetChanged();
}

void TMorvikDBgrid::SetOptions(Options options) {
    m_options = options;
    horizontalHeader()->setVisible(options & dgTitles);
    verticalHeader()->setVisible(options & dgIndicator);
    horizontalHeader()->setSectionResizeMode((options & dgColumnResize) ? QHeaderView::Interactive
                                                                        : QHeaderView::Fixed);
    setShowGrid((options & dgColLines) || (options & dgRowLines));
    setTabKeyNavigation(options & dgTabs);
    setSelectionBehavior((options & dgRowSelect) ? QAbstractItemView::SelectRows
                                                 : QAbstractItemView::SelectItems);
    SetReadOnly(m_readOnly);
}

void TMorvikDBgrid::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    if (!(m_options & dgEditing) || readOnly)
        setEditTriggers(QAbstractItemView::NoEditTriggers);
    else if (m_options & dgAlwaysShowEditor)
        setEditTriggers(QAbstractItemView::AllEditTriggers);
    else
        setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                        QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
}

void TMorvikDBgrid::SetColorFilaA(const QColor& c) {
    m_colorA = c;
    viewport()->update();
}

void TMorvikDBgrid::SetColorFilaB(const QColor& c) {
    m_colorB = c;
    viewport()->update();
}

void TMorvikDBgrid::SetColorFoco(const QColor& c) {
    m_colorFoco = c;
    ApplyPalette();
}

void TMorvikDBgrid::ApplyPalette() {
    QPalette p = palette();
    if (m_colorFoco.isValid()) {
        const QColor text = m_colorFoco.lightnessF() < 0.6 ? QColor(Qt::white) : QColor(Qt::black);
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(group, QPalette::Highlight, m_colorFoco);
            p.setColor(group, QPalette::HighlightedText, text);
        }
    }
    setPalette(p);
}

void TMorvikDBgrid::SetTitleFont(const QFont& font) {
    horizontalHeader()->setFont(font);
}

int TMorvikDBgrid::SelectedIndex() const {
    return currentIndex().isValid() ? currentIndex().column() : -1;
}

void TMorvikDBgrid::SetSelectedIndex(int column) {
    const int row =
        currentIndex().isValid() ? currentIndex().row() : (DataSet() ? DataSet()->CurrentIndex() : -1);
    if (row < 0 || column < 0 || column >= ColumnCount()) return;
    FlagScope quiet(m_syncing);
    setCurrentIndex(m_model->index(row, column));
}

data::Field* TMorvikDBgrid::SelectedField() const {
    const int c = SelectedIndex();
    return c >= 0 && c < ColumnCount() ? Columns(c).Field() : nullptr;
}

QString TMorvikDBgrid::CellText(int row, int column) const {
    data::DataSet* ds = DataSet();
    if (!ds || column < 0 || column >= ColumnCount()) return {};
    const TColumn& col = Columns(column);
    const data::Field* f = col.Field();
    if (!f) return {};
    QString text = ds->DisplayTextAt(row, *f);
    // One line per cell: the lines of a memo are shown side by side.
    if (text.contains(QLatin1Char('\n')))
        text = text.split(QLatin1Char('\n')).join(QLatin1Char(' ')).remove(QLatin1Char('\r'));
    return col.PickList().isEmpty() ? text : col.PickText(text);
}

QColor TMorvikDBgrid::CellColor(int row, int column) const {
    if (column >= 0 && column < ColumnCount() && Columns(column).Color().isValid())
        return Columns(column).Color();
    return row % 2 == 0 ? m_colorA : m_colorB;
}

void TMorvikDBgrid::EditButtonClick() {
    if (OnEditButtonClick) morvik::Application::Guard([this] { OnEditButtonClick(this); });
    // The handler may have written the field itself: the open editor shows the new value.
    if (QWidget* editor = m_delegate->m_editor; editor && currentIndex().isValid()) {
        if (QLineEdit* edit = GridDelegate::LineEdit(editor)) edit->setModified(false);
        editor->setProperty("userChanged", false);
        m_delegate->setEditorData(editor, currentIndex());
    }
}

void TMorvikDBgrid::ColumnChanged(TColumn*) {
    if (m_syncing) return;
    ApplyColumnLayout();
    m_model->TitlesChanged();
    m_model->AllChanged();
    viewport()->update();
}

void TMorvikDBgrid::AjustarAlContenido(int maximo) {
    data::DataSet* ds = DataSet();
    const QFontMetrics fm(font());
    const QFontMetrics hfm(horizontalHeader()->font());
    const int filas = ds && ds->Active() ? qMin(ds->RecordCount(), 200) : 0;
    for (int i = 0; i < ColumnCount(); ++i) {
        const TColumn& col = Columns(i);
        int ancho = hfm.horizontalAdvance(col.Title()) + 18;
        if (const data::Field* f = col.Field())
            for (int r = 0; r < filas; ++r)
                ancho = qMax(ancho, fm.horizontalAdvance(ds->DisplayTextAt(r, *f)) + 12);
        setColumnWidth(i, qMin(ancho, maximo));
    }
}

int TMorvikDBgrid::AnchoColumnas() const {
    int ancho = 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (!verticalHeader()->isHidden()) ancho += verticalHeader()->width();
    for (int i = 0; i < ColumnCount(); ++i)
        if (!isColumnHidden(i)) ancho += columnWidth(i);
    return ancho;
}

QString TMorvikDBgrid::Titulos() const {
    QStringList titulos;
    for (int i = 0; i < ColumnCount(); ++i)
        titulos << Columns(i).Title();
    return titulos.join(QLatin1Char('\n'));
}

void TMorvikDBgrid::ApplyColumnLayout() {
    FlagScope layingOut(m_layingOut);
    const QFontMetrics fm(font());
    const QFontMetrics hfm(horizontalHeader()->font());
    m_titulosMedidos = Titulos();
    for (int i = 0; i < ColumnCount(); ++i) {
        const TColumn& col = Columns(i);
        setColumnHidden(i, !col.Visible());
        int width = col.Width();
        if (width <= 0) {
            const data::Field* f = col.Field();
            const int chars = f ? qBound(4, f->DisplayWidth(), 40) : 10;
            width = fm.horizontalAdvance(QLatin1Char('0')) * chars + 12;
        }
        // A title is never cut.
        setColumnWidth(i, qMax(width, hfm.horizontalAdvance(col.Title()) + 18));
    }
}

void TMorvikDBgrid::RebuildDefaultColumns() {
    m_columns.clear();
    if (data::DataSet* ds = DataSet(); ds && ds->Active()) {
        for (int i = 0; i < ds->FieldCount(); ++i) {
            const data::Field& f = ds->Fields(i);
            if (!IsDefaultColumnField(f)) continue;
            auto col = std::make_unique<TColumn>(this);
            col->m_fieldName = f.FieldName();
            m_columns.push_back(std::move(col));
        }
    }
}

void TMorvikDBgrid::LinkDataSetChanged() {
    if (m_writing) return;
    data::DataSet* ds = DataSet();
    const int rows = GridRows(ds);
    bool reset = rows != m_rowCount;
    if (m_defaultColumns) {
        QStringList names;
        if (ds && ds->Active())
            for (int i = 0; i < ds->FieldCount(); ++i)
                if (IsDefaultColumnField(ds->Fields(i))) names << ds->Fields(i).FieldName();
        const QString signature = names.join(QLatin1Char(';'));
        if (signature != m_fieldSignature) {
            m_fieldSignature = signature;
            reset = true;
        }
    }
    if (reset && m_moving) {
        // The user's row change made the dataset drop a row (an empty insert cancelled); the view
        // is still inside its selection change, so the new shape is taken once that returns.
        QTimer::singleShot(0, this, [this] {
            m_rowCount = -1;
            LinkDataSetChanged();
        });
        return;
    }
    if (reset) {
        m_model->Reset(rows, [this] {
            if (m_defaultColumns) RebuildDefaultColumns();
        });
        ApplyColumnLayout();
        if (AjustarAlAbrir) {
            AjustarAlContenido();
            setMaximumWidth(ColumnCount() > 0 ? AnchoColumnas() : QWIDGETSIZE_MAX);
        }
    } else {
        // A column bound before its field existed was measured by its column name.
        if (Titulos() != m_titulosMedidos) {
            ApplyColumnLayout();
            m_model->TitlesChanged();
        }
        m_model->AllChanged();
    }
    if (!m_moving) SyncCurrentRow();
    PrepararFilasVisibles();
}

void TMorvikDBgrid::LinkRecordChanged(data::Field*) {
    if (m_writing) return;
    if (const data::DataSet* ds = DataSet()) m_model->RowChanged(ds->CurrentIndex());
    PrepararFilasVisibles();
}

void TMorvikDBgrid::LinkStateChanged() {
    if (const data::DataSet* ds = DataSet()) {
        if (GridRows(ds) == m_rowCount) m_model->RowChanged(ds->CurrentIndex());
    }
}

void TMorvikDBgrid::LinkUpdateData() {
    // A cell being typed in reaches its field before the row is posted; a refused value stops the post.
    QWidget* editor = m_delegate->m_editor;
    if (!editor || state() != QAbstractItemView::EditingState || !currentIndex().isValid()) return;
    const QModelIndex idx = currentIndex();
    data::DataSet* ds = DataSet();
    data::Field* f = idx.column() < ColumnCount() ? Columns(idx.column()).Field() : nullptr;
    if (!ds || !f || ds->CurrentIndex() != idx.row() || !(m_model->flags(idx) & Qt::ItemIsEditable)) return;
    const QString text = GridDelegate::EditorText(editor);
    if (text == idx.data(Qt::EditRole).toString()) return;
    FlagScope writing(m_writing);
    f->SetAsString(text);
}

bool TMorvikDBgrid::WriteCell(int row, int column, const QString& text) {
    data::DataSet* ds = DataSet();
    data::Field* f = column < ColumnCount() ? Columns(column).Field() : nullptr;
    if (!ds || !f) return false;
    // An unchanged cell leaves the dataset as it is (no edit mode for a mere visit).
    if (ds->CurrentIndex() == row && text == m_model->index(row, column).data(Qt::EditRole).toString())
        return false;
    bool ok;
    {
        FlagScope writing(m_writing);
        ok = morvik::Application::Guard([&] {
            if (ds->CurrentIndex() != row) ds->SetRecNo(row + 1);
            ds->Edit();
            f->SetAsString(text);
        });
    }
    m_model->RowChanged(row);
    return ok;
}

void TMorvikDBgrid::SyncCurrentRow() {
    data::DataSet* ds = DataSet();
    if (!ds || !ds->Active() || m_rowCount <= 0 || ColumnCount() == 0) return;
    const int row = ds->CurrentIndex();
    if (row < 0 || row >= m_rowCount) return;
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    while (column < ColumnCount() - 1 && isColumnHidden(column))
        ++column;
    if (currentIndex().row() == row && selectionModel()->isSelected(currentIndex())) return;
    FlagScope quiet(m_syncing);
    const QModelIndex idx = m_model->index(row, column);
    QItemSelectionModel::SelectionFlags how = QItemSelectionModel::ClearAndSelect;
    if (m_options & dgRowSelect) how |= QItemSelectionModel::Rows;
    selectionModel()->setCurrentIndex(idx, how);
    scrollTo(idx);
}

void TMorvikDBgrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (m_syncing || m_writing || !current.isValid()) return;
    data::DataSet* ds = DataSet();
    if (!ds || !ds->Active() || current.row() == ds->CurrentIndex()) return;
    {
        FlagScope moving(m_moving);
        morvik::Application::Guard([&] { ds->SetRecNo(current.row() + 1); });
    }
    // Where the dataset landed (the same row when the move was refused).
    QTimer::singleShot(0, this, [this] { SyncCurrentRow(); });
}

bool TMorvikDBgrid::event(QEvent* e) {
    // The list key on a cell with an ellipsis button is the grid's, before any window shortcut.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (TMPField::EsTeclaLista(*k) && SelectedIndex() >= 0 &&
            Columns(SelectedIndex()).ButtonStyle() == ColumnButtonStyle::cbsEllipsis) {
            e->accept();
            return true;
        }
    }
    return QTableView::event(e);
}

int TMorvikDBgrid::TeclaDeSalida(const QKeyEvent& k) {
    const Qt::KeyboardModifiers m = k.modifiers() & ~Qt::KeypadModifier;
    if (k.key() == Qt::Key_Tab && m == Qt::ControlModifier) return 1;
    if ((k.key() == Qt::Key_Backtab || k.key() == Qt::Key_Tab) &&
        m == (Qt::ControlModifier | Qt::ShiftModifier))
        return -1;
    if (k.key() == Qt::Key_F6 && m == Qt::NoModifier) return 1;
    if (k.key() == Qt::Key_F6 && m == Qt::ShiftModifier) return -1;
    return 0;
}

bool TMorvikDBgrid::EnElBorde(bool adelante) const {
    const QModelIndex actual = currentIndex();
    if (!actual.isValid() || m_model->rowCount() == 0) return true;
    int primera = -1, ultima = -1;
    for (int v = 0; v < horizontalHeader()->count(); ++v) {
        const int c = horizontalHeader()->logicalIndex(v);
        if (isColumnHidden(c)) continue;
        if (primera < 0) primera = c;
        ultima = c;
    }
    if (adelante) return actual.row() >= m_model->rowCount() - 1 && actual.column() == ultima;
    return actual.row() <= 0 && actual.column() == primera;
}

bool TMorvikDBgrid::SalirDeLaRejilla(bool adelante) {
    // Past the grid's own children (an open editor, its button): the widget after the grid.
    return QAbstractScrollArea::focusNextPrevChild(adelante);
}

bool TMorvikDBgrid::focusNextPrevChild(bool next) {
    // Tab moves through the cells while there are cells left, then on to the next control.
    if (tabKeyNavigation() && state() != QAbstractItemView::EditingState && !EnElBorde(next))
        return QTableView::focusNextPrevChild(next);
    return SalirDeLaRejilla(next);
}

void TMorvikDBgrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    const bool adelante = hint == QAbstractItemDelegate::EditNextItem;
    if ((adelante || hint == QAbstractItemDelegate::EditPreviousItem) && EnElBorde(adelante)) {
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        SalirDeLaRejilla(adelante);
        return;
    }
    QTableView::closeEditor(editor, hint);
}

void TMorvikDBgrid::keyPressEvent(QKeyEvent* event) {
    if (const int salida = TeclaDeSalida(*event)) {
        SalirDeLaRejilla(salida > 0);
        return;
    }
    // Ctrl+PgUp and Ctrl+PgDn belong to the pages around the grid.
    if ((event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) &&
        (event->modifiers() & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    data::DataSet* ds = DataSet();
    const bool canEdit = (m_options & dgEditing) && !m_readOnly && ds && ds->Active();
    // F4 presses the ellipsis button of the current cell.
    if (TMPField::EsTeclaLista(*event) && SelectedIndex() >= 0 &&
        Columns(SelectedIndex()).ButtonStyle() == ColumnButtonStyle::cbsEllipsis) {
        EditButtonClick();
        return;
    }
    if (ds && state() != QAbstractItemView::EditingState) {
        if (event->key() == Qt::Key_Escape && ds->IsEditing()) {
            if (TMNavegador::ConfirmarDescarte(*ds)) morvik::Application::Guard([ds] { ds->Cancel(); });
            return;
        }
        if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier && canEdit) {
            morvik::Application::Guard([this, ds] { AgregarAlFinal ? ds->Append() : ds->Insert(); });
            return;
        }
        if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier && canEdit &&
            !ds->IsEmpty()) {
            morvik::Application::Guard([&] {
                if (m_options & dgConfirmDelete) {
                    const int answer = morvik::Dialogs::Instance().Message(
                        morvik::Application::Title(), TMNavegador::PreguntaBorrar(*ds),
                        morvik::Dialogs::Kind::Confirmation, morvik::Dialogs::Yes | morvik::Dialogs::No,
                        morvik::Dialogs::No);
                    if (answer != morvik::Dialogs::Yes) return;
                }
                ds->Delete();
            });
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void TMorvikDBgrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    if (OnDblClick) morvik::Application::Guard([this] { OnDblClick(this); });
}

} // namespace ui
