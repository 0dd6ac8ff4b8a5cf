// Prepares the pages of a report: opens its datasets, runs the script, walks the master data
// bands and lays bands out page by page.
#include "platform/report/CheckBoxView.h"
#include "platform/report/CrossView.h"
#include "platform/report/Expr.h"
#include "platform/report/MemoView.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"
#include "platform/report/Report.h"
#include "platform/report/ReportError.h"
#include "platform/report/Script.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/Session.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <optional>

namespace report {

namespace {
// Stands for the page count until the last page is known.
const QString kTotalPagesMark = QStringLiteral("\x01TOTALPAGES#\x01");
} // namespace

class Engine : public RenderContext, public ScriptHost {
public:
    explicit Engine(Report& r) : m_r(r), m_measure(1, 1, QImage::Format_RGB32) {
        m_measure.setDotsPerMeterX(3780);
        m_measure.setDotsPerMeterY(3780);
    }

    PreparedReport Run() {
        m_script = Script::Parse(
            m_r.ScriptLanguage.compare(QLatin1String("PascalScript"), Qt::CaseInsensitive) == 0 ||
                    m_r.ScriptLanguage.isEmpty()
                ? m_r.ScriptText
                : RefuseLanguage());
        CheckEvents();
        CheckCalls();
        // What cannot be printed is said once, never dropped silently.
        const auto warn = [&](const View& v) {
            if (const QString w = v.PrepareWarning(); !w.isEmpty() && !m_out.warnings.contains(w))
                m_out.warnings.append(w);
        };
        for (const auto& page : m_r.Pages)
            for (const auto& bv : page->Bands) {
                warn(*bv);
                if (auto* b = dynamic_cast<Band*>(bv.get()))
                    for (const auto& o : b->Objects)
                        warn(*o);
            }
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
            m_script.RunMain(*this);
            for (const auto& page : m_r.Pages)
                PreparePage(*page);
        } catch (...) {
            for (ReportDataSet* ds : opened)
                ds->Close();
            RestoreStates();
            throw;
        }
        for (ReportDataSet* ds : opened)
            ds->Close();
        RestoreStates();
        if (m_usesTotal) {
            const QString total = QString::number(m_out.pages.size());
            for (PreparedPage& p : m_out.pages)
                for (PreparedObject& o : p.objects)
                    if (o.kind == PreparedObject::Kind::Text) o.text.replace(kTotalPagesMark, total);
        }
        m_out.title = m_r.Title.isEmpty() ? m_r.Name : m_r.Title;
        return std::move(m_out);
    }

    // --- RenderContext ---
    QString Expand(const QString& text) override {
        auto it = m_templates.find(text);
        if (it == m_templates.end()) it = m_templates.insert(text, TextTemplate::Parse(text));
        const TextTemplate& t = *it;
        if (t.constant) return text;
        QString out;
        for (const TextTemplate::Part& part : t.parts) {
            if (!part.expr)
                out += part.literal;
            else
                out += VarToStr(Evaluate(*part.expr, *this));
        }
        return out;
    }

    QVariant Eval(const QString& expression) override {
        auto it = m_exprs.find(expression);
        if (it == m_exprs.end()) it = m_exprs.insert(expression, ParseExpression(expression));
        return Evaluate(**it, *this);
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
        if (up == QLatin1String("PAGE#")) return m_pageNo;
        if (up == QLatin1String("TOTALPAGES#")) {
            m_usesTotal = true;
            return kTotalPagesMark;
        }
        if (up == QLatin1String("LINE#")) return m_line;
        if (up == QLatin1String("DATE")) return m_date;
        if (up == QLatin1String("TIME")) return m_time;
        QVariant value;
        const ReportVariable* var = m_r.FindVariable(name);
        if (var && !var->Value.trimmed().isEmpty()) {
            if (m_depth > 16)
                throw EReportError(QStringLiteral("La variable '%1' se define a sí misma").arg(name));
            ++m_depth;
            try {
                value = Eval(var->Value);
            } catch (...) {
                --m_depth;
                throw;
            }
            --m_depth;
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
        return BuiltIn(name, args);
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
        for (const State& s : m_states) {
            s.v->Visible = s.visible;
            if (auto* c = dynamic_cast<CheckBoxView*>(s.v)) c->Checked = s.checked;
            if (auto* m = dynamic_cast<MemoView*>(s.v)) m->Text = s.text;
        }
    }

    QVariant BuiltIn(const QString& name, const QVariantList& a) {
        const QString n = name.toUpper();
        auto need = [&](int count) {
            if (a.size() != count)
                throw EReportError(
                    QStringLiteral("Número de argumentos incorrecto en la llamada a '%1'").arg(name));
        };
        if (n == QLatin1String("IIF")) {
            need(3);
            return VarToBool(a[0]) ? a[1] : a[2];
        }
        if (n == QLatin1String("UPPERCASE")) {
            need(1);
            return VarToStr(a[0]).toUpper();
        }
        if (n == QLatin1String("LOWERCASE")) {
            need(1);
            return VarToStr(a[0]).toLower();
        }
        if (n == QLatin1String("TRIM")) {
            need(1);
            return VarToStr(a[0]).trimmed();
        }
        if (n == QLatin1String("LENGTH")) {
            need(1);
            return int(VarToStr(a[0]).size());
        }
        if (n == QLatin1String("COPY")) {
            need(3);
            return VarToStr(a[0]).mid(qsizetype(VarToInt(a[1])) - 1, std::max(0, VarToInt(a[2])));
        }
        if (n == QLatin1String("INTTOSTR") || n == QLatin1String("FLOATTOSTR") ||
            n == QLatin1String("VARTOSTR")) {
            need(1);
            return VarToStr(a[0]);
        }
        if (n == QLatin1String("STRTOFLOAT")) {
            need(1);
            return double(VarToExtended(a[0]));
        }
        if (n == QLatin1String("STRTOINT")) {
            need(1);
            return VarToInt(a[0]);
        }
        if (n == QLatin1String("ROUND")) {
            need(1);
            return qlonglong(std::llround(double(VarToExtended(a[0]))));
        }
        if (n == QLatin1String("FORMATFLOAT")) {
            need(2);
            const QString fmt = VarToStr(a[0]);
            const int dot = int(fmt.indexOf(QLatin1Char('.')));
            const int decimals = dot < 0 ? 0 : int(fmt.size()) - dot - 1;
            const double v = double(VarToExtended(a[1]));
            return fmt.contains(QLatin1Char(',')) ? QLocale::system().toString(v, 'f', decimals)
                                                  : QString::number(v, 'f', decimals);
        }
        throw EReportError(QStringLiteral("Función no declarada: '%1'").arg(name));
    }

    // --- layout ---
    struct PageBands {
        Band *title = nullptr, *pageHeader = nullptr, *pageFooter = nullptr, *summary = nullptr;
        QList<Band*> masters, headers, footers;
    };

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

    void PreparePage(ReportPage& rp) {
        CheckGeometry(rp);
        m_rp = &rp;
        PageBands pb;
        for (const auto& v : rp.Bands) {
            auto* b = dynamic_cast<Band*>(v.get());
            if (!b) continue;
            switch (b->Type()) {
            case BandType::ReportTitle:
                pb.title = b;
                break;
            case BandType::PageHeader:
                pb.pageHeader = b;
                break;
            case BandType::PageFooter:
                pb.pageFooter = b;
                break;
            case BandType::ReportSummary:
                pb.summary = b;
                break;
            case BandType::MasterData:
                pb.masters.append(b);
                break;
            case BandType::Header:
                pb.headers.append(b);
                break;
            case BandType::Footer:
                pb.footers.append(b);
                break;
            default:
                break;
            }
        }
        auto byTop = [](Band* a, Band* b) { return a->Top < b->Top; };
        std::stable_sort(pb.masters.begin(), pb.masters.end(), byTop);
        m_pb = pb;
        StartPage();
        if (pb.title) Place(*pb.title);
        for (int i = 0; i < pb.masters.size(); ++i) {
            Band* m = pb.masters[i];
            const double prevTop = i > 0 ? pb.masters[i - 1]->Top : -1e9;
            const double nextTop = i + 1 < pb.masters.size() ? pb.masters[i + 1]->Top : 1e18;
            Band *header = nullptr, *footer = nullptr;
            for (Band* h : pb.headers)
                if (h->Top < m->Top && h->Top > prevTop && (!header || h->Top > header->Top)) header = h;
            for (Band* f : pb.footers)
                if (f->Top > m->Top && f->Top < nextTop && (!footer || f->Top < footer->Top)) footer = f;
            RunMaster(*m, header, footer);
        }
        if (pb.summary) Place(*pb.summary);
        EndPage();
        m_rp = nullptr;
    }

    double PageHeightPx() const { return MmToPx(m_rp->PaperMm().height()); }

    void StartPage() {
        if (m_out.pages.size() >= kMaxPreparedPages)
            throw EReportError(
                QStringLiteral("El reporte supera el límite de %1 páginas").arg(kMaxPreparedPages));
        PreparedPage p;
        p.paperMm = m_rp->PaperMm();
        p.leftMargin = m_rp->LeftMargin;
        p.rightMargin = m_rp->RightMargin;
        p.topMargin = m_rp->TopMargin;
        p.bottomMargin = m_rp->BottomMargin;
        m_out.pages.append(p);
        ++m_pageNo;
        m_y = MmToPx(m_rp->TopMargin);
        m_pageTop = m_y;
        const double footer = m_pb.pageFooter && m_pb.pageFooter->Visible ? m_pb.pageFooter->Height : 0;
        m_bottom = PageHeightPx() - MmToPx(m_rp->BottomMargin) - footer;
        if (m_pb.pageHeader && (m_pageNo > 1 || m_pb.pageHeader->PrintOnFirstPage))
            Place(*m_pb.pageHeader, false);
        if (m_reprint) Place(*m_reprint, false);
        // A band that does not fit below the headers of a fresh page goes there anyway: another
        // page would not hold it either.
        m_pageTop = m_y;
    }

    void EndPage() {
        if (m_pb.pageFooter && m_pb.pageFooter->Visible) {
            QList<PreparedObject> objs;
            RenderBand(*m_pb.pageFooter,
                       PageHeightPx() - MmToPx(m_rp->BottomMargin) - m_pb.pageFooter->Height, objs);
            Keep(objs);
        }
    }

    // Lays a band out at the cursor, on a new page when it does not fit (unless nothing but
    // headers is on this page yet, where it could never fit).
    void Place(Band& b, bool mayBreak = true) {
        if (!b.Visible) return;
        for (const auto& o : b.Objects)
            if (auto* x = dynamic_cast<CrossView*>(o.get()); x && x->Visible && mayBreak) {
                PlaceCross(b, *x);
                return;
            }
        QList<PreparedObject> objs;
        const double oldY = m_y;
        const double h = RenderBand(b, m_y, objs);
        if (mayBreak && m_y + h > m_bottom + 0.01 && m_y > m_pageTop + 0.01) {
            EndPage();
            StartPage();
            for (PreparedObject& o : objs)
                o.rect.translate(0, m_y - oldY);
        }
        Keep(objs);
        m_y += h;
    }

    // A band with a cross-tab prints the table row by row from the cross-tab's place: a row that
    // does not fit goes on the next page, under the column titles again. Columns past the
    // paper's right margin go on further pages after all the rows (down, then across), each
    // part with the row titles again.
    void PlaceCross(Band& b, CrossView& x) {
        bandName = b.Name;
        RunEvent(b.OnBeforePrint);
        RunEvent(x.OnBeforePrint);
        CrossTable t;
        try {
            t = x.Build(*this);
        } catch (const EReportError& e) {
            throw EReportError(QStringLiteral("%1: %2").arg(x.Name, e.Message()));
        }
        const double x0 = MmToPx(m_rp->LeftMargin) + b.Left + x.Left;
        const FontSpec font = x.Font.Face();
        ++m_bandSeq;
        auto put = [&](const QList<CrossTable::Cell>& row, double y) {
            QList<PreparedObject> objs;
            double left = x0;
            for (const CrossTable::Cell& c : row) {
                PreparedObject o;
                o.kind = PreparedObject::Kind::Text;
                o.name = x.Name;
                o.band = b.Name;
                o.bandType = int(BandType::Other);
                o.bandSeq = m_bandSeq;
                o.rect = QRectF(left, y, c.width, x.RowHeight);
                o.text = c.text;
                o.font = font;
                if (c.header) o.font.style |= fsBold;
                o.hAlign = c.number ? HAlign::Right : HAlign::Left;
                o.vAlign = VAlign::Center;
                o.wordWrap = false;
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
        const double room = MmToPx(m_rp->PaperMm().width() - m_rp->RightMargin) - x0;
        const QList<CrossTable> parts = t.SplitToWidth(room);
        for (int i = 0; i < parts.size(); ++i) {
            const CrossTable& part = parts[i];
            auto titles = [&] {
                for (const auto& row : part.headerRows) {
                    put(row, y);
                    y += x.RowHeight;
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
                put(row, y);
                y += x.RowHeight;
            }
        }
        m_y = std::max(y, m_y + b.Height);
        RunEvent(x.OnAfterPrint);
        RunEvent(b.OnAfterPrint);
    }

    void Keep(QList<PreparedObject>& objs) {
        m_objectCount += objs.size();
        if (m_objectCount > kMaxPreparedObjects)
            throw EReportError(QStringLiteral("El reporte supera el límite de %1 objetos impresos")
                                   .arg(kMaxPreparedObjects));
        m_out.pages.last().objects.append(std::move(objs));
    }

    void RunEvent(const QString& proc) {
        if (!proc.isEmpty()) m_script.RunProcedure(proc, *this);
    }

    void RunMaster(Band& m, Band* header, Band* footer) {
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
        if (header) Place(*header);
        if (header && header->ReprintOnNewPage) m_reprint = header;
        m_line = 0;
        auto row = [&] {
            ++m_line;
            RunEvent(m.OnBeforePrint);
            Place(m);
            RunEvent(m.OnAfterPrint);
        };
        if (ds) {
            data::DataSet* d = ds->DataSet();
            if (!d)
                throw EReportError(
                    QStringLiteral("El conjunto de datos '%1' no está asignado").arg(ds->UserName));
            if (!d->Active()) d->Open();
            // The owner's current row comes back after the walk, and its controls are not
            // repainted for every row.
            const int recNo = d->RecNo();
            d->DisableControls();
            try {
                d->First();
                while (!d->Eof()) {
                    row();
                    d->Next();
                }
            } catch (...) {
                d->EnableControls();
                throw;
            }
            if (recNo > 0 && d->Active()) d->SetRecNo(recNo);
            d->EnableControls();
        } else {
            for (int i = 0; i < m.RowCount; ++i)
                row();
        }
        m_reprint = nullptr;
        if (footer) Place(*footer);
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
        bandName = b.Name;
        m_renderBand = &b;
        RunEvent(b.OnBeforePrint);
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
        const double x0 = MmToPx(m_rp->LeftMargin) + b.Left;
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
        RunEvent(b.OnAfterPrint);
        return height;
    }

    QString CurrentName(const Band& b) const { return m_current ? m_current->Name : b.Name; }

    void Warn(const QString& message) override {
        // A bad column would say so on every row: the first few rows name it, then one line.
        constexpr int kMaxWarnings = 50;
        const QString object = m_current ? m_current->Name : bandName;
        const bool row = m_renderBand && m_renderBand->Type() == BandType::MasterData && m_line > 0;
        const QString w = row ? QStringLiteral("'%1', fila %2: %3").arg(object).arg(m_line).arg(message)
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
    PageBands m_pb;
    ReportPage* m_rp = nullptr;
    Band* m_reprint = nullptr;
    View* m_current = nullptr;
    QImage m_measure;
    QHash<QString, TextTemplate> m_templates;
    QHash<QString, ExprPtr> m_exprs;
    QHash<QString, ReportDataSet*> m_dataSetCache;
    QList<State> m_states;
    QString m_date, m_time;
    int m_pageNo = 0, m_line = 0, m_depth = 0;
    qsizetype m_objectCount = 0;
    int m_bandSeq = 0;
    int m_warned = 0;
    const Band* m_renderBand = nullptr;
    double m_y = 0, m_bottom = 0, m_pageTop = 0;
    bool m_usesTotal = false;
};

const PreparedReport& Report::Prepare() {
    Engine engine(*this);
    m_prepared = engine.Run();
    return m_prepared;
}

} // namespace report
