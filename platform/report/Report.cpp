/*
 * Holds a report design in memory and converts it to and from its stored XML. Every load ends in
 * LoadFromString, which checks the root, resets the report with Clear and fills it from the
 * attributes and children; every save goes through SaveToString, which builds the tree anew. What
 * the loader does not recognise is kept aside and written back, so a design survives a round trip.
 * Data sets live in two places: the DataSets list holds names that belong to the design, and
 * ResolveItem turns them into live objects from those registered by the program or owned by the
 * report.
 */
#include "platform/report/Report.h"

#include "platform/report/Ansi.h"
#include "platform/report/ReportError.h"
#include "wire/StoredLayout.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdint>

namespace report {

Report::Report(QString name) : Name(std::move(name)) {
    Clear();
}
Report::~Report() = default;

// Resets what belongs to the design. Registered data sets, added functions, the report's Name and
// DefaultConnection are left alone, so a program sets them once and can load one design after
// another.
void Report::Clear() {
    Version = QStringLiteral("5.6.8");
    ScriptLanguage = QStringLiteral("PascalScript");
    ScriptText = QStringList{QStringLiteral("begin"), QString(), QStringLiteral("end.")};
    PreviewButtons = kAllPreviewButtons;
    PreviewZoom = 1;
    PreviewAllowEdit = true;
    PrintOptionsPrinter = QStringLiteral("Por defecto"); // as the module's initial layout has it
    PrintShowDialog = true;
    DotMatrixReport = false;
    IniFile.clear();
    CreateDate = LastChange = 0;
    Description.clear();
    Title.clear();
    Variables.clear();
    DataSets.clear();
    DataObjects.clear();
    DataPageWidth = DataPageHeight = 1000;
    Pages.clear();
    DialogPages.clear();
    m_extraChildren.clear();
    m_extraAttrs.clear();
    m_dataPageAttrs.clear();
    // Pages prepared from the previous design go with it.
    m_prepared = PreparedReport();
}

// Category headings share the list with variables and are passed over, so a heading with the same
// name does not hide a variable. The first match wins, whatever its case.
const ReportVariable* Report::FindVariable(const QString& name) const {
    for (const ReportVariable& v : Variables)
        if (!v.Category && v.Name.compare(name, Qt::CaseInsensitive) == 0) return &v;
    return nullptr;
}

// Keeps a bare pointer that the report never deletes, so the data set has to outlive its use here.
// Registering twice has no effect.
void Report::RegisterDataSet(ReportDataSet* ds) {
    if (ds && !m_registered.contains(ds)) m_registered.append(ds);
}

// An item is known by its component name when it has one and by its user name otherwise. An item
// with DataSet "qVentas" and DataSetName "Ventas" is found as "qventas" but not as "Ventas".
int Report::FindDataSet(const QString& componentName) const {
    for (int i = 0; i < DataSets.size(); ++i) {
        const DataSetItem& it = DataSets[i];
        if (!it.DataSet.isEmpty() ? it.DataSet.compare(componentName, Qt::CaseInsensitive) == 0
                                  : it.DataSetName.compare(componentName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Registers even when the design already lists the name, as happens after a load: the list then
// has the item, but the live object is still needed to resolve it.
void Report::AddDataSet(ReportDataSet* ds) {
    RegisterDataSet(ds);
    if (FindDataSet(ds->Name) < 0) DataSets.append({ds->Name, ds->UserName});
}

// Takes the name off the design's list only. A registered data set stays registered, and a query
// stays in DataObjects.
void Report::RemoveDataSet(const QString& componentName) {
    const int i = FindDataSet(componentName);
    if (i >= 0) DataSets.removeAt(i);
}

// Registered data sets come before the report's own queries, so the program's object wins when
// both have the name. An item without a component name is matched by user name, and against the
// report's queries alone.
ReportDataSet* Report::ResolveItem(const DataSetItem& item) const {
    if (!item.DataSet.isEmpty()) {
        for (ReportDataSet* ds : m_registered)
            if (ds->Name.compare(item.DataSet, Qt::CaseInsensitive) == 0) return ds;
    }
    for (const auto& c : DataObjects)
        if (auto* q = dynamic_cast<TTvFrxDataSet*>(c.get())) {
            // The query inherits a Name from both of its bases, so the one meant has to be spelled
            // out.
            if (!item.DataSet.isEmpty() ? q->Component::Name.compare(item.DataSet, Qt::CaseInsensitive) == 0
                                        : q->UserName.compare(item.DataSetName, Qt::CaseInsensitive) == 0)
                return q;
        }
    return nullptr;
}

// Goes through the design's list, so a data set that is registered but not listed is not found. A
// disabled one is skipped and the search goes on, which lets a later item with the same user name
// answer.
ReportDataSet* Report::DataSetByUserName(const QString& userName) const {
    for (const DataSetItem& item : DataSets) {
        ReportDataSet* ds = ResolveItem(item);
        if (ds && ds->Enabled && ds->UserName.compare(userName, Qt::CaseInsensitive) == 0) return ds;
    }
    return nullptr;
}

// The query joins DataObjects but not the DataSets list, so DataSetByUserName does not see it
// until AddDataSet lists it.
TTvFrxDataSet& Report::AddQuery(const QString& name, const QString& userName) {
    auto q = std::make_unique<TTvFrxDataSet>();
    // Both inherited names are set alike, because lookups use one or the other: ResolveItem reads
    // the component's, and AddDataSet the data set's.
    q->Component::Name = name;
    q->ReportDataSet::Name = name;
    q->UserName = userName;
    // Asks the report at each call, so a DefaultConnection set later still reaches the query. It
    // captures this report, so the query must not be used after the report is gone.
    q->Connection = [this] { return DefaultConnection ? DefaultConnection() : nullptr; };
    TTvFrxDataSet& ref = *q;
    DataObjects.push_back(std::move(q));
    return ref;
}

// The reference stays good while later pages are added, because the list holds pointers and the
// page itself does not move.
ReportPage& Report::AddPage(const QString& name) {
    auto p = std::make_unique<ReportPage>();
    p->Name = name;
    ReportPage& ref = *p;
    Pages.push_back(std::move(p));
    return ref;
}

// Pages are searched in order and the first match wins, so an object on a later page with the same
// name is not reached.
View* Report::FindObject(const QString& name) const {
    for (const auto& p : Pages)
        if (View* v = p->FindObject(name)) return v;
    return nullptr;
}

void Report::AddFunction(const QString& declaration, const QString& category, const QString& description) {
    m_functions.Add(declaration, category, description);
}

const FunctionInfo* Report::FindFunction(const QString& name) const {
    return m_functions.Find(name);
}

// --- stored form -------------------------------------------------------------------------

namespace {

QString LinesToAttr(const QStringList& lines) {
    return lines.join(QLatin1String("\r\n"));
}
QStringList AttrToLines(QString text) {
    // Pairs go first: replacing single returns before them would turn "a\r\nb" into three lines
    // with an empty one between. An empty text gives one empty line, not an empty list.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

} // namespace

void Report::LoadFromString(const QString& text) {
    const XmlNode root = XmlNode::Parse(text);
    // Checked before Clear, so a file with another root leaves the current design as it was.
    if (root.name != QLatin1String("TfrxReport"))
        throw EReportError(
            QStringLiteral("El archivo no es un diseño de reporte (elemento raíz '%1')").arg(root.name));
    Clear();
    // Scripts are lines; an absent ScriptText is an empty script.
    ScriptText.clear();
    // An attribute that is absent keeps the value Clear gave it. One with an unknown name is
    // stored as it came, for SaveToString to write again.
    for (const auto& a : root.attrs) {
        const QString& k = a.first;
        const QString& v = a.second;
        if (k == QLatin1String("Version"))
            Version = v;
        else if (k == QLatin1String("ScriptLanguage"))
            ScriptLanguage = v;
        else if (k == QLatin1String("ScriptText.Text"))
            ScriptText = AttrToLines(v);
        else if (k == QLatin1String("PreviewOptions.Buttons"))
            PreviewButtons = int(ReadInt(k, v, kAllPreviewButtons, INT32_MIN, INT32_MAX));
        else if (k == QLatin1String("PreviewOptions.Zoom"))
            PreviewZoom = ParseNumber(v, 1);
        else if (k == QLatin1String("PreviewOptions.AllowEdit"))
            PreviewAllowEdit = ParseBool(v, true);
        else if (k == QLatin1String("PrintOptions.Printer"))
            PrintOptionsPrinter = v;
        else if (k == QLatin1String("PrintOptions.ShowDialog"))
            PrintShowDialog = ParseBool(v, true);
        else if (k == QLatin1String("DotMatrixReport"))
            DotMatrixReport = ParseBool(v);
        else if (k == QLatin1String("IniFile"))
            IniFile = v;
        else if (k == QLatin1String("ReportOptions.CreateDate"))
            CreateDate = ParseNumber(v);
        else if (k == QLatin1String("ReportOptions.LastChange"))
            LastChange = ParseNumber(v);
        else if (k == QLatin1String("ReportOptions.Description.Text"))
            Description = v;
        else if (k == QLatin1String("ReportOptions.Name"))
            Title = v;
        else
            m_extraAttrs.append(a);
    }
    for (const XmlNode& c : root.children) {
        if (c.name == QLatin1String("Datasets")) {
            for (const XmlNode& item : c.children)
                DataSets.append(
                    {item.Attr(QStringLiteral("DataSet")), item.Attr(QStringLiteral("DataSetName"))});
        } else if (c.name == QLatin1String("Variables")) {
            for (const XmlNode& item : c.children) {
                ReportVariable var;
                var.Name = item.Attr(QStringLiteral("Name"));
                // A heading is an item with no Value attribute at all; an empty Value still makes
                // a variable, one whose value is empty.
                var.Category = !item.Has(QStringLiteral("Value"));
                var.Value = item.Attr(QStringLiteral("Value"));
                Variables.append(var);
            }
        } else if (c.name == QLatin1String("TfrxDataPage")) {
            // Name, Left and Top are dropped because SaveToString writes them with fixed values;
            // other unknown attributes are kept.
            for (const auto& a : c.attrs) {
                if (a.first == QLatin1String("Width"))
                    DataPageWidth = ParseNumber(a.second, 1000);
                else if (a.first == QLatin1String("Height"))
                    DataPageHeight = ParseNumber(a.second, 1000);
                else if (a.first != QLatin1String("Name") && a.first != QLatin1String("Left") &&
                         a.first != QLatin1String("Top"))
                    m_dataPageAttrs.append(a);
            }
            for (const XmlNode& obj : c.children) {
                if (obj.name == QLatin1String("TTvFrxDataSet")) {
                    auto q = std::make_unique<TTvFrxDataSet>();
                    q->Read(obj);
                    // Read fills the query from the file, and the connection is tied here as
                    // AddQuery does, since it is no part of the stored form.
                    q->Connection = [this] { return DefaultConnection ? DefaultConnection() : nullptr; };
                    DataObjects.push_back(std::move(q));
                } else {
                    // Objects of other kinds keep their place among the queries, so a save writes
                    // them in the same order.
                    DataObjects.push_back(std::make_unique<UnknownView>(obj));
                }
            }
        } else if (c.name == QLatin1String("TfrxDialogPage")) {
            auto d = std::make_unique<DialogPage>();
            d->Read(c);
            DialogPages.push_back(std::move(d));
        } else if (c.name == QLatin1String("TfrxReportPage")) {
            auto p = std::make_unique<ReportPage>();
            p->Read(c);
            Pages.push_back(std::move(p));
        } else {
            // Kept whole, but not with their position: a save puts them between the variables and
            // the data page.
            m_extraChildren.append(c);
        }
    }
}

// The server stores only what its check of the same decoding passes.
QString DecodeStoredForm(const QByteArray& b) {
    wire::StoredLayoutText t = wire::DecodeStoredLayout(b);
    return t.windows1252 ? FromWindows1252(b) : std::move(t.text);
}

// Applies the same decoding and root test as a load without touching a report. Values inside the
// design are not examined, so passing it does not promise that each attribute can be read.
void CheckStoredForm(const QByteArray& bytes) {
    const XmlNode root = XmlNode::Parse(DecodeStoredForm(bytes));
    if (root.name != QLatin1String("TfrxReport"))
        throw EReportError(
            QStringLiteral("El archivo no es un diseño de reporte (elemento raíz '%1')").arg(root.name));
}

void Report::LoadFromBytes(const QByteArray& bytes) {
    LoadFromString(DecodeStoredForm(bytes));
}

// Reads from the stream's current position to its end, so the design must be the last thing in it.
void Report::LoadFromStream(QIODevice& stream) {
    LoadFromBytes(stream.readAll());
}

void Report::LoadFromFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw morvik::EInOutError(
            QStringLiteral("No se puede abrir el archivo %1: %2").arg(fileName, f.errorString()));
    LoadFromStream(f);
}

// Values equal to the defaults of Clear are left out for several attributes: PreviewAllowEdit is
// written only when false, and when absent a load gives true again. An attribute added here needs
// its branch in LoadFromString, or it would come back as an unknown one.
QString Report::SaveToString() const {
    XmlNode root;
    root.name = QStringLiteral("TfrxReport");
    root.Set(QStringLiteral("Version"), Version);
    if (DotMatrixReport) root.Set(QStringLiteral("DotMatrixReport"), FormatBool(true));
    if (!IniFile.isEmpty()) root.Set(QStringLiteral("IniFile"), IniFile);
    if (!PreviewAllowEdit) root.Set(QStringLiteral("PreviewOptions.AllowEdit"), FormatBool(false));
    root.Set(QStringLiteral("PreviewOptions.Buttons"), QString::number(PreviewButtons));
    root.Set(QStringLiteral("PreviewOptions.Zoom"), FormatNumber(PreviewZoom));
    root.Set(QStringLiteral("PrintOptions.Printer"), PrintOptionsPrinter);
    if (!PrintShowDialog) root.Set(QStringLiteral("PrintOptions.ShowDialog"), FormatBool(false));
    if (CreateDate) root.Set(QStringLiteral("ReportOptions.CreateDate"), FormatNumber(CreateDate));
    if (!Description.isEmpty()) root.Set(QStringLiteral("ReportOptions.Description.Text"), Description);
    if (LastChange) root.Set(QStringLiteral("ReportOptions.LastChange"), FormatNumber(LastChange));
    if (!Title.isEmpty()) root.Set(QStringLiteral("ReportOptions.Name"), Title);
    root.Set(QStringLiteral("ScriptLanguage"), ScriptLanguage);
    root.Set(QStringLiteral("ScriptText.Text"), LinesToAttr(ScriptText));
    // These cannot overwrite the ones above after a load, because the loader puts aside just the
    // names it has no branch for.
    for (const auto& a : m_extraAttrs)
        root.Set(a.first, a.second);

    XmlNode ds;
    ds.name = QStringLiteral("Datasets");
    for (const DataSetItem& item : DataSets) {
        XmlNode n;
        n.name = QStringLiteral("item");
        // Left out when empty, so that the item is again known by its user name after a load.
        if (!item.DataSet.isEmpty()) n.Set(QStringLiteral("DataSet"), item.DataSet);
        n.Set(QStringLiteral("DataSetName"), item.DataSetName);
        ds.children.append(n);
    }
    root.children.append(ds);

    XmlNode vars;
    vars.name = QStringLiteral("Variables");
    for (const ReportVariable& v : Variables) {
        XmlNode n;
        n.name = QStringLiteral("item");
        n.Set(QStringLiteral("Name"), v.Name);
        // Leaving out Value is what marks a heading for the loader, so a variable writes it even
        // when empty.
        if (!v.Category) n.Set(QStringLiteral("Value"), v.Value);
        vars.children.append(n);
    }
    root.children.append(vars);
    root.children.append(m_extraChildren);

    // Written even without objects, since it also carries the size of the data page.
    XmlNode dp;
    dp.name = QStringLiteral("TfrxDataPage");
    dp.Set(QStringLiteral("Name"), QStringLiteral("Data"));
    dp.Set(QStringLiteral("Height"), FormatNumber(DataPageHeight));
    dp.Set(QStringLiteral("Left"), QStringLiteral("0"));
    dp.Set(QStringLiteral("Top"), QStringLiteral("0"));
    dp.Set(QStringLiteral("Width"), FormatNumber(DataPageWidth));
    for (const auto& a : m_dataPageAttrs)
        dp.Set(a.first, a.second);
    for (const auto& c : DataObjects)
        dp.children.append(c->Write());
    root.children.append(dp);

    // Dialog pages come before report pages whatever their order in the loaded file; within each
    // kind the order is kept.
    for (const auto& d : DialogPages)
        root.children.append(d->Write());
    for (const auto& p : Pages)
        root.children.append(p->Write());
    return root.Serialize();
}

// Saves as UTF-8 whatever encoding the design was loaded from. The count is compared in bytes,
// since accented letters take more than one, and a short write raises.
void Report::SaveToStream(QIODevice& stream) const {
    const QByteArray bytes = SaveToString().toUtf8();
    if (stream.write(bytes) != bytes.size())
        throw morvik::EInOutError(
            QStringLiteral("No se pudo escribir el diseño: %1").arg(stream.errorString()));
}

void Report::SaveToFile(const QString& fileName) const {
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw morvik::EInOutError(
            QStringLiteral("No se puede crear el archivo %1: %2").arg(fileName, f.errorString()));
    SaveToStream(f);
}

} // namespace report
