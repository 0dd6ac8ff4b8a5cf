/*
 * Fills the input controls of a report's dialog pages from a list of name and text pairs.
 * ApplyDialogValues works in passes: it pairs controls with the given values, refuses unknown
 * names and then missing ones, converts every text to what its control holds, and writes to the
 * controls only once all have converted. Each refusal gathers all its offenders into a single
 * EReportError.
 */
#include "platform/report/DialogValues.h"

#include "platform/report/DialogPage.h"
#include "platform/report/Report.h"
#include "platform/report/ReportError.h"
#include "platform/rt/FormatSettings.h"

#include <QDate>

namespace report {

namespace {

using T = DialogControl::Type;

// Labels, buttons and other controls are skipped, so a value whose name matches nothing but one of
// these is refused as unknown.
bool TakesValue(const DialogControl& c) {
    const T t = c.ControlType();
    return t == T::Edit || t == T::ComboBox || t == T::CheckBox || t == T::DateEdit;
}

// Text matched to a control but not yet converted. The pointer is borrowed from the page, which
// keeps ownership.
struct Pending {
    DialogControl* control;
    QString text;
};

} // namespace

void ApplyDialogValues(Report& report, const QList<QPair<QString, QString>>& values, bool storedDefaults) {
    QList<Pending> pending;
    QStringList unknown, missing, bad;
    QList<bool> used(values.size(), false);
    for (const auto& page : report.DialogPages)
        for (const auto& c : page->Controls) {
            if (!TakesValue(*c)) continue;
            const QString full = page->Name + QLatin1Char('.') + c->Name;
            // The scan runs to the end, so among duplicates the last one wins and all of them
            // count as used. With Name=a followed by Page1.Name=b, the control gets b. A bare name
            // shared by controls on two pages reaches both.
            int found = -1;
            for (int i = 0; i < values.size(); ++i)
                if (values[i].first.compare(c->Name, Qt::CaseInsensitive) == 0 ||
                    values[i].first.compare(full, Qt::CaseInsensitive) == 0) {
                    found = i;
                    used[i] = true;
                }
            if (found < 0) {
                if (!storedDefaults) missing.append(full);
                continue;
            }
            pending.append({c.get(), values[found].second});
        }
    for (int i = 0; i < values.size(); ++i)
        if (!used[i]) unknown.append(values[i].first);
    if (!unknown.isEmpty())
        throw EReportError(
            QStringLiteral("El diseño no tiene en sus diálogos un control que reciba valor llamado: %1")
                .arg(unknown.join(QStringLiteral(", "))));
    if (!missing.isEmpty())
        throw EReportError(QStringLiteral("Los diálogos del diseño piden valores que no se dieron: %1 "
                                          "(use --param NOMBRE=VALOR, o --defaults para tomar los guardados)")
                               .arg(missing.join(QStringLiteral(", "))));
    // Checked first, then applied: a refusal changes nothing.
    struct Value {
        DialogControl* control = nullptr;
        QString text;
        bool checked = false;
        QDate date;
        int index = -1;
    };
    QList<Value> ready;
    for (const Pending& p : pending) {
        Value v;
        v.control = p.control;
        v.text = p.text;
        const QString t = p.text.trimmed();
        switch (p.control->ControlType()) {
        case T::CheckBox: {
            static const QStringList yes{"1", "s", "si", "sí", "true", "verdadero"},
                no{"0", "n", "no", "false", "falso"};
            if (yes.contains(t.toLower()))
                v.checked = true;
            else if (!no.contains(t.toLower()))
                bad.append(QStringLiteral("%1: '%2' no es sí ni no").arg(p.control->Name, p.text.left(40)));
            break;
        }
        case T::DateEdit:
            // ISO is tried first, so 2024-03-05 reads the same whatever the short date format is.
            v.date = QDate::fromString(t, Qt::ISODate);
            if (!v.date.isValid()) v.date = QDate::fromString(t, morvik::ShortDateFormat());
            if (!v.date.isValid())
                bad.append(QStringLiteral("%1: '%2' no es una fecha (AAAA-MM-DD o %3)")
                               .arg(p.control->Name, p.text.left(40), morvik::ShortDateFormat()));
            break;
        case T::ComboBox:
            // Matched against the untrimmed text and with case, unlike check boxes. A combo box
            // with no items takes any text and keeps index -1.
            v.index = int(p.control->Items.indexOf(p.text));
            if (v.index < 0 && !p.control->Items.isEmpty())
                bad.append(
                    QStringLiteral("%1: '%2' no es una de sus opciones (%3)")
                        .arg(p.control->Name, p.text.left(40), p.control->Items.join(QStringLiteral(", "))));
            break;
        default:
            break;
        }
        ready.append(v);
    }
    if (!bad.isEmpty())
        throw EReportError(
            QStringLiteral("Valores que los controles no admiten: %1").arg(bad.join(QStringLiteral("; "))));
    // Nothing below can refuse a value, which is what keeps the update all or nothing.
    for (const Value& v : ready) {
        switch (v.control->ControlType()) {
        case T::CheckBox:
            v.control->Checked = v.checked;
            break;
        case T::DateEdit:
            v.control->Date = v.date;
            break;
        case T::ComboBox:
            v.control->Text = v.text;
            v.control->ItemIndex = v.index;
            break;
        default:
            v.control->Text = v.text;
        }
    }
}

} // namespace report
