#pragma once
// The preview of a prepared report: its pages at a zoom, page by page, with printing and the
// exports the report allows. Run modally through Dialogs::ExecModal("frxPreview", ...).
#include "platform/report/Export.h"
#include "platform/report/PageModel.h"

#include <QDialog>

class QLabel;
class QScrollArea;
class QToolButton;

namespace report {
class Report;
}

class TFrmPreview : public QDialog {
    Q_OBJECT
public:
    // The report gives the buttons and the zoom; `prepared` and `filters` must outlive the dialog.
    TFrmPreview(const report::Report& rpt, const report::PreparedReport& prepared,
                const report::ExportFilters& filters, QWidget* parent = nullptr);

    int PageCount() const { return int(m_prepared.pages.size()); }
    int PageNo() const { return m_page + 1; } // 1-based; 0 when there are no pages
    void SetPageNo(int pageNo);
    double Zoom() const { return m_zoom; }
    void SetZoom(double zoom);
    // The page shown, as drawn on the screen.
    QImage PageImage() const;

    // Asks for a printer through the Dialogs service ("PrintDialog") and prints. False when cancelled.
    bool Print();
    // Asks for a file name through the Dialogs service and writes the format of its extension.
    // False when cancelled.
    bool Export();

    QToolButton* BtnImprimir;
    QToolButton* BtnExportar;
    QToolButton* BtnAlejar;
    QToolButton* BtnAcercar;
    QToolButton* BtnPrimera;
    QToolButton* BtnAnterior;
    QToolButton* BtnSiguiente;
    QToolButton* BtnUltima;
    QLabel* LblPagina;
    QLabel* LblZoom;
    QScrollArea* ScbPagina;
    QLabel* ImgPagina;

private:
    void Mostrar();
    const report::PreparedReport& m_prepared;
    const report::ExportFilters& m_filters;
    QString m_title;
    int m_page = -1;
    double m_zoom = 1;
};
