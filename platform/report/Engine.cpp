// Prepares the pages of a report: opens its datasets, runs the script, walks the master data
// bands and lays bands out page by page.
#include "platform/report/Aggregates.h"
#include "platform/report/BandTree.h"
#include "platform/report/CheckBoxView.h"
#include "platform/report/CrossView.h"
#include "platform/report/Expr.h"
#include "platform/report/MemoView.h"
#include "platform/report/Painter.h"
#include "platform/report/Progress.h"
#include "platform/report/RenderContext.h"
#include "platform/report/Report.h"
#include "platform/report/ReportError.h"
#include "platform/report/Script.h"
#include "platform/report/SubreportView.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/Session.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace report {

namespace {

// Thrown when a text made while the report runs asks for the page count, which only a second
// pass knows: the report is laid out again in two passes.
struct NeedsPageCount {};

// Texts parsed once and kept: longer or more than these are parsed each time they are met.
constexpr qsizetype kMaxCachedText = 4096, kMaxCachedTexts = 20000;
} // namespace

class Engine : public RenderContext, public ScriptHost {
public:
    explicit Engine(Report& r) : m_r(r), m_measure(1, 1, QImage::Format_RGB32) {
        maxTextChars = m_limits.MaxTextChars();
        m_measure.setDotsPerMeterX(3780);
        m_measure.setDotsPerMeterY(3780);
    }

    // Pages go to `sink` as they are laid out; without one they are kept in the result.
    PreparedReport Run(PageSink* sink = nullptr) {
        m_script = Script::Parse(
            m_r.ScriptLanguage.compare(QLatin1String("PascalScript"), Qt::CaseInsensitive) == 0 ||
                    m_r.ScriptLanguage.isEmpty()
                ? m_r.ScriptText
                : RefuseLanguage());
        CheckEvents();
        CheckCalls();
        // What cannot be printed is said once, never dropped silently.
        const auto warn = [&](const QString& w) {
            if (!w.isEmpty() && !m_out.warnings.contains(w)) m_out.warnings.append(w);
        };
        QStringList outside;
        for (const auto& page : m_r.Pages)
            for (const auto& bv : page->Bands) {
                if (!dynamic_cast<Band*>(bv.get())) outside.append(bv->Name);
                warn(bv->PrepareWarning());
                if (auto* b = dynamic_cast<Band*>(bv.get()))
                    for (const auto& o : b->Objects)
                        warn(o->PrepareWarning());
            }
        if (!outside.isEmpty())
            warn(QStringLiteral("Fuera de toda banda, no se imprime%1: %2")
                     .arg(outside.size() > 1 ? QStringLiteral("n") : QString(),
                          outside.join(QStringLiteral(", "))));
        BuildTrees();
        for (const auto& [page, tree] : m_trees)
            for (const QString& w : tree.warnings)
                warn(w);
        CollectAggregates();
        const QDateTime now = QDateTime::currentDateTime();
        QString dateFormat = m_r.DateFormat.isEmpty() ? gStDateFormat : m_r.DateFormat;
        if (dateFormat.isEmpty()) dateFormat = morvik::ShortDateFormat();
        m_date = now.date().toString(dateFormat);
        m_time = now.time().toString(QStringLiteral("HH:mm:ss"));
        // The user's answers come first: parameters and the script may read them.
        SaveStates();
        for (const auto& d : m_r.DialogPages)
            if (!d->Show()) {
                RestoreStates();
                throw morvik::EAbort();
            }
        QList<ReportDataSet*> opened;
        try {
            for (const DataSetItem& item : m_r.DataSets) {
                ReportDataSet* ds = m_r.ResolveItem(item);
                if (!ds || !ds->Enabled) continue;
                ds->ForgetFields();
                ds->Open([this](const QString& e) { return Eval(e); });
                opened.append(ds);
            }
            bool twoPass = m_usesTotal || m_aheadTotals;
            for (;;) {
                try {
                    if (twoPass) {
                        // The page count and the totals printed above their rows come from a pass
                        // that lays every page out and keeps none.
                        m_twoPass = true;
                        CountPages count;
                        Pass(count, true);
                        m_totalPages = count.pages;
                    }
                    KeepPages keep(m_out);
                    m_keeping = !sink;
                    Pass(sink ? *sink : static_cast<PageSink&>(keep), false);
                    break;
                } catch (const NeedsPageCount&) {
                    // A text the script made asked for the page count: lay out again, twice.
                    if (twoPass) throw;
                    twoPass = true;
                    m_out.pages.clear();
                    if (sink) sink->Restart();
                }
            }
        } catch (...) {
            for (ReportDataSet* ds : opened)
                ds->Close();
            RestoreStates();
            throw;
        }
        for (ReportDataSet* ds : opened)
            ds->Close();
        RestoreStates();
        m_out.title = m_r.Title.isEmpty() ? m_r.Name : m_r.Title;
        m_out.pageCount = m_pageNo;
        return std::move(m_out);
    }

    // --- RenderContext ---
    QString Expand(const QString& text) override { return ExpandWith(text, nullptr); }
    QString ExpandFormatted(const QString& text, const ValueFormat& format) override {
        return ExpandWith(text, &format);
    }
    QString ExpandWith(const QString& text, const ValueFormat* format) {
        // Texts the script makes row by row would fill the cache; those are parsed each time.
        TextTemplate parsed;
        const TextTemplate* tp;
        if (auto it = m_templates.constFind(text); it != m_templates.cend())
            tp = &*it;
        else if (text.size() <= kMaxCachedText && m_templates.size() < kMaxCachedTexts)
            tp = &*m_templates.insert(text, TextTemplate::Parse(text));
        else
            tp = &(parsed = TextTemplate::Parse(text));
        const TextTemplate& t = *tp;
        if (t.constant) return text;
        const Budget budget(*this, Budget::Expression);
        QString out;
        for (const TextTemplate::Part& part : t.parts) {
            if (!part.expr)
                out += part.literal;
            else if (format)
                out += (*format)(Evaluate(*part.expr, *this));
            else
                out += VarToStr(Evaluate(*part.expr, *this));
            if (out.size() > maxTextChars) TextTooLong(out.size());
        }
        return out;
    }

    QVariant Eval(const QString& expression) override {
        ExprPtr e;
        if (auto it = m_exprs.constFind(expression); it != m_exprs.cend())
            e = *it;
        else if (expression.size() <= kMaxCachedText && m_exprs.size() < kMaxCachedTexts)
            e = *m_exprs.insert(expression, ParseExpression(expression));
        else
            e = ParseExpression(expression);
        const Budget budget(*this, Budget::Expression);
        return Evaluate(*e, *this);
    }

    // --- budgets ---
    // One evaluation (an object's expression, a variable, a script event) runs within its own
    // step budget; what it evaluates inside (variables, functions) spends from that budget.
    struct Budget {
        enum Kind { Expression, Main, Event };
        Budget(Engine& e, Kind kind, const QString& name = QString()) : m_e(e) {
            if (m_e.m_budgetDepth++ > 0) return;
            m_e.stepsLeft = m_e.m_limits.steps;
            m_e.m_budgetKind = kind;
            m_e.m_budgetName = name;
        }
        ~Budget() {
            if (--m_e.m_budgetDepth == 0) m_e.stepsLeft = std::numeric_limits<qint64>::max();
        }
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;
        Engine& m_e;
    };

    [[noreturn]] void OutOfSteps() override {
        QString what;
        if (!m_outerVariable.isEmpty())
            what = QStringLiteral("La expresión de '%1'").arg(m_outerVariable);
        else if (m_budgetKind == Budget::Main)
            what = QStringLiteral("El bloque principal del script");
        else if (m_budgetKind == Budget::Event)
            what = QStringLiteral("El procedimiento '%1' del script").arg(m_budgetName);
        else
            what = QStringLiteral("La expresión de '%1'").arg(m_current ? m_current->Name : bandName);
        // The rest of the prepare would run on a spent budget.
        stepsLeft = std::numeric_limits<qint64>::max();
        throw EReportError(QStringLiteral("%1 supera el límite de %2 operaciones (MORVIK_REPORT_STEPS)")
                               .arg(what)
                               .arg(m_limits.steps));
    }

    [[noreturn]] void TextTooLong(qint64 chars) override {
        const QString what = !m_outerVariable.isEmpty()
                                 ? QStringLiteral("La expresión de '%1'").arg(m_outerVariable)
                             : m_current ? QStringLiteral("La expresión de '%1'").arg(m_current->Name)
                                         : QStringLiteral("Una expresión del reporte");
        throw EReportError(
            QStringLiteral(
                "%1 daría un texto de %2 caracteres, más que el límite de %3 (MORVIK_REPORT_MEMORY_MB)")
                .arg(what)
                .arg(chars)
                .arg(maxTextChars));
    }

    QVariant FieldValue(const QString& dataSet, const QString& field) override {
        return Field(dataSet, field);
    }

    double TextHeight(const QString& text, const FontSpec& font, double width, bool wordWrap) override {
        if (text.isEmpty()) return 0;
        const QFontMetricsF fm(MakeFont(font), &m_measure);
        const int flags = Qt::AlignLeft | Qt::AlignTop | (wordWrap ? Qt::TextWordWrap : 0);
        return fm.boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6), flags, text).height();
    }

    QList<QVariantList> Rows(const QString& dataSet, const QStringList& fields, int limit) override {
        ReportDataSet* ds = m_r.DataSetByUserName(dataSet);
        if (!ds)
            throw EReportError(
                QStringLiteral("El conjunto de datos '%1' no está en el reporte").arg(dataSet));
        data::DataSet* d = ds->DataSet();
        QList<QVariantList> out;
        if (!d || !d->Active()) return out;
        QList<data::Field*> fs;
        for (const QString& f : fields)
            fs.append(ds->FieldOf(f));
        const int recNo = d->RecNo();
        d->DisableControls();
        try {
            for (d->First(); !d->Eof() && out.size() < limit; d->Next()) {
                QVariantList row;
                for (data::Field* f : fs)
                    row.append(f->IsNull() ? QVariant() : f->Value());
                out.append(row);
            }
        } catch (...) {
            if (recNo > 0) d->SetRecNo(recNo);
            d->EnableControls();
            throw;
        }
        if (recNo > 0) d->SetRecNo(recNo);
        d->EnableControls();
        return out;
    }

    // --- ExprScope ---
    QVariant Identifier(const QString& name) override {
        const QString up = name.toUpper();
        if (up == QLatin1String("PAGE#") || up == QLatin1String("PAGE")) return m_pageNo;
        if (up == QLatin1String("TOTALPAGES#") || up == QLatin1String("TOTALPAGES")) {
            if (!m_twoPass) throw NeedsPageCount();
            return m_totalPages;
        }
        if (up == QLatin1String("LINE#")) return m_curData ? m_lines.value(m_curData).through : 0;
        if (up == QLatin1String("LINE")) return m_curData ? m_lines.value(m_curData).inGroup : 0;
        if (up == QLatin1String("DATE")) return m_date;
        if (up == QLatin1String("TIME")) return m_time;
        // One copy is printed, and it has no name.
        if (up == QLatin1String("COPYNAME#")) return QString();
        QVariant value;
        const ReportVariable* var = m_r.FindVariable(name);
        if (var && !var->Value.trimmed().isEmpty()) {
            if (m_depth > 16)
                throw EReportError(QStringLiteral("La variable '%1' se define a sí misma").arg(name));
            ++m_depth;
            const bool outer = m_outerVariable.isEmpty();
            if (outer) m_outerVariable = var->Name;
            try {
                value = Eval(var->Value);
            } catch (...) {
                --m_depth;
                if (outer) m_outerVariable.clear();
                throw;
            }
            --m_depth;
            if (outer) m_outerVariable.clear();
        }
        if (m_r.OnGetValue) m_r.OnGetValue(name, value);
        if (!var && !value.isValid())
            throw EReportError(QStringLiteral("Identificador no declarado: '%1'").arg(name));
        return value;
    }

    QVariant Field(const QString& dataSet, const QString& field) override {
        data::Field* f = FieldOf(dataSet, field);
        if (!f) return QVariant();
        const QVariant v = f->Value();
        return v.isValid() && v.isNull() ? QVariant() : v;
    }

    bool FieldIsNull(const QString& dataSet, const QString& field) override {
        data::Field* f = FieldOf(dataSet, field);
        return !f || f->IsNull();
    }

    // The field of the report dataset's current row; nullptr when the dataset has no rows.
    data::Field* FieldOf(const QString& dataSet, const QString& field) {
        ReportDataSet* ds = m_dataSetCache.value(dataSet.toLower());
        if (!ds) {
            ds = m_r.DataSetByUserName(dataSet);
            if (!ds)
                throw EReportError(
                    QStringLiteral("El conjunto de datos '%1' no está en el reporte").arg(dataSet));
            m_dataSetCache.insert(dataSet.toLower(), ds);
        }
        data::DataSet* d = ds->DataSet();
        if (!d || !d->Active() || d->IsEmpty()) return nullptr;
        return ds->FieldOf(field);
    }

    QVariant Call(const QString& name, const QVariantList& args) override {
        if (const FunctionInfo* f = m_r.FindFunction(name)) {
            // Calls built while the report runs are checked here as the layout's were before.
            if (args.size() < f->MinArgs || args.size() > f->MaxArgs)
                throw EReportError(QStringLiteral("La función '%1' espera %2 argumento(s) y recibe %3")
                                       .arg(f->Name)
                                       .arg(f->MaxArgs)
                                       .arg(args.size()));
            // Registered functions belong to the owner; one it does not serve gives no value.
            return m_r.OnUserFunction ? m_r.OnUserFunction(name, args) : QVariant();
        }
        if (IsAggregate(name))
            throw EReportError(
                QStringLiteral(
                    "El total %1 sólo se calcula en el texto de un objeto del diseño o en el script")
                    .arg(name.toUpper()));
        // The standard library is served by the evaluator from its table; a name that reaches
        // here is in neither table.
        throw EReportError(QStringLiteral("Función no declarada: '%1'").arg(name));
    }

    QVariant Property(const QString& object, const QStringList& path) override {
        for (const auto& d : m_r.DialogPages)
            if (const DialogControl* c = d->FindControl(object)) {
                const QVariant v = c->Value(path.join(QLatin1Char('.')));
                if (!v.isValid() &&
                    path.join(QLatin1Char('.')).compare(QLatin1String("Date"), Qt::CaseInsensitive) != 0)
                    throw EReportError(
                        QStringLiteral("Propiedad no admitida: %1.%2").arg(object, path.join('.')));
                return v;
            }
        if (View* v = m_r.FindObject(object)) {
            const QString prop = path.join(QLatin1Char('.'));
            if (prop.compare(QLatin1String("Visible"), Qt::CaseInsensitive) == 0) return v->Visible;
            if (auto* c = dynamic_cast<CheckBoxView*>(v);
                c && prop.compare(QLatin1String("Checked"), Qt::CaseInsensitive) == 0)
                return c->Checked;
            if (auto* m = dynamic_cast<MemoView*>(v); m && IsTextProp(prop)) return m->Text;
            throw EReportError(QStringLiteral("Propiedad no admitida: %1.%2").arg(object, prop));
        }
        if (path.size() == 1 && m_r.DataSetByUserName(object)) return Field(object, path[0]);
        throw EReportError(QStringLiteral("Identificador no declarado: '%1'").arg(object));
    }

    // --- ScriptHost ---
    void Assign(const QStringList& target, const QVariant& value, int line) override {
        auto fail = [&](const QString& why) {
            throw EReportError(QStringLiteral("Error en el script, línea %1: %2").arg(line).arg(why));
        };
        if (target.size() < 2)
            fail(
                QStringLiteral("sólo se admite asignar propiedades de objetos ('%1')").arg(target.join('.')));
        View* v = m_r.FindObject(target[0]);
        if (!v) fail(QStringLiteral("objeto no encontrado '%1'").arg(target[0]));
        const QString prop = target.mid(1).join(QLatin1Char('.'));
        if (prop.compare(QLatin1String("Visible"), Qt::CaseInsensitive) == 0)
            v->Visible = VarToBool(value);
        else if (auto* c = dynamic_cast<CheckBoxView*>(v);
                 c && prop.compare(QLatin1String("Checked"), Qt::CaseInsensitive) == 0)
            c->Checked = VarToBool(value);
        else if (auto* m = dynamic_cast<MemoView*>(v); m && IsTextProp(prop))
            m->Text = VarToStr(value);
        else
            fail(QStringLiteral("propiedad no admitida '%1'").arg(target.join('.')));
    }

private:
    static bool IsTextProp(const QString& p) {
        return p.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0 ||
               p.compare(QLatin1String("Memo"), Qt::CaseInsensitive) == 0 ||
               p.compare(QLatin1String("Memo.Text"), Qt::CaseInsensitive) == 0;
    }

    [[noreturn]] QStringList RefuseLanguage() {
        throw EReportError(QStringLiteral("Lenguaje de script no admitido: %1").arg(m_r.ScriptLanguage));
    }

    // Every event a band or object names must exist, or the layout would silently skip it.
    void CheckEvents() {
        for (const auto& page : m_r.Pages)
            for (const auto& bv : page->Bands) {
                auto check = [&](const View& v) {
                    for (const QString& proc : {v.OnBeforePrint, v.OnAfterPrint})
                        if (!proc.isEmpty() && !m_script.HasProcedure(proc))
                            throw EReportError(
                                QStringLiteral("El procedimiento '%1' de '%2' no está definido en el script")
                                    .arg(proc, v.Name));
                };
                check(*bv);
                if (auto* b = dynamic_cast<Band*>(bv.get()))
                    for (const auto& o : b->Objects)
                        check(*o);
            }
    }

    // A registered function called with another number of arguments than its declaration has
    // would reach the owner's handler with missing values.
    void CheckCallsIn(const ExprNode& e, const QString& where) {
        ForEachCall(e, [&](const QString& name, int argc, int line) {
            const FunctionInfo* f = m_r.FindFunction(name);
            if (!f || (argc >= f->MinArgs && argc <= f->MaxArgs)) return;
            const QString expected = f->MinArgs == f->MaxArgs
                                         ? QString::number(f->MaxArgs)
                                         : QStringLiteral("de %1 a %2").arg(f->MinArgs).arg(f->MaxArgs);
            throw EReportError(
                QStringLiteral("Error en %1, línea %2: la función '%3' espera %4 argumento(s) y "
                               "recibe %5 (%6)")
                    .arg(where)
                    .arg(line)
                    .arg(f->Name, expected)
                    .arg(argc)
                    .arg(f->Declaration));
        });
    }

    // Text that does not parse is reported where it is used, as before; the check skips it.
    template <class F> static auto Parsed(F parse) -> std::optional<decltype(parse())> {
        try {
            return parse();
        } catch (const EReportError&) {
            return std::nullopt;
        }
    }

    void CheckCalls() {
        if (m_r.Functions().isEmpty()) return;
        m_script.ForEachExpression([&](const ExprNode& e) { CheckCallsIn(e, QStringLiteral("el script")); });
        const auto checkView = [&](const View& v) {
            QStringList templates, bare;
            v.Expressions(templates, bare);
            const QString where = QStringLiteral("'%1'").arg(v.Name);
            for (const QString& t : templates) {
                const auto parsed = Parsed([&] { return TextTemplate::Parse(t); });
                if (parsed)
                    for (const TextTemplate::Part& part : parsed->parts)
                        if (part.expr) CheckCallsIn(*part.expr, where);
            }
            for (const QString& e : bare)
                if (const auto parsed = Parsed([&] { return ParseExpression(e); }))
                    CheckCallsIn(**parsed, where);
        };
        for (const auto& page : m_r.Pages)
            for (const auto& bv : page->Bands) {
                checkView(*bv);
                if (auto* b = dynamic_cast<Band*>(bv.get()))
                    for (const auto& o : b->Objects)
                        checkView(*o);
            }
        for (const ReportVariable& var : m_r.Variables)
            if (!var.Category && !var.Value.trimmed().isEmpty())
                if (const auto e = Parsed([&] { return ParseExpression(var.Value); }))
                    CheckCallsIn(**e, QStringLiteral("la variable '%1'").arg(var.Name));
        for (const auto& c : m_r.DataObjects)
            if (auto* q = dynamic_cast<TTvFrxDataSet*>(c.get()))
                for (const auto& p : q->Params)
                    if (const auto e = Parsed([&] { return ParseExpression(p.Expression); }))
                        CheckCallsIn(**e,
                                     QStringLiteral("el parámetro '%1' de '%2'").arg(p.Name, q->UserName));
    }

    // The script changes objects while it runs; the layout must come out as it went in.
    struct State {
        View* v;
        bool visible, checked;
        QString text;
    };
    void SaveStates() {
        for (const auto& d : m_r.DialogPages)
            for (const auto& c : d->Controls)
                m_controls.append({c.get(), c->Text, c->Checked, c->Date, c->ItemIndex});
        for (const auto& page : m_r.Pages)
            for (const auto& bv : page->Bands) {
                Save(bv.get());
                if (auto* b = dynamic_cast<Band*>(bv.get()))
                    for (const auto& o : b->Objects)
                        Save(o.get());
            }
    }
    void Save(View* v) {
        State s{v, v->Visible, false, QString()};
        if (auto* c = dynamic_cast<CheckBoxView*>(v)) s.checked = c->Checked;
        if (auto* m = dynamic_cast<MemoView*>(v)) s.text = m->Text;
        m_states.append(s);
    }
    // The answers to the dialog pages belong to this run, not to the layout.
    struct ControlState {
        DialogControl* c;
        QString text;
        bool checked;
        QDate date;
        int index;
    };
    QList<ControlState> m_controls;

    void RestoreStates() {
        for (const ControlState& s : m_controls) {
            s.c->Text = s.text;
            s.c->Checked = s.checked;
            s.c->Date = s.date;
            s.c->ItemIndex = s.index;
        }
        RestoreViews();
    }
    void RestoreViews() {
        for (const State& s : m_states) {
            s.v->Visible = s.visible;
            if (auto* c = dynamic_cast<CheckBoxView*>(s.v)) c->Checked = s.checked;
            if (auto* m = dynamic_cast<MemoView*>(s.v)) m->Text = s.text;
        }
    }

    // --- layout ---

    // Finished pages leave the engine through a sink, one at a time: keeping them all is one
    // sink, counting them another.
    struct KeepPages : PageSink {
        explicit KeepPages(PreparedReport& r) : out(r) {}
        void Page(PreparedPage&& p) override { out.pages.append(std::move(p)); }
        void Restart() override { out.pages.clear(); }
        PreparedReport& out;
    };
    struct CountPages : PageSink {
        void Page(PreparedPage&&) override { ++pages; }
        void Restart() override { pages = 0; }
        int pages = 0;
    };

    void BuildTrees() {
        for (const auto& page : m_r.Pages) {
            CheckGeometry(*page);
            PageTree t = BuildPageTree(*page);
            for (auto it = t.parentOf.cbegin(); it != t.parentOf.cend(); ++it)
                m_childOf.insert(it.value(), const_cast<Band*>(it.key()));
            for (const auto& bv : page->Bands)
                if (auto* b = dynamic_cast<Band*>(bv.get()))
                    for (const auto& o : b->Objects)
                        if (auto* s = dynamic_cast<SubreportView*>(o.get())) {
                            ReportPage* target = PageNamed(s->Page);
                            if (!target)
                                throw EReportError(
                                    QStringLiteral("%1: la página '%2' del subreporte no está en el reporte")
                                        .arg(s->Name, s->Page));
                            m_subreportPages.insert(target);
                            m_subreportEdges.append({page.get(), target, s->Name});
                        }
            m_trees.emplace(page.get(), std::move(t));
        }
        // A page that prints itself through its sub-reports would never end.
        QSet<const ReportPage*> done;
        std::function<void(const ReportPage*, QList<const ReportPage*>&)> walk =
            [&](const ReportPage* p, QList<const ReportPage*>& path) {
                if (done.contains(p)) return;
                done.insert(p);
                for (const SubreportEdge& e : m_subreportEdges) {
                    if (e.from != p) continue;
                    if (path.contains(e.to))
                        throw EReportError(
                            QStringLiteral("%1: el subreporte imprime la página '%2', que ya lo contiene")
                                .arg(e.name, e.to->Name));
                    path.append(e.to);
                    walk(e.to, path);
                    path.removeLast();
                }
            };
        for (const auto& page : m_r.Pages) {
            QList<const ReportPage*> path{page.get()};
            walk(page.get(), path);
        }
    }
    struct SubreportEdge {
        const ReportPage* from;
        const ReportPage* to;
        QString name;
    };
    QList<SubreportEdge> m_subreportEdges;

    ReportPage* PageNamed(const QString& name) const {
        for (const auto& p : m_r.Pages)
            if (p->Name.compare(name, Qt::CaseInsensitive) == 0) return p.get();
        return nullptr;
    }

    // One layout of every page, into `sink`; a second pass starts from the layout as it was.
    void Pass(PageSink& sink, bool counting) {
        RestoreViews();
        m_sink = &sink;
        m_counting = counting;
        m_keptBytes = m_pageBytes = 0;
        m_pageNo = 0;
        m_objectCount = 0;
        m_walkedRows = 0;
        m_bandSeq = 0;
        m_reprint.clear();
        m_keeps.clear();
        m_lines.clear();
        m_curData = nullptr;
        ProgressPhase(counting ? Progress::Phase::Counting : Progress::Phase::Preparing);
        for (Aggregate& a : m_aggs)
            a.StartPass();
        {
            const Budget budget(*this, Budget::Main);
            m_script.RunMain(*this);
        }
        for (const auto& page : m_r.Pages) {
            if (m_subreportPages.contains(page.get())) continue;
            m_frame = page.get();
            m_frameTree = &m_trees.at(page.get());
            m_frameFirstPage = m_pageNo + 1;
            m_xOffset = 0;
            StartPage();
            RunTree(*m_frameTree);
            EndPage();
        }
        for (Aggregate& a : m_aggs)
            a.EndPass();
        m_frame = nullptr;
        m_frameTree = nullptr;
    }

    void RunTree(const PageTree& t) {
        if (t.title) Place(*t.title);
        for (const auto& m : t.masters)
            RunData(*m);
        if (t.summary) {
            NewPageFor(*t.summary, false);
            Place(*t.summary);
        }
    }

    void CheckGeometry(const ReportPage& rp) {
        const QSizeF paper = rp.PaperMm();
        const auto bad = [&](const QString& why) {
            throw EReportError(QStringLiteral("La página '%1' no es válida: %2").arg(rp.Name, why));
        };
        if (!(paper.width() > 0 && paper.width() <= kMaxPaperMm && paper.height() > 0 &&
              paper.height() <= kMaxPaperMm))
            bad(QStringLiteral("el papel debe medir entre 0 y %1 mm de ancho y de alto (%2 x %3 mm)")
                    .arg(kMaxPaperMm)
                    .arg(paper.width())
                    .arg(paper.height()));
        if (!(rp.LeftMargin >= 0 && rp.RightMargin >= 0 && rp.TopMargin >= 0 && rp.BottomMargin >= 0 &&
              rp.LeftMargin + rp.RightMargin < paper.width() &&
              rp.TopMargin + rp.BottomMargin < paper.height()))
            bad(QStringLiteral("los márgenes no dejan espacio en el papel"));
    }

    double PageHeightPx() const { return MmToPx(m_frame->PaperMm().height()); }

    static bool Shows(const Band* b) { return b && b->Visible; }

    void StartPage() {
        if (m_pageNo >= kMaxPreparedPages)
            throw EReportError(
                QStringLiteral("El reporte supera el límite de %1 páginas").arg(kMaxPreparedPages));
        const BandContext keepCtx(*this);
        m_page = PreparedPage();
        m_page.paperMm = m_frame->PaperMm();
        m_page.leftMargin = m_frame->LeftMargin;
        m_page.rightMargin = m_frame->RightMargin;
        m_page.topMargin = m_frame->TopMargin;
        m_page.bottomMargin = m_frame->BottomMargin;
        ++m_pageNo;
        for (int i : m_aggPage)
            m_aggs[size_t(i)].Reset();
        m_y = MmToPx(m_frame->TopMargin);
        m_pageTop = m_y;
        const PageTree& t = *m_frameTree;
        m_bottom = PageHeightPx() - MmToPx(m_frame->BottomMargin) -
                   (Shows(t.pageFooter) ? t.pageFooter->Height : 0) -
                   (Shows(t.columnFooter) ? t.columnFooter->Height : 0);
        // Page bands print at the page's own left margin, also under a sub-report.
        const double x = m_xOffset;
        m_xOffset = 0;
        if (t.pageHeader && (m_pageNo > m_frameFirstPage || t.pageHeader->PrintOnFirstPage))
            Place(*t.pageHeader, false);
        if (t.columnHeader) Place(*t.columnHeader, false);
        m_xOffset = x;
        for (Band* b : m_reprint)
            Place(*b, false);
        // A band that does not fit below the headers of a fresh page goes there anyway: another
        // page would not hold it either.
        m_pageTop = m_y;
    }

    void EndPage() {
        const BandContext keepCtx(*this);
        const PageTree& t = *m_frameTree;
        const double x = m_xOffset;
        m_xOffset = 0;
        const double footerTop =
            PageHeightPx() - MmToPx(m_frame->BottomMargin) - (Shows(t.pageFooter) ? t.pageFooter->Height : 0);
        if (t.columnFooter) PlaceAt(*t.columnFooter, footerTop - t.columnFooter->Height, false);
        if (t.pageFooter) PlaceAt(*t.pageFooter, footerTop, false);
        if (t.overlay) PlaceAt(*t.overlay, MmToPx(m_frame->TopMargin), !t.overlay->PrintOnTop);
        m_xOffset = x;
        m_sink->Page(std::move(m_page));
        ProgressPage();
        // Texts of pages let go count too: they bound what a layout makes a writer write.
        if (!m_counting) m_keptBytes += m_pageBytes;
        m_pageBytes = 0;
        m_page = PreparedPage();
    }

    // A band at a fixed place of the page (footers, the overlay), under the rest when `below`.
    void PlaceAt(Band& b, double y, bool below) {
        SetBand(b);
        RunEvent(b.OnBeforePrint);
        if (!b.Visible) return;
        QList<PreparedObject> objs;
        RenderBand(b, y, objs);
        if (below) {
            Count(objs.size());
            objs.append(std::move(m_page.objects));
            m_page.objects = std::move(objs);
        } else {
            Keep(objs);
        }
        RunEvent(b.OnAfterPrint);
    }

    // The band whose objects are evaluated, for totals and messages; the page's own bands
    // print in the middle of another and give it back.
    struct BandContext {
        explicit BandContext(Engine& e) : e(e), band(e.m_curBand), name(e.bandName) {}
        ~BandContext() {
            e.m_curBand = band;
            e.bandName = name;
        }
        Engine& e;
        Band* band;
        QString name;
    };
    void SetBand(Band& b) {
        m_curBand = &b;
        bandName = b.Name;
    }

    // A band that starts a new page does so unless it is the first of its run or the page
    // holds nothing but headers yet.
    void NewPageFor(Band& b, bool first) {
        if (!b.StartNewPage || first || m_y <= m_pageTop + 0.01) return;
        BreakPage();
    }

    // Ends this page and starts the next. A group kept together that began on this page below
    // its top moves to the new one whole.
    void BreakPage() {
        int k = -1;
        for (int i = 0; i < m_keeps.size(); ++i)
            if (m_keeps[i].page == m_pageNo && m_keeps[i].y > m_pageTop + 0.01) {
                k = i;
                break;
            }
        QList<PreparedObject> moved;
        double fromY = 0, height = 0;
        qsizetype fromObj = 0;
        if (k >= 0) {
            fromObj = m_keeps[k].obj;
            fromY = m_keeps[k].y;
            height = m_y - fromY;
            moved = m_page.objects.mid(fromObj);
            m_page.objects.resize(fromObj);
        }
        if (k < 0) {
            EndPage();
            StartPage();
            return;
        }
        // The page totals of the page left behind stop where the moved rows began; the new
        // page starts with those rows.
        std::vector<Aggregate::State> now;
        const std::vector<Aggregate::State> before = m_keeps[k].pageTotals;
        for (size_t j = 0; j < size_t(m_aggPage.size()); ++j) {
            Aggregate& a = m_aggs[size_t(m_aggPage[qsizetype(j)])];
            now.push_back(a.Save());
            if (!(a.flags & 2)) a.Load(before[j]);
        }
        EndPage();
        StartPage();
        for (size_t j = 0; j < now.size(); ++j) {
            Aggregate& a = m_aggs[size_t(m_aggPage[qsizetype(j)])];
            if (!(a.flags & 2)) a.Load(Aggregate::Since(now[j], before[j]));
        }
        for (int i = k; i < m_keeps.size(); ++i)
            for (size_t j = 0; j < now.size(); ++j)
                m_keeps[i].pageTotals[j] = Aggregate::Since(m_keeps[i].pageTotals[j], before[j]);
        const double shift = m_y - fromY;
        const qsizetype base = m_page.objects.size();
        for (PreparedObject& o : moved)
            o.rect.translate(0, shift);
        m_page.objects.append(std::move(moved));
        for (int i = k; i < m_keeps.size(); ++i) {
            m_keeps[i].page = m_pageNo;
            m_keeps[i].obj = base + (m_keeps[i].obj - fromObj);
            m_keeps[i].y += shift;
        }
        m_y += height;
    }

    // Lays a band out at the cursor, on a new page when it does not fit (unless nothing but
    // headers is on this page yet, where it could never fit), then its sub-reports and its
    // child. `eventRun`: the caller ran its OnBeforePrint already. False when it is hidden.
    bool Place(Band& b, bool mayBreak = true, bool eventRun = false) {
        if (++m_placeDepth > kMaxChildDepth) {
            --m_placeDepth;
            throw EReportError(
                QStringLiteral("La banda '%1' anida demasiadas bandas hijas o subreportes").arg(b.Name));
        }
        struct Depth {
            int& d;
            ~Depth() { --d; }
        } depth{m_placeDepth};
        SetBand(b);
        if (!eventRun) RunEvent(b.OnBeforePrint);
        if (!b.Visible) return false;
        for (const auto& o : b.Objects)
            if (auto* x = dynamic_cast<CrossView*>(o.get()); x && x->Visible && mayBreak) {
                PlaceCross(b, *x);
                RunEvent(b.OnAfterPrint);
                return true;
            }
        QList<PreparedObject> objs;
        const double oldY = m_y;
        const double h = RenderBand(b, m_y, objs);
        if (mayBreak && m_y + h > m_bottom + 0.01 && m_y > m_pageTop + 0.01) {
            BreakPage();
            for (PreparedObject& o : objs)
                o.rect.translate(0, m_y - oldY);
        }
        Keep(objs);
        const double top = m_y;
        m_y += h;
        SetBand(b);
        RunEvent(b.OnAfterPrint);
        RunSubreports(b, top, h);
        if (Band* c = m_childOf.value(&b)) Place(*c, mayBreak);
        return true;
    }

    // Each sub-report of the band prints its page's bands from its own place in the band; what
    // follows the band comes below the longest of them.
    void RunSubreports(Band& b, double top, double height) {
        const int page = m_pageNo;
        double end = top + height;
        for (const auto& o : b.Objects) {
            auto* s = dynamic_cast<SubreportView*>(o.get());
            if (!s || !s->Visible) continue;
            ReportPage* target = PageNamed(s->Page);
            if (!target || m_inSubreport.contains(target))
                throw EReportError(
                    QStringLiteral("%1: el subreporte imprime la página '%2', que ya se está imprimiendo")
                        .arg(s->Name, s->Page));
            m_inSubreport.insert(target);
            const double x = m_xOffset;
            m_xOffset += b.Left + s->Left;
            if (m_pageNo == page) m_y = top + s->Top;
            try {
                RunTree(m_trees.at(target));
            } catch (...) {
                m_xOffset = x;
                m_inSubreport.remove(target);
                throw;
            }
            m_xOffset = x;
            m_inSubreport.remove(target);
            end = m_pageNo == page ? std::max(end, m_y) : m_y;
        }
        m_y = std::max(m_y, end);
        if (m_pageNo != page) m_y = std::max(m_y, m_pageTop);
    }

    // A band with a cross-tab prints the table row by row from the cross-tab's place: a row that
    // does not fit goes on the next page, under the column titles again. Columns past the
    // paper's right margin go on further pages after all the rows (down, then across), each
    // part with the row titles again.
    void PlaceCross(Band& b, CrossView& x) {
        bandName = b.Name;
        RunEvent(x.OnBeforePrint);
        CrossTable t;
        try {
            t = x.Build(*this);
        } catch (const EReportError& e) {
            throw EReportError(QStringLiteral("%1: %2").arg(x.Name, e.Message()));
        }
        const double x0 = MmToPx(m_frame->LeftMargin) + m_xOffset + b.Left + x.Left;
        const FontSpec font = x.Font.Face();
        ++m_bandSeq;
        // A title row is as tall as its longest title needs, wrapped in its cell ("A NRO_CONT"
        // over two lines rather than cut); the other rows are one line of the cross-tab's height.
        auto heightOf = [&](const QList<CrossTable::Cell>& row) {
            double h = x.RowHeight;
            FontSpec bold = font;
            bold.style |= fsBold;
            for (const CrossTable::Cell& c : row)
                if (c.header && !c.text.isEmpty())
                    h = std::max(h,
                                 std::min(TextHeight(c.text, bold, c.width - 4, true) + 4, x.RowHeight * 4));
            return h;
        };
        auto put = [&](const QList<CrossTable::Cell>& row, double y, double height) {
            QList<PreparedObject> objs;
            double left = x0;
            for (const CrossTable::Cell& c : row) {
                PreparedObject o;
                o.kind = PreparedObject::Kind::Text;
                o.name = x.Name;
                o.band = b.Name;
                o.bandType = int(BandType::Other);
                o.bandSeq = m_bandSeq;
                o.rect = QRectF(left, y, c.width, height);
                o.text = c.text;
                o.font = font;
                if (c.header) o.font.style |= fsBold;
                o.hAlign = c.number ? HAlign::Right : HAlign::Left;
                o.vAlign = VAlign::Center;
                o.wordWrap = height > x.RowHeight;
                o.frameTyp = ftLeft | ftRight | ftTop | ftBottom;
                o.frameColor = QColor(0x80, 0x80, 0x80);
                o.frameWidth = 0.5;
                if (c.header) o.fill = QColor(0xEE, 0xEE, 0xEE);
                objs.append(std::move(o));
                left += c.width;
            }
            Keep(objs);
        };
        double y = m_y + x.Top;
        const double room = MmToPx(m_frame->PaperMm().width() - m_frame->RightMargin) - x0;
        const QList<CrossTable> parts = t.SplitToWidth(room);
        for (int i = 0; i < parts.size(); ++i) {
            const CrossTable& part = parts[i];
            auto titles = [&] {
                for (const auto& row : part.headerRows) {
                    const double h = heightOf(row);
                    put(row, y, h);
                    y += h;
                }
            };
            if (i > 0) {
                EndPage();
                StartPage();
                y = m_y;
            }
            titles();
            for (const auto& row : part.rows) {
                if (y + x.RowHeight > m_bottom + 0.01) {
                    EndPage();
                    StartPage();
                    y = m_y;
                    titles();
                }
                put(row, y, x.RowHeight);
                y += x.RowHeight;
            }
        }
        m_y = std::max(y, m_y + b.Height);
        RunEvent(x.OnAfterPrint);
    }

    void Count(qsizetype objects) {
        m_objectCount += objects;
        // Kept pages are held in memory; pages that go to a sink cost only time and output.
        const qsizetype cap = m_keeping && !m_counting ? kMaxPreparedObjects : kMaxPrintedObjects;
        if (m_objectCount > cap)
            throw EReportError(QStringLiteral("El reporte supera el límite de %1 objetos impresos").arg(cap));
        if (m_page.objects.size() + objects > kMaxPageObjects)
            throw EReportError(
                QStringLiteral("Una página del reporte supera el límite de %1 objetos impresos")
                    .arg(kMaxPageObjects));
    }

    void Keep(QList<PreparedObject>& objs) {
        Count(objs.size());
        // The texts of the pages kept so far and of this one: what a layout can make grow.
        for (const PreparedObject& o : objs)
            m_pageBytes += qint64(o.text.size()) * 2;
        if (m_keptBytes + m_pageBytes > m_limits.memoryBytes)
            throw EReportError(
                QStringLiteral(
                    "Los textos del reporte superan el límite de %1 MB de memoria (MORVIK_REPORT_MEMORY_MB)")
                    .arg(m_limits.memoryBytes >> 20));
        m_page.objects.append(std::move(objs));
    }

    void RunEvent(const QString& proc) {
        if (proc.isEmpty()) return;
        const Budget budget(*this, Budget::Event, proc);
        m_script.RunProcedure(proc, *this);
    }

    ReportDataSet* DataSetOf(const Band& m) {
        ReportDataSet* ds = nullptr;
        if (!m.DataSetName.isEmpty()) ds = m_r.DataSetByUserName(m.DataSetName);
        if (!ds && !m.DataSet.isEmpty()) {
            const int i = m_r.FindDataSet(m.DataSet);
            if (i >= 0) ds = m_r.ResolveItem(m_r.DataSets[i]);
            if (ds && !ds->Enabled) ds = nullptr;
        }
        if (!ds && (!m.DataSetName.isEmpty() || !m.DataSet.isEmpty()))
            throw EReportError(
                QStringLiteral("El conjunto de datos de '%1' no está en el reporte").arg(m.Name));
        return ds;
    }

    // A group's value at the current row.
    QVariant GroupValue(const Band& g) {
        SetBand(const_cast<Band&>(g));
        try {
            return g.Condition.trimmed().isEmpty() ? QVariant() : Eval(g.Condition);
        } catch (const EReportError& e) {
            throw EReportError(QStringLiteral("%1: %2").arg(g.Name, e.Message()));
        }
    }

    bool Accepted(Band& b) {
        if (b.Filter.trimmed().isEmpty()) return true;
        SetBand(b);
        try {
            return VarToBool(Eval(b.Filter));
        } catch (const EReportError& e) {
            throw EReportError(QStringLiteral("%1: %2").arg(b.Name, e.Message()));
        }
    }

    void OpenGroups(DataNode& n, int from, bool first) {
        for (int i = from; i < n.groups.size(); ++i) {
            Band& h = *n.groups[i].header;
            ResetTotals(&h);
            m_lines[n.band].inGroup = 0;
            NewPageFor(h, first);
            if (h.KeepTogether) m_keeps.append(Mark(&h));
            Place(h);
            if (h.ReprintOnNewPage) m_reprint.append(&h);
        }
    }

    void CloseGroups(DataNode& n, int from) {
        for (qsizetype i = n.groups.size() - 1; i >= from; --i) {
            const DataNode::Group& g = n.groups[i];
            m_reprint.removeAll(g.header);
            if (g.footer) Place(*g.footer);
            DropKeep(g.header);
        }
    }

    void DropKeep(const Band* owner) {
        for (qsizetype i = m_keeps.size() - 1; i >= 0; --i)
            if (m_keeps[i].owner == owner) {
                m_keeps.remove(i);
                return;
            }
    }

    // One run of a data band: all its rows (a detail's for the master's current row), with its
    // header and footer, its groups, and the details of each row.
    void RunData(DataNode& n) {
        Band& m = *n.band;
        ReportDataSet* ds = DataSetOf(m);
        data::DataSet* d = nullptr;
        if (ds) {
            d = ds->DataSet();
            if (!d)
                throw EReportError(
                    QStringLiteral("El conjunto de datos '%1' no está asignado").arg(ds->UserName));
            // A detail's query takes its parameters from the master's current row.
            if (n.parent) ds->Requery([this](const QString& e) { return Eval(e); });
            if (!d->Active()) d->Open();
        }
        ResetTotals(&m);
        Band* const prevData = m_curData;
        m_curData = &m;
        m_lines[&m] = {};
        // A master prints its header and footer with no rows; a detail only around rows.
        bool headerDone = false;
        auto header = [&] {
            if (headerDone) return;
            headerDone = true;
            if (!n.header) return;
            NewPageFor(*n.header, false);
            Place(*n.header);
            if (n.header->ReprintOnNewPage) m_reprint.append(n.header);
        };
        if (!n.parent) header();
        QVariantList prev;
        int prevRec = 0, rows = 0;
        auto row = [&](int rec) {
            m_curData = &m;
            QVariantList values;
            values.reserve(n.groups.size());
            for (const DataNode::Group& g : n.groups)
                values.append(GroupValue(*g.header));
            int changed = 0;
            if (rows > 0) {
                while (changed < values.size() && values[changed] == prev[changed])
                    ++changed;
                if (changed < values.size()) {
                    // The group's footer shows its last row.
                    if (d) d->SetRecNo(prevRec);
                    CloseGroups(n, changed);
                    if (d) d->SetRecNo(rec);
                }
            }
            header();
            if (rows == 0 || changed < values.size()) OpenGroups(n, changed, rows == 0);
            m_curData = &m;
            PrintRow(n, rows == 0);
            prev = std::move(values);
            prevRec = rec;
            ++rows;
        };
        if (d) {
            // The owner's current row comes back after the walk, and its controls are not
            // repainted for every row.
            const int recNo = d->RecNo();
            d->DisableControls();
            try {
                for (d->First(); !d->Eof(); d->Next()) {
                    Walked(m);
                    if (Accepted(m)) row(d->RecNo());
                }
                if (rows > 0) {
                    d->SetRecNo(prevRec);
                    CloseGroups(n, 0);
                }
            } catch (...) {
                // A cancelled or failed prepare gives the owner his row back too.
                try {
                    if (recNo > 0 && d->Active()) d->SetRecNo(recNo);
                } catch (...) {
                }
                d->EnableControls();
                throw;
            }
            if (recNo > 0 && d->Active()) d->SetRecNo(recNo);
            d->EnableControls();
        } else {
            for (int i = 0; i < m.RowCount; ++i) {
                Walked(m);
                if (Accepted(m)) row(i + 1);
            }
            if (rows > 0) CloseGroups(n, 0);
        }
        m_reprint.removeAll(n.header);
        if (headerDone && n.footer) {
            NewPageFor(*n.footer, false);
            Place(*n.footer);
        }
        m_curData = prevData;
    }

    // Every row a data band looks at, printed or filtered out, counts against the bound.
    void Walked(Band& m) {
        if (++m_walkedRows > kMaxWalkedRows)
            throw EReportError(QStringLiteral("El reporte recorre más de %1 filas de datos ('%2')")
                                   .arg(kMaxWalkedRows)
                                   .arg(m.Name));
        m_curData = &m;
        ProgressRows();
    }

    void PrintRow(DataNode& n, bool first) {
        Band& b = *n.band;
        Lines& l = m_lines[&b];
        ++l.through;
        ++l.inGroup;
        NewPageFor(b, first);
        SetBand(b);
        RunEvent(b.OnBeforePrint);
        const bool visible = b.Visible;
        Accumulate(b, visible, false);
        if (!visible) {
            Accumulate(b, visible, true);
            return;
        }
        const bool keep = b.KeepTogether && !n.details.empty();
        if (keep) m_keeps.append(Mark(&b));
        Place(b, true, true);
        // Page totals count the row on the page it went to.
        Accumulate(b, visible, true);
        for (const auto& detail : n.details)
            RunData(*detail);
        m_curData = &b;
        if (keep) DropKeep(&b);
    }

    double RenderBand(Band& b, double y, QList<PreparedObject>& out) {
        const qsizetype first = out.size();
        const double h = RenderBandObjects(b, y, out);
        // The table exports tell data rows from headers and one row from the next by these.
        ++m_bandSeq;
        for (qsizetype i = first; i < out.size(); ++i) {
            out[i].bandType = int(b.Type());
            out[i].bandSeq = m_bandSeq;
        }
        return h;
    }

    double RenderBandObjects(Band& b, double y, QList<PreparedObject>& out) {
        SetBand(b);
        struct Item {
            View* v;
            double h, grow, top;
        };
        QList<Item> items;
        items.reserve(qsizetype(b.Objects.size()));
        try {
            for (const auto& o : b.Objects) {
                View* v = o.get();
                m_current = v;
                RunEvent(v->OnBeforePrint);
                SetBand(b);
                if (!v->Visible) continue;
                const double h = v->Stretches() ? v->Measure(*this) : v->Height;
                items.append({v, h, std::max(0.0, h - v->Height), v->Top});
            }
        } catch (const EReportError& e) {
            throw EReportError(QStringLiteral("%1: %2").arg(CurrentName(b), e.Message()));
        }
        m_current = nullptr;
        // Objects below a grown object move down with it.
        bool anyGrow = false;
        for (const Item& it : items)
            anyGrow |= it.grow > 0;
        if (anyGrow) {
            QList<int> order(items.size());
            for (int i = 0; i < items.size(); ++i)
                order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&](int a, int c) { return items[a].v->Top < items[c].v->Top; });
            QList<double> shift(items.size(), 0.0);
            for (int oi = 0; oi < order.size(); ++oi) {
                Item& it = items[order[oi]];
                const auto* memo = dynamic_cast<MemoView*>(it.v);
                const ShiftMode mode = memo ? memo->Shift : ShiftMode::Always;
                if (mode == ShiftMode::DontShift) continue;
                double s = 0;
                for (int oj = 0; oj < oi; ++oj) {
                    const Item& above = items[order[oj]];
                    if (above.grow <= 0 && shift[order[oj]] <= 0) continue;
                    if (above.v->Top + above.v->Height > it.v->Top + 0.5) continue;
                    const bool overlap = above.v->Left < it.v->Left + it.v->Width &&
                                         it.v->Left < above.v->Left + above.v->Width;
                    if (mode == ShiftMode::WhenOverlapped && !overlap) continue;
                    s = std::max(s, shift[order[oj]] + above.grow);
                }
                shift[order[oi]] = s;
                it.top = it.v->Top + s;
            }
        }
        double height = b.Height;
        if (b.Stretched)
            for (const Item& it : items)
                height = std::max(height, it.top + it.h);
        const double x0 = MmToPx(m_frame->LeftMargin) + m_xOffset + b.Left;
        try {
            for (Item& it : items) {
                if (auto* memo = dynamic_cast<MemoView*>(it.v);
                    memo && memo->Stretch == StretchMode::MaxHeight)
                    it.h = std::max(it.h, height - it.top);
                m_current = it.v;
                it.v->Render(*this, QRectF(x0 + it.v->Left, y + it.top, it.v->Width, it.h), out);
            }
        } catch (const EReportError& e) {
            throw EReportError(QStringLiteral("%1: %2").arg(CurrentName(b), e.Message()));
        }
        m_current = nullptr;
        return height;
    }

    // --- totals ---

    // SUM, COUNT, AVG, MIN and MAX of a data band's rows, over what the band they sit in
    // covers: a group, a data band's run, a page or the report.
    struct Aggregate {
        enum Kind { Sum, Count, Avg, Min, Max } kind = Sum;
        const ExprNode* arg = nullptr; // the value of each row; none for COUNT
        const Band* data = nullptr;    // whose rows
        int flags = 0;                 // 1: rows of the band while hidden too; 2: never reset
        bool pageScope = false;        // reset at each page
        bool ahead = false;            // printed before its rows: the counting pass gives its value
        QString where;                 // the object, for messages

        long double sum = 0;
        qint64 count = 0;
        bool allInt = true;
        QVariant min, max;
        QVariantList finals, previous; // the value at each reset, this pass and the counting one
        int period = 0;

        struct State {
            long double sum = 0;
            qint64 count = 0;
            bool allInt = true;
            QVariant min, max;
        };
        State Save() const { return {sum, count, allInt, min, max}; }
        void Load(const State& s) {
            sum = s.sum;
            count = s.count;
            allInt = s.allInt;
            min = s.min;
            max = s.max;
        }
        // What was added since `before`; the least and greatest stay those of the whole.
        static State Since(const State& now, const State& before) {
            return {now.sum - before.sum, now.count - before.count, now.allInt, now.min, now.max};
        }
        void Zero() {
            sum = 0;
            count = 0;
            allInt = true;
            min = max = QVariant();
        }
        void Reset() {
            if (flags & 2) return;
            finals.append(Current());
            ++period;
            Zero();
        }
        void StartPass() {
            previous = std::move(finals);
            finals.clear();
            period = 0;
            Zero();
        }
        void EndPass() { finals.append(Current()); }
        static bool Less(const QVariant& a, const QVariant& b) {
            if (VarIsNumber(a) && VarIsNumber(b)) return VarToExtended(a) < VarToExtended(b);
            if (a.typeId() == QMetaType::QDateTime || a.typeId() == QMetaType::QDate)
                if (b.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDate)
                    return a.toDateTime() < b.toDateTime();
            return VarToStr(a) < VarToStr(b);
        }
        void Add(const QVariant& v) {
            if (kind == Count) {
                ++count;
                return;
            }
            if (VarIsNull(v)) return;
            ++count;
            if (kind == Min || kind == Max) {
                if (!min.isValid() || Less(v, min)) min = v;
                if (!max.isValid() || Less(max, v)) max = v;
                return;
            }
            const long double x = VarToExtended(v);
            if (!std::isfinite(double(x)))
                throw EReportError(QStringLiteral("el valor no es un número finito"));
            sum += x;
            allInt =
                allInt && VarIsNumber(v) && v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float;
        }
        QVariant Current() const {
            switch (kind) {
            case Count:
                return qlonglong(count);
            case Sum:
                if (allInt && std::fabs(double(sum)) < 9e15) return qlonglong(std::llround(double(sum)));
                return double(sum);
            case Avg:
                return count ? double(sum / count) : 0.0;
            case Min:
                return min;
            case Max:
                return max;
            }
            return {};
        }
    };

    static std::optional<Aggregate::Kind> AggregateKind(const QString& name) {
        static const QHash<QString, Aggregate::Kind> kinds{{QStringLiteral("SUM"), Aggregate::Sum},
                                                           {QStringLiteral("COUNT"), Aggregate::Count},
                                                           {QStringLiteral("AVG"), Aggregate::Avg},
                                                           {QStringLiteral("MIN"), Aggregate::Min},
                                                           {QStringLiteral("MAX"), Aggregate::Max}};
        const auto it = kinds.constFind(name.toUpper());
        if (it == kinds.constEnd()) return std::nullopt;
        return *it;
    }

    Band* DataBandNamed(const QString& name) const {
        for (const auto& p : m_r.Pages)
            if (Band* b = p->FindBand(name); b && IsDataBand(b->Type())) return b;
        return nullptr;
    }

    // Every total of the layout, found before it runs: each call in each band is one total.
    void CollectAggregates() {
        const auto inTemplate = [&](const QString& text, const std::function<void(const ExprNode&)>& f) {
            auto it = m_templates.find(text);
            if (it == m_templates.end()) {
                const auto parsed = Parsed([&] { return TextTemplate::Parse(text); });
                if (!parsed) return;
                it = m_templates.insert(text, *parsed);
            }
            for (const TextTemplate::Part& part : it->parts)
                if (part.expr) ForEachNode(*part.expr, f);
        };
        const auto inExpression = [&](const QString& text, const std::function<void(const ExprNode&)>& f) {
            auto it = m_exprs.find(text);
            if (it == m_exprs.end()) {
                const auto parsed = Parsed([&] { return ParseExpression(text); });
                if (!parsed) return;
                it = m_exprs.insert(text, *parsed);
            }
            ForEachNode(**it, f);
        };
        for (const auto& page : m_r.Pages) {
            const PageTree& tree = m_trees.at(page.get());
            for (const auto& bv : page->Bands) {
                auto* b = dynamic_cast<Band*>(bv.get());
                if (!b) continue;
                const auto scan = [&](const View& v) {
                    const auto visit = [&](const ExprNode& node) { Visit(node, b, &tree, v.Name); };
                    QStringList templates, bare;
                    v.Expressions(templates, bare);
                    for (const QString& t : templates)
                        inTemplate(t, visit);
                    for (const QString& e : bare)
                        inExpression(e, visit);
                };
                scan(*b);
                for (const auto& o : b->Objects)
                    scan(*o);
            }
        }
        // A total in the script covers what the band whose event asks for it covers; in the main
        // block, or a band of no event, the whole report so far.
        QList<QPair<Band*, const PageTree*>> withEvents;
        for (const auto& page : m_r.Pages)
            for (const auto& bv : page->Bands) {
                auto* b = dynamic_cast<Band*>(bv.get());
                if (!b) continue;
                bool events = !b->OnBeforePrint.isEmpty() || !b->OnAfterPrint.isEmpty();
                for (const auto& o : b->Objects)
                    events = events || !o->OnBeforePrint.isEmpty() || !o->OnAfterPrint.isEmpty();
                if (events) withEvents.append({b, &m_trees.at(page.get())});
            }
        m_script.ForEachExpression([&](const ExprNode& e) {
            ForEachNode(e, [&](const ExprNode& node) {
                Visit(node, nullptr, nullptr, QStringLiteral("el script"));
                if (KindOf(node) == NodeKind::Call && AggregateKind(NameOf(node)))
                    for (const auto& [band, tree] : withEvents)
                        Visit(node, band, tree, QStringLiteral("el script"));
            });
        });
        for (const ReportVariable& var : m_r.Variables)
            if (!var.Category && !var.Value.trimmed().isEmpty())
                inExpression(var.Value, [&](const ExprNode& node) {
                    if (KindOf(node) == NodeKind::Identifier && IsPageCount(NameOf(node))) m_usesTotal = true;
                });
    }

    static bool IsPageCount(const QString& name) {
        return name.compare(QLatin1String("TOTALPAGES#"), Qt::CaseInsensitive) == 0 ||
               name.compare(QLatin1String("TOTALPAGES"), Qt::CaseInsensitive) == 0;
    }

    void Visit(const ExprNode& node, Band* band, const PageTree* tree, const QString& where) {
        if (KindOf(node) == NodeKind::Identifier && IsPageCount(NameOf(node))) m_usesTotal = true;
        if (KindOf(node) != NodeKind::Call) return;
        const std::optional<Aggregate::Kind> kind = AggregateKind(NameOf(node));
        if (!kind) return;
        // Min(a, b) of two values is the standard function; a total names its band second.
        if ((*kind == Aggregate::Min || *kind == Aggregate::Max) && ArgsOf(node).size() == 2) {
            const ExprNode& second = *ArgsOf(node)[1];
            const QString band =
                KindOf(second) == NodeKind::Identifier ? NameOf(second) : LiteralOf(second).toString();
            if (band.isEmpty() || !DataBandNamed(band)) return;
        }
        if (m_aggIndex.contains({&node, band})) return;
        const auto fail = [&](const QString& why) {
            throw EReportError(QStringLiteral("%1: el total %2 %3").arg(where, NameOf(node).toUpper(), why));
        };
        Aggregate a;
        a.kind = *kind;
        a.where = where;
        const std::vector<ExprPtr>& args = ArgsOf(node);
        const size_t first = a.kind == Aggregate::Count ? 0 : 1;
        if (a.kind != Aggregate::Count) {
            if (args.empty()) fail(QStringLiteral("necesita la expresión de cada fila"));
            a.arg = args[0].get();
        }
        if (args.size() > first + 2) fail(QStringLiteral("recibe demasiados argumentos"));
        if (args.size() > first) {
            const ExprNode& n = *args[first];
            const QString name = KindOf(n) == NodeKind::Identifier             ? NameOf(n)
                                 : LiteralOf(n).typeId() == QMetaType::QString ? LiteralOf(n).toString()
                                                                               : QString();
            a.data = DataBandNamed(name);
            if (!a.data) fail(QStringLiteral("debe nombrar una banda de datos del reporte"));
        }
        if (args.size() > first + 1) {
            const QVariant f = LiteralOf(*args[first + 1]);
            bool ok = false;
            const qlonglong flags = f.toLongLong(&ok);
            if (!ok || f.typeId() == QMetaType::QString || flags < 0 || flags > 3 ||
                double(flags) != f.toDouble())
                fail(QStringLiteral("lleva como opciones un número de 0 a 3"));
            a.flags = int(flags);
        }
        // What the total covers follows from the band it prints in.
        const Band* at = band && tree ? PrintedWith(*tree, band) : nullptr;
        const Band* resetBy = nullptr;
        const DataNode* owner = nullptr;
        if (at && tree) {
            if (m_bandScope.isEmpty())
                for (const auto& [page, t] : m_trees)
                    for (const DataNode* n : t.nodes) {
                        for (const Band* b : {n->band, n->header, n->footer})
                            if (b) m_bandScope.insert(b, {n, n->band});
                        for (const DataNode::Group& g : n->groups)
                            for (const Band* b : {g.header, g.footer})
                                if (b) m_bandScope.insert(b, {n, g.header});
                    }
            const auto scope = m_bandScope.value(at);
            owner = scope.first;
            resetBy = scope.second;
            switch (at->Type()) {
            case BandType::PageHeader:
            case BandType::PageFooter:
            case BandType::ColumnHeader:
            case BandType::ColumnFooter:
            case BandType::Overlay:
                a.pageScope = true;
                break;
            default:
                break;
            }
            switch (at->Type()) {
            case BandType::ReportTitle:
            case BandType::PageHeader:
            case BandType::ColumnHeader:
            case BandType::Header:
            case BandType::GroupHeader:
                a.ahead = true;
                break;
            default:
                break;
            }
        }
        if (!a.data) {
            if (owner)
                a.data = owner->band;
            else if (tree && !tree->masters.empty())
                a.data = tree->masters.front()->band;
            else
                fail(QStringLiteral("debe nombrar la banda de datos cuyas filas toma"));
        }
        if (a.flags & 2) a.ahead = false;
        const int i = int(m_aggs.size());
        m_aggs.push_back(std::move(a));
        m_aggIndex.insert({&node, band}, i);
        m_aggNodes.insert(&node);
        m_aggByData[m_aggs.back().data].append(i);
        if (m_aggs.back().pageScope)
            m_aggPage.append(i);
        else if (resetBy)
            m_aggByReset[resetBy].append(i);
        m_aheadTotals = m_aheadTotals || m_aggs.back().ahead;
    }

    void ResetTotals(const Band* by) {
        const auto it = m_aggByReset.constFind(by);
        if (it == m_aggByReset.constEnd()) return;
        for (int i : *it)
            m_aggs[size_t(i)].Reset();
    }

    void Accumulate(Band& b, bool visible, bool page) {
        const auto it = m_aggByData.constFind(&b);
        if (it == m_aggByData.constEnd()) return;
        for (int i : *it) {
            Aggregate& a = m_aggs[size_t(i)];
            if (a.pageScope != page || (!visible && !(a.flags & 1))) continue;
            try {
                const Budget budget(*this, Budget::Expression);
                a.Add(a.arg ? Evaluate(*a.arg, *this) : QVariant());
            } catch (const EReportError& e) {
                throw EReportError(QStringLiteral("%1: %2").arg(a.where, e.Message()));
            } catch (const morvik::EConvertError& e) {
                throw EReportError(QStringLiteral("%1: el total no suma el valor de la fila %2 de '%3': %4")
                                       .arg(a.where)
                                       .arg(m_lines.value(&b).through)
                                       .arg(b.Name, QString::fromUtf8(e.what())));
            }
        }
    }

    std::optional<QVariant> DeferredCall(const ExprNode& call) override {
        if (!m_aggNodes.contains(&call)) return std::nullopt;
        int i = m_aggIndex.value({&call, m_curBand}, -1);
        if (i < 0) i = m_aggIndex.value({&call, nullptr}, -1);
        if (i < 0) throw EReportError(QStringLiteral("El total %1 no se calcula aquí").arg(NameOf(call)));
        const Aggregate& a = m_aggs[size_t(i)];
        if (a.ahead && !m_counting && a.period < a.previous.size()) return a.previous[a.period];
        return a.Current();
    }

    // Rows printed so far in a data band's run: in all, and since its innermost group began.
    struct Lines {
        int through = 0, inGroup = 0;
    };
    // A group or data row kept together, from where it began.
    struct KeepMark {
        const Band* owner;
        int page;
        qsizetype obj;
        double y;
        std::vector<Aggregate::State> pageTotals; // of the page totals, when it began
    };
    KeepMark Mark(const Band* owner) {
        KeepMark k{owner, m_pageNo, m_page.objects.size(), m_y, {}};
        for (int i : m_aggPage)
            k.pageTotals.push_back(m_aggs[size_t(i)].Save());
        return k;
    }
    static constexpr int kMaxChildDepth = 32;

    QString CurrentName(const Band& b) const { return m_current ? m_current->Name : b.Name; }

    void Warn(const QString& message) override {
        // A bad column would say so on every row: the first few rows name it, then one line.
        constexpr int kMaxWarnings = 50;
        const QString object = m_current ? m_current->Name : bandName;
        const int line = m_curBand ? m_lines.value(m_curBand).through : 0;
        const bool row = m_curBand && IsDataBand(m_curBand->Type()) && line > 0;
        const QString w = row ? QStringLiteral("'%1', fila %2: %3").arg(object).arg(line).arg(message)
                              : QStringLiteral("'%1': %2").arg(object, message);
        if (m_out.warnings.contains(w)) return;
        if (m_warned < kMaxWarnings)
            m_out.warnings.append(w);
        else if (m_warned == kMaxWarnings)
            m_out.warnings.append(QStringLiteral("Hay más objetos que no se pudieron dibujar"));
        ++m_warned;
    }

    Report& m_r;
    Script m_script;
    PreparedReport m_out;
    PageSink* m_sink = nullptr;
    PreparedPage m_page; // the page being laid out
    std::map<const ReportPage*, PageTree> m_trees;
    QHash<const Band*, Band*> m_childOf;
    QSet<const ReportPage*> m_subreportPages, m_inSubreport;
    ReportPage* m_frame = nullptr;         // the page whose paper and page bands make the pages
    const PageTree* m_frameTree = nullptr; // and its bands
    int m_frameFirstPage = 1;
    double m_xOffset = 0; // of a sub-report's bands
    QList<Band*> m_reprint;
    QList<KeepMark> m_keeps;
    Band* m_curBand = nullptr; // whose objects are being evaluated
    Band* m_curData = nullptr; // whose row is current
    QHash<const Band*, Lines> m_lines;
    std::vector<Aggregate> m_aggs;
    QHash<QPair<const ExprNode*, const Band*>, int> m_aggIndex;
    QSet<const ExprNode*> m_aggNodes;
    QHash<const Band*, QList<int>> m_aggByData, m_aggByReset;
    // The data band run or the group each band's totals cover, and whose rows they take.
    QHash<const Band*, QPair<const DataNode*, const Band*>> m_bandScope;
    QList<int> m_aggPage;
    View* m_current = nullptr;
    QImage m_measure;
    QHash<QString, TextTemplate> m_templates;
    QHash<QString, ExprPtr> m_exprs;
    QHash<QString, ReportDataSet*> m_dataSetCache;
    QList<State> m_states;
    QString m_date, m_time;
    int m_pageNo = 0, m_totalPages = 0, m_depth = 0, m_placeDepth = 0;
    qsizetype m_objectCount = 0;
    const EvalLimits m_limits = EvalLimits::FromSettings();
    int m_budgetDepth = 0;
    Budget::Kind m_budgetKind = Budget::Expression;
    QString m_budgetName, m_outerVariable;
    qint64 m_keptBytes = 0, m_pageBytes = 0;
    qint64 m_walkedRows = 0;
    int m_bandSeq = 0;
    int m_warned = 0;
    double m_y = 0, m_bottom = 0, m_pageTop = 0;
    bool m_usesTotal = false, m_aheadTotals = false, m_twoPass = false, m_counting = false;
    bool m_keeping = true; // the pages laid out are kept in memory until the end
};

const PreparedReport& Report::Prepare() {
    Engine engine(*this);
    m_prepared = engine.Run();
    m_prepared.pageCount = int(m_prepared.pages.size());
    return m_prepared;
}

PreparedReport Report::PrepareTo(PageSink& sink) {
    Engine engine(*this);
    return engine.Run(&sink);
}

} // namespace report
