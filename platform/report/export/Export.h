#pragma once
// Outputs of a prepared report: PDF, printer, images, and the exports (HTML, XLSX, DOCX, XML
// spreadsheet, CSV, dot matrix text, e-mail). The settings of each filter are data, so the
// owner of a report fixes them once for its previews and designer.
#include "platform/report/PageModel.h"

#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

namespace report {

class Report;

// Settings shared by every filter.
struct FilterCommon {
    bool UseFileCache = true;
    bool ShowProgress = true;
    bool OverwritePrompt = false;
    bool DataOnly = false;
};

struct PdfExportSettings : FilterCommon {
    QString Title;
    QString Author, Subject, Creator, Producer;
    int Quality = 95;
    bool PrintPermission = true, ModifyPermission = true, CopyPermission = true, AnnotatePermission = true;
    bool PrintOptimized = false, Outline = false, Background = false, HTMLTags = true, Transparency = false;
    bool PdfA = false;
    bool HideToolbar = false, HideMenubar = false, HideWindowUI = false;
    bool FitWindow = false, CenterWindow = false, PrintScaling = false;
};

struct HtmlExportSettings : FilterCommon {
    bool FixedWidth = true, Background = false, Centered = false, EmptyLines = true, PrintLink = false;
    QString PictureType = QStringLiteral("PNG");
};

struct XlsxExportSettings : FilterCommon {
    QString PictureType = QStringLiteral("PNG");
    bool ChunkSize = false;
};

struct DocxExportSettings : FilterCommon {
    QString PictureType = QStringLiteral("PNG");
    bool OpenAfterExport = false;
};

struct XmlExportSettings : FilterCommon {
    bool Background = true;
    QString Creator;
    bool EmptyLines = true, ExportPageBreaks = true, ExportHeadersFooters = true;
    int RowsCount = 0;
    bool Split = false;
};

struct CsvExportSettings : FilterCommon {
    QString Separator = QStringLiteral(",");
    bool OEMCodepage = false, UTF8 = false, NoSysSymbols = false, ForcedQuotes = false;
};

struct ImageExportSettings : FilterCommon {
    int Resolution = 96; // dpi
    int JpegQuality = 90;
    bool SeparateFiles = true;
};

struct MailExportSettings : FilterCommon {
    bool ShowExportDialog = true;
    int SmtpPort = 25;
    bool UseIniFile = true;
    int TimeOut = 60; // seconds
    bool ConfirmReading = false;
    bool UseMAPI = false; // false: sent by SMTP
};

struct DotMatrixExportSettings : FilterCommon {
    int PrinterModel = 0;
    bool GraphicFrames = false;
    bool SendToPrinter = true; // false: to a file
    bool UseIniSettings = true;
    QString Device = QStringLiteral("/dev/usb/lp0"); // the character printer, when sent to the printer
    int CharsPerInch = 10, LinesPerInch = 6;
};

struct ExportFilters {
    PdfExportSettings Pdf;
    HtmlExportSettings Html;
    XlsxExportSettings Xlsx;
    DocxExportSettings Docx;
    XmlExportSettings Xml;
    CsvExportSettings Csv;
    ImageExportSettings Bmp, Jpeg;
    MailExportSettings Mail;
    DotMatrixExportSettings DotMatrix;
};

// Every export raises morvik::EInOutError when the file cannot be written; nothing is left
// half-written under the target name.
void ExportPdf(const PreparedReport& r, const QString& fileName, const PdfExportSettings& s = {});
QByteArray RenderPdf(const PreparedReport& r, const PdfExportSettings& s = {});

// A PDF written page by page as the pages come, in the memory of one page. To a file: complete
// and under its name only once Finish returns; to memory: Finish returns the bytes. The title
// is the report's, used when the settings give none. PDF/A is written by RenderPdf.
class PdfDocument : public PageSink {
public:
    PdfDocument(const QString& fileName, const PdfExportSettings& s, const QString& title);
    PdfDocument(const PdfExportSettings& s, const QString& title);
    ~PdfDocument() override;
    void Page(PreparedPage&& page) override;
    void Add(const PreparedPage& page);
    void Restart() override;
    QByteArray Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
// Adds entries to a PDF's document information dictionary by an incremental update; values
// are written as UTF-16 text strings. Raises EReportError when the file has no trailer.
QByteArray AddPdfInfo(const QByteArray& pdf, const QList<QPair<QString, QString>>& entries);

QImage RenderPageImage(const PreparedPage& page, int dpi);
// One file per page: `fileName` for the first, "name.N.ext" for page N > 1 (SeparateFiles);
// format from the extension (png, bmp, jpg). Returns the files written.
QStringList ExportImages(const PreparedReport& r, const QString& fileName, const ImageExportSettings& s = {});

void ExportHtml(const PreparedReport& r, const QString& fileName, const HtmlExportSettings& s = {});
void ExportCsv(const PreparedReport& r, const QString& fileName, const CsvExportSettings& s = {});
void ExportXlsx(const PreparedReport& r, const QString& fileName, const XlsxExportSettings& s = {});
void ExportDocx(const PreparedReport& r, const QString& fileName, const DocxExportSettings& s = {});
void ExportXml(const PreparedReport& r, const QString& fileName, const XmlExportSettings& s = {});
// Text for a character printer: one character cell per column at CharsPerInch, a form feed
// between pages. To `fileName`, or to the settings' device when SendToPrinter.
QByteArray RenderDotMatrix(const PreparedReport& r, const DotMatrixExportSettings& s = {});
void ExportDotMatrix(const PreparedReport& r, const QString& fileName, const DotMatrixExportSettings& s = {});

// Rows of text of a page as the table exports see them (texts, check marks, rich text's words):
// objects whose tops are within half a line of each other form a row, ordered left to right.
struct TextCell {
    QString text;
    QRectF rect;
    const PreparedObject* object = nullptr;
};
QList<QList<TextCell>> PageRows(const PreparedPage& page);

// The objects of one printing of a band as a grid: cut lines at every object edge, each object
// a cell spanning the rows and columns between its edges. The flowing exports (HTML, DOCX) write
// each grid as a table, so columns and row heights stay those of the report in any reader.
struct GridCell {
    const PreparedObject* object;
    int row, col, rowSpan, colSpan;
};
struct BandGrid {
    QList<double> xs, ys; // cut lines, pixels from the paper's top left corner
    QList<GridCell> cells;
    QList<const PreparedObject*> overlapping; // objects that overlap another: written after the grid
    // Straight lines stand in the grid as empty cells ruled on one side (a table has no lines of
    // its own); the cells the grid points to live here.
    std::shared_ptr<const std::deque<PreparedObject>> rules;
};
// The grids of a page in the order of their tops.
QList<BandGrid> PageGrids(const PreparedPage& page);

// The report as a sheet: one column per object of the data bands (left to right), titles from
// the column headers above them, one row per printed data row. No columns when the report has
// no data band.
struct ReportTable {
    QStringList titles;
    QList<double> widthsMm;
    QList<HAlign> aligns;
    QList<QStringList> rows;
    // Beside each cell of `rows`: its number when the data made it one.
    QList<QList<std::optional<double>>> values;
    // The report's own lines above the table (its title and the first page's header) and below
    // it (the summary and the last page's footer), once each, a line of texts left to right.
    QList<QStringList> above, below;
    // Pictures, bar codes and charts at the cell where they print: the line of `above` or `below`
    // or the row of `rows` they start in, and the column under which they start.
    struct Picture {
        enum class Part { Above, Rows, Below };
        Part part = Part::Rows;
        int line = 0;  // in its part
        int lines = 1; // how many lines of its part it reaches down over on the page
        int col = 0;
        QPointF offset; // pixels from the cell's top left corner
        QSizeF size;    // pixels at 96 dpi
        QByteArray png; // drawn at 192 dpi
    };
    QList<Picture> pictures;
};
ReportTable TableOf(const PreparedReport& r);

// A report without a table (a certificate) as a sheet shows its pages: a column at every left
// edge of a text, each text across the columns to its right edge, wrapped, on a row as tall as the
// text; a blank row between pages. Pictures as in ReportTable, `line` being the sheet's row.
struct SheetPage {
    QList<double> widthsMm;
    struct Cell {
        int row, col, cols;
        QString text;
        HAlign align;
        bool bold;
    };
    QList<Cell> cells;
    QList<double> heightsPx; // each row's
    QList<ReportTable::Picture> pictures;
};
SheetPage SheetOf(const PreparedReport& r);
// The report cut where the paper or its orientation changes: the sheets make a worksheet of each
// run, printed on its paper. A report without pages is one run.
QList<PreparedReport> PaperRuns(const PreparedReport& r);
// The page's paper as the sheets number it in their page set-up (Letter 1, Legal 5, A3 8, A4 9,
// A5 11); 0 for any other, which the sheet leaves to the reader.
int SheetPaperSize(const PreparedPage& p);
// The value of a cell written as a plain number ("12", "-3.5"); none for codes with leading
// zeros, thousands separators or anything else, which stay text.
std::optional<double> CellNumber(const QString& text);

// Writes `bytes` to a temporary file beside `fileName` and renames it over the target; a device,
// a pipe or a socket is written in place.
void WriteFileAtomically(const QString& fileName, const QByteArray& bytes);
// The same for a file written in pieces: it takes its name only on Commit, and a writer that
// fails before leaves nothing. Raises morvik::EInOutError when it cannot be written.
class AtomicFile {
public:
    explicit AtomicFile(const QString& fileName);
    ~AtomicFile();
    void Write(const QByteArray& bytes);
    void Commit();

private:
    [[noreturn]] void Fail() const;
    QString m_name;
    std::unique_ptr<QFileDevice> m_file;
    bool m_inPlace = false;
};

// One output format: the extension that names it, the caption of its file filter and its writer.
struct ExportFormat {
    QString extension;    // without the dot: "pdf"
    QStringList aliases;  // other extensions taken for it: "htm"
    QString caption;      // "Documento PDF"
    bool mailable = true; // the character printer's text is not sent by mail
    void (*write)(const PreparedReport& r, const QString& fileName, const ExportFilters& filters) = nullptr;
};
// Every format, in the order a file dialog offers them.
const QList<ExportFormat>& ExportFormats();
// The format of that extension (or alias), ignoring case; nullptr for none.
const ExportFormat* FindExportFormat(const QString& extension);
// A file dialog's filter of every format: "Documento PDF (*.pdf);;Página web (*.html);;…".
QString ExportFileFilter();
// The extensions for a message: "pdf, html, … jpg o txt".
QString ExportExtensionList();

// The format of an output file from its extension, as ExportFormats names it; raises
// EReportError for any other.
QString FormatFromFileName(const QString& fileName);
// Writes the prepared report in the format of the file name.
void ExportByExtension(const PreparedReport& r, const QString& fileName, const ExportFilters& filters = {});
// Prepares `report` into a file of the format of the file name: a PDF streamed as the pages are
// made; the other formats from the pages kept. Returns the title, warnings and page count.
PreparedReport PrepareAndExport(Report& report, const QString& fileName, const ExportFilters& filters = {});

} // namespace report
