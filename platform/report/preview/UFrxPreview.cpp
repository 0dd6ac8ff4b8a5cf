#include "platform/report/preview/UFrxPreview.h"

#include "platform/report/Print.h"
#include "platform/report/Report.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr double kZoomMin = 0.25, kZoomMax = 4.0, kZoomStep = 1.25;

const char* const kStyle = R"(
#PnlHerramientas { background: #F4F6F9; border-bottom: 1px solid #D5DCE5; }
#PnlHerramientas QToolButton { padding: 3px 6px; }
#ScbPagina { background: #8A96A6; border: none; }
#ImgPagina { background: transparent; }
#LblPagina, #LblZoom { color: #3C4A5C; padding: 0 6px; }
)";

QString FiltroExportacion() {
    return QStringLiteral(
        "Documento PDF (*.pdf);;Página web (*.html);;Libro de Excel (*.xlsx);;"
        "Documento de Word (*.docx);;Hoja de cálculo XML (*.xml);;Valores separados por comas (*.csv);;"
        "Imagen PNG (*.png);;Imagen BMP (*.bmp);;Imagen JPEG (*.jpg);;Texto para impresora de matriz "
        "(*.txt)");
}

} // namespace

TFrmPreview::TFrmPreview(const report::Report& rpt, const report::PreparedReport& prepared,
                         const report::ExportFilters& filters, QWidget* parent)
    : QDialog(parent), m_prepared(prepared), m_filters(filters), m_title(prepared.title),
      m_zoom(rpt.PreviewZoom) {
    setObjectName(QStringLiteral("frxPreview"));
    setWindowTitle(QStringLiteral("Vista preliminar"));
    setStyleSheet(QString::fromLatin1(kStyle));
    resize(900, 760);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* tools = new QFrame(this);
    tools->setObjectName(QStringLiteral("PnlHerramientas"));
    auto* row = new QHBoxLayout(tools);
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
    BtnImprimir =
        boton("BtnImprimir", QStringLiteral("Imprimir"), QStringLiteral("Imprimir el reporte"), QIcon());
    BtnExportar = boton("BtnExportar", QStringLiteral("Exportar..."),
                        QStringLiteral("Guardar el reporte en un archivo"), QIcon());
    BtnAlejar = boton("BtnAlejar", QStringLiteral("−"), QStringLiteral("Alejar"), QIcon());
    LblZoom = new QLabel(tools);
    LblZoom->setObjectName(QStringLiteral("LblZoom"));
    LblZoom->setMinimumWidth(48);
    LblZoom->setAlignment(Qt::AlignCenter);
    row->addWidget(LblZoom);
    BtnAcercar = boton("BtnAcercar", QStringLiteral("+"), QStringLiteral("Acercar"), QIcon());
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
    row->addStretch(1);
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
    root->addWidget(ScbPagina, 1);

    // The report decides which commands its preview offers.
    BtnImprimir->setVisible(rpt.PreviewButtons & report::pbPrint);
    BtnExportar->setVisible(rpt.PreviewButtons & (report::pbExport | report::pbExportQuick));
    for (QWidget* w : {static_cast<QWidget*>(BtnAlejar), static_cast<QWidget*>(LblZoom),
                       static_cast<QWidget*>(BtnAcercar)})
        w->setVisible(rpt.PreviewButtons & report::pbZoom);
    for (QWidget* w : {static_cast<QWidget*>(BtnPrimera), static_cast<QWidget*>(BtnAnterior),
                       static_cast<QWidget*>(LblPagina), static_cast<QWidget*>(BtnSiguiente),
                       static_cast<QWidget*>(BtnUltima)})
        w->setVisible(rpt.PreviewButtons & report::pbNavigator);

    connect(BtnImprimir, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { Print(); }); });
    connect(BtnExportar, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { Export(); }); });
    connect(BtnAlejar, &QToolButton::clicked, this, [this] { SetZoom(m_zoom / kZoomStep); });
    connect(BtnAcercar, &QToolButton::clicked, this, [this] { SetZoom(m_zoom * kZoomStep); });
    connect(BtnPrimera, &QToolButton::clicked, this, [this] { SetPageNo(1); });
    connect(BtnAnterior, &QToolButton::clicked, this, [this] { SetPageNo(PageNo() - 1); });
    connect(BtnSiguiente, &QToolButton::clicked, this, [this] { SetPageNo(PageNo() + 1); });
    connect(BtnUltima, &QToolButton::clicked, this, [this] { SetPageNo(PageCount()); });
    connect(cerrar, &QToolButton::clicked, this, &QDialog::accept);

    m_zoom = std::clamp(m_zoom > 0 ? m_zoom : 1.0, kZoomMin, kZoomMax);
    m_page = PageCount() > 0 ? 0 : -1;
    Mostrar();
}

void TFrmPreview::SetPageNo(int pageNo) {
    if (PageCount() == 0) return;
    const int page = std::clamp(pageNo, 1, PageCount()) - 1;
    if (page == m_page) return;
    m_page = page;
    Mostrar();
}

void TFrmPreview::SetZoom(double zoom) {
    zoom = std::clamp(zoom, kZoomMin, kZoomMax);
    if (qFuzzyCompare(zoom, m_zoom)) return;
    m_zoom = zoom;
    Mostrar();
}

QImage TFrmPreview::PageImage() const {
    if (m_page < 0) return {};
    return report::RenderPageImage(m_prepared.pages[m_page], qRound(96 * m_zoom));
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
    return report::PrintReport(m_prepared, o);
}

bool TFrmPreview::Export() {
    const QString suggested =
        (m_title.isEmpty() ? QStringLiteral("Reporte") : m_title) + QStringLiteral(".pdf");
    const QString file =
        morvik::Dialogs::Instance().SaveFileName(QStringLiteral("Exportar"), FiltroExportacion(), suggested);
    if (file.isEmpty()) return false;
    morvik::HourglassCursor wait;
    report::ExportByExtension(m_prepared, file, m_filters);
    return true;
}
