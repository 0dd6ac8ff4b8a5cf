#pragma once
// A report: settings, variables, datasets, the data page, report pages, the function registry
// and the handlers through which the owner serves variables and functions.
#include "platform/report/Band.h"
#include "platform/report/DialogPage.h"
#include "platform/report/Functions.h"
#include "platform/report/PageModel.h"
#include "platform/report/ReportDataSet.h"

#include <QIODevice>
#include <QVariant>
#include <functional>

namespace report {

struct ReportStyle;

struct ReportVariable {
    QString Name;
    QString Value;         // an expression; empty values are served by OnGetValue
    bool Category = false; // a heading of the list (its name starts with a blank)
};

struct DataSetItem {
    QString DataSet;     // component name (empty for a dataset of the data page)
    QString DataSetName; // user name
};

// Preview buttons (bits of PreviewOptions.Buttons).
enum PreviewButton {
    pbPrint = 1,
    pbLoad = 2,
    pbSave = 4,
    pbExport = 8,
    pbZoom = 16,
    pbFind = 32,
    pbOutline = 64,
    pbPageSetup = 128,
    pbTools = 256,
    pbEdit = 512,
    pbNavigator = 1024,
    pbExportQuick = 2048
};
constexpr int kAllPreviewButtons = 4095;

// A prepared report stops with an error past these: pages and objects it prints (a bound on
// time and output, kept pages or not), objects of one page, and objects held when every page
// is kept (memory).
constexpr int kMaxPreparedPages = 100000;
constexpr qsizetype kMaxPrintedObjects = 20000000; // ten objects for each row the bands may walk
constexpr qsizetype kMaxPageObjects = 200000;
constexpr qsizetype kMaxPreparedObjects = 1000000;
// Rows the data bands may walk in one pass (details count once per master row): a detail
// nested under a master of as many rows would otherwise walk their product.
constexpr qint64 kMaxWalkedRows = 2000000;

// The text of a stored layout's bytes: by the byte-order mark (UTF-8, UTF-16, UTF-32), else by
// the XML declaration's encoding, else UTF-8 when the bytes are UTF-8 and windows-1252 (the
// workstations' code page, in which older tools and the ADO migration wrote) when they are not.
QString DecodeStoredForm(const QByteArray& bytes);
// Raises EReportError unless the bytes are a stored layout (well-formed, root TfrxReport).
void CheckStoredForm(const QByteArray& bytes);

class Report {
public:
    explicit Report(QString name = QString());
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    QString Name;

    // --- settings ---
    QString Version = QStringLiteral("5.6.8");
    QString ScriptLanguage = QStringLiteral("PascalScript");
    QStringList ScriptText{QStringLiteral("begin"), QString(), QStringLiteral("end.")};
    int PreviewButtons = kAllPreviewButtons;
    double PreviewZoom = 1;
    bool PreviewAllowEdit = true;
    QString PrintOptionsPrinter = QStringLiteral("Default");
    bool PrintShowDialog = true;
    bool DotMatrixReport = false;
    QString IniFile;
    double CreateDate = 0, LastChange = 0; // days since 1899-12-30
    QString Description;
    QString Title; // ReportOptions.Name: what exports and the preview call the report; Name when empty

    // --- variables ---
    QList<ReportVariable> Variables;
    void AddCategory(const QString& name) { Variables.append({name, QString(), true}); }
    void AddVariable(const QString& name, const QString& value = QString()) {
        Variables.append({name, value, false});
    }
    const ReportVariable* FindVariable(const QString& name) const;

    // --- datasets ---
    // Makes a dataset known to the report by its component name (not owned), as the owner's
    // components are: the list below refers to it by that name.
    void RegisterDataSet(ReportDataSet* ds);
    const QList<ReportDataSet*>& RegisteredDataSets() const { return m_registered; }
    QList<DataSetItem> DataSets;
    int FindDataSet(const QString& componentName) const; // index in DataSets, -1 when absent
    void AddDataSet(ReportDataSet* ds);                  // registers it too; no duplicates
    void RemoveDataSet(const QString& componentName);
    // The dataset a layout names by user name, among the listed and enabled ones; nullptr when none.
    ReportDataSet* DataSetByUserName(const QString& userName) const;
    ReportDataSet* ResolveItem(const DataSetItem& item) const;

    // --- the data page and report pages ---
    double DataPageWidth = 1000, DataPageHeight = 1000;
    std::vector<std::unique_ptr<Component>> DataObjects; // TTvFrxDataSet and elements we keep
    TTvFrxDataSet& AddQuery(const QString& name, const QString& userName);
    std::vector<std::unique_ptr<ReportPage>> Pages;
    // Shown in order before the report prepares.
    std::vector<std::unique_ptr<DialogPage>> DialogPages;
    ReportPage& AddPage(const QString& name = QStringLiteral("Page1"));
    View* FindObject(const QString& name) const;

    // Named sets of font, frame and fill the designer applies (Styles.h); kept in the layout.
    QList<ReportStyle> Styles() const;
    void SetStyles(const QList<ReportStyle>& styles);

    // --- functions and handlers ---
    void AddFunction(const QString& declaration, const QString& category, const QString& description);
    // The owner's functions; the standard library is StandardFunctions().
    const QList<FunctionInfo>& Functions() const { return m_functions.All(); }
    const FunctionInfo* FindFunction(const QString& name) const; // case-insensitive
    std::function<void(const QString& name, QVariant& value)> OnGetValue;
    std::function<QVariant(const QString& name, const QVariantList& args)> OnUserFunction;
    // The connection of query objects that name none of their own.
    std::function<net::Connection*()> DefaultConnection;

    // --- stored form ---
    // Loading replaces settings, variables, datasets and pages; keeps the name, handlers,
    // functions and registered datasets. Raises EReportError on text that is not a layout.
    void LoadFromString(const QString& text);
    // Bytes are decoded as DecodeStoredForm does.
    void LoadFromBytes(const QByteArray& bytes);
    void LoadFromStream(QIODevice& stream);
    void LoadFromFile(const QString& fileName);
    QString SaveToString() const;
    void SaveToStream(QIODevice& stream) const;
    void SaveToFile(const QString& fileName) const;
    // An empty report: A4, margins 10, empty main block, no datasets, no variables.
    void Clear();

    // --- running ---
    // Runs the script's main block and builds the pages. Raises EReportError (and the errors
    // of handlers and datasets) without leaving a partial result.
    const PreparedReport& Prepare();
    const PreparedReport& Prepared() const { return m_prepared; }
    // As Prepare, but each page goes to `sink` as soon as it is laid out and nothing keeps it:
    // the result has the title, the warnings and the page count, and no pages. Prepared() is
    // left as it was.
    PreparedReport PrepareTo(PageSink& sink);
    // The short date format used for [DATE] (gStDateFormat or the workstation's).
    QString DateFormat;

private:
    friend class Engine;
    FunctionTable m_functions;
    QList<ReportDataSet*> m_registered;
    PreparedReport m_prepared;
    QList<XmlNode> m_extraChildren;                 // root children we keep
    QList<QPair<QString, QString>> m_extraAttrs;    // root attributes we keep
    QList<QPair<QString, QString>> m_dataPageAttrs; // data page attributes we keep
};

} // namespace report
