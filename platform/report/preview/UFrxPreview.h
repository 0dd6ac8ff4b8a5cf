#pragma once
// The preview of a prepared report: its pages at a zoom, page by page, with find, page set-up,
// printing and every export filter the owner configured (e-mail and the dot-matrix printer
// included). Run modally through Dialogs::ExecModal("frxPreview", ...).
#include "platform/report/PageModel.h"
#include "platform/report/export/Export.h"
#include "platform/report/export/Mail.h"

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QToolButton;
class QComboBox;
class QDoubleSpinBox;

namespace report {
class Report;
class PageStore;
} // namespace report

class TFrmPreview : public QDialog {
    Q_OBJECT
public:
    // The report gives the buttons and the zoom; `prepared` and `filters` must outlive the dialog.
    TFrmPreview(const report::Report& rpt, const report::PreparedReport& prepared,
                const report::ExportFilters& filters, QWidget* parent = nullptr);

    // The pages of a report prepared page by page into `pages` (Report::PrepareTo), whose
    // result is `head`: only the pages looked at lately are held in memory.
    TFrmPreview(const report::Report& rpt, std::unique_ptr<report::PageStore> pages,
                const report::PreparedReport& head, const report::ExportFilters& filters,
                QWidget* parent = nullptr);
    ~TFrmPreview() override;

    int PageCount() const;
    // The pages shown: the report's, or those of the last file opened. Of a report shown from
    // its page store, the title, warnings and page count, without pages.
    const report::PreparedReport& Prepared() const { return *m_prepared; }
    // The store the pages shown are read from; nullptr when they are all in memory.
    const report::PageStore* Store() const;
    // Page `index` (0-based) of those shown, valid while held.
    std::shared_ptr<const report::PreparedPage> Page(int index) const;
    int PageNo() const { return m_page + 1; } // 1-based; 0 when there are no pages
    void SetPageNo(int pageNo);
    double Zoom() const { return m_zoom; }
    void SetZoom(double zoom);
    // The zoom at which the page shown fills the window's width, or fits it whole.
    double FitZoom(bool wholePage) const;
    // The page shown, as drawn on the screen (with the matches of a search marked).
    QImage PageImage() const;

    // Asks for a printer through the Dialogs service ("PrintDialog") and prints. False when cancelled.
    bool Print();
    // Asks for a file name through the Dialogs service and writes the format of its extension.
    // False when cancelled.
    bool Export();
    // One filter: "pdf", "html", "xlsx", "docx", "xml", "csv", "bmp", "jpg", "png", "txt" (the
    // dot-matrix filter, which goes to its printer when its settings say so). False when cancelled.
    bool ExportAs(const QString& format);
    // The e-mail filter: the message dialog ("frxMailExport") when the settings ask for it, then
    // the report attached in `format` and sent by SMTP with the account of the engine's ini file.
    bool ExportMail(const QString& format = QStringLiteral("pdf"));

    // The prepared report in a file of its own (".mvp") and back, the file asked through the
    // Dialogs service. False when cancelled; a file that is not one raises EReportError and the
    // pages shown stay.
    bool SavePrepared();
    bool OpenPrepared();

    // Find: every text object that contains `text` (ignoring case) is a match. Goes to the first
    // and returns how many there are.
    int Find(const QString& text);
    bool FindNext();
    bool FindPrevious();
    int MatchCount() const { return int(m_matches.size()); }
    int CurrentMatch() const { return m_match; } // -1 when none
    // The page (1-based) and the object of the current match.
    QPair<int, const report::PreparedObject*> Match() const;

    // Page set-up for a report the preview may prepare again: paper, orientation and margins
    // through "frxPreviewPageSetup"; the pages are prepared again with them, and the report's
    // layout keeps its own settings.
    void AllowPageSetup(report::Report& rpt);
    bool PageSetup();

    QToolButton* BtnAbrir;
    QToolButton* BtnGuardar;
    QToolButton* BtnImprimir;
    QToolButton* BtnExportar;
    QToolButton* BtnCorreo;
    QToolButton* BtnConfigurar;
    QToolButton* BtnHerramientas;
    QToolButton* BtnEditar;
    QToolButton* BtnIndice; // shows the list of pages beside the page
    QListWidget* LstIndice;
    QToolButton* BtnAlejar;
    QToolButton* BtnAcercar;
    QToolButton* BtnPrimera;
    QToolButton* BtnAnterior;
    QToolButton* BtnSiguiente;
    QToolButton* BtnUltima;
    QLineEdit* TxtBuscar;
    QToolButton* BtnBuscarAnterior;
    QToolButton* BtnBuscarSiguiente;
    QLabel* LblBuscar;
    QLabel* LblPagina;
    QLabel* LblZoom;
    QScrollArea* ScbPagina;
    QLabel* ImgPagina;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Build(const report::Report& rpt);
    // Every page in memory, for the writers that need them all: of a page store only under the
    // bound of objects a prepared report keeps (EReportError past it).
    std::shared_ptr<const report::PreparedReport> Whole(const QString& what) const;
    void WriteFile(const QString& file);
    // WriteFile under the hourglass, with the progress box when the format's filter asks for one.
    void WriteFileShown(const QString& file);
    // The file name offered for the report's title: "Reporte.pdf" when it has none.
    QString SuggestedName(const QString& extension) const;
    void Mostrar();
    void LlenarIndice();
    void ShowMatch();
    QString AskFile(const QString& format);
    // What the progress box of a long export or prepare is titled.
    QString Caption() const;
    const report::PreparedReport* m_prepared;
    const report::PreparedReport* m_source;
    std::unique_ptr<report::PreparedReport> m_opened;
    std::unique_ptr<report::PageStore> m_store;
    std::unique_ptr<report::PageStore> m_openedStore; // the pages of m_opened, when read into one
    report::PreparedReport m_head;                    // of the report in m_store
    mutable std::shared_ptr<const report::PreparedPage> m_matchPage; // what Match() points into
    const report::ExportFilters& m_filters;
    QString m_title;
    QString m_iniFile;
    int m_page = -1;
    bool m_sized = false;
    double m_zoom = 1;
    QString m_find;
    QList<QPair<int, int>> m_matches; // page index, object index
    int m_match = -1;
    report::Report* m_setupReport = nullptr;
};

// The message of the e-mail filter, as its dialog shows it.
class TFrmMailExport : public QDialog {
    Q_OBJECT
public:
    TFrmMailExport(const QString& to, const QString& subject, const QString& body, const QString& format,
                   QWidget* parent = nullptr);
    // The workstation's server and account the message goes through; not editable here.
    void ShowAccount(const report::MailAccount& a);
    QLabel* LblServidor;
    QLabel* LblCuenta;
    QLineEdit* TxtPara;
    QLineEdit* TxtAsunto;
    QLineEdit* TxtMensaje;
    QComboBox* CmbFormato;
};

// Paper, orientation and margins for the preview's page set-up.
class TFrmPageSetup : public QDialog {
    Q_OBJECT
public:
    TFrmPageSetup(int paperSize, QSizeF paperMm, bool landscape, const QMarginsF& marginsMm,
                  QWidget* parent = nullptr);
    QComboBox* CmbPapel;
    QComboBox* CmbOrientacion;
    QDoubleSpinBox *SpnAncho, *SpnAlto, *SpnIzquierdo, *SpnDerecho, *SpnSuperior, *SpnInferior;
};
