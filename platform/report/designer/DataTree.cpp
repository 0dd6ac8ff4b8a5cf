#include "platform/report/designer/DataTree.h"

#include "platform/report/Aggregates.h"
#include "platform/report/Expr.h"
#include "platform/report/designer/Canvas.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/rt/Errors.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace report::designer {

QStringList DataModel::mimeTypes() const {
    return {kExprMime};
}

QMimeData* DataModel::mimeData(const QModelIndexList& indexes) const {
    for (const QModelIndex& i : indexes) {
        const QString text = i.data(DataTree::kTextRole).toString();
        if (text.isEmpty()) continue;
        auto* m = new QMimeData;
        m->setData(kExprMime, text.toUtf8());
        m->setText(text);
        if (i.data(DataTree::kFunctionRole).toBool()) m->setData(kFunctionMime, "1");
        return m;
    }
    return nullptr;
}

DataTree::DataTree(DesignDocument& doc, QWidget* parent) : QWidget(parent), m_doc(doc) {
    setObjectName(QStringLiteral("ArbolDatos"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("TrvDatos"));
    m_tree->setHeaderHidden(true);
    m_model = new DataModel(this);
    m_tree->setModel(m_model);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setAccessibleName(QStringLiteral("Datos, variables y funciones del reporte"));
    l->addWidget(m_tree, 1);
    m_help = new QLabel(this);
    m_help->setObjectName(QStringLiteral("LblAyuda"));
    m_help->setWordWrap(true);
    m_help->setMinimumHeight(48);
    // A long help text wraps; it never widens the pane (the canvas beside it would jump).
    m_help->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_help->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_help->setStyleSheet(QStringLiteral("background:#FFFFF0; border:1px solid #D5DCE5; padding:3px"));
    m_help->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(m_help);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& i) { m_help->setText(i.data(kHelpRole).toString()); });
    // Intro as well as a double click.
    connect(m_tree, &QTreeView::activated, this, [this](const QModelIndex& i) {
        const QString text = i.data(kTextRole).toString();
        if (!text.isEmpty()) emit Activated(text, i.data(kFunctionRole).toBool());
    });
    connect(&m_doc, &DesignDocument::DataChanged, this, &DataTree::Refresh, Qt::QueuedConnection);
    // The totals follow the data bands: a band added, renamed or given a dataset.
    connect(&m_doc, &DesignDocument::Changed, this, [this] {
        if (DataBandsKey() != m_dataBands) Refresh();
    });
    Refresh();
}

QList<QPair<QString, QString>> DataTree::DataBands() const {
    QList<QPair<QString, QString>> out;
    for (const auto& page : m_doc.report().Pages)
        for (const auto& v : page->Bands)
            if (const auto* b = dynamic_cast<const Band*>(v.get()); b && IsDataBand(b->Type()))
                out.append({b->Name, b->DataSetName});
    return out;
}

QString DataTree::DataBandsKey() const {
    QStringList parts;
    for (const auto& [band, ds] : DataBands())
        parts.append(band + QLatin1Char('=') + ds);
    return parts.join(QLatin1Char(';'));
}

QModelIndex DataTree::Find(const QString& root, const QString& text) const {
    const QModelIndexList roots =
        m_model->match(m_model->index(0, 0), Qt::DisplayRole, root, 1, Qt::MatchExactly);
    if (roots.isEmpty()) return {};
    const QModelIndexList hits = m_model->match(m_model->index(0, 0, roots.first()), Qt::DisplayRole, text, 1,
                                                Qt::MatchExactly | Qt::MatchRecursive);
    return hits.isEmpty() ? QModelIndex() : hits.first();
}

void DataTree::Refresh() {
    // Keep what the user opened.
    QSet<QString> expanded;
    std::function<void(const QModelIndex&, const QString&)> save = [&](const QModelIndex& parent,
                                                                       const QString& path) {
        for (int r = 0; r < m_model->rowCount(parent); ++r) {
            const QModelIndex i = m_model->index(r, 0, parent);
            const QString p = path + QLatin1Char('/') + i.data().toString();
            if (m_tree->isExpanded(i)) expanded.insert(p);
            save(i, p);
        }
    };
    save({}, {});
    const bool first = m_model->rowCount() == 0;
    m_model->clear();
    auto heading = [&](const QString& text) {
        auto* i = new QStandardItem(text);
        QFont f = i->font();
        f.setBold(true);
        i->setFont(f);
        i->setDragEnabled(false);
        m_model->appendRow(i);
        return i;
    };
    auto leaf = [](const QString& caption, const QString& text, const QString& help, bool function = false) {
        auto* i = new QStandardItem(caption);
        i->setData(text, kTextRole);
        i->setData(help, kHelpRole);
        i->setData(function, kFunctionRole);
        i->setToolTip(help);
        return i;
    };

    QStandardItem* datos = heading(QStringLiteral("Datos"));
    for (const QString& ds : m_doc.DataSetNames()) {
        auto* d = new QStandardItem(ds);
        d->setDragEnabled(false);
        d->setData(QStringLiteral("Conjunto de datos %1").arg(ds), kHelpRole);
        for (const QString& f : m_doc.FieldsOf(ds))
            d->appendRow(
                leaf(f, QStringLiteral("[%1.\"%2\"]").arg(ds, f), QStringLiteral("[%1.\"%2\"]").arg(ds, f)));
        datos->appendRow(d);
    }

    QStandardItem* vars = heading(QStringLiteral("Variables"));
    QStandardItem* cat = vars;
    for (const ReportVariable& v : m_doc.report().Variables) {
        if (v.Category) {
            cat = new QStandardItem(v.Name.trimmed());
            cat->setDragEnabled(false);
            vars->appendRow(cat);
            continue;
        }
        cat->appendRow(leaf(v.Name, QStringLiteral("[%1]").arg(v.Name),
                            v.Value.isEmpty() ? QStringLiteral("[%1]").arg(v.Name)
                                              : QStringLiteral("[%1] = %2").arg(v.Name, v.Value)));
    }

    QStandardItem* sys = heading(QStringLiteral("Variables del sistema"));
    const QList<QPair<QString, QString>> sysVars{
        {QStringLiteral("DATE"), QStringLiteral("La fecha del reporte")},
        {QStringLiteral("TIME"), QStringLiteral("La hora del reporte")},
        {QStringLiteral("PAGE#"), QStringLiteral("El número de la página")},
        {QStringLiteral("TOTALPAGES#"), QStringLiteral("El total de páginas")},
        {QStringLiteral("LINE#"), QStringLiteral("El número de la fila en su banda de datos")},
        {QStringLiteral("LINE"), QStringLiteral("El número de la fila dentro de su grupo")},
        {QStringLiteral("COPYNAME#"), QStringLiteral("El nombre de la copia que se imprime")}};
    for (const auto& [n, help] : sysVars)
        sys->appendRow(leaf(n, QStringLiteral("[%1]").arg(n), help));

    // Ready-made totals of each data band, and the five total functions to write others.
    QStandardItem* totals = heading(QStringLiteral("Totales"));
    m_dataBands = DataBandsKey();
    for (const auto& [band, ds] : DataBands()) {
        auto* b = new QStandardItem(ds.isEmpty() ? band : QStringLiteral("%1 (%2)").arg(band, ds));
        b->setDragEnabled(false);
        b->setData(QStringLiteral("Totales de las filas de %1").arg(band), kHelpRole);
        const QString count = QStringLiteral("[COUNT(%1)]").arg(band);
        b->appendRow(leaf(QStringLiteral("Cantidad de filas"), count, count));
        if (!ds.isEmpty())
            for (const QString& f : m_doc.FieldsOf(ds)) {
                const QString sum = QStringLiteral("[SUM(<%1.\"%2\">,%3)]").arg(ds, f, band);
                b->appendRow(leaf(QStringLiteral("Suma de %1").arg(f), sum, sum));
            }
        totals->appendRow(b);
    }
    for (const AggregateInfo& a : Aggregates())
        totals->appendRow(leaf(a.Name, QStringLiteral("[%1()]").arg(a.Name),
                               a.Declaration + QStringLiteral("\n") + a.Description, true));

    QStandardItem* funcs = heading(QStringLiteral("Funciones"));
    QHash<QString, QStandardItem*> cats;
    // The owner's functions, then the standard library's, each under its category.
    QList<const FunctionInfo*> all;
    for (const FunctionInfo& f : m_doc.report().Functions())
        all.append(&f);
    for (const FunctionInfo& f : StandardFunctions().All())
        all.append(&f);
    for (const FunctionInfo* fp : all) {
        const FunctionInfo& f = *fp;
        QStandardItem*& c = cats[f.Category];
        if (!c) {
            c = new QStandardItem(f.Category.isEmpty() ? QStringLiteral("Otras") : f.Category);
            c->setDragEnabled(false);
            funcs->appendRow(c);
        }
        c->appendRow(leaf(f.Name, QStringLiteral("[%1()]").arg(f.Name),
                          f.Declaration + QStringLiteral("\n") + f.Description, true));
    }

    std::function<void(const QModelIndex&, const QString&)> restore = [&](const QModelIndex& parent,
                                                                          const QString& path) {
        for (int r = 0; r < m_model->rowCount(parent); ++r) {
            const QModelIndex i = m_model->index(r, 0, parent);
            const QString p = path + QLatin1Char('/') + i.data().toString();
            if (expanded.contains(p) || (first && !parent.isValid())) m_tree->expand(i);
            restore(i, p);
        }
    };
    restore({}, {});
    if (first)
        for (int r = 0; r < m_model->rowCount(); ++r) {
            const QModelIndex i = m_model->index(r, 0);
            for (int c = 0; c < m_model->rowCount(i); ++c)
                m_tree->expand(m_model->index(c, 0, i));
        }
    // A data band's totals change name with its dataset: they stay in sight.
    m_tree->expand(totals->index());
    for (int r = 0; r < totals->rowCount(); ++r)
        if (totals->child(r)->hasChildren()) m_tree->expand(totals->child(r)->index());
}

// --- memo editor ------------------------------------------------------------------------

MemoEditor::MemoEditor(DesignDocument& doc, const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frxMemoEditor"));
    setWindowTitle(QStringLiteral("Editor de texto"));
    resize(720, 420);
    auto* l = new QVBoxLayout(this);
    auto* split = new QSplitter(this);
    m_edit = new QPlainTextEdit(split);
    m_edit->setObjectName(QStringLiteral("MemTexto"));
    QString t = text;
    m_edit->setPlainText(t.replace(QLatin1String("\r\n"), QLatin1String("\n")));
    m_edit->setFont(QFont(QStringLiteral("Monospace")));
    m_data = new DataTree(doc, split);
    split->addWidget(m_edit);
    split->addWidget(m_data);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    l->addWidget(split, 1);
    // The expressions checked while they are written, by the parser that prints them.
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("LblError"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color:#A02020"));
    m_problem->setAccessibleName(QStringLiteral("Error de la expresión"));
    m_problem->hide();
    l->addWidget(m_problem);
    m_check = new QTimer(this);
    m_check->setSingleShot(true);
    m_check->setInterval(250);
    connect(m_check, &QTimer::timeout, this, &MemoEditor::Check);
    connect(m_edit, &QPlainTextEdit::textChanged, m_check, qOverload<>(&QTimer::start));
    auto* hint = new QLabel(
        QStringLiteral("Doble clic en un campo, una variable o una función para insertarla."), this);
    l->addWidget(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    l->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_edit->installEventFilter(this);
    m_edit->moveCursor(QTextCursor::End); // typing goes on where the text ends
    hint->setText(
        QStringLiteral("Doble clic o Intro en un campo, una variable o una función para insertarla; "
                       "Ctrl+Intro acepta."));
    connect(m_data, &DataTree::Activated, this, &MemoEditor::Insert);
    m_edit->setFocus();
}

bool MemoEditor::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_edit && (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride)) {
        const auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
            (k->modifiers() & Qt::ControlModifier)) {
            e->accept();
            if (e->type() == QEvent::KeyPress) accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

QString MemoEditor::Problem() const {
    return m_problem->text();
}

void MemoEditor::Check() {
    m_check->stop();
    QString problem;
    try {
        TextTemplate::Parse(m_edit->toPlainText());
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
        if (const auto* r = dynamic_cast<const morvik::Exception*>(&e)) problem = r->Message();
    }
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
}

QString MemoEditor::Text() const {
    QString t = m_edit->toPlainText();
    return t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

void MemoEditor::Insert(const QString& text, bool function) {
    QTextCursor c = m_edit->textCursor();
    c.insertText(text);
    if (function) {
        // Back inside "(…)]" so the arguments can be typed at once.
        c.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 2);
    }
    m_edit->setTextCursor(c);
    m_edit->setFocus();
}

void MemoEditor::CaretIntoCall() {
    const QString t = m_edit->toPlainText();
    const int at = int(t.indexOf(QLatin1String("()")));
    if (at < 0) return;
    QTextCursor c = m_edit->textCursor();
    c.setPosition(at + 1);
    m_edit->setTextCursor(c);
}

} // namespace report::designer
