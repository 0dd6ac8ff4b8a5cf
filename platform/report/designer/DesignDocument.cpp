#include "platform/report/designer/DesignDocument.h"

#include "platform/report/ElementTypes.h"
#include "platform/report/MemoView.h"
#include "platform/report/ReportError.h"
#include "platform/report/RichView.h"
#include "platform/report/Styles.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace report::designer {

namespace {

// Room left above each band for its caption.
constexpr double kBandGap = 20;

// Where a new band of each kind goes among the others, top to bottom.
int KindOrder(BandType t) {
    static const BandType order[] = {BandType::ReportTitle,  BandType::PageHeader,    BandType::ColumnHeader,
                                     BandType::Header,       BandType::GroupHeader,   BandType::MasterData,
                                     BandType::DetailData,   BandType::SubdetailData, BandType::GroupFooter,
                                     BandType::Footer,       BandType::Child,         BandType::ReportSummary,
                                     BandType::ColumnFooter, BandType::PageFooter,    BandType::Overlay};
    for (int i = 0; i < int(std::size(order)); ++i)
        if (order[i] == t) return i;
    return int(std::size(order));
}

QString BaseName(const QString& className) {
    QString b = className;
    if (b.startsWith(QLatin1String("Tfrx"))) b = b.mid(4);
    if (b.endsWith(QLatin1String("View"))) b.chop(4);
    return b.isEmpty() ? QStringLiteral("Objeto") : b;
}

// A band's stored form without its objects, which travel on their own.
XmlNode BandNode(const View& band) {
    XmlNode n = band.Write();
    if (dynamic_cast<const Band*>(&band)) n.children.clear();
    return n;
}

// --- commands ---------------------------------------------------------------------------

// Changes already made to the live model are recorded; the first redo (from push) is skipped.
// `data`: the change touches the report's datasets, variables or script too.
class RecordedCommand : public QUndoCommand {
public:
    RecordedCommand(DesignDocument& doc, const QString& text, bool structure, bool data = false)
        : QUndoCommand(text), m_doc(doc), m_structure(structure), m_data(data) {}
    void redo() override {
        if (m_skip)
            m_skip = false;
        else
            Apply(true);
        Notify();
    }
    void undo() override {
        Apply(false);
        Notify();
    }

protected:
    virtual void Apply(bool forward) = 0;
    DesignDocument& m_doc;

private:
    void Notify() {
        m_doc.NotifyChanged(m_structure);
        if (m_data) m_doc.NotifyDataChanged();
    }
    bool m_structure, m_data;
    bool m_skip = true;
};

class GeometryCommand : public RecordedCommand {
public:
    using Rects = QList<QPair<QString, QRectF>>;
    GeometryCommand(DesignDocument& doc, Rects before, Rects after, int mergeKey)
        : RecordedCommand(doc, QStringLiteral("Mover o cambiar el tamaño"), false),
          m_before(std::move(before)), m_after(std::move(after)), m_key(mergeKey) {}
    int id() const override { return m_key ? 1 : -1; }
    bool mergeWith(const QUndoCommand* other) override {
        const auto* o = static_cast<const GeometryCommand*>(other);
        if (o->m_key != m_key || o->m_after.size() != m_after.size()) return false;
        for (int i = 0; i < m_after.size(); ++i)
            if (o->m_after[i].first != m_after[i].first) return false;
        m_after = o->m_after;
        return true;
    }

protected:
    void Apply(bool forward) override {
        for (const auto& [name, r] : forward ? m_after : m_before)
            if (View* v = m_doc.FindView(name)) {
                v->Left = r.left();
                v->Top = r.top();
                v->Width = r.width();
                v->Height = r.height();
            }
    }

private:
    Rects m_before, m_after;
    int m_key;
};

// One element replaced by another stored form (a property changed); bands keep their objects.
class NodeCommand : public QUndoCommand {
public:
    NodeCommand(DesignDocument& doc, XmlNode before, XmlNode after, QUndoCommand* parent)
        : QUndoCommand(parent), m_doc(doc), m_before(std::move(before)), m_after(std::move(after)) {}
    void redo() override { Replace(m_before, m_after); }
    void undo() override { Replace(m_after, m_before); }

private:
    void Replace(const XmlNode& from, const XmlNode& to) {
        const ObjectPlace place = m_doc.Find(from.Attr(QStringLiteral("Name")));
        if (!place.view) return;
        std::unique_ptr<View> v = CreateView(to);
        if (from.Attr(QStringLiteral("Name")) != to.Attr(QStringLiteral("Name")))
            m_doc.NotifyRenamed(from.Attr(QStringLiteral("Name")), to.Attr(QStringLiteral("Name")));
        if (place.band) {
            place.band->Objects[size_t(place.index)] = std::move(v);
            return;
        }
        auto& slot = m_doc.report().Pages[size_t(place.page)]->Bands[size_t(place.index)];
        if (auto* oldBand = dynamic_cast<Band*>(slot.get()))
            if (auto* newBand = dynamic_cast<Band*>(v.get())) newBand->Objects = std::move(oldBand->Objects);
        slot = std::move(v);
    }
    DesignDocument& m_doc;
    XmlNode m_before, m_after;
};

class Macro : public QUndoCommand {
public:
    Macro(DesignDocument& doc, const QString& text) : QUndoCommand(text), m_doc(doc) {}
    void redo() override {
        QUndoCommand::redo();
        m_doc.NotifyChanged(true);
    }
    void undo() override {
        QUndoCommand::undo();
        m_doc.NotifyChanged(true);
    }

private:
    DesignDocument& m_doc;
};

// Whole pages before and after a change of their objects or bands.
class PagesCommand : public RecordedCommand {
public:
    struct Snap {
        int page;
        XmlNode before, after;
    };
    PagesCommand(DesignDocument& doc, const QString& text, QList<Snap> snaps)
        : RecordedCommand(doc, text, true), m_snaps(std::move(snaps)) {}

protected:
    void Apply(bool forward) override {
        for (const Snap& s : m_snaps) {
            auto p = std::make_unique<ReportPage>();
            p->Read(forward ? s.after : s.before);
            m_doc.report().Pages[size_t(s.page)] = std::move(p);
        }
    }

private:
    QList<Snap> m_snaps;
};

// The report's dialog pages, whole, before and after a change of one of them.
class DialogsCommand : public RecordedCommand {
public:
    DialogsCommand(DesignDocument& doc, const QString& text, QList<XmlNode> before, QList<XmlNode> after,
                   int mergeKey)
        : RecordedCommand(doc, text, true), m_before(std::move(before)), m_after(std::move(after)),
          m_key(mergeKey) {}
    int id() const override { return m_key ? 2 : -1; }
    bool mergeWith(const QUndoCommand* other) override {
        const auto* o = static_cast<const DialogsCommand*>(other);
        if (o->m_key != m_key) return false;
        m_after = o->m_after;
        return true;
    }
    static QList<XmlNode> Of(const Report& r) {
        QList<XmlNode> l;
        for (const auto& d : r.DialogPages)
            l.append(d->Write());
        return l;
    }
    static void To(Report& r, const QList<XmlNode>& nodes) {
        r.DialogPages.clear();
        for (const XmlNode& n : nodes) {
            auto d = std::make_unique<DialogPage>();
            d->Read(n);
            r.DialogPages.push_back(std::move(d));
        }
    }

protected:
    void Apply(bool forward) override { To(m_doc.report(), forward ? m_after : m_before); }

private:
    QList<XmlNode> m_before, m_after;
    int m_key;
};

struct ReportState {
    QStringList Script;
    QList<ReportVariable> Variables;
    QList<DataSetItem> DataSets;
    QList<ReportStyle> Styles;
    static ReportState Of(const Report& r) { return {r.ScriptText, r.Variables, r.DataSets, r.Styles()}; }
    void To(Report& r) const {
        r.ScriptText = Script;
        r.Variables = Variables;
        r.DataSets = DataSets;
        r.SetStyles(Styles);
    }
};

class ReportCommand : public RecordedCommand {
public:
    ReportCommand(DesignDocument& doc, const QString& text, ReportState before, ReportState after)
        : RecordedCommand(doc, text, false, true), m_before(std::move(before)), m_after(std::move(after)) {}

protected:
    void Apply(bool forward) override { (forward ? m_after : m_before).To(m_doc.report()); }

private:
    ReportState m_before, m_after;
};

class LayoutCommand : public RecordedCommand {
public:
    LayoutCommand(DesignDocument& doc, QString before, QString after,
                  const QString& text = QStringLiteral("Abrir diseño"))
        : RecordedCommand(doc, text, true, true), m_before(std::move(before)), m_after(std::move(after)) {}

protected:
    void Apply(bool forward) override { m_doc.report().LoadFromString(forward ? m_after : m_before); }

private:
    QString m_before, m_after;
};

// Records the pages a change touches: construct before the change, Push after it.
class PageRecorder {
public:
    PageRecorder(DesignDocument& doc, QList<int> pages) : m_doc(doc) {
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        for (int p : pages)
            m_snaps.append({p, doc.report().Pages[size_t(p)]->Write(), {}});
    }
    void Push(const QString& text) {
        for (auto& s : m_snaps)
            s.after = m_doc.report().Pages[size_t(s.page)]->Write();
        m_doc.undoStack().push(new PagesCommand(m_doc, text, m_snaps));
    }

private:
    DesignDocument& m_doc;
    QList<PagesCommand::Snap> m_snaps;
};

bool ValidName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

// Bands in the order they stand on the canvas.
std::vector<Band*> BandsByTop(ReportPage& p) {
    std::vector<Band*> l;
    for (const auto& v : p.Bands)
        if (auto* b = dynamic_cast<Band*>(v.get())) l.push_back(b);
    std::stable_sort(l.begin(), l.end(), [](Band* a, Band* b) { return a->Top < b->Top; });
    return l;
}

// Pushes bands down where one would overlap the one above (with room for the caption).
void Restack(ReportPage& p) {
    double bottom = -1e9;
    for (Band* b : BandsByTop(p)) {
        if (b->Top < bottom + kBandGap) b->Top = bottom + kBandGap;
        bottom = b->Top + b->Height;
    }
}

// A band's new height; the bands below it follow its lower edge, up or down.
void SetBandHeight(ReportPage& p, Band* band, double height) {
    const double dh = height - band->Height;
    if (dh == 0) return;
    for (Band* b : BandsByTop(p))
        if (b != band && b->Top > band->Top) b->Top = std::max(0.0, b->Top + dh);
    band->Height = height;
}

bool IsGeometryKey(const QString& key) {
    return key == QLatin1String("Left") || key == QLatin1String("Top") || key == QLatin1String("Width") ||
           key == QLatin1String("Height");
}

} // namespace

DesignDocument::DesignDocument(Report& report, DesignerDefaults defaults, QObject* parent)
    : QObject(parent), m_report(report), m_defaults(std::move(defaults)) {}

ObjectPlace DesignDocument::Find(const QString& name) const {
    if (name.isEmpty()) return {};
    // A drag looks up hundreds of names at every step: the place found last is tried first, and
    // is good while the model still holds an object of that name at it.
    const QString key = name.toLower();
    if (const auto it = m_places.constFind(key); it != m_places.constEnd()) {
        const ObjectPlace& c = *it;
        if (c.page >= 0 && c.page < int(m_report.Pages.size())) {
            const auto& bands = m_report.Pages[size_t(c.page)]->Bands;
            View* at = nullptr;
            if (!c.band) {
                if (c.index >= 0 && c.index < int(bands.size())) at = bands[size_t(c.index)].get();
            } else {
                for (const auto& b : bands)
                    // Compared as the live band's pointer: the cached one may be gone.
                    if (dynamic_cast<Band*>(b.get()) == c.band && c.index >= 0 &&
                        c.index < int(c.band->Objects.size())) {
                        at = c.band->Objects[size_t(c.index)].get();
                        break;
                    }
            }
            if (at && at == c.view && at->Name.compare(name, Qt::CaseInsensitive) == 0) return c;
        }
    }
    const ObjectPlace found = Scan(name);
    if (found.view)
        m_places.insert(key, found);
    else
        m_places.remove(key);
    return found;
}

ObjectPlace DesignDocument::Scan(const QString& name) const {
    for (int p = 0; p < int(m_report.Pages.size()); ++p) {
        const auto& bands = m_report.Pages[size_t(p)]->Bands;
        for (int i = 0; i < int(bands.size()); ++i) {
            View* v = bands[size_t(i)].get();
            if (v->Name.compare(name, Qt::CaseInsensitive) == 0) return {p, nullptr, v, i};
            if (auto* b = dynamic_cast<Band*>(v))
                for (int j = 0; j < int(b->Objects.size()); ++j)
                    if (b->Objects[size_t(j)]->Name.compare(name, Qt::CaseInsensitive) == 0)
                        return {p, b, b->Objects[size_t(j)].get(), j};
        }
    }
    return {};
}

bool DesignDocument::IsBand(const QString& name) const {
    const ObjectPlace p = Find(name);
    return p.view && !p.band && dynamic_cast<Band*>(p.view);
}

QString DesignDocument::UniqueName(const QString& base) const {
    auto taken = [this](const QString& n) {
        if (Find(n).view) return true;
        for (const auto& p : m_report.Pages)
            if (p->Name.compare(n, Qt::CaseInsensitive) == 0) return true;
        for (const auto& c : m_report.DataObjects)
            if (c->Name.compare(n, Qt::CaseInsensitive) == 0) return true;
        for (const auto& d : m_report.DialogPages)
            if (d->Name.compare(n, Qt::CaseInsensitive) == 0 || d->FindControl(n)) return true;
        return false;
    };
    for (int i = 1;; ++i) {
        const QString n = base + QString::number(i);
        if (!taken(n)) return n;
    }
}

QString DesignDocument::Property(const QString& name, const QString& key) const {
    const View* v = FindView(name);
    if (!v) return {};
    const XmlNode n = v->Write();
    if (n.Has(key)) return n.Attr(key);
    for (const PropertyDef& d : PropertiesOf(v->ClassName()))
        if (d.Key == key) return d.Default;
    return {};
}

QStringList SelectListNames(const QStringList& sql) {
    const QString s = sql.join(QLatin1Char(' '));
    static const QRegularExpression selectRe(QStringLiteral("^\\s*select\\s+(distinct\\s+)?"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto m = selectRe.match(s);
    if (!m.hasMatch()) return {};
    QStringList items;
    QString cur;
    int depth = 0;
    QChar quote;
    for (int i = m.capturedEnd(); i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            cur += c;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (depth == 0 && c == QLatin1Char(',')) {
            items.append(cur);
            cur.clear();
            continue;
        } else if (depth == 0 && (i == 0 || !s[i - 1].isLetterOrNumber()) &&
                   s.mid(i, 4).compare(QLatin1String("from"), Qt::CaseInsensitive) == 0 &&
                   (i + 4 >= s.size() || !s[i + 4].isLetterOrNumber())) {
            break;
        }
        cur += c;
    }
    items.append(cur);
    static const QRegularExpression nameRe(
        QStringLiteral("(?:\\bas\\s+)?\"?([A-Za-z_][A-Za-z0-9_]*)\"?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QString& item : items) {
        const auto n = nameRe.match(item.trimmed());
        if (n.hasMatch()) names.append(n.captured(1));
    }
    return names;
}

namespace {
QStringList FieldNames(data::DataSet* ds) {
    QStringList l;
    if (!ds) return l;
    for (int i = 0; i < ds->FieldCount(); ++i)
        l.append(ds->Fields(i).FieldName());
    if (l.isEmpty())
        for (const auto& d : ds->FieldDefs())
            l.append(d.name);
    return l;
}
} // namespace

QStringList DesignDocument::FieldsOf(const QString& userName) const {
    for (ReportDataSet* ds : m_report.RegisteredDataSets())
        if (ds->UserName.compare(userName, Qt::CaseInsensitive) == 0)
            return ds->FieldAliases.isEmpty() ? FieldNames(ds->DataSet()) : ds->FieldAliases;
    for (const auto& c : m_report.DataObjects)
        if (auto* q = dynamic_cast<TTvFrxDataSet*>(c.get());
            q && q->UserName.compare(userName, Qt::CaseInsensitive) == 0) {
            QStringList l = q->FieldAliases.isEmpty() ? FieldNames(&q->Query()) : q->FieldAliases;
            return l.isEmpty() ? SelectListNames(q->SQL) : l;
        }
    return {};
}

QStringList DesignDocument::DataSetNames() const {
    QStringList l;
    for (const DataSetItem& item : m_report.DataSets) {
        ReportDataSet* ds = m_report.ResolveItem(item);
        if (ds && !ds->Enabled) continue;
        l.append(ds ? ds->UserName : item.DataSetName);
    }
    return l;
}

QList<DataSetItem> DesignDocument::AvailableDataSets() const {
    QList<DataSetItem> l;
    // Once each: a query of the data page may carry the user name of a registered dataset.
    QSet<QString> seen;
    auto add = [&](const DataSetItem& item) {
        if (!seen.contains(item.DataSetName.toLower())) l.append(item);
        seen.insert(item.DataSetName.toLower());
    };
    for (ReportDataSet* ds : m_report.RegisteredDataSets())
        if (ds->Enabled) add({ds->Name, ds->UserName});
    for (const auto& c : m_report.DataObjects)
        if (auto* q = dynamic_cast<TTvFrxDataSet*>(c.get())) add({QString(), q->UserName});
    return l;
}

// --- changes ----------------------------------------------------------------------------

void DesignDocument::SetGeometry(const QList<QPair<QString, QRectF>>& rects, int mergeKey) {
    GeometryCommand::Rects before, after;
    // Pages whose bands change: every band of them goes into the command, so the ones that make
    // room are undone with it and a drag's steps keep merging.
    QList<int> pages;
    QHash<const View*, QRectF> bandsBefore;
    for (const auto& [name, r] : rects) {
        const ObjectPlace p = Find(name);
        if (p.view && !p.band && !pages.contains(p.page)) {
            pages.append(p.page);
            for (Band* b : BandsByTop(*m_report.Pages[size_t(p.page)]))
                bandsBefore.insert(b, b->Rect());
        }
    }
    for (const auto& [name, r] : rects) {
        const ObjectPlace p = Find(name);
        View* v = p.view;
        if (!v) continue;
        QRectF nr(r.left(), r.top(), std::max(0.0, r.width()), std::max(0.0, r.height()));
        if (nr == v->Rect()) continue;
        if (!bandsBefore.contains(v)) before.append({name, v->Rect()});
        auto* band = p.band ? nullptr : dynamic_cast<Band*>(v);
        v->Left = nr.left();
        v->Top = nr.top();
        v->Width = nr.width();
        if (band)
            SetBandHeight(*m_report.Pages[size_t(p.page)], band, nr.height());
        else
            v->Height = nr.height();
        if (!bandsBefore.contains(v)) after.append({name, v->Rect()});
    }
    for (int page : pages) {
        ReportPage& p = *m_report.Pages[size_t(page)];
        Restack(p);
        for (const auto& b : p.Bands)
            if (bandsBefore.contains(b.get())) {
                before.append({b->Name, bandsBefore.value(b.get())});
                after.append({b->Name, b->Rect()});
            }
    }
    if (before == after) return;
    m_undo.push(new GeometryCommand(*this, before, after, mergeKey));
}

void DesignDocument::SetProperty(const QStringList& names, const QString& key, const QString& value) {
    if (key == QLatin1String("Name")) {
        if (names.size() != 1) return;
        if (!ValidName(value)) throw EReportError(QStringLiteral("'%1' no es un nombre válido").arg(value));
        const ObjectPlace other = Find(value);
        if (other.view && other.view != FindView(names[0]))
            throw EReportError(QStringLiteral("Ya existe un objeto llamado '%1'").arg(value));
    }
    if (IsGeometryKey(key)) {
        const double px = ParseNumber(value, qQNaN());
        if (!std::isfinite(px)) throw EReportError(QStringLiteral("'%1' no es una medida").arg(value));
        if (px < 0 && (key == QLatin1String("Width") || key == QLatin1String("Height")))
            throw EReportError(key == QLatin1String("Width")
                                   ? QStringLiteral("El ancho no puede ser negativo")
                                   : QStringLiteral("El alto no puede ser negativo"));
        // Through the geometry, so that bands make room as they do for a drag.
        QList<QPair<QString, QRectF>> rects;
        for (const QString& name : names)
            if (const View* v = FindView(name)) {
                QRectF r = v->Rect();
                if (key == QLatin1String("Left"))
                    r.moveLeft(px);
                else if (key == QLatin1String("Top"))
                    r.moveTop(px);
                else if (key == QLatin1String("Width"))
                    r.setWidth(px);
                else
                    r.setHeight(px);
                rects.append({name, r});
            }
        SetGeometry(rects);
        return;
    }
    QString caption = key;
    if (const View* first = names.isEmpty() ? nullptr : FindView(names.first()))
        for (const PropertyDef& d : PropertiesOf(first->ClassName()))
            if (d.Key == key)
                caption = d.Group.isEmpty() ? d.Caption : d.Group + QStringLiteral(": ") + d.Caption;
    auto* macro = new Macro(*this, QStringLiteral("Cambiar %1").arg(caption.toLower()));
    int count = 0;
    for (const QString& name : names) {
        const View* v = FindView(name);
        if (!v) continue;
        XmlNode before = BandNode(*v);
        if (before.Attr(key) == value && before.Has(key)) continue;
        XmlNode after = before;
        after.Set(key, value);
        new NodeCommand(*this, std::move(before), std::move(after), macro);
        ++count;
    }
    if (!count) {
        delete macro;
        return;
    }
    m_undo.push(macro);
}

QString DesignDocument::InsertObject(const QString& className, const QString& bandName, const QRectF& rectPx,
                                     const QString& text) {
    const ElementType* t = FindElementType(className);
    const ObjectPlace place = Find(bandName);
    auto* band = dynamic_cast<Band*>(place.view);
    if (!t || t->IsBand || !band || place.band) return {};
    PageRecorder rec(*this, {place.page});
    std::unique_ptr<View> v = t->Create();
    v->Name = UniqueName(BaseName(className));
    v->Left = rectPx.left();
    v->Top = rectPx.top();
    v->Width = rectPx.width() > 0 ? rectPx.width() : MmToPx(t->DefaultSizeMm.width());
    v->Height = rectPx.height() > 0 || t->DefaultSizeMm.height() == 0 ? rectPx.height()
                                                                      : MmToPx(t->DefaultSizeMm.height());
    if (t->InitNew) t->InitNew(*v, m_defaults);
    if (!text.isNull())
        if (auto* node = dynamic_cast<MemoView*>(v.get())) node->Text = text;
    // Inside the band: within its width, and the band grows to hold it rather than hiding it
    // under the next one.
    v->Width = std::min(v->Width, band->Width);
    v->Left = std::clamp(v->Left, 0.0, std::max(0.0, band->Width - v->Width));
    v->Top = std::max(0.0, v->Top);
    if (v->Top + v->Height > band->Height) {
        ReportPage& page = *m_report.Pages[size_t(place.page)];
        SetBandHeight(page, band, v->Top + v->Height);
        Restack(page);
    }
    const QString name = v->Name;
    band->Objects.push_back(std::move(v));
    rec.Push(QStringLiteral("Insertar %1").arg(t->Caption));
    return name;
}

QPointF DesignDocument::FreePlace(const QString& bandName, const QSizeF& size, double gridPx) const {
    const ObjectPlace place = Find(bandName);
    const auto* band = dynamic_cast<const Band*>(place.view);
    if (!band || place.band) return {};
    const double step = std::max(1.0, gridPx);
    const double w = std::min(size.width(), band->Width);
    double bottom = 0;
    for (const auto& o : band->Objects)
        bottom = std::max(bottom, o->Rect().bottom());
    auto free = [&](const QRectF& r) {
        for (const auto& o : band->Objects)
            if (r.intersects(o->Rect().adjusted(-0.5, -0.5, 0.5, 0.5))) return false;
        return true;
    };
    // Within the band's present height first; a few thousand tries at most.
    const int cols = int(std::max(0.0, band->Width - w) / step) + 1;
    const int rows = int(std::max(0.0, band->Height - size.height()) / step) + 1;
    if (double(cols) * rows <= 20000)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                const QRectF r(x * step, y * step, w, size.height());
                if (free(r)) return r.topLeft();
            }
    return {0, std::ceil(bottom / step) * step};
}

QStringList DesignDocument::InsertNodes(const QString& bandName, QList<XmlNode> nodes,
                                        const QPointF& offset) {
    const ObjectPlace place = Find(bandName);
    auto* band = dynamic_cast<Band*>(place.view);
    if (!band || place.band || nodes.isEmpty()) return {};
    PageRecorder rec(*this, {place.page});
    QStringList names;
    for (XmlNode& n : nodes) {
        if (const ElementType* t = FindElementType(n.name); t && t->IsBand) continue;
        QString name = n.Attr(QStringLiteral("Name"));
        if (!ValidName(name) || Find(name).view) name = UniqueName(BaseName(n.name));
        n.Set(QStringLiteral("Name"), name);
        std::unique_ptr<View> v = CreateView(n);
        v->Left += offset.x();
        v->Top += offset.y();
        band->Objects.push_back(std::move(v));
        names.append(name);
    }
    rec.Push(QStringLiteral("Pegar"));
    return names;
}

QList<XmlNode> DesignDocument::Copy(const QStringList& names) const {
    QList<XmlNode> l;
    for (const QString& n : names) {
        const ObjectPlace p = Find(n);
        if (p.view && p.band) l.append(p.view->Write());
    }
    return l;
}

void DesignDocument::MoveToBand(const QList<QPair<QString, QPointF>>& places, const QString& bandName) {
    const ObjectPlace target = Find(bandName);
    auto* band = dynamic_cast<Band*>(target.view);
    if (!band || target.band) return;
    QList<int> pages{target.page};
    for (const auto& [n, pos] : places)
        if (const ObjectPlace p = Find(n); p.view && !IsBand(n)) pages.append(p.page);
    PageRecorder rec(*this, pages);
    int moved = 0;
    for (const auto& [n, pos] : places) {
        const ObjectPlace p = Find(n);
        if (!p.view || IsBand(n)) continue;
        // From a band, or from the page itself where it was outside every band.
        auto& from = p.band ? p.band->Objects : m_report.Pages[size_t(p.page)]->Bands;
        std::unique_ptr<View> v = std::move(from[size_t(p.index)]);
        from.erase(from.begin() + p.index);
        v->Left = pos.x();
        v->Top = pos.y();
        band->Objects.push_back(std::move(v));
        ++moved;
    }
    if (moved) rec.Push(QStringLiteral("Mover a la banda %1").arg(band->Name));
}

void DesignDocument::Delete(const QStringList& names) {
    QList<int> pages;
    for (const QString& n : names)
        if (const ObjectPlace p = Find(n); p.view) pages.append(p.page);
    if (pages.isEmpty()) return;
    PageRecorder rec(*this, pages);
    for (const QString& n : names) {
        const ObjectPlace p = Find(n);
        if (!p.view) continue;
        if (p.band)
            p.band->Objects.erase(p.band->Objects.begin() + p.index);
        else {
            auto& bands = m_report.Pages[size_t(p.page)]->Bands;
            bands.erase(bands.begin() + p.index);
        }
    }
    rec.Push(QStringLiteral("Eliminar"));
}

void DesignDocument::BringToFront(const QStringList& names) {
    QList<int> pages;
    for (const QString& n : names)
        if (const ObjectPlace p = Find(n); p.view && p.band) pages.append(p.page);
    if (pages.isEmpty()) return;
    PageRecorder rec(*this, pages);
    for (const QString& n : names) {
        const ObjectPlace p = Find(n);
        if (!p.band) continue;
        auto& objs = p.band->Objects;
        std::rotate(objs.begin() + p.index, objs.begin() + p.index + 1, objs.end());
    }
    rec.Push(QStringLiteral("Traer al frente"));
}

void DesignDocument::SendToBack(const QStringList& names) {
    QList<int> pages;
    for (const QString& n : names)
        if (const ObjectPlace p = Find(n); p.view && p.band) pages.append(p.page);
    if (pages.isEmpty()) return;
    PageRecorder rec(*this, pages);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const ObjectPlace p = Find(*it);
        if (!p.band) continue;
        auto& objs = p.band->Objects;
        std::rotate(objs.begin(), objs.begin() + p.index, objs.begin() + p.index + 1);
    }
    rec.Push(QStringLiteral("Enviar al fondo"));
}

QString DesignDocument::AddBand(int page, const QString& className) {
    const ElementType* t = FindElementType(className);
    if (!t || !t->IsBand || page < 0 || page >= int(m_report.Pages.size())) return {};
    ReportPage& p = *m_report.Pages[size_t(page)];
    PageRecorder rec(*this, {page});
    std::unique_ptr<View> v = t->Create();
    auto* band = static_cast<Band*>(v.get());
    band->Name = UniqueName(BaseName(className));
    band->Width = p.BandWidthPx();
    band->Height = MmToPx(t->DefaultSizeMm.height());
    // Below the last band of the same or an earlier kind; the rest make room.
    const int order = KindOrder(band->Type());
    double top = 0;
    bool after = false;
    for (Band* b : BandsByTop(p))
        if (KindOrder(b->Type()) <= order) {
            top = b->Top + b->Height + kBandGap;
            after = true;
        }
    band->Top = after ? top : kBandGap;
    for (Band* b : BandsByTop(p))
        if (b->Top >= band->Top - kBandGap / 2 && KindOrder(b->Type()) > order)
            b->Top += band->Height + kBandGap;
    const QString name = band->Name;
    p.Bands.push_back(std::move(v));
    Restack(p);
    rec.Push(QStringLiteral("Insertar %1").arg(t->Caption));
    return name;
}

void DesignDocument::MoveBand(const QString& name, int delta) {
    const ObjectPlace place = Find(name);
    auto* band = dynamic_cast<Band*>(place.view);
    if (!band || place.band) return;
    ReportPage& p = *m_report.Pages[size_t(place.page)];
    std::vector<Band*> stack = BandsByTop(p);
    const auto it = std::find(stack.begin(), stack.end(), band);
    const long i = it - stack.begin(), j = i + delta;
    if (j < 0 || j >= long(stack.size())) return;
    PageRecorder rec(*this, {place.page});
    const double top = std::min(stack[size_t(i)]->Top, stack[size_t(j)]->Top);
    std::swap(stack[size_t(i)], stack[size_t(j)]);
    Band* first = stack[size_t(std::min(i, j))];
    Band* second = stack[size_t(std::max(i, j))];
    first->Top = top;
    second->Top = first->Top + first->Height + kBandGap;
    Restack(p);
    rec.Push(QStringLiteral("Mover banda"));
}

int DesignDocument::AddPage(int after) {
    const QString before = m_report.SaveToString();
    auto p = std::make_unique<ReportPage>();
    p->Name = UniqueName(QStringLiteral("Page"));
    p->PaperSize = m_defaults.PaperSize;
    p->PaperWidth = m_defaults.PaperWidth;
    p->PaperHeight = m_defaults.PaperHeight;
    p->Landscape = m_defaults.Landscape;
    p->LeftMargin = p->RightMargin = p->TopMargin = p->BottomMargin = m_defaults.Margin;
    const int at = std::clamp(after + 1, 0, int(m_report.Pages.size()));
    m_report.Pages.insert(m_report.Pages.begin() + at, std::move(p));
    m_undo.push(new LayoutCommand(*this, before, m_report.SaveToString(), QStringLiteral("Página nueva")));
    return at;
}

void DesignDocument::DeletePage(int page) {
    if (page < 0 || page >= int(m_report.Pages.size())) return;
    if (m_report.Pages.size() == 1)
        throw EReportError(QStringLiteral("El reporte necesita al menos una página"));
    const QString before = m_report.SaveToString();
    m_report.Pages.erase(m_report.Pages.begin() + page);
    m_undo.push(new LayoutCommand(*this, before, m_report.SaveToString(), QStringLiteral("Eliminar página")));
}

void DesignDocument::MovePage(int page, int delta) {
    const int to = page + delta;
    if (page < 0 || page >= int(m_report.Pages.size()) || to < 0 || to >= int(m_report.Pages.size())) return;
    const QString before = m_report.SaveToString();
    std::swap(m_report.Pages[size_t(page)], m_report.Pages[size_t(to)]);
    m_undo.push(new LayoutCommand(*this, before, m_report.SaveToString(), QStringLiteral("Mover página")));
}

DesignDocument::PageSettings DesignDocument::Page(int page) const {
    return m_report.Pages.at(size_t(page))->Paper();
}

void DesignDocument::SetPage(int page, const PageSettings& s) {
    if (page < 0 || page >= int(m_report.Pages.size())) return;
    auto bad = [](double v, double lo, double hi) { return !(v >= lo && v <= hi); };
    if (bad(s.PaperWidth, 10, 2000) || bad(s.PaperHeight, 10, 2000))
        throw EReportError(QStringLiteral("El tamaño del papel debe estar entre 10 y 2000 mm"));
    for (double m : {s.LeftMargin, s.RightMargin, s.TopMargin, s.BottomMargin})
        if (bad(m, 0, 500)) throw EReportError(QStringLiteral("Los márgenes deben estar entre 0 y 500 mm"));
    const QSizeF paper =
        s.Landscape ? QSizeF(s.PaperHeight, s.PaperWidth) : QSizeF(s.PaperWidth, s.PaperHeight);
    if (s.LeftMargin + s.RightMargin >= paper.width() || s.TopMargin + s.BottomMargin >= paper.height())
        throw EReportError(QStringLiteral("Los márgenes no dejan espacio en el papel"));
    ReportPage& p = *m_report.Pages[size_t(page)];
    PageRecorder rec(*this, {page});
    p.SetPaper(s);
    for (const auto& v : p.Bands)
        if (dynamic_cast<Band*>(v.get())) v->Width = p.BandWidthPx();
    rec.Push(QStringLiteral("Configurar página"));
}

void DesignDocument::SetScript(const QStringList& lines) {
    if (lines == m_report.ScriptText) return;
    ReportState before = ReportState::Of(m_report);
    m_report.ScriptText = lines;
    m_undo.push(
        new ReportCommand(*this, QStringLiteral("Editar el código"), before, ReportState::Of(m_report)));
}

void DesignDocument::SetVariables(const QList<ReportVariable>& vars) {
    for (const ReportVariable& v : vars)
        if (v.Name.trimmed().isEmpty()) throw EReportError(QStringLiteral("Una variable no tiene nombre"));
    ReportState before = ReportState::Of(m_report);
    m_report.Variables = vars;
    m_undo.push(new ReportCommand(*this, QStringLiteral("Variables"), before, ReportState::Of(m_report)));
}

void DesignDocument::SetStyles(const QList<ReportStyle>& styles) {
    QSet<QString> names;
    for (const ReportStyle& st : styles) {
        const QString n = st.Name.trimmed();
        if (n.isEmpty()) throw EReportError(QStringLiteral("Un estilo no tiene nombre"));
        if (names.contains(n.toLower()))
            throw EReportError(QStringLiteral("Hay dos estilos llamados '%1'").arg(n));
        names.insert(n.toLower());
    }
    if (styles == m_report.Styles()) return;
    ReportState before = ReportState::Of(m_report);
    m_report.SetStyles(styles);
    m_undo.push(new ReportCommand(*this, QStringLiteral("Estilos"), before, ReportState::Of(m_report)));
}

void DesignDocument::ApplyStyle(const QStringList& names, const QString& style) {
    const QList<ReportStyle> styles = m_report.Styles();
    const auto it = std::find_if(styles.begin(), styles.end(), [&](const ReportStyle& s) {
        return s.Name.compare(style, Qt::CaseInsensitive) == 0;
    });
    if (it == styles.end()) throw EReportError(QStringLiteral("No hay un estilo llamado '%1'").arg(style));
    auto* macro = new Macro(*this, QStringLiteral("Aplicar el estilo %1").arg(it->Name));
    int count = 0;
    for (const QString& name : names) {
        const View* v = FindView(name);
        if (!v || IsBand(name)) continue;
        XmlNode before = BandNode(*v);
        XmlNode after = before;
        for (const auto& [key, value] : it->AttributesFor(v->ClassName()))
            after.Set(key, value);
        if (after.attrs == before.attrs) continue;
        new NodeCommand(*this, std::move(before), std::move(after), macro);
        ++count;
    }
    if (!count) {
        delete macro;
        return;
    }
    m_undo.push(macro);
}

void DesignDocument::SetRichText(const QString& name, const QByteArray& rtf) {
    const auto* v = dynamic_cast<const RichView*>(FindView(name));
    if (!v || v->Rtf == rtf) return;
    XmlNode before = v->Write();
    // The object's own writer puts the text where its stored form keeps it.
    std::unique_ptr<View> copy = CreateView(before);
    static_cast<RichView&>(*copy).Rtf = rtf;
    XmlNode after = copy->Write();
    auto* macro = new Macro(*this, QStringLiteral("Editar el texto enriquecido"));
    new NodeCommand(*this, std::move(before), std::move(after), macro);
    m_undo.push(macro);
}

void DesignDocument::EditDialogs(const QString& text, const std::function<void(QList<XmlNode>&)>& change,
                                 int mergeKey) {
    const QList<XmlNode> before = DialogsCommand::Of(m_report);
    QList<XmlNode> after = before;
    change(after);
    if (after.size() == before.size()) {
        bool same = true;
        for (qsizetype i = 0; i < after.size() && same; ++i)
            same = after[i].Serialize() == before[i].Serialize();
        if (same) return;
    }
    // Read in full before anything changes: a value the page cannot take is refused here.
    Report probe;
    DialogsCommand::To(probe, after);
    DialogsCommand::To(m_report, after);
    m_undo.push(new DialogsCommand(*this, text, before, DialogsCommand::Of(m_report), mergeKey));
}

namespace {
XmlNode* ControlNode(XmlNode& page, const QString& name) {
    for (XmlNode& c : page.children)
        if (c.Attr(QStringLiteral("Name")).compare(name, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}
} // namespace

int DesignDocument::AddDialogPage() {
    const QString name = UniqueName(QStringLiteral("DialogPage"));
    EditDialogs(QStringLiteral("Agregar diálogo"), [&](QList<XmlNode>& pages) {
        DialogPage d;
        d.Name = name;
        d.Caption = QStringLiteral("Diálogo");
        pages.append(d.Write());
    });
    return int(m_report.DialogPages.size()) - 1;
}

void DesignDocument::DeleteDialogPage(int page) {
    if (page < 0 || page >= int(m_report.DialogPages.size())) return;
    EditDialogs(QStringLiteral("Eliminar diálogo"), [&](QList<XmlNode>& pages) { pages.removeAt(page); });
}

void DesignDocument::SetDialogProperty(int page, const QString& control, const QString& key,
                                       const QString& value) {
    if (page < 0 || page >= int(m_report.DialogPages.size())) return;
    if (key == QLatin1String("Name")) {
        if (!ValidName(value)) throw EReportError(QStringLiteral("'%1' no es un nombre válido").arg(value));
        const DialogPage& d = *m_report.DialogPages[size_t(page)];
        const QString current = control.isEmpty() ? d.Name : control;
        if (value.compare(current, Qt::CaseInsensitive) != 0 && (Find(value).view || IsTakenByDialog(value)))
            throw EReportError(QStringLiteral("Ya existe un objeto llamado '%1'").arg(value));
    }
    if ((key == QLatin1String("Width") || key == QLatin1String("Height")) && ParseNumber(value, 0) < 0)
        throw EReportError(QStringLiteral("El tamaño no puede ser negativo: %1").arg(value));
    EditDialogs(QStringLiteral("Cambiar %1").arg(key.toLower()), [&](QList<XmlNode>& pages) {
        XmlNode* n = control.isEmpty() ? &pages[page] : ControlNode(pages[page], control);
        if (!n) return;
        if (value.isEmpty() && key != QLatin1String("Name"))
            n->Remove(key);
        else
            n->Set(key, value);
    });
}

bool DesignDocument::IsTakenByDialog(const QString& name) const {
    for (const auto& d : m_report.DialogPages)
        if (d->Name.compare(name, Qt::CaseInsensitive) == 0 || d->FindControl(name)) return true;
    return false;
}

void DesignDocument::SetControlRects(int page, const QList<QPair<QString, QRectF>>& rects, int mergeKey) {
    if (page < 0 || page >= int(m_report.DialogPages.size())) return;
    EditDialogs(
        QStringLiteral("Mover o cambiar el tamaño"),
        [&](QList<XmlNode>& pages) {
            for (const auto& [name, r] : rects)
                if (XmlNode* n = ControlNode(pages[page], name)) {
                    n->Set(QStringLiteral("Left"), FormatNumber(std::round(r.left())));
                    n->Set(QStringLiteral("Top"), FormatNumber(std::round(r.top())));
                    n->Set(QStringLiteral("Width"), FormatNumber(std::max(1.0, std::round(r.width()))));
                    n->Set(QStringLiteral("Height"), FormatNumber(std::max(1.0, std::round(r.height()))));
                }
        },
        mergeKey);
}

QString DesignDocument::InsertControl(int page, const QString& className, const QRectF& rect) {
    if (page < 0 || page >= int(m_report.DialogPages.size())) return {};
    QString base = className;
    base.remove(QLatin1String("Tfrx"));
    base.remove(QLatin1String("Control"));
    const QString name = UniqueName(base);
    EditDialogs(QStringLiteral("Insertar %1").arg(name), [&](QList<XmlNode>& pages) {
        DialogControl c(className);
        c.Name = name;
        c.Left = rect.left();
        c.Top = rect.top();
        c.Width = rect.width();
        c.Height = rect.height();
        if (c.ControlType() == DialogControl::Type::Label ||
            c.ControlType() == DialogControl::Type::CheckBox ||
            c.ControlType() == DialogControl::Type::Button)
            c.Caption = name;
        pages[page].children.append(c.Write());
    });
    return name;
}

void DesignDocument::DeleteControls(int page, const QStringList& names) {
    if (page < 0 || page >= int(m_report.DialogPages.size()) || names.isEmpty()) return;
    EditDialogs(QStringLiteral("Eliminar"), [&](QList<XmlNode>& pages) {
        auto& ch = pages[page].children;
        ch.erase(std::remove_if(ch.begin(), ch.end(),
                                [&](const XmlNode& c) {
                                    return names.contains(c.Attr(QStringLiteral("Name")),
                                                          Qt::CaseInsensitive);
                                }),
                 ch.end());
    });
}

void DesignDocument::SetDataSets(const QList<DataSetItem>& items) {
    ReportState before = ReportState::Of(m_report);
    m_report.DataSets = items;
    m_undo.push(
        new ReportCommand(*this, QStringLiteral("Datos del reporte"), before, ReportState::Of(m_report)));
}

void DesignDocument::LoadLayout(const QString& text) {
    {
        Report probe; // refuses a text that is not a layout before anything changes
        probe.LoadFromString(text);
    }
    const QString before = m_report.SaveToString();
    m_report.LoadFromString(text);
    m_undo.push(new LayoutCommand(*this, before, m_report.SaveToString()));
}

QString DesignDocument::AddQuery(const QString& userName, const QStringList& sql,
                                 const QList<TTvFrxDataSet::ParamDef>& params) {
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    if (!ident.match(userName).hasMatch())
        throw EReportError(QStringLiteral("El nombre de la consulta debe empezar por una letra y tener solo "
                                          "letras, dígitos y '_': '%1'")
                               .arg(userName.left(64)));
    for (const DataSetItem& d : AvailableDataSets())
        if (d.DataSetName.compare(userName, Qt::CaseInsensitive) == 0 ||
            d.DataSet.compare(userName, Qt::CaseInsensitive) == 0)
            throw EReportError(QStringLiteral("Ya hay un conjunto de datos llamado '%1'").arg(userName));
    for (const auto& c : m_report.DataObjects)
        if (c->Name.compare(userName, Qt::CaseInsensitive) == 0)
            throw EReportError(QStringLiteral("Ya hay un objeto de datos llamado '%1'").arg(userName));
    if (sql.join(QString()).trimmed().isEmpty())
        throw EReportError(QStringLiteral("La consulta '%1' no tiene sentencia SQL").arg(userName));
    for (const auto& p : params)
        if (p.Expression.trimmed().isEmpty())
            throw EReportError(QStringLiteral("El parámetro '%1' de la consulta '%2' no tiene expresión")
                                   .arg(p.Name, userName));
    const QString before = m_report.SaveToString();
    TTvFrxDataSet& q = m_report.AddQuery(userName, userName);
    q.SQL = sql;
    q.Params = params;
    q.CloseDataSource = true;
    if (!m_defaults.DefaultConnection.isEmpty()) q.ConnectionName = m_defaults.DefaultConnection;
    m_report.DataSets.append({QString(), userName});
    m_undo.push(
        new LayoutCommand(*this, before, m_report.SaveToString(), QStringLiteral("Agregar consulta")));
    return userName;
}

void DesignDocument::AlignObjects(const QStringList& names, Align how) {
    QList<QPair<QString, QRectF>> rects;
    for (const QString& n : names)
        if (const ObjectPlace p = Find(n); p.view && p.band) rects.append({n, p.view->Rect()});
    if (rects.size() < 2) return;
    const QRectF ref = rects.first().second;
    if (how == Align::SpreadH || how == Align::SpreadV) {
        if (rects.size() < 3) return;
        const bool h = how == Align::SpreadH;
        std::stable_sort(rects.begin(), rects.end(), [h](const auto& a, const auto& b) {
            return h ? a.second.left() < b.second.left() : a.second.top() < b.second.top();
        });
        double total = 0;
        for (const auto& r : rects)
            total += h ? r.second.width() : r.second.height();
        const double start = h ? rects.first().second.left() : rects.first().second.top();
        const double end = h ? rects.last().second.right() : rects.last().second.bottom();
        const double gap = (end - start - total) / (rects.size() - 1);
        double pos = start;
        for (auto& r : rects) {
            if (h)
                r.second.moveLeft(pos);
            else
                r.second.moveTop(pos);
            pos += (h ? r.second.width() : r.second.height()) + gap;
        }
    } else {
        for (auto& [name, r] : rects) {
            switch (how) {
            case Align::Left:
                r.moveLeft(ref.left());
                break;
            case Align::Right:
                r.moveRight(ref.right());
                break;
            case Align::Top:
                r.moveTop(ref.top());
                break;
            case Align::Bottom:
                r.moveBottom(ref.bottom());
                break;
            case Align::HCenter:
                r.moveLeft(ref.center().x() - r.width() / 2);
                break;
            case Align::VCenter:
                r.moveTop(ref.center().y() - r.height() / 2);
                break;
            case Align::SameWidth:
                r.setWidth(ref.width());
                break;
            case Align::SameHeight:
                r.setHeight(ref.height());
                break;
            default:
                break;
            }
        }
    }
    SetGeometry(rects);
}

} // namespace report::designer
