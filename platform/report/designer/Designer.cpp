#include "platform/report/designer/Designer.h"

#include "platform/report/ElementTypes.h"
#include "platform/report/Functions.h"
#include "platform/report/MemoView.h"
#include "platform/report/PageStore.h"
#include "platform/report/PictureView.h"
#include "platform/report/Progress.h"
#include "platform/report/Report.h"
#include "platform/report/ReportError.h"
#include "platform/report/RichView.h"
#include "platform/report/Styles.h"
#include "platform/report/designer/Canvas.h"
#include "platform/report/designer/DataTree.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/designer/DesignerDialogs.h"
#include "platform/report/designer/DialogDesigner.h"
#include "platform/report/designer/Inspector.h"
#include "platform/report/designer/PropertyUnits.h"
#include "platform/report/designer/QueryDialog.h"
#include "platform/report/designer/RichTextEditor.h"
#include "platform/report/designer/ScriptEditor.h"
#include "platform/report/preview/UFrxPreview.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <cmath>

namespace report::designer {

namespace {

const QString kObjectsMime = QStringLiteral("application/x-morvik-report-objects");
const QString kFilter = QStringLiteral("Diseños de reporte (*.fr3);;Todos los archivos (*)");

const char* const kStyle = R"(
QToolBar { background: #F4F6F9; border: none; border-bottom: 1px solid #D5DCE5; spacing: 2px; padding: 2px; }
QToolBar QToolButton { padding: 2px 5px; }
QToolBar QToolButton:checked { background: #CFE0F5; border: 1px solid #9DBCE0; border-radius: 2px; }
#LblEstado { color: #3C4A5C; padding: 2px 6px; border-top: 1px solid #D5DCE5; background: #F4F6F9; }
)";

} // namespace

namespace {

// Each element type's editor, beside the others the designer has.
void InstallEditors() {
    static const bool done = [] {
        auto memo = [](ElementEditHost& h, const QString& name) { h.Designer.EditMemo(name); };
        SetEditor(QStringLiteral("TfrxMemoView"), memo);
        SetEditor(QStringLiteral("TfrxSysMemoView"), memo);
        SetEditor(QStringLiteral("TfrxPictureView"),
                  [](ElementEditHost& h, const QString& name) { h.Designer.LoadPicture(name); });
        SetEditor(QStringLiteral("TfrxRichView"),
                  [](ElementEditHost& h, const QString& name) { h.Designer.EditRich(name); });
        return true;
    }();
    (void)done;
}

} // namespace

TfrxDesigner::TfrxDesigner(report::Report& report, QWidget* parent, const DesignerSettings& settings)
    : QDialog(parent), m_report(report), m_settings(settings) {
    InstallEditors();
    setObjectName(QStringLiteral("frxDesigner"));
    setWindowTitle(settings.Name.isEmpty()
                       ? QStringLiteral("Diseñador de reportes[*]")
                       : QStringLiteral("Diseñador de reportes - %1[*]").arg(settings.Name));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    setStyleSheet(QString::fromLatin1(kStyle));
    // As large as it was meant to be, within the screen it opens on.
    QSize size(1280, 820);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    resize(size);

    m_doc = new DesignDocument(report, settings.Defaults, this);
    m_scene = new DesignScene(*m_doc, this);
    m_view = new DesignView(m_scene);
    m_inspector = new Inspector(*m_doc);
    m_data = new DataTree(*m_doc);
    m_script = new ScriptEditor;
    m_script->SetLines(report.ScriptText);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    BuildActions();

    auto* split = new QSplitter(this);
    split->setObjectName(QStringLiteral("SplDisenador"));
    split->addWidget(m_data);
    m_tabs = new QTabWidget(split);
    m_tabs->setObjectName(QStringLiteral("TabPaginas"));
    m_tabs->addTab(WithRulers(m_view), QStringLiteral("Diseño"));
    m_tabs->addTab(m_script, QStringLiteral("Código"));
    split->addWidget(m_tabs);
    split->addWidget(m_inspector);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 0);
    split->setSizes({220, 740, 330});
    m_split = split;
    root->addWidget(split, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("LblEstado"));
    root->addWidget(m_status);

    connect(m_scene, &DesignScene::SelectionNamesChanged, this, [this] {
        m_inspector->SetObjects(m_scene->SelectedNames());
        UpdateActions();
        UpdateStatus();
    });
    connect(m_doc, &DesignDocument::Changed, this, [this](bool) {
        UpdateStatus();
        if (m_script->Lines() != m_report.ScriptText && !m_script->Editor()->document()->isModified())
            m_script->SetLines(m_report.ScriptText);
    });
    connect(m_doc, &DesignDocument::DataChanged, this, [this] { FillStyles(); });
    // Each dialog page has a tab of its own after the code.
    connect(m_doc, &DesignDocument::Changed, this, [this](bool structure) {
        if (structure) SyncDialogs();
    });
    SyncDialogs();
    connect(m_scene, &DesignScene::Dropped, this, [this](const QString& name, bool function) {
        if (function) EditMemo(name, true);
    });
    // A field, a variable or a function from the data tree (Intro or double click) becomes a memo
    // of the current band, as a drop does.
    connect(m_data, &DataTree::Activated, this, [this](const QString& text, bool function) {
        morvik::Application::Guard([&] {
            const QString name = m_scene->InsertAtFreePlace(QStringLiteral("TfrxMemoView"), text);
            if (name.isEmpty()) return;
            if (function) EditMemo(name, true);
        });
    });
    connect(m_scene, &DesignScene::ObjectActivated, this, [this](const QString& name) {
        morvik::Application::Guard([&] {
            const report::View* v = m_doc->FindView(name);
            const ElementType* t = v ? FindElementType(v->ClassName()) : nullptr;
            if (!t || !t->Edit) return;
            ElementEditHost host(*this);
            t->Edit(host, name);
        });
    });
    connect(m_inspector, &Inspector::HandlerWanted, this,
            [this](const QString& object, const QString& event) {
                morvik::Application::Guard([&] {
                    const QString proc = object + event;
                    // The procedure and its binding are one change to undo.
                    CommitScript();
                    m_doc->undoStack().beginMacro(QStringLiteral("Manejador %1").arg(proc));
                    m_script->AddProcedure(proc);
                    CommitScript();
                    m_doc->SetProperty({object}, event, proc);
                    m_doc->undoStack().endMacro();
                    m_tabs->setCurrentWidget(m_script);
                });
            });
    // The report's names as the script may use them: its objects (bands included), datasets,
    // variables and functions.
    auto names = [this] {
        QStringList l = m_scene->WalkOrder();
        l += m_doc->DataSetNames();
        for (const auto& d : m_report.DialogPages) {
            l.append(d->Name);
            for (const auto& c : d->Controls)
                l.append(c->Name);
        }
        for (const ReportVariable& v : m_report.Variables)
            if (!v.Category) l.append(v.Name);
        for (const FunctionInfo& f : m_report.Functions())
            l.append(f.Name);
        for (const FunctionInfo& f : StandardFunctions().All())
            l.append(f.Name);
        return l;
    };
    m_script->Editor()->SetWordSource(names);
    m_script->Highlighter()->SetNames(names());
    connect(m_tabs, &QTabWidget::currentChanged, this, [this, names] {
        CommitScript();
        if (m_tabs->currentWidget() == m_script) m_script->Highlighter()->SetNames(names());
    });
    connect(&m_doc->undoStack(), &QUndoStack::cleanChanged, this, [this] { UpdateTitle(); });
    connect(m_script->Editor()->document(), &QTextDocument::modificationChanged, this,
            [this] { UpdateTitle(); });
    UpdateActions();
    UpdateStatus();
    m_view->setFocus();
    if (m_settings.Remember) {
        QSettings saved(QStringLiteral("morvik"), QStringLiteral("disenador"));
        const QSize size = saved.value(QStringLiteral("tamano")).toSize();
        if (size.isValid())
            if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
                resize(size.boundedTo(screen->availableGeometry().size() - QSize(16, 48)));
        m_split->restoreState(saved.value(QStringLiteral("paneles")).toByteArray());
        const double zoom = saved.value(QStringLiteral("zoom"), 0).toDouble();
        if (zoom >= 0.25 && zoom <= 4) m_savedZoom = zoom;
    }
}

TfrxDesigner::~TfrxDesigner() {
    // The children go after this body, and the undo stack says it is clean again as it goes: no
    // slot of a half-destroyed designer may run then.
    m_doc->undoStack().disconnect(this);
    m_script->Editor()->document()->disconnect(this);
    m_tabs->disconnect(this);
}

void TfrxDesigner::BuildActions() {
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("BarArchivo"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout()->addWidget(bar);
    // Each action is a row: name, text, tip, key, slot. The key goes into the tip.
    struct Row {
        const char* name;
        QString text, tip;
        QKeySequence key;
        std::function<void()> slot;
        // What else the action needs once made (its state bound to the undo stack…).
        std::function<void(QAction*)> setup = {};
    };
    auto add = [&](QToolBar* b, const QList<Row>& rows) {
        QList<QAction*> made;
        for (const Row& r : rows) {
            if (!r.name) {
                b->addSeparator();
                continue;
            }
            auto* a = new QAction(r.text, this);
            a->setObjectName(QString::fromLatin1(r.name));
            a->setToolTip(r.key.isEmpty() ? r.tip
                                          : QStringLiteral("%1 (%2)").arg(
                                                r.tip, r.key.toString(QKeySequence::NativeText)));
            if (!r.key.isEmpty()) a->setShortcut(r.key);
            const std::function<void()> slot = r.slot;
            connect(a, &QAction::triggered, this, [slot] { morvik::Application::Guard([&] { slot(); }); });
            if (r.setup) r.setup(a);
            b->addAction(a);
            made.append(a);
        }
        return made;
    };
    auto act = [&](QToolBar* b, const char* name, const QString& text, const QString& tip,
                   std::function<void()> slot, QKeySequence key = {}) {
        return add(b, {{name, text, tip, key, std::move(slot)}}).first();
    };
    add(bar, {{"ActTerminar", QStringLiteral("Terminar"),
               QStringLiteral("Terminar el diseño: pasa a la plantilla, que se graba con ella"),
               QKeySequence(Qt::CTRL | Qt::Key_W), [this] { accept(); }},
              {nullptr, {}, {}, {}, {}},
              {"ActAbrir", QStringLiteral("Abrir..."), QStringLiteral("Abrir un diseño"), QKeySequence::Open,
               [this] { OpenFile(); }},
              {"ActGuardar", QStringLiteral("Guardar..."), QStringLiteral("Guardar el diseño en un archivo"),
               QKeySequence::Save, [this] { SaveFile(); }}});
    bar->addSeparator();
    // Fixed captions (the tool bar does not jump); the change to undo or redo is in the tip.
    const QList<QAction*> history =
        add(bar, {{"ActDeshacer", QStringLiteral("Deshacer"), QStringLiteral("Deshacer"), QKeySequence::Undo,
                   [this] { m_doc->undoStack().undo(); },
                   [this](QAction* a) {
                       QUndoStack& stack = m_doc->undoStack();
                       a->setEnabled(false);
                       connect(&stack, &QUndoStack::canUndoChanged, a, &QAction::setEnabled);
                       connect(&stack, &QUndoStack::undoTextChanged, a, [a](const QString& t) {
                           a->setToolTip(QStringLiteral("Deshacer: %1 (Ctrl+Z)").arg(t));
                       });
                   }},
                  {"ActRehacer", QStringLiteral("Rehacer"), QStringLiteral("Rehacer"), QKeySequence::Redo,
                   [this] { m_doc->undoStack().redo(); },
                   [this](QAction* a) {
                       QUndoStack& stack = m_doc->undoStack();
                       a->setEnabled(false);
                       a->setShortcuts({QKeySequence::Redo, QKeySequence(Qt::CTRL | Qt::Key_Y)});
                       connect(&stack, &QUndoStack::canRedoChanged, a, &QAction::setEnabled);
                       connect(&stack, &QUndoStack::redoTextChanged, a, [a](const QString& t) {
                           a->setToolTip(QStringLiteral("Rehacer: %1 (Ctrl+Y)").arg(t));
                       });
                   }}});
    QAction* undo = history[0];
    QAction* redo = history[1];
    // Only while the canvas or the inspector has the focus: the script page has its own undo.
    m_undo = undo;
    m_redo = redo;
    for (QAction* a : {undo, redo}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        m_view->addAction(a);
        m_inspector->addAction(a);
    }
    bar->addSeparator();
    const QList<QAction*> editing =
        add(bar, {{"ActCortar", QStringLiteral("Cortar"), QStringLiteral("Cortar"), QKeySequence::Cut,
                   [this] { Cut(); }},
                  {"ActCopiar", QStringLiteral("Copiar"), QStringLiteral("Copiar"), QKeySequence::Copy,
                   [this] { Copy(); }},
                  {"ActPegar", QStringLiteral("Pegar"), QStringLiteral("Pegar"), QKeySequence::Paste,
                   [this] { Paste(); }},
                  {"ActEliminar", QStringLiteral("Eliminar"), QStringLiteral("Eliminar la selección"),
                   QKeySequence::Delete, [this] { DeleteSelection(); }},
                  {"ActSeleccionarTodo", QStringLiteral("Todo"),
                   QStringLiteral("Seleccionar todos los objetos de la página"), QKeySequence::SelectAll,
                   [this] { m_scene->SelectAll(); }}});
    // Pasting and selecting all need no selection.
    const QList<QAction*> edit{editing[0], editing[1], editing[3]};
    for (QAction* a : editing) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        m_view->addAction(a);
    }
    m_selectionActions = edit;
    bar->addSeparator();
    act(
        bar, "ActVistaPrevia", QStringLiteral("Vista previa"), QStringLiteral("Vista previa con los datos"),
        [this] { ShowPreview(); }, QKeySequence(Qt::CTRL | Qt::Key_P));
    bar->addSeparator();
    m_zoom = new QComboBox(bar);
    m_zoom->setObjectName(QStringLiteral("CmbZoom"));
    m_zoom->setToolTip(QStringLiteral("Zoom"));
    for (int z : {25, 50, 75, 100, 150, 200, 300, 400})
        m_zoom->addItem(QStringLiteral("%1 %").arg(z), z / 100.0);
    m_zoom->addItem(QStringLiteral("Ancho de página"), -1);
    m_zoom->addItem(QStringLiteral("Página completa"), -2);
    m_zoom->setCurrentIndex(3);
    // Any zoom can be typed ("130", "130 %").
    m_zoom->setEditable(true);
    m_zoom->setInsertPolicy(QComboBox::NoInsert);
    connect(m_zoom->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        QString t = m_zoom->currentText();
        t.remove(QLatin1Char('%'));
        bool ok = false;
        const double z = t.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (ok && std::isfinite(z)) m_view->SetZoom(z / 100.0);
        m_zoom->setEditText(QStringLiteral("%1 %").arg(qRound(m_view->Zoom() * 100)));
        m_view->setFocus();
    });
    bar->addWidget(m_zoom);
    connect(m_zoom, &QComboBox::activated, this, [this](int i) {
        const double z = m_zoom->itemData(i).toDouble();
        if (z == -1)
            m_view->FitWidth();
        else if (z == -2)
            m_view->FitPage();
        else
            m_view->SetZoom(z);
    });
    connect(m_view, &DesignView::ZoomChanged, this, [this](double z) {
        const QSignalBlocker block(m_zoom);
        m_zoom->setEditText(QStringLiteral("%1 %").arg(qRound(z * 100)));
    });
    auto* grid =
        act(bar, "ActCuadricula", QStringLiteral("Cuadrícula"), QStringLiteral("Mostrar la cuadrícula"),
            [this] { m_scene->SetShowGrid(!m_scene->ShowGrid()); });
    grid->setCheckable(true);
    grid->setChecked(true);
    auto* snap = act(bar, "ActAjustar", QStringLiteral("Ajustar"), QStringLiteral("Ajustar a la cuadrícula"),
                     [this] { m_scene->SetSnapToGrid(!m_scene->SnapToGrid()); });
    snap->setCheckable(true);
    snap->setChecked(true);
    // The grid's step: one of the usual, or any typed (0.5 to 50 mm).
    m_grid = new QComboBox(bar);
    m_grid->setObjectName(QStringLiteral("CmbCuadricula"));
    m_grid->setToolTip(QStringLiteral("Paso de la cuadrícula"));
    m_grid->setAccessibleName(QStringLiteral("Paso de la cuadrícula"));
    m_grid->setEditable(true);
    m_grid->setInsertPolicy(QComboBox::NoInsert);
    for (const char* g : {"0.5 mm", "1 mm", "2 mm", "2.5 mm", "5 mm", "10 mm"})
        m_grid->addItem(QString::fromLatin1(g));
    m_grid->setCurrentIndex(1);
    auto takeGrid = [this] {
        morvik::Application::Guard([this] {
            const QString typed = m_grid->currentText();
            m_grid->setEditText(QStringLiteral("%1 mm").arg(FormatNumber(m_scene->GridMm())));
            const double mm = ReadNumber(typed, QStringLiteral("mm"));
            if (mm < 0.5 || mm > 50)
                throw EReportError(
                    QStringLiteral("El paso de la cuadrícula va de 0,5 a 50 mm: %1").arg(typed));
            m_scene->SetGridMm(mm);
            m_grid->setEditText(QStringLiteral("%1 mm").arg(FormatNumber(mm)));
        });
    };
    connect(m_grid, &QComboBox::activated, this, takeGrid);
    connect(m_grid->lineEdit(), &QLineEdit::returnPressed, this, takeGrid);
    bar->addWidget(m_grid);
    bar->addSeparator();
    act(bar, "ActPagina", QStringLiteral("Página..."), QStringLiteral("Papel, orientación y márgenes"),
        [this] { EditPage(); });
    act(bar, "ActDatos", QStringLiteral("Datos..."), QStringLiteral("Conjuntos de datos del reporte"),
        [this] { EditDataSets(); });
    act(bar, "ActVariables", QStringLiteral("Variables..."), QStringLiteral("Variables del reporte"),
        [this] { EditVariables(); });

    // Palette and arrangement.
    auto* tools = new QToolBar(this);
    tools->setObjectName(QStringLiteral("BarObjetos"));
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout()->addWidget(tools);
    auto* group = new QActionGroup(this);
    auto* select = new QAction(QStringLiteral("Seleccionar"), this);
    select->setObjectName(QStringLiteral("ActSeleccionar"));
    select->setCheckable(true);
    select->setChecked(true);
    group->addAction(select);
    tools->addAction(select);
    connect(select, &QAction::triggered, this, [this] { m_scene->SetTool(QString()); });
    // The band button comes first after the selection: a button's menu does not show in the
    // bar's overflow, where the objects push what follows them on a narrow window.
    auto* bandMenu = new QMenu(this);
    auto* bandButton = new QToolButton(tools);
    bandButton->setObjectName(QStringLiteral("BtnBanda"));
    bandButton->setText(QStringLiteral("Banda"));
    bandButton->setMenu(bandMenu);
    bandButton->setPopupMode(QToolButton::InstantPopup);
    tools->addWidget(bandButton);
    tools->addSeparator();
    auto* bandKey = new QAction(this);
    bandKey->setObjectName(QStringLiteral("ActAgregarBanda"));
    bandKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    connect(bandKey, &QAction::triggered, bandButton, &QToolButton::showMenu);
    addAction(bandKey);
    bandButton->setToolTip(QStringLiteral("Agregar una banda (Ctrl+B)"));
    int objectTools = 0;
    for (const ElementType& t : ElementTypes()) {
        if (t.IsBand) {
            const QString cls = t.ClassName;
            QAction* a = bandMenu->addAction(t.Caption);
            a->setObjectName(QStringLiteral("ActBanda") + cls);
            connect(a, &QAction::triggered, this, [this, cls] {
                morvik::Application::Guard([&] {
                    const QString name = m_doc->AddBand(m_scene->CurrentPage(), cls);
                    if (!name.isEmpty()) m_scene->SelectNames({name});
                });
            });
            continue;
        }
        if (!OfferedInPalette(t.ClassName, m_settings.Defaults.Objects)) continue;
        auto* a = new QAction(t.Caption, this);
        a->setObjectName(QStringLiteral("ActInsertar") + t.ClassName);
        // Ctrl+1…9, then Alt+1…9: the tool, and Intro on the canvas puts the object in the band.
        const int n = objectTools++;
        const QKeySequence key = n < 9    ? QKeySequence(Qt::CTRL | (Qt::Key_1 + n))
                                 : n < 18 ? QKeySequence(Qt::ALT | (Qt::Key_1 + n - 9))
                                          : QKeySequence();
        a->setShortcut(key);
        a->setToolTip(QStringLiteral("Insertar: %1 (clic o rectángulo en una banda; Intro en el lienzo)%2")
                          .arg(t.Caption, key.isEmpty() ? QString()
                                                        : QStringLiteral(" (%1)").arg(
                                                              key.toString(QKeySequence::NativeText))));
        a->setCheckable(true);
        group->addAction(a);
        tools->addAction(a);
        const QString cls = t.ClassName;
        connect(a, &QAction::triggered, this, [this, cls] {
            m_scene->SetTool(cls);
            m_tabs->setCurrentIndex(0);
            m_view->setFocus(Qt::ShortcutFocusReason);
        });
    }
    if (OfferedInPalette(QStringLiteral("TTvFrxDataSet"), m_settings.Defaults.Objects))
        act(tools, "ActInsertarTTvFrxDataSet", QStringLiteral("Consulta"),
            QStringLiteral("Agregar una consulta a los datos del reporte"), [this] { AddQuery(); });
    connect(m_scene, &DesignScene::ToolChanged, this, [select](const QString& tool) {
        if (tool.isEmpty()) select->setChecked(true);
    });
    tools->addSeparator();
    auto bandMove = [this](int delta) {
        for (const QString& n : m_scene->SelectedNames())
            if (m_doc->IsBand(n)) {
                m_doc->MoveBand(n, delta);
                return;
            }
    };
    act(tools, "ActBandaArriba", QStringLiteral("Subir banda"), QStringLiteral("Subir la banda"),
        [bandMove] { bandMove(-1); });
    act(tools, "ActBandaAbajo", QStringLiteral("Bajar banda"), QStringLiteral("Bajar la banda"),
        [bandMove] { bandMove(1); });
    // Report pages, around the page of the selection (the first when nothing is selected).
    auto pageOf = [this] { return m_scene->CurrentPage(); };
    add(tools, {{nullptr, {}, {}, {}, {}},
                {"ActPaginaNueva",
                 QStringLiteral("+ Página"),
                 QStringLiteral("Agregar una página después de esta"),
                 {},
                 [this, pageOf] {
                     const int at = m_doc->AddPage(pageOf());
                     m_scene->SelectNames({});
                     m_scene->SetCurrentPage(at);
                     const QRectF page = m_scene->PageRect(at);
                     m_view->ensureVisible(QRectF(page.topLeft(), QSizeF(page.width(), 40)));
                 }},
                {"ActPaginaEliminar",
                 QStringLiteral("- Página"),
                 QStringLiteral("Eliminar esta página"),
                 {},
                 [this, pageOf] { m_doc->DeletePage(pageOf()); }},
                {"ActPaginaArriba",
                 QStringLiteral("Página ↑"),
                 QStringLiteral("Llevar esta página antes de la anterior"),
                 {},
                 [this, pageOf] { m_doc->MovePage(pageOf(), -1); }},
                {"ActPaginaAbajo",
                 QStringLiteral("Página ↓"),
                 QStringLiteral("Llevar esta página después de la siguiente"),
                 {},
                 [this, pageOf] { m_doc->MovePage(pageOf(), 1); }}});
    auto* arrange = new QToolBar(this);
    arrange->setObjectName(QStringLiteral("BarOrganizar"));
    arrange->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout()->addWidget(arrange);
    tools = arrange;
    using A = DesignDocument::Align;
    auto align = [this](A how) {
        return [this, how] { m_doc->AlignObjects(m_scene->SelectedNames(), how); };
    };
    const QString ref = QStringLiteral(" (respecto de la referencia, de asas llenas: el primero elegido o el "
                                       "último pulsado)");
    m_selectionActions << add(
        tools, {{"ActAlinIzq", QStringLiteral("Izq."), QStringLiteral("Alinear a la izquierda") + ref,
                 QKeySequence(Qt::ALT | Qt::Key_Left), align(A::Left)},
                {"ActAlinDer", QStringLiteral("Der."), QStringLiteral("Alinear a la derecha") + ref,
                 QKeySequence(Qt::ALT | Qt::Key_Right), align(A::Right)},
                {"ActAlinArr", QStringLiteral("Arriba"), QStringLiteral("Alinear arriba") + ref,
                 QKeySequence(Qt::ALT | Qt::Key_Up), align(A::Top)},
                {"ActAlinAba", QStringLiteral("Abajo"), QStringLiteral("Alinear abajo") + ref,
                 QKeySequence(Qt::ALT | Qt::Key_Down), align(A::Bottom)},
                {"ActAlinCenH",
                 QStringLiteral("Centro H"),
                 QStringLiteral("Centrar horizontalmente") + ref,
                 {},
                 align(A::HCenter)},
                {"ActAlinCenV",
                 QStringLiteral("Centro V"),
                 QStringLiteral("Centrar verticalmente") + ref,
                 {},
                 align(A::VCenter)},
                {"ActMismoAncho",
                 QStringLiteral("= Ancho"),
                 QStringLiteral("Mismo ancho") + ref,
                 {},
                 align(A::SameWidth)},
                {"ActMismoAlto",
                 QStringLiteral("= Alto"),
                 QStringLiteral("Misma altura") + ref,
                 {},
                 align(A::SameHeight)},
                {"ActEspaciarH",
                 QStringLiteral("Espaciar H"),
                 QStringLiteral("Espaciar horizontalmente"),
                 {},
                 align(A::SpreadH)},
                {"ActEspaciarV",
                 QStringLiteral("Espaciar V"),
                 QStringLiteral("Espaciar verticalmente"),
                 {},
                 align(A::SpreadV)},
                {nullptr, {}, {}, {}, {}},
                {"ActAlFrente",
                 QStringLiteral("Al frente"),
                 QStringLiteral("Traer al frente"),
                 {},
                 [this] { m_doc->BringToFront(m_scene->SelectedNames()); }},
                {"ActAlFondo", QStringLiteral("Al fondo"), QStringLiteral("Enviar al fondo"), {}, [this] {
                     m_doc->SendToBack(m_scene->SelectedNames());
                 }}});
    arrange->addSeparator();
    act(arrange, "ActEstilos", QStringLiteral("Estilos..."),
        QStringLiteral("Estilos del reporte: conjuntos de fuente, marco y relleno"),
        [this] { EditStyles(); });
    m_style = new QComboBox(arrange);
    m_style->setObjectName(QStringLiteral("CmbEstilo"));
    m_style->setToolTip(QStringLiteral("Aplicar un estilo a la selección"));
    m_style->setAccessibleName(QStringLiteral("Aplicar un estilo a la selección"));
    m_style->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_style, &QComboBox::activated, this, [this](int i) {
        if (i > 0) morvik::Application::Guard([&] { ApplyStyle(m_style->itemText(i)); });
        const QSignalBlocker block(m_style);
        m_style->setCurrentIndex(0);
    });
    arrange->addWidget(m_style);
    FillStyles();
    arrange->addSeparator();
    act(arrange, "ActAgregarDialogo", QStringLiteral("Diálogo +"),
        QStringLiteral("Agregar una página de diálogo: controles que el usuario llena antes del reporte"),
        [this] { AddDialog(); });
    // The alignment keys belong to the canvas: elsewhere Alt and the arrows are the editors'.
    for (QAction* a : std::as_const(m_selectionActions))
        if (!a->shortcut().isEmpty() && a->objectName().startsWith(QLatin1String("ActAlin"))) {
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            m_view->addAction(a);
        }

    // The keyboard's way between the panes, and every tool button reachable with Tab.
    auto* panes = new QAction(this);
    panes->setObjectName(QStringLiteral("ActSiguientePanel"));
    panes->setShortcuts({QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)});
    connect(panes, &QAction::triggered, this, [this] {
        // On a dialog page's tab, its form and its properties stand for the canvas and the inspector.
        auto* dialog = qobject_cast<DialogPanel*>(m_tabs->currentWidget());
        const QList<QWidget*> order =
            dialog ? QList<QWidget*>{m_data->Tree(), dialog->View(), dialog->Properties()}
                   : QList<QWidget*>{m_data->Tree(), m_view, m_inspector->Tree()};
        int at = 0;
        for (int i = 0; i < order.size(); ++i)
            if (order[i]->hasFocus() || order[i]->isAncestorOf(focusWidget())) at = i;
        const bool back = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
        QWidget* next = order[(at + (back ? order.size() - 1 : 1)) % order.size()];
        if (next == m_view) m_tabs->setCurrentIndex(0);
        next->setFocus(Qt::ShortcutFocusReason);
    });
    addAction(panes);
    // Ctrl+AvPág / Ctrl+RePág: the next or previous tab (design, code, dialog pages), wherever
    // the focus is; the canvas would take the keys for scrolling.
    for (const bool back : {false, true}) {
        auto* tab = new QAction(this);
        tab->setObjectName(back ? QStringLiteral("ActPestanaAnterior")
                                : QStringLiteral("ActPestanaSiguiente"));
        tab->setShortcut(QKeySequence(Qt::CTRL | (back ? Qt::Key_PageUp : Qt::Key_PageDown)));
        connect(tab, &QAction::triggered, this, [this, back] {
            const int n = m_tabs->count();
            m_tabs->setCurrentIndex((m_tabs->currentIndex() + (back ? n - 1 : 1)) % n);
            QWidget* w = m_tabs->currentWidget();
            if (auto* d = qobject_cast<DialogPanel*>(w))
                d->View()->setFocus(Qt::ShortcutFocusReason);
            else if (w == m_script)
                m_script->Editor()->setFocus(Qt::ShortcutFocusReason);
            else
                m_view->setFocus(Qt::ShortcutFocusReason);
        });
        addAction(tab);
    }
    for (QToolBar* b : findChildren<QToolBar*>())
        for (QToolButton* tb : b->findChildren<QToolButton*>())
            tb->setFocusPolicy(Qt::TabFocus);
}

void TfrxDesigner::UpdateActions() {
    const bool any = !m_scene->SelectedNames().isEmpty();
    for (QAction* a : m_selectionActions)
        a->setEnabled(any);
    if (m_style) m_style->setEnabled(any && m_style->count() > 1);
}

void TfrxDesigner::SyncDialogs() {
    const auto& pages = m_report.DialogPages;
    while (m_dialogs.size() > qsizetype(pages.size())) {
        DialogPanel* gone = m_dialogs.takeLast();
        m_tabs->removeTab(m_tabs->indexOf(gone));
        gone->deleteLater();
    }
    while (m_dialogs.size() < qsizetype(pages.size())) {
        auto* panel = new DialogPanel(*m_doc, int(m_dialogs.size()), m_script);
        panel->addActions({m_undo, m_redo});
        m_dialogs.append(panel);
        m_tabs->addTab(panel, QString());
    }
    for (qsizetype i = 0; i < m_dialogs.size(); ++i) {
        const DialogPage& d = *pages[size_t(i)];
        m_tabs->setTabText(m_tabs->indexOf(m_dialogs[i]),
                           QStringLiteral("Diálogo: %1").arg(d.Caption.isEmpty() ? d.Name : d.Caption));
        m_dialogs[i]->Sync();
    }
}

void TfrxDesigner::AddDialog() {
    const int page = m_doc->AddDialogPage();
    if (page >= 0 && page < m_dialogs.size()) m_tabs->setCurrentWidget(m_dialogs[page]);
}

void TfrxDesigner::FillStyles() {
    const QSignalBlocker block(m_style);
    m_style->clear();
    m_style->addItem(QStringLiteral("Estilo…"));
    for (const ReportStyle& st : m_report.Styles())
        m_style->addItem(st.Name);
    UpdateActions();
}

void TfrxDesigner::EditStyles() {
    StylesDialog dlg(m_report.Styles(), this);
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxStyles"), &dlg) == QDialog::Accepted)
        m_doc->SetStyles(dlg.Styles());
}

void TfrxDesigner::ApplyStyle(const QString& name) {
    const QStringList sel = m_scene->SelectedNames();
    if (sel.isEmpty()) return;
    m_doc->ApplyStyle(sel, name);
    m_scene->SelectNames(sel);
}

void TfrxDesigner::UpdateStatus() {
    const QStringList sel = m_scene->SelectedNames();
    if (sel.isEmpty()) {
        m_status->setText(QStringLiteral("Sin selección"));
        return;
    }
    const report::View* v = m_doc->FindView(sel.first());
    if (!v) return;
    auto mm = [](double px) { return QString::number(PxToMm(px), 'f', 1); };
    m_status->setText(
        QStringLiteral("%1   Izquierda: %2 mm   Arriba: %3 mm   Ancho: %4 mm   Alto: %5 mm%6")
            .arg(v->Name, mm(v->Left), mm(v->Top), mm(v->Width), mm(v->Height),
                 sel.size() > 1 ? QStringLiteral("   (%1 elegidos)").arg(sel.size()) : QString()));
}

void TfrxDesigner::CommitScript() {
    if (!m_script->Editor()->document()->isModified()) return;
    m_script->Editor()->document()->setModified(false);
    m_doc->SetScript(m_script->Lines());
}

void TfrxDesigner::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (m_shown) return;
    m_shown = true;
    // The zoom of last time, else the whole width of the page in view, at true scale when it
    // fits; from the top.
    const QRectF page = m_scene->PageRect(0);
    if (m_savedZoom > 0)
        m_view->SetZoom(m_savedZoom);
    else if (!page.isEmpty() &&
             page.width() * m_view->logicalDpiX() / 96.0 > m_view->viewport()->width() - 24)
        m_view->FitWidth();
    m_view->centerOn(page.center().x(),
                     page.top() + m_view->viewport()->height() / (2 * m_view->transform().m11()) - 20);
}

bool TfrxDesigner::IsModified() const {
    return !m_doc->undoStack().isClean() || m_script->Editor()->document()->isModified();
}

void TfrxDesigner::UpdateTitle() {
    setWindowModified(IsModified());
}

void TfrxDesigner::done(int r) {
    if (IsModified()) {
        using morvik::Dialogs;
        const int answer = Dialogs::Instance().Message(
            QStringLiteral("Diseñador de reportes"),
            QStringLiteral("El diseño tiene cambios.\n\n"
                           "Terminar: el diseño pasa a la plantilla (se guarda al grabarla).\n"
                           "Cancelar: seguir diseñando."),
            Dialogs::Kind::Confirmation, Dialogs::Finish | Dialogs::Cancel, Dialogs::Finish);
        if (answer != Dialogs::Finish) return;
    }
    // Closing is finishing: what the script page holds belongs to the layout.
    morvik::Application::Guard([this] { CommitScript(); });
    if (m_settings.Remember) {
        QSettings saved(QStringLiteral("morvik"), QStringLiteral("disenador"));
        saved.setValue(QStringLiteral("tamano"), size());
        saved.setValue(QStringLiteral("paneles"), m_split->saveState());
        saved.setValue(QStringLiteral("zoom"), m_view->Zoom());
    }
    QDialog::done(r);
}

void TfrxDesigner::keyPressEvent(QKeyEvent* e) {
    // Esc belongs to the canvas (tool, selection) and the editors; it never closes the window.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool TfrxDesigner::OpenFile(const QString& fileName) {
    QString file = fileName;
    if (file.isEmpty())
        file = morvik::Dialogs::Instance().OpenFileName(QStringLiteral("Abrir diseño"), kFilter);
    if (file.isEmpty()) return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw morvik::EInOutError(
            QStringLiteral("No se puede abrir el archivo %1: %2").arg(file, f.errorString()));
    constexpr qint64 kMaxLayout = 64 * 1024 * 1024;
    if (f.size() > kMaxLayout)
        throw EReportError(
            QStringLiteral("El archivo %1 pasa de 64 MB: no es un diseño que se pueda abrir").arg(file));
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.mid(3);
    CommitScript();
    m_doc->LoadLayout(QString::fromUtf8(bytes));
    m_script->SetLines(m_report.ScriptText);
    m_script->Editor()->document()->setModified(false);
    m_fileName = file;
    return true;
}

bool TfrxDesigner::SaveFile(const QString& fileName) {
    QString file = fileName;
    if (file.isEmpty()) {
        const QString ext = m_settings.Defaults.TemplateExt.isEmpty() ? QStringLiteral("fr3")
                                                                      : m_settings.Defaults.TemplateExt;
        QString base = !m_settings.Name.isEmpty() ? m_settings.Name
                       : m_report.Name.isEmpty()  ? QStringLiteral("Reporte")
                                                  : m_report.Name;
        // A file name, whatever the template is called.
        static const QRegularExpression unsafe(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]"));
        base.replace(unsafe, QStringLiteral("_"));
        const QString suggested = !m_fileName.isEmpty() ? m_fileName : base + QLatin1Char('.') + ext;
        file = morvik::Dialogs::Instance().SaveFileName(QStringLiteral("Guardar diseño"), kFilter, suggested);
        if (file.isEmpty()) return false;
        if (QFileInfo(file).suffix().isEmpty()) file += QLatin1Char('.') + ext;
    }
    CommitScript();
    WriteFileAtomically(file, m_report.SaveToString().toUtf8());
    m_fileName = file;
    return true;
}

void TfrxDesigner::ShowPreview() {
    CommitScript();
    static const ExportFilters defaults;
    const ExportFilters& filters = m_settings.Filters ? *m_settings.Filters : defaults;
    // The pages go to a scratch file as they are made: the preview holds only those in sight.
    auto pages = std::make_unique<PageStore>();
    PreparedReport head;
    {
        morvik::HourglassCursor wait;
        // The owner's name titles what is exported, for this prepare only: the layout keeps its own.
        const QString title = m_report.Title;
        if (title.isEmpty()) m_report.Title = m_settings.Name;
        try {
            const ProgressBox progress(QStringLiteral("Vista previa"));
            head = m_report.PrepareTo(*pages);
        } catch (...) {
            m_report.Title = title;
            throw;
        }
        m_report.Title = title;
    }
    TFrmPreview preview(m_report, std::move(pages), head, filters, this);
    preview.AllowPageSetup(m_report);
    morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxPreview"), &preview);
}

void TfrxDesigner::EditPage() {
    int page = 0;
    const QStringList sel = m_scene->SelectedNames();
    if (!sel.isEmpty()) page = std::max(0, m_doc->Find(sel.first()).page);
    if (m_report.Pages.empty()) return;
    PageSettingsDialog dlg(m_doc->Page(page), this);
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxPageSettings"), &dlg) == QDialog::Accepted)
        m_doc->SetPage(page, dlg.Settings());
}

void TfrxDesigner::EditDataSets() {
    DataSetsDialog dlg(m_doc->AvailableDataSets(), m_report.DataSets, this);
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxDataSets"), &dlg) == QDialog::Accepted)
        m_doc->SetDataSets(dlg.Listed());
}

void TfrxDesigner::AddQuery() {
    // A detail follows a dataset the report lists; its name may be none of those it could list.
    const QStringList masters = m_doc->DataSetNames();
    QStringList taken;
    for (const DataSetItem& d : m_doc->AvailableDataSets())
        taken.append(d.DataSetName);
    QString name;
    for (int i = 1; name.isEmpty() || taken.contains(name, Qt::CaseInsensitive); ++i)
        name = QStringLiteral("Consulta%1").arg(i);
    QueryDialog dlg(name, m_settings.Defaults.DefaultConnection, masters, this);
    while (morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxQuery"), &dlg) == QDialog::Accepted) {
        const QueryDraft q = dlg.Draft();
        // A refused query keeps the dialog open with what the author wrote.
        if (morvik::Application::Guard([&] { m_doc->AddQuery(q.UserName, q.Sql, q.Params); })) return;
    }
}

void TfrxDesigner::EditVariables() {
    VariablesDialog dlg(m_report.Variables, this);
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxVariables"), &dlg) == QDialog::Accepted)
        m_doc->SetVariables(dlg.Variables());
}

void TfrxDesigner::EditMemo(const QString& name, bool function) {
    if (!dynamic_cast<MemoView*>(m_doc->FindView(name))) return;
    MemoEditor dlg(*m_doc, m_doc->Property(name, QStringLiteral("Text")), this);
    if (function) dlg.CaretIntoCall();
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxMemoEditor"), &dlg) == QDialog::Accepted)
        m_doc->SetProperty({name}, QStringLiteral("Text"), dlg.Text());
}

void TfrxDesigner::EditRich(const QString& name) {
    const auto* v = dynamic_cast<const RichView*>(m_doc->FindView(name));
    if (!v) return;
    RichTextEditor dlg(v->Rtf, this);
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxRichEditor"), &dlg) == QDialog::Accepted &&
        dlg.Changed())
        m_doc->SetRichText(name, dlg.Rtf());
}

bool TfrxDesigner::LoadPicture(const QString& name, const QString& fileName) {
    if (!dynamic_cast<PictureView*>(m_doc->FindView(name))) return false;
    QString file = fileName;
    if (file.isEmpty())
        file = morvik::Dialogs::Instance().OpenFileName(
            QStringLiteral("Imagen"), QStringLiteral("Imágenes (*.png *.jpg *.jpeg *.bmp)"));
    if (file.isEmpty()) return false;
    QFile f(file);
    constexpr qint64 kMaxPicture = 8 * 1024 * 1024; // the layout travels whole in every request
    if (!f.open(QIODevice::ReadOnly))
        throw morvik::EInOutError(
            QStringLiteral("No se puede abrir el archivo %1: %2").arg(file, f.errorString()));
    if (f.size() > kMaxPicture) throw EReportError(QStringLiteral("La imagen %1 pasa de 8 MB").arg(file));
    const QByteArray bytes = f.readAll();
    if (QImage::fromData(bytes).isNull())
        throw EReportError(QStringLiteral("El archivo %1 no es una imagen que se pueda leer").arg(file));
    m_doc->SetProperty({name}, QStringLiteral("Picture.PropData"),
                       QString::fromLatin1(bytes.toHex().toUpper()));
    return true;
}

void TfrxDesigner::Copy() {
    const QList<XmlNode> nodes = m_doc->Copy(m_scene->SelectedNames());
    if (nodes.isEmpty()) return;
    XmlNode wrap;
    wrap.name = QStringLiteral("Objetos");
    wrap.children = nodes;
    auto* mime = new QMimeData;
    mime->setData(kObjectsMime, wrap.Serialize().toUtf8());
    QApplication::clipboard()->setMimeData(mime);
}

void TfrxDesigner::Cut() {
    Copy();
    DeleteSelection();
}

void TfrxDesigner::Paste() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime) return;
    if (!mime->hasFormat(kObjectsMime)) {
        // Text from elsewhere becomes a text object of the current band.
        const QString text = mime->text();
        if (text.trimmed().isEmpty())
            throw EReportError(
                QStringLiteral("El portapapeles no tiene objetos del diseño ni texto que pegar"));
        if (text.size() > 64 * 1024)
            throw EReportError(QStringLiteral("El texto del portapapeles pasa de 64 KB"));
        QString t = text;
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        if (m_scene
                ->InsertAtFreePlace(QStringLiteral("TfrxMemoView"),
                                    t.replace(QLatin1Char('\n'), QLatin1String("\r\n")))
                .isEmpty())
            throw EReportError(QStringLiteral("El reporte no tiene bandas donde pegar"));
        return;
    }
    const XmlNode wrap = XmlNode::Parse(QString::fromUtf8(mime->data(kObjectsMime)));
    if (wrap.name != QLatin1String("Objetos") || wrap.children.isEmpty()) return;
    // Into the selected band, else the band of the first selected object, else the first band.
    QString band;
    for (const QString& n : m_scene->SelectedNames()) {
        const ObjectPlace p = m_doc->Find(n);
        if (p.band)
            band = p.band->Name;
        else if (m_doc->IsBand(n))
            band = n;
        if (!band.isEmpty()) break;
    }
    if (band.isEmpty())
        for (const auto& p : m_report.Pages)
            for (const auto& b : p->Bands)
                if (band.isEmpty() && dynamic_cast<Band*>(b.get())) band = b->Name;
    if (band.isEmpty()) throw EReportError(QStringLiteral("El reporte no tiene bandas donde pegar"));
    // Beside the originals when they are still there.
    bool clash = false;
    for (const XmlNode& n : wrap.children)
        clash = clash || m_doc->FindView(n.Attr(QStringLiteral("Name")));
    const double off = clash ? MmToPx(2) : 0;
    const QStringList names = m_doc->InsertNodes(band, wrap.children, QPointF(off, off));
    m_scene->SelectNames(names);
}

void TfrxDesigner::DeleteSelection() {
    const QStringList sel = m_scene->SelectedNames();
    if (sel.isEmpty()) return;
    m_doc->Delete(sel);
}

void DesignReport(report::Report& report, QWidget* parent, const DesignerSettings* settings) {
    TfrxDesigner designer(report, parent, settings ? *settings : DesignerSettings());
    morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxDesigner"), &designer);
}

} // namespace report::designer
