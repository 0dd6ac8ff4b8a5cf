#pragma once
// The report under design and every change made to it. Each change is one command on the undo
// stack, so the canvas, the inspector and undo never disagree. Objects are found by name (names
// are unique in a report), which keeps commands valid whatever was rebuilt in between.
#include "platform/report/DesignerDefaults.h"
#include "platform/report/Report.h"

#include <QHash>
#include <QObject>
#include <QRectF>
#include <QUndoStack>
#include <functional>

namespace report::designer {

struct ObjectPlace {
    int page = -1;
    Band* band = nullptr; // null for a band itself
    View* view = nullptr;
    int index = -1; // in the band's objects, or in the page's bands
};

class DesignDocument : public QObject {
    Q_OBJECT
public:
    explicit DesignDocument(Report& report, DesignerDefaults defaults = {}, QObject* parent = nullptr);

    Report& report() const { return m_report; }
    QUndoStack& undoStack() { return m_undo; }
    const DesignerDefaults& defaults() const { return m_defaults; }

    // --- finding ---
    ObjectPlace Find(const QString& name) const; // a band or an object; view null when absent
    View* FindView(const QString& name) const { return Find(name).view; }
    bool IsBand(const QString& name) const;
    // "Memo" gives the first free "Memo1", "Memo2"…
    QString UniqueName(const QString& base) const;
    // The property's value in the stored form, or its default when the stored form leaves it out.
    QString Property(const QString& name, const QString& key) const;
    // Fields a dataset offers, by its user name: the dataset's own, else the select list of its
    // statement.
    QStringList FieldsOf(const QString& dataSetUserName) const;
    // The user names of the datasets the report lists.
    QStringList DataSetNames() const;
    // Every dataset the report could list: the registered ones and the data page's queries, as
    // list items.
    QList<DataSetItem> AvailableDataSets() const;

    // --- changes: each pushes one command; `mergeKey` non-zero merges with the previous change
    // of the same key and objects (a drag, a run of arrow keys) ---
    void SetGeometry(const QList<QPair<QString, QRectF>>& rects, int mergeKey = 0);
    void SetProperty(const QStringList& names, const QString& key, const QString& value);
    // A new object of `className` in `band` at `rectPx` (band pixels) with the designer defaults;
    // `text` fills a text object. Returns its name.
    QString InsertObject(const QString& className, const QString& band, const QRectF& rectPx,
                         const QString& text = QString());
    // The first place of `band` (band pixels, on the grid of `gridPx`) where an object of `size`
    // covers no other object; below the last object when none is free (the band then grows).
    QPointF FreePlace(const QString& band, const QSizeF& size, double gridPx) const;
    // Pasted elements (their stored form): names that clash are renamed; returns the new names.
    QStringList InsertNodes(const QString& band, QList<XmlNode> nodes, const QPointF& offsetPx = {});
    QList<XmlNode> Copy(const QStringList& names) const;
    // Objects taken into another band, each at its new top left corner (that band's pixels).
    void MoveToBand(const QList<QPair<QString, QPointF>>& places, const QString& band);
    void Delete(const QStringList& names);
    void BringToFront(const QStringList& names);
    void SendToBack(const QStringList& names);
    // A band of `className` on page `page`, placed in the order of band kinds; returns its name.
    QString AddBand(int page, const QString& className);
    // Moves a band one place up (-1) or down (+1) in the stack.
    void MoveBand(const QString& name, int delta);
    // Report pages: a new one after `after` with the designer's paper and margins (returns its
    // index), one deleted (never the last), one moved a place up or down.
    int AddPage(int after);
    void DeletePage(int page);
    void MovePage(int page, int delta);
    // Paper (mm), orientation and margins; bands take the new width.
    using PageSettings = PaperSetup;
    PageSettings Page(int page) const;
    void SetPage(int page, const PageSettings& s);
    void SetScript(const QStringList& lines);
    void SetVariables(const QList<ReportVariable>& vars);
    void SetDataSets(const QList<DataSetItem>& items);
    // The report's styles (names unique and not empty), and one copied onto objects: its font,
    // frame and fill where their type has them, and its name in their "Style" attribute.
    void SetStyles(const QList<ReportStyle>& styles);
    // The RTF of a rich-text object.
    void SetRichText(const QString& name, const QByteArray& rtf);
    void ApplyStyle(const QStringList& names, const QString& style);
    // A query object of the data page (the suite's TTvFrxDataSet, on the report's connection)
    // listed among the report's datasets. Raises EReportError for a name that is no identifier
    // or is taken, an empty statement or a parameter without expression.
    QString AddQuery(const QString& userName, const QStringList& sql,
                     const QList<TTvFrxDataSet::ParamDef>& params);
    // --- dialog pages (controls are known by name; geometry in the form's pixels) ---
    int AddDialogPage(); // returns its index
    void DeleteDialogPage(int page);
    // A stored attribute of a control, or of the page itself when `control` is empty; an empty
    // value removes it. Raises EReportError for what the page cannot read (nothing changes).
    void SetDialogProperty(int page, const QString& control, const QString& key, const QString& value);
    void SetControlRects(int page, const QList<QPair<QString, QRectF>>& rects, int mergeKey = 0);
    // A control of `className` (TfrxLabelControl…) at `rect`; returns its name.
    QString InsertControl(int page, const QString& className, const QRectF& rect);
    void DeleteControls(int page, const QStringList& names);
    bool IsTakenByDialog(const QString& name) const;

    // Replaces the whole layout (opening a file); undoable like any change.
    void LoadLayout(const QString& text);

    // Alignment of several objects, to the first one's edge (or centre, size); spread spaces
    // them evenly between the outermost.
    enum class Align { Left, Right, Top, Bottom, HCenter, VCenter, SameWidth, SameHeight, SpreadH, SpreadV };
    void AlignObjects(const QStringList& names, Align how);

    // Called by the commands after every do and undo.
    void NotifyChanged(bool structure) { emit Changed(structure); }
    void NotifyDataChanged() { emit DataChanged(); }
    void NotifyRenamed(const QString& from, const QString& to) { emit Renamed(from, to); }

signals:
    // `structure` when objects or bands came or went (rather than only moved or changed).
    void Changed(bool structure);
    // The report's datasets, variables or whole layout changed (what the data tree shows).
    void DataChanged();
    // An object or band changed its name (before the Changed that follows).
    void Renamed(const QString& from, const QString& to);

private:
    ObjectPlace Scan(const QString& name) const;
    void EditDialogs(const QString& text, const std::function<void(QList<XmlNode>&)>& change,
                     int mergeKey = 0);
    Report& m_report;
    mutable QHash<QString, ObjectPlace> m_places; // by lower-case name
    DesignerDefaults m_defaults;
    QUndoStack m_undo;
};

// The select list of a statement: the names its columns come out with.
QStringList SelectListNames(const QStringList& sql);

} // namespace report::designer
