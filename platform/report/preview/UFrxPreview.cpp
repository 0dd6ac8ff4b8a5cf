#include "platform/report/preview/UFrxPreview.h"

#include "platform/report/preview/DialogParts.h"
#include "platform/report/preview/FlowRow.h"

#include "platform/report/PageStore.h"
#include "platform/report/PreparedFile.h"
#include "platform/report/Print.h"
#include "platform/report/Progress.h"
#include "platform/report/Report.h"
#include "platform/report/ReportError.h"
#include "platform/report/export/Mail.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace {

// The settings of the filter that writes a format (FormatFromFileName's names).
const report::FilterCommon& FilterOf(const report::ExportFilters& f, const QString& format) {
    if (format == QLatin1String("pdf")) return f.Pdf;
    if (format == QLatin1String("html")) return f.Html;
    if (format == QLatin1String("csv")) return f.Csv;
    if (format == QLatin1String("xlsx")) return f.Xlsx;
    if (format == QLatin1String("docx")) return f.Docx;
    if (format == QLatin1String("xml")) return f.Xml;
    if (format == QLatin1String("txt")) return f.DotMatrix;
    return format == QLatin1String("jpg") ? f.Jpeg : f.Bmp;
}

constexpr double kZoomMin = 0.25, kZoomMax = 4.0, kZoomStep = 1.25;

const char* const kStyle = R"(
#PnlHerramientas { background: #F4F6F9; border-bottom: 1px solid #D5DCE5; }
#PnlHerramientas QToolButton { padding: 3px 6px; }
#ScbPagina { background: #8A96A6; border: none; }
#ImgPagina { background: transparent; }
#LblPagina, #LblZoom { color: #3C4A5C; padding: 0 6px; }
)";

} // namespace

TFrmPreview::TFrmPreview(const report::Report& rpt, const report::PreparedReport& prepared,
                         const report::ExportFilters& filters, QWidget* parent)
    : QDialog(parent), m_prepared(&prepared), m_source(&prepared), m_filters(filters),
      m_title(prepared.title), m_iniFile(report::WorkstationIniFile()), m_zoom(rpt.PreviewZoom) {
    Build(rpt);
}

TFrmPreview::TFrmPreview(const report::Report& rpt, std::unique_ptr<report::PageStore> pages,
                         const report::PreparedReport& head, const report::ExportFilters& filters,
                         QWidget* parent)
    : QDialog(parent), m_prepared(&m_head), m_source(&m_head), m_filters(filters), m_title(head.title),
      m_iniFile(report::WorkstationIniFile()), m_zoom(rpt.PreviewZoom) {
    Q_ASSERT(pages);
    m_store = std::move(pages);
    m_head.title = head.title;
    m_head.warnings = head.warnings;
    m_head.pageCount = m_store->Count();
    Build(rpt);
}

TFrmPreview::~TFrmPreview() = default;

const report::PageStore* TFrmPreview::Store() const {
    if (m_prepared == &m_head) return m_store.get();
    return m_prepared == m_opened.get() ? m_openedStore.get() : nullptr;
}

int TFrmPreview::PageCount() const {
    if (const report::PageStore* store = Store()) return store->Count();
    return int(m_prepared->pages.size());
}

std::shared_ptr<const report::PreparedPage> TFrmPreview::Page(int index) const {
    if (const report::PageStore* store = Store()) return store->At(index);
    // Kept pages live as long as what they were kept in: no owner to share.
    return std::shared_ptr<const report::PreparedPage>(std::shared_ptr<void>(), &m_prepared->pages[index]);
}

std::shared_ptr<const report::PreparedReport> TFrmPreview::Whole(const QString& what) const {
    const report::PageStore* store = Store();
    if (!store) return std::shared_ptr<const report::PreparedReport>(std::shared_ptr<void>(), m_prepared);
    if (store->ObjectCount() > report::kMaxPreparedObjects)
        throw report::EReportError(
            QStringLiteral("El reporte es demasiado grande para %1: tiene más de %2 objetos impresos. "
                           "Expórtelo a PDF o guárdelo como reporte preparado.")
                .arg(what)
                .arg(report::kMaxPreparedObjects));
    auto whole = std::make_shared<report::PreparedReport>(*m_prepared);
    whole->pages.reserve(store->Count());
    for (int i = 0; i < store->Count(); ++i)
        whole->pages.append(store->Read(i));
    return whole;
}

void TFrmPreview::Build(const report::Report& rpt) {
    setObjectName(QStringLiteral("frxPreview"));
    setWindowTitle(QStringLiteral("Vista preliminar"));
    setStyleSheet(QString::fromLatin1(kStyle));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* tools = new QFrame(this);
    tools->setObjectName(QStringLiteral("PnlHerramientas"));
    auto* row = new FlowRow(tools);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(2);
    auto boton = [&](const char* name, const QString& text, const QString& hint, const QIcon& icon) {
        auto* b = new QToolButton(tools);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(hint);
        if (!icon.isNull()) {
            b->setIcon(icon);
            b->setIconSize(QSize(18, 18));
            b->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        }
        b->setAutoRaise(true);
        row->addWidget(b);
        return b;
    };
    auto Icon = [this](QStyle::StandardPixmap sp) { return style()->standardIcon(sp); };
    BtnAbrir = boton("BtnAbrir", QStringLiteral("Abrir"),
                     QStringLiteral("Abrir un reporte preparado guardado"), QIcon());
    BtnGuardar = boton("BtnGuardar", QStringLiteral("Guardar"),
                       QStringLiteral("Guardar el reporte preparado para abrirlo después"), QIcon());
    BtnImprimir =
        boton("BtnImprimir", QStringLiteral("Imprimir"), QStringLiteral("Imprimir el reporte"), QIcon());
    BtnExportar = boton("BtnExportar", QStringLiteral("Exportar"),
                        QStringLiteral("Guardar el reporte en un archivo (F4: elegir el formato)"), QIcon());
    auto* menu = new QMenu(BtnExportar);
    menu->setObjectName(QStringLiteral("MnuExportar"));
    for (const report::ExportFormat& f : report::ExportFormats()) {
        const QString ext = f.extension;
        QAction* a = menu->addAction(f.caption + QStringLiteral("..."));
        a->setObjectName(QStringLiteral("ActExportar_") + ext);
        connect(a, &QAction::triggered, this,
                [this, ext] { morvik::Application::Guard([&] { ExportAs(ext); }); });
    }
    BtnExportar->setMenu(menu);
    BtnExportar->setPopupMode(QToolButton::MenuButtonPopup);
    BtnCorreo = boton("BtnCorreo", QStringLiteral("Correo..."),
                      QStringLiteral("Enviar el reporte por correo electrónico"), QIcon());
    BtnConfigurar = boton("BtnConfigurar", QStringLiteral("Página..."),
                          QStringLiteral("Configurar el papel, la orientación y los márgenes"), QIcon());
    BtnConfigurar->setVisible(false);
    BtnHerramientas = boton("BtnHerramientas", QStringLiteral("Herramientas"),
                            QStringLiteral("Ajustar la página a la ventana"), QIcon());
    auto* tools_menu = new QMenu(BtnHerramientas);
    tools_menu->setObjectName(QStringLiteral("MnuHerramientas"));
    const auto fit = [this](const char* name, const QString& text, std::function<double()> zoom) {
        QAction* a = BtnHerramientas->menu()->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, zoom] { SetZoom(zoom()); });
    };
    BtnHerramientas->setMenu(tools_menu);
    BtnHerramientas->setPopupMode(QToolButton::InstantPopup);
    // A menu button opens its menu from the keyboard too: Alt+Down or F4, as a combo box does.
    for (QToolButton* b : {BtnExportar, BtnHerramientas})
        b->installEventFilter(this);
    fit("ActAnchoPagina", QStringLiteral("Ancho de página"), [this] { return FitZoom(false); });
    fit("ActPaginaCompleta", QStringLiteral("Página completa"), [this] { return FitZoom(true); });
    fit("ActTamanoReal", QStringLiteral("Tamaño real (100 %)"), [] { return 1.0; });
    BtnEditar =
        boton("BtnEditar", QStringLiteral("Editar"), QStringLiteral("Editar el reporte preparado"), QIcon());
    // The module's reports are previewed without editing: the button says the report asks for it.
    BtnEditar->setEnabled(false);
    BtnAlejar = boton("BtnAlejar", QStringLiteral("−"), QStringLiteral("Alejar"), QIcon());
    LblZoom = new QLabel(tools);
    LblZoom->setObjectName(QStringLiteral("LblZoom"));
    LblZoom->setMinimumWidth(48);
    LblZoom->setAlignment(Qt::AlignCenter);
    row->addWidget(LblZoom);
    BtnAcercar = boton("BtnAcercar", QStringLiteral("+"), QStringLiteral("Acercar"), QIcon());
    BtnIndice =
        boton("BtnIndice", QStringLiteral("Índice"), QStringLiteral("Mostrar la lista de páginas"), QIcon());
    BtnIndice->setCheckable(true);
    row->addSpacing(12);
    BtnPrimera =
        boton("BtnPrimera", QString(), QStringLiteral("Primera página"), Icon(QStyle::SP_MediaSkipBackward));
    BtnAnterior = boton("BtnAnterior", QString(), QStringLiteral("Página anterior"),
                        Icon(QStyle::SP_MediaSeekBackward));
    LblPagina = new QLabel(tools);
    LblPagina->setObjectName(QStringLiteral("LblPagina"));
    row->addWidget(LblPagina);
    BtnSiguiente = boton("BtnSiguiente", QString(), QStringLiteral("Página siguiente"),
                         Icon(QStyle::SP_MediaSeekForward));
    BtnUltima =
        boton("BtnUltima", QString(), QStringLiteral("Última página"), Icon(QStyle::SP_MediaSkipForward));
    row->addSpacing(12);
    TxtBuscar = new QLineEdit(tools);
    TxtBuscar->setObjectName(QStringLiteral("TxtBuscar"));
    TxtBuscar->setPlaceholderText(QStringLiteral("Buscar (Ctrl+F)"));
    TxtBuscar->setClearButtonEnabled(true);
    TxtBuscar->setMinimumWidth(140);
    TxtBuscar->setMaximumWidth(220);
    TxtBuscar->setAccessibleName(QStringLiteral("Texto a buscar"));
    row->addWidget(TxtBuscar);
    BtnBuscarAnterior =
        boton("BtnBuscarAnterior", QStringLiteral("▲"), QStringLiteral("Anterior (Mayús+F3)"), QIcon());
    BtnBuscarSiguiente =
        boton("BtnBuscarSiguiente", QStringLiteral("▼"), QStringLiteral("Siguiente (F3)"), QIcon());
    LblBuscar = new QLabel(tools);
    LblBuscar->setObjectName(QStringLiteral("LblBuscar"));
    row->addWidget(LblBuscar);
    row->addSpacing(12);
    auto* cerrar =
        boton("BtnCerrar", QStringLiteral("Cerrar"), QStringLiteral("Cerrar la vista preliminar"), QIcon());
    root->addWidget(tools);

    ScbPagina = new QScrollArea(this);
    ScbPagina->setObjectName(QStringLiteral("ScbPagina"));
    ScbPagina->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ScbPagina->setWidgetResizable(false);
    ImgPagina = new QLabel;
    ImgPagina->setObjectName(QStringLiteral("ImgPagina"));
    ImgPagina->setContentsMargins(16, 16, 16, 16);
    ScbPagina->setWidget(ImgPagina);
    LstIndice = new QListWidget(this);
    LstIndice->setObjectName(QStringLiteral("LstIndice"));
    LstIndice->setAccessibleName(QStringLiteral("Páginas del reporte"));
    LstIndice->setFixedWidth(150);
    LstIndice->setVisible(false);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(LstIndice);
    body->addWidget(ScbPagina, 1);
    root->addLayout(body, 1);

    resize(1040, 780);

    // The report decides which commands its preview offers.
    BtnImprimir->setVisible(rpt.PreviewButtons & report::pbPrint);
    BtnAbrir->setVisible(rpt.PreviewButtons & report::pbLoad);
    BtnIndice->setVisible(rpt.PreviewButtons & report::pbOutline);
    BtnGuardar->setVisible(rpt.PreviewButtons & report::pbSave);
    BtnExportar->setVisible(rpt.PreviewButtons & (report::pbExport | report::pbExportQuick));
    BtnCorreo->setVisible(rpt.PreviewButtons & (report::pbExport | report::pbExportQuick));
    BtnHerramientas->setVisible(rpt.PreviewButtons & report::pbTools);
    BtnEditar->setVisible(rpt.PreviewButtons & report::pbEdit);
    if (!rpt.PreviewAllowEdit) BtnEditar->setToolTip(QStringLiteral("Este reporte se muestra sin edición"));
    for (QWidget* w : {static_cast<QWidget*>(TxtBuscar), static_cast<QWidget*>(BtnBuscarAnterior),
                       static_cast<QWidget*>(BtnBuscarSiguiente), static_cast<QWidget*>(LblBuscar)})
        w->setVisible(rpt.PreviewButtons & report::pbFind);
    for (QWidget* w : {static_cast<QWidget*>(BtnAlejar), static_cast<QWidget*>(LblZoom),
                       static_cast<QWidget*>(BtnAcercar)})
        w->setVisible(rpt.PreviewButtons & report::pbZoom);
    for (QWidget* w : {static_cast<QWidget*>(BtnPrimera), static_cast<QWidget*>(BtnAnterior),
                       static_cast<QWidget*>(LblPagina), static_cast<QWidget*>(BtnSiguiente),
                       static_cast<QWidget*>(BtnUltima)})
        w->setVisible(rpt.PreviewButtons & report::pbNavigator);

    connect(BtnIndice, &QToolButton::toggled, LstIndice, &QWidget::setVisible);
    connect(LstIndice, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) SetPageNo(row + 1);
    });
    connect(BtnAbrir, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { OpenPrepared(); }); });
    connect(BtnGuardar, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { SavePrepared(); }); });
    connect(BtnImprimir, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { Print(); }); });
    connect(BtnExportar, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { Export(); }); });
    connect(BtnCorreo, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { ExportMail(); }); });
    connect(BtnConfigurar, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { PageSetup(); }); });
    connect(TxtBuscar, &QLineEdit::returnPressed, this, [this] {
        if (TxtBuscar->text() != m_find)
            Find(TxtBuscar->text());
        else
            FindNext();
    });
    connect(BtnBuscarSiguiente, &QToolButton::clicked, this, [this] {
        if (TxtBuscar->text() != m_find)
            Find(TxtBuscar->text());
        else
            FindNext();
    });
    connect(BtnBuscarAnterior, &QToolButton::clicked, this, [this] {
        if (TxtBuscar->text() != m_find)
            Find(TxtBuscar->text());
        else
            FindPrevious();
    });
    connect(BtnAlejar, &QToolButton::clicked, this, [this] { SetZoom(m_zoom / kZoomStep); });
    connect(BtnAcercar, &QToolButton::clicked, this, [this] { SetZoom(m_zoom * kZoomStep); });
    connect(BtnPrimera, &QToolButton::clicked, this, [this] { SetPageNo(1); });
    connect(BtnAnterior, &QToolButton::clicked, this, [this] { SetPageNo(PageNo() - 1); });
    connect(BtnSiguiente, &QToolButton::clicked, this, [this] { SetPageNo(PageNo() + 1); });
    connect(BtnUltima, &QToolButton::clicked, this, [this] { SetPageNo(PageCount()); });
    connect(cerrar, &QToolButton::clicked, this, &QDialog::accept);

    m_zoom = std::clamp(m_zoom > 0 ? m_zoom : 1.0, kZoomMin, kZoomMax);
    m_page = PageCount() > 0 ? 0 : -1;
    LlenarIndice();
    Mostrar();
}

void TFrmPreview::LlenarIndice() {
    const QSignalBlocker block(LstIndice);
    LstIndice->clear();
    for (int i = 1; i <= PageCount(); ++i)
        LstIndice->addItem(QStringLiteral("Página %1").arg(i));
}

void TFrmPreview::SetPageNo(int pageNo) {
    if (PageCount() == 0) return;
    const int page = std::clamp(pageNo, 1, PageCount()) - 1;
    if (page == m_page) return;
    m_page = page;
    Mostrar();
}

double TFrmPreview::FitZoom(bool wholePage) const {
    if (m_page < 0) return m_zoom;
    const QSizeF paper = Page(m_page)->paperMm;
    const QMargins margins = ImgPagina->contentsMargins();
    const QSize room = ScbPagina->viewport()->size() -
                       QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    const double byWidth = room.width() / report::MmToPx(paper.width());
    const double byHeight = room.height() / report::MmToPx(paper.height());
    const double fit = std::clamp(wholePage ? std::min(byWidth, byHeight) : byWidth, kZoomMin, kZoomMax);
    // Pages are drawn at whole dots per inch: rounding up would overflow the room by a few pixels.
    return std::max(kZoomMin, std::floor(fit * 96) / 96);
}

void TFrmPreview::SetZoom(double zoom) {
    zoom = std::clamp(zoom, kZoomMin, kZoomMax);
    if (qFuzzyCompare(zoom, m_zoom)) return;
    m_zoom = zoom;
    Mostrar();
}

QImage TFrmPreview::PageImage() const {
    if (m_page < 0) return {};
    const auto page = Page(m_page);
    QImage image = report::RenderPageImage(*page, qRound(96 * m_zoom));
    if (m_matches.isEmpty()) return image;
    // Every match of the page in yellow, the current one in orange.
    QPainter p(&image);
    const double k = double(image.width()) / report::MmToPx(page->paperMm.width());
    for (int i = 0; i < m_matches.size(); ++i) {
        if (m_matches[i].first != m_page) continue;
        const QRectF r = page->objects[m_matches[i].second].rect;
        const QRectF s(r.left() * k, r.top() * k, r.width() * k, r.height() * k);
        p.fillRect(s, i == m_match ? QColor(255, 140, 0, 110) : QColor(255, 230, 0, 90));
        if (i == m_match) {
            p.setPen(QPen(QColor(230, 100, 0), 2));
            p.drawRect(s.adjusted(-1, -1, 1, 1));
        }
    }
    return image;
}

int TFrmPreview::Find(const QString& text) {
    m_find = text;
    m_matches.clear();
    m_match = -1;
    const report::PageStore* store = Store();
    if (!text.trimmed().isEmpty())
        for (int pi = 0; pi < PageCount(); ++pi) {
            // A pass over a store reads each page once and keeps none of them.
            const report::PreparedPage read = store ? store->Read(pi) : report::PreparedPage();
            const auto& objs = store ? read.objects : m_prepared->pages[pi].objects;
            for (int oi = 0; oi < objs.size(); ++oi)
                if (objs[oi].kind == report::PreparedObject::Kind::Text &&
                    objs[oi].text.contains(text, Qt::CaseInsensitive))
                    m_matches.append({pi, oi});
        }
    if (TxtBuscar->text() != text) TxtBuscar->setText(text);
    if (!m_matches.isEmpty()) m_match = 0;
    ShowMatch();
    return int(m_matches.size());
}

bool TFrmPreview::FindNext() {
    if (m_matches.isEmpty()) return false;
    m_match = (m_match + 1) % int(m_matches.size());
    ShowMatch();
    return true;
}

bool TFrmPreview::FindPrevious() {
    if (m_matches.isEmpty()) return false;
    m_match = (m_match - 1 + int(m_matches.size())) % int(m_matches.size());
    ShowMatch();
    return true;
}

QPair<int, const report::PreparedObject*> TFrmPreview::Match() const {
    if (m_match < 0) return {0, nullptr};
    const auto& [pi, oi] = m_matches[m_match];
    m_matchPage = Page(pi);
    return {pi + 1, &m_matchPage->objects[oi]};
}

void TFrmPreview::ShowMatch() {
    if (m_find.trimmed().isEmpty())
        LblBuscar->clear();
    else if (m_matches.isEmpty())
        LblBuscar->setText(QStringLiteral("No se encontró"));
    else
        LblBuscar->setText(QStringLiteral("%1 de %2").arg(m_match + 1).arg(m_matches.size()));
    if (m_match >= 0) m_page = m_matches[m_match].first;
    Mostrar();
    if (m_match >= 0) {
        const QRectF r = Page(m_page)->objects[m_matches[m_match].second].rect;
        const int x = ImgPagina->contentsMargins().left() + int(r.center().x() * m_zoom);
        const int y = ImgPagina->contentsMargins().top() + int(r.center().y() * m_zoom);
        ScbPagina->ensureVisible(x, y, 60, 60);
    }
}

void TFrmPreview::showEvent(QShowEvent* e) {
    if (!m_sized) {
        m_sized = true;
        // Its usual size, wide enough for the tools on one line where the screen has room (the
        // buttons the owner turned on are known by now), and within the screen it opens on: on a
        // small one the tools take two lines, and "Cerrar" and the scroll bars stay in sight.
        QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
        const QRect room = shown ? shown->availableGeometry() : QRect(0, 0, 1040, 780);
        QWidget* tools = findChild<QWidget*>(QStringLiteral("PnlHerramientas"));
        const int wide = std::max(1040, tools ? tools->sizeHint().width() : 0);
        resize(std::min(wide, room.width() - 16), std::min(780, room.height() - 48));
    }
    QDialog::showEvent(e);
}

bool TFrmPreview::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* b = qobject_cast<QToolButton*>(watched);
        const auto* k = static_cast<QKeyEvent*>(e);
        if (b && b->menu() &&
            (k->key() == Qt::Key_F4 || (k->key() == Qt::Key_Down && (k->modifiers() & Qt::AltModifier)))) {
            b->menu()->popup(b->mapToGlobal(QPoint(0, b->height())));
            b->menu()->setActiveAction(b->menu()->actions().value(0));
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TFrmPreview::keyPressEvent(QKeyEvent* e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
    case Qt::Key_PageDown:
        SetPageNo(PageNo() + 1);
        break;
    case Qt::Key_PageUp:
        SetPageNo(PageNo() - 1);
        break;
    case Qt::Key_Home:
        if (TxtBuscar->hasFocus()) return QDialog::keyPressEvent(e);
        SetPageNo(1);
        break;
    case Qt::Key_End:
        if (TxtBuscar->hasFocus()) return QDialog::keyPressEvent(e);
        SetPageNo(PageCount());
        break;
    case Qt::Key_F3:
        if (e->modifiers() & Qt::ShiftModifier)
            FindPrevious();
        else
            FindNext();
        break;
    case Qt::Key_F:
        if (!ctrl) return QDialog::keyPressEvent(e);
        TxtBuscar->setFocus();
        TxtBuscar->selectAll();
        break;
    case Qt::Key_Plus:
        if (!ctrl) return QDialog::keyPressEvent(e);
        SetZoom(m_zoom * kZoomStep);
        break;
    case Qt::Key_Minus:
        if (!ctrl) return QDialog::keyPressEvent(e);
        SetZoom(m_zoom / kZoomStep);
        break;
    default:
        QDialog::keyPressEvent(e);
        return;
    }
    e->accept();
}

void TFrmPreview::Mostrar() {
    const QImage image = PageImage();
    if (image.isNull()) {
        ImgPagina->setPixmap(QPixmap());
        ImgPagina->setText(QStringLiteral("El reporte no tiene páginas."));
    } else {
        ImgPagina->setPixmap(QPixmap::fromImage(image));
    }
    ImgPagina->adjustSize();
    LblPagina->setText(PageCount() ? QStringLiteral("Página %1 de %2").arg(PageNo()).arg(PageCount())
                                   : QStringLiteral("Sin páginas"));
    LblZoom->setText(QStringLiteral("%1 %").arg(qRound(m_zoom * 100)));
    {
        const QSignalBlocker block(LstIndice);
        LstIndice->setCurrentRow(m_page);
    }
    BtnPrimera->setEnabled(m_page > 0);
    BtnAnterior->setEnabled(m_page > 0);
    BtnSiguiente->setEnabled(m_page >= 0 && m_page < PageCount() - 1);
    BtnUltima->setEnabled(m_page >= 0 && m_page < PageCount() - 1);
    BtnAlejar->setEnabled(m_zoom > kZoomMin);
    BtnAcercar->setEnabled(m_zoom < kZoomMax);
}

bool TFrmPreview::Print() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    dialog.setWindowTitle(QStringLiteral("Imprimir"));
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("PrintDialog"), &dialog) != QDialog::Accepted)
        return false;
    report::PrintOptions o;
    o.ShowDialog = false; // already asked
    o.Copies = printer.copyCount();
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        o.OutputFile = printer.outputFileName();
    else
        o.Printer = printer.printerName();
    morvik::HourglassCursor wait;
    const report::ProgressBox progress(Caption());
    return report::PrintReport(*Whole(QStringLiteral("imprimirlo desde la vista preliminar")), o);
}

namespace {
QString FiltroPreparado() {
    return QStringLiteral("Reporte preparado (*.%1)").arg(QLatin1String(report::kPreparedFileExt));
}
} // namespace

bool TFrmPreview::SavePrepared() {
    const QString ext = QLatin1String(report::kPreparedFileExt);
    QString file = morvik::Dialogs::Instance().SaveFileName(QStringLiteral("Guardar el reporte preparado"),
                                                            FiltroPreparado(), SuggestedName(ext));
    if (file.isEmpty()) return false;
    if (QFileInfo(file).suffix().compare(ext, Qt::CaseInsensitive) != 0) file += QLatin1Char('.') + ext;
    morvik::HourglassCursor wait;
    if (const report::PageStore* store = Store())
        report::SavePreparedPages(
            m_prepared->title, m_prepared->warnings, store->Count(),
            [store](int i) { return store->Read(i); }, file);
    else
        report::SavePreparedReport(*m_prepared, file);
    return true;
}

bool TFrmPreview::OpenPrepared() {
    const QString file = morvik::Dialogs::Instance().OpenFileName(
        QStringLiteral("Abrir un reporte preparado"), FiltroPreparado());
    if (file.isEmpty()) return false;
    // The pages shown change only once the whole file has been read. A preview that reads its
    // pages from a store reads those of a file into one too.
    std::unique_ptr<report::PreparedReport> opened;
    std::unique_ptr<report::PageStore> pages;
    if (m_store) {
        pages = std::make_unique<report::PageStore>();
        opened = std::make_unique<report::PreparedReport>(report::LoadPreparedReport(file, *pages));
    } else {
        opened = std::make_unique<report::PreparedReport>(report::LoadPreparedReport(file));
    }
    m_opened = std::move(opened);
    m_openedStore = std::move(pages);
    m_prepared = m_opened.get();
    m_matchPage.reset();
    if (!m_prepared->title.isEmpty()) m_title = m_prepared->title;
    m_matches.clear();
    m_match = -1;
    m_page = PageCount() > 0 ? 0 : -1;
    LlenarIndice();
    if (!m_find.isEmpty()) Find(m_find);
    Mostrar();
    return true;
}

QString TFrmPreview::Caption() const {
    return m_title.isEmpty() ? QStringLiteral("Reporte") : m_title;
}

void TFrmPreview::WriteFile(const QString& file) {
    const report::PageStore* store = Store();
    if (store && report::FormatFromFileName(file) == QLatin1String("pdf") && !m_filters.Pdf.PdfA) {
        // Written as it is read back, a page at a time.
        report::PdfDocument doc(file, m_filters.Pdf, m_title);
        for (int i = 0; i < store->Count(); ++i)
            doc.Add(store->Read(i));
        doc.Finish();
        return;
    }
    report::ExportByExtension(*Whole(QStringLiteral("exportarlo a este formato")), file, m_filters);
}

bool TFrmPreview::Export() {
    const QString file = morvik::Dialogs::Instance().SaveFileName(
        QStringLiteral("Exportar"), report::ExportFileFilter(), SuggestedName("pdf"));
    if (file.isEmpty()) return false;
    WriteFileShown(file);
    return true;
}

QString TFrmPreview::SuggestedName(const QString& extension) const {
    return Caption() + QLatin1Char('.') + extension;
}

void TFrmPreview::WriteFileShown(const QString& file) {
    morvik::HourglassCursor wait;
    std::optional<report::ProgressBox> progress;
    if (FilterOf(m_filters, report::FormatFromFileName(file)).ShowProgress) progress.emplace(Caption());
    WriteFile(file);
}

QString TFrmPreview::AskFile(const QString& format) {
    const report::ExportFormat* f = report::FindExportFormat(format);
    const QString nombre = f ? f->caption : format;
    const QString filter = QStringLiteral("%1 (*.%2)").arg(nombre, format);
    QString file =
        morvik::Dialogs::Instance().SaveFileName(QStringLiteral("Exportar"), filter, SuggestedName(format));
    if (!file.isEmpty() && QFileInfo(file).suffix().compare(format, Qt::CaseInsensitive) != 0)
        file += QLatin1Char('.') + format;
    return file;
}

bool TFrmPreview::ExportAs(const QString& format) {
    if (format == QLatin1String("txt") && m_filters.DotMatrix.SendToPrinter) {
        // The filter's own setting: straight to the character printer, no file asked.
        morvik::HourglassCursor wait;
        std::optional<report::ProgressBox> progress;
        if (m_filters.DotMatrix.ShowProgress) progress.emplace(Caption());
        report::ExportDotMatrix(*Whole(QStringLiteral("enviarlo a la impresora de matriz de puntos")),
                                QString(), m_filters.DotMatrix);
        return true;
    }
    const QString file = AskFile(format);
    if (file.isEmpty()) return false;
    WriteFileShown(file);
    return true;
}

bool TFrmPreview::ExportMail(const QString& format) {
    const report::MailExportSettings& s = m_filters.Mail;
    const bool ini = s.UseIniFile && QFileInfo::exists(m_iniFile);
    report::MailAccount a = report::LoadMailAccount(ini ? m_iniFile : QString(), s);
    if (!ini) {
        a.Port = s.SmtpPort;
        a.TimeOut = s.TimeOut;
    }
    a.ConfirmReading = a.ConfirmReading || s.ConfirmReading;
    QString fmt = format;
    if (s.ShowExportDialog) {
        TFrmMailExport dlg(a.To.join(QStringLiteral("; ")), a.Subject.isEmpty() ? m_title : a.Subject, a.Body,
                           fmt, this);
        dlg.ShowAccount(a);
        if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxMailExport"), &dlg) != QDialog::Accepted)
            return false;
        a.To.clear();
        for (const QString& t :
             dlg.TxtPara->text().split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts))
            a.To.append(t.trimmed());
        a.Subject = dlg.TxtAsunto->text();
        a.Body = dlg.TxtMensaje->text();
        fmt = dlg.CmbFormato->currentData().toString();
    }
    if (a.Host.isEmpty())
        throw report::EReportError(
            QStringLiteral("No está configurado el servidor de correo (Host del grupo [Mail] de %1)")
                .arg(m_iniFile));
    if (a.To.isEmpty()) throw report::EReportError(QStringLiteral("Falta el destinatario del correo"));
    morvik::HourglassCursor wait;
    const QString name = SuggestedName(fmt);
    std::optional<report::ProgressBox> progress;
    if (s.ShowProgress) progress.emplace(Caption());
    report::ExportMail(*Whole(QStringLiteral("enviarlo por correo")), name, a, m_filters);
    return true;
}

void TFrmPreview::AllowPageSetup(report::Report& rpt) {
    m_setupReport = &rpt;
    BtnConfigurar->setVisible(rpt.PreviewButtons & report::pbPageSetup);
}

bool TFrmPreview::PageSetup() {
    if (!m_setupReport || m_setupReport->Pages.empty()) return false;
    report::Report& r = *m_setupReport;
    const report::ReportPage& first = *r.Pages.front();
    TFrmPageSetup dlg(first.PaperSize, QSizeF(first.PaperWidth, first.PaperHeight), first.Landscape,
                      QMarginsF(first.LeftMargin, first.TopMargin, first.RightMargin, first.BottomMargin),
                      this);
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxPreviewPageSetup"), &dlg) !=
        QDialog::Accepted)
        return false;
    const double w = dlg.SpnAncho->value(), h = dlg.SpnAlto->value();
    const QMarginsF m(dlg.SpnIzquierdo->value(), dlg.SpnSuperior->value(), dlg.SpnDerecho->value(),
                      dlg.SpnInferior->value());
    const bool landscape = dlg.CmbOrientacion->currentIndex() == 1;
    const QSizeF paper = landscape ? QSizeF(h, w) : QSizeF(w, h);
    if (m.left() + m.right() >= paper.width() || m.top() + m.bottom() >= paper.height())
        throw report::EReportError(QStringLiteral("Los márgenes no dejan espacio en el papel"));
    struct Saved {
        report::PaperSetup paper;
        std::vector<double> widths;
    };
    const report::PaperSetup chosen{
        dlg.CmbPapel->currentData().toInt(), w, h, landscape, m.left(), m.right(), m.top(), m.bottom()};
    std::vector<Saved> saved;
    for (const auto& p : r.Pages) {
        Saved s{p->Paper(), {}};
        for (const auto& b : p->Bands)
            s.widths.push_back(b->Width);
        saved.push_back(std::move(s));
        p->SetPaper(chosen);
        for (const auto& b : p->Bands)
            b->Width = p->BandWidthPx();
    }
    // The pages are prepared with the new paper; the layout keeps its own.
    auto restore = [&] {
        for (size_t i = 0; i < saved.size() && i < r.Pages.size(); ++i) {
            auto& p = *r.Pages[i];
            const Saved& s = saved[i];
            p.SetPaper(s.paper);
            for (size_t k = 0; k < p.Bands.size() && k < s.widths.size(); ++k)
                p.Bands[k]->Width = s.widths[k];
        }
    };
    try {
        morvik::HourglassCursor wait;
        const report::ProgressBox progress(Caption());
        if (m_store) {
            // Into a store of its own: the pages shown stay until the new ones are all made.
            auto fresh = std::make_unique<report::PageStore>();
            const report::PreparedReport head = r.PrepareTo(*fresh);
            m_store = std::move(fresh);
            m_head.title = head.title;
            m_head.warnings = head.warnings;
            m_head.pageCount = m_store->Count();
        } else {
            r.Prepare();
        }
        m_prepared = m_source; // a file opened meanwhile gives way to the report prepared again
        m_matchPage.reset();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    m_page = PageCount() > 0 ? std::min(std::max(m_page, 0), PageCount() - 1) : -1;
    LlenarIndice();
    if (!m_find.isEmpty()) Find(m_find);
    Mostrar();
    return true;
}

// --- e-mail and page set-up dialogs -------------------------------------------------------

TFrmMailExport::TFrmMailExport(const QString& to, const QString& subject, const QString& body,
                               const QString& format, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frxMailExport"));
    setWindowTitle(QStringLiteral("Enviar por correo electrónico"));
    auto* l = new QFormLayout(this);
    TxtPara = new QLineEdit(to, this);
    TxtPara->setObjectName(QStringLiteral("TxtPara"));
    TxtAsunto = new QLineEdit(subject, this);
    TxtAsunto->setObjectName(QStringLiteral("TxtAsunto"));
    TxtMensaje = new QLineEdit(body, this);
    TxtMensaje->setObjectName(QStringLiteral("TxtMensaje"));
    CmbFormato = new QComboBox(this);
    CmbFormato->setObjectName(QStringLiteral("CmbFormato"));
    for (const report::ExportFormat& f : report::ExportFormats())
        if (f.mailable) CmbFormato->addItem(f.caption, f.extension);
    CmbFormato->setCurrentIndex(std::max(0, CmbFormato->findData(format)));
    LblServidor = new QLabel(this);
    LblServidor->setObjectName(QStringLiteral("LblServidor"));
    LblCuenta = new QLabel(this);
    LblCuenta->setObjectName(QStringLiteral("LblCuenta"));
    for (QLabel* lbl : {LblServidor, LblCuenta})
        lbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addRow(QStringLiteral("Servidor:"), LblServidor);
    l->addRow(QStringLiteral("Cuenta:"), LblCuenta);
    l->addRow(QStringLiteral("Para:"), TxtPara);
    l->addRow(QStringLiteral("Asunto:"), TxtAsunto);
    l->addRow(QStringLiteral("Mensaje:"), TxtMensaje);
    l->addRow(QStringLiteral("Formato:"), CmbFormato);
    l->addRow(report::AcceptCancelButtons(this));
    resize(460, 0);
}

void TFrmMailExport::ShowAccount(const report::MailAccount& a) {
    LblServidor->setText(report::MailServerText(a));
    const QString from = a.From.trimmed().isEmpty() ? QStringLiteral("(sin remitente)") : a.From.trimmed();
    LblCuenta->setText(a.User.isEmpty() ? QStringLiteral("%1, sin usuario").arg(from)
                                        : QStringLiteral("%1, usuario %2").arg(from, a.User));
}

TFrmPageSetup::TFrmPageSetup(int paperSize, QSizeF paperMm, bool landscape, const QMarginsF& m,
                             QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frxPreviewPageSetup"));
    setWindowTitle(QStringLiteral("Configurar página"));
    auto* l = new QFormLayout(this);
    CmbPapel = new QComboBox(this);
    CmbPapel->setObjectName(QStringLiteral("CmbPapel"));
    SpnAncho = report::MmSpinBox(this, paperMm.width(), 10, 2000);
    SpnAlto = report::MmSpinBox(this, paperMm.height(), 10, 2000);
    CmbOrientacion = new QComboBox(this);
    CmbOrientacion->setObjectName(QStringLiteral("CmbOrientacion"));
    CmbOrientacion->addItems({QStringLiteral("Vertical"), QStringLiteral("Horizontal")});
    CmbOrientacion->setCurrentIndex(landscape ? 1 : 0);
    SpnIzquierdo = report::MmSpinBox(this, m.left(), 0, 500);
    SpnDerecho = report::MmSpinBox(this, m.right(), 0, 500);
    SpnSuperior = report::MmSpinBox(this, m.top(), 0, 500);
    SpnInferior = report::MmSpinBox(this, m.bottom(), 0, 500);
    l->addRow(QStringLiteral("Papel:"), CmbPapel);
    l->addRow(QStringLiteral("Ancho:"), SpnAncho);
    l->addRow(QStringLiteral("Alto:"), SpnAlto);
    l->addRow(QStringLiteral("Orientación:"), CmbOrientacion);
    l->addRow(QStringLiteral("Margen izquierdo:"), SpnIzquierdo);
    l->addRow(QStringLiteral("Margen derecho:"), SpnDerecho);
    l->addRow(QStringLiteral("Margen superior:"), SpnSuperior);
    l->addRow(QStringLiteral("Margen inferior:"), SpnInferior);
    l->addRow(report::AcceptCancelButtons(this));
    report::FollowPaper(CmbPapel, SpnAncho, SpnAlto, paperSize);
}
