/*
 * Gives each kind of property its own way to be shown, parsed and edited. UnitOf picks the unit
 * for a kind. A value moves through three forms: stored in the document, shown as text, and held
 * in an editor widget; Shown and Stored convert between the first two, Load and Store between the
 * last two, and Create makes the widget. Units are shared constant objects, so what is being
 * edited lives in the widget alone. Stored is also the gate for bad input: the stricter kinds
 * raise EReportError there, before the document is changed.
 */
#include "platform/report/designer/PropertyUnits.h"

#include "platform/report/ReportError.h"
#include "platform/report/Script.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/designer/Inspector.h"
#include "platform/rt/Dialogs.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolButton>
#include <cmath>

namespace report::designer {

namespace {

// The position is the bit: Negrita 1, Cursiva 2, Subrayado 4, Tachado 8. Reordering the list would
// change what stored values mean.
const QStringList kStyleNames{QStringLiteral("Negrita"), QStringLiteral("Cursiva"),
                              QStringLiteral("Subrayado"), QStringLiteral("Tachado")};
// Bits by position again: Izquierda 1, Derecha 2, Arriba 4, Abajo 8.
const QStringList kFrameNames{QStringLiteral("Izquierda"), QStringLiteral("Derecha"),
                              QStringLiteral("Arriba"), QStringLiteral("Abajo")};
// What the check boxes of a cell say: short, and never two alike.
const QStringList kStyleShort{QStringLiteral("N"), QStringLiteral("C"), QStringLiteral("S"),
                              QStringLiteral("T")};
// Must match kFrameNames in order and length, as kStyleShort does kStyleNames: BitsEditor reads
// both lists with one index.
const QStringList kFrameShort{QStringLiteral("Izq"), QStringLiteral("Der"), QStringLiteral("Arr"),
                              QStringLiteral("Aba")};

// Two decimals: 12.3456 becomes 1234.56, rounds to 1235 and gives 12.35.
QString Round2(double v) {
    return FormatNumber(std::round(v * 100) / 100);
}

QComboBox* Combo(QWidget* parent, const QStringList& items, bool editable) {
    auto* c = new QComboBox(parent);
    c->setEditable(editable);
    c->addItems(items);
    return c;
}

// --- one line of text: the default ---

class TextUnit : public PropertyUnit {};

// Stored text breaks its lines with CR LF, the shown text with LF alone.
class MemoUnit : public PropertyUnit {
public:
    // The tree cell gets only the part before the first line break.
    QString CellText(const QString& shown) const override { return shown.section(QLatin1Char('\n'), 0, 0); }
    QString Shown(const PropertyDef&, const QString& stored) const override {
        QString s = stored;
        return s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    }
    QString Stored(const PropertyDef&, const QString& shown) const override {
        QString s = shown;
        // Back to LF first, or a CR LF already in the text would come out as CR CR LF.
        s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    }
};

// --- numbers: a line editor, never a spin box (which reads the locale's separators) ---

class NumberLineUnit : public PropertyUnit {
public:
    QWidget* Create(QWidget* parent, const PropertyDef& d, const Inspector&) const override {
        auto* e = new QLineEdit(parent);
        e->setToolTip(QStringLiteral("%1: punto o coma decimal").arg(d.Caption));
        return e;
    }
};

// Pixels in the document, millimetres for the user. The limits are checked in millimetres, from
// -10000 to 10000 with both ends allowed.
class LengthUnit : public NumberLineUnit {
public:
    QString Shown(const PropertyDef&, const QString& stored) const override {
        // The rounding is for display. Opening and closing the editor does not write it back,
        // because the delegate drops a text equal to the one shown.
        return Round2(PxToMm(ParseNumber(stored)));
    }
    QString Stored(const PropertyDef&, const QString& shown) const override {
        const double mm = ReadNumber(shown, QStringLiteral("mm"));
        if (mm < -10000 || mm > 10000)
            throw EReportError(QStringLiteral("Medida fuera de límites: %1").arg(shown));
        return FormatNumber(MmToPx(mm));
    }
};

class NumberUnit : public NumberLineUnit {
public:
    // Rewrites the typed number in the stored format, so 1,5 and 1.5 end up the same.
    QString Stored(const PropertyDef&, const QString& shown) const override {
        return FormatNumber(ReadNumber(shown));
    }
};

class IntegerUnit : public NumberLineUnit {
public:
    QString Stored(const PropertyDef&, const QString& shown) const override {
        // Seven digits at most keep toInt from overflowing: 9999999 still fits an int and is
        // refused by the range test. A sign, a decimal or an empty text does not match and becomes
        // -1, which fails the same test.
        static const QRegularExpression re(QStringLiteral("^\\s*\\d{1,7}\\s*$"));
        const int v = re.match(shown).hasMatch() ? shown.trimmed().toInt() : -1;
        if (v < 0 || v > 1000000)
            throw EReportError(QStringLiteral("'%1' no es un número entero entre 0 y 1000000").arg(shown));
        return QString::number(v);
    }
};

// Stored as a negative pixel height at 96 to the inch, shown in points at 72 to the inch.
class FontSizeUnit : public NumberLineUnit {
public:
    QString Shown(const PropertyDef&, const QString& stored) const override {
        // A stored -13 gives 9.75 and shows as 10.
        return FormatNumber(std::round(-ParseNumber(stored, -13) * 72.0 / 96.0));
    }
    QString Stored(const PropertyDef&, const QString& shown) const override {
        const double pt = ReadNumber(shown, QStringLiteral("pt"));
        if (pt < 1 || pt > 500)
            throw EReportError(
                QStringLiteral("Tamaño de fuente no válido: %1 (de 1 a 500 puntos)").arg(shown));
        // 10 pt is 13.33 pixels and is stored as -13. Shown sizes are whole points, so 10,5 is
        // stored as -14 and reads back as 11.
        return QString::number(-int(std::lround(pt * 96.0 / 72.0)));
    }
};

// --- choices ---

class BoolUnit : public PropertyUnit {
public:
    QString Shown(const PropertyDef& d, const QString& stored) const override {
        return ParseBool(stored, ParseBool(d.Default)) ? QStringLiteral("Sí") : QStringLiteral("No");
    }
    QString Stored(const PropertyDef&, const QString& shown) const override {
        const QString s = shown.trimmed();
        // Besides the combo's two words, True and False are taken in any letter case.
        if (s == QStringLiteral("Sí") || s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return FormatBool(true);
        if (s == QLatin1String("No") || s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return FormatBool(false);
        throw EReportError(QStringLiteral("Valor no válido: '%1'").arg(shown));
    }
    QWidget* Create(QWidget* parent, const PropertyDef&, const Inspector&) const override {
        return Combo(parent, {QStringLiteral("Sí"), QStringLiteral("No")}, false);
    }
};

class EnumUnit : public PropertyUnit {
public:
    QString Shown(const PropertyDef& d, const QString& stored) const override {
        for (const auto& [v, caption] : d.Choices)
            if (v == stored) return caption;
        // A value not among the choices stays visible as it is stored.
        return stored;
    }
    QString Stored(const PropertyDef& d, const QString& shown) const override {
        // Either the caption or the stored value will do, and the first match wins.
        for (const auto& [v, caption] : d.Choices)
            if (caption == shown || v == shown) return v;
        throw EReportError(QStringLiteral("Valor no válido: '%1'").arg(shown));
    }
    QWidget* Create(QWidget* parent, const PropertyDef& d, const Inspector&) const override {
        QStringList l;
        for (const auto& c : d.Choices)
            l.append(c.second);
        return Combo(parent, l, false);
    }
};

// The named colours, and a button beside them for any other.
class ColorEditor : public QWidget {
public:
    explicit ColorEditor(QWidget* parent) : QWidget(parent) {
        // The editor lies over the cell; without a filled background the cell's own content could
        // show between the widgets.
        setAutoFillBackground(true);
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(1);
        m_combo = new QComboBox(this);
        m_combo->setEditable(true);
        for (const auto& [name, v] : NamedColors()) {
            m_combo->addItem(name);
            const QColor q = ColorFromInt(v);
            if (q.isValid()) m_combo->setItemData(m_combo->count() - 1, q, Qt::DecorationRole);
        }
        l->addWidget(m_combo, 1);
        auto* pick = new QToolButton(this);
        pick->setObjectName(QStringLiteral("BtnColor"));
        pick->setText(QStringLiteral("…"));
        pick->setToolTip(QStringLiteral("Elegir otro color"));
        pick->setAccessibleName(QStringLiteral("Elegir otro color"));
        l->addWidget(pick);
        // The view gives the focus to the editor widget, and the proxy hands it on to the combo so
        // typing works at once.
        setFocusProxy(m_combo);
        connect(pick, &QToolButton::clicked, this, [this] {
            // The dialog starts from a #RRGGBB text; a colour shown by name gives an invalid
            // QColor here and starts at black.
            const QColor start(m_combo->currentText().startsWith(QLatin1Char('#')) ? m_combo->currentText()
                                                                                   : QString());
            QColorDialog dlg(start.isValid() ? start : QColor(Qt::black), this);
            dlg.setObjectName(QStringLiteral("DlgColor"));
            dlg.setWindowTitle(QStringLiteral("Color"));
            // Accepting only fills in the combo's text, in the upper case ColorUnit::Shown uses;
            // the document changes when the view commits the editor.
            if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("DlgColor"), &dlg) ==
                    QDialog::Accepted &&
                dlg.selectedColor().isValid())
                m_combo->setCurrentText(dlg.selectedColor().name().toUpper());
        });
    }
    QComboBox* combo() const { return m_combo; }

private:
    QComboBox* m_combo;
};

class ColorUnit : public PropertyUnit {
public:
    QVariant Decoration(const QString& stored) const override {
        const QColor c = ColorFromInt(qint64(ParseNumber(stored)));
        return c.isValid() ? QVariant(c) : QVariant();
    }
    // A listed name comes first, then #RRGGBB, and the stored text itself when the number makes no
    // valid colour.
    QString Shown(const PropertyDef&, const QString& stored) const override {
        const qint64 c = qint64(ParseNumber(stored));
        for (const auto& [name, v] : NamedColors())
            if (v == c) return name;
        const QColor q = ColorFromInt(c);
        return q.isValid() ? q.name().toUpper() : stored;
    }
    QString Stored(const PropertyDef&, const QString& shown) const override {
        // The listed names are tried before QColor, which also reads #RRGGBB and the standard
        // English names.
        for (const auto& [name, v] : NamedColors())
            if (name.compare(shown.trimmed(), Qt::CaseInsensitive) == 0) return QString::number(v);
        const QColor q(shown.trimmed());
        if (!q.isValid()) throw EReportError(QStringLiteral("Color no válido: '%1'").arg(shown));
        // Red goes into the low byte. #FF8000 gives 255 + 128 * 256 + 0 = 33023, or 0x0080FF,
        // which is in NamedColors and so shows as Naranja.
        return QString::number(qint64(q.red()) | (qint64(q.green()) << 8) | (qint64(q.blue()) << 16));
    }
    QWidget* Create(QWidget* parent, const PropertyDef&, const Inspector&) const override {
        return new ColorEditor(parent);
    }
    void Load(QWidget* editor, const PropertyDef&, const QString& shown) const override {
        // The cast relies on Create having made a ColorEditor; another editor type there needs
        // Load and Store changed with it.
        QComboBox* c = static_cast<ColorEditor*>(editor)->combo();
        // A listed name is selected by index so that its swatch goes with it; other colours are
        // set as free text.
        const int at = c->findText(shown);
        if (at >= 0)
            c->setCurrentIndex(at);
        else
            c->setCurrentText(shown);
    }
    QString Store(QWidget* editor, const PropertyDef&) const override {
        return static_cast<ColorEditor*>(editor)->combo()->currentText();
    }
};

class FontNameUnit : public PropertyUnit {
public:
    QWidget* Create(QWidget* parent, const PropertyDef&, const Inspector&) const override {
        auto* f = new QFontComboBox(parent);
        f->setEditable(true);
        return f;
    }
};

// --- bits: a check box each ---

class BitsEditor : public QWidget {
public:
    BitsEditor(const QStringList& names, const QStringList& shortNames, QWidget* parent) : QWidget(parent) {
        setAutoFillBackground(true);
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(2, 0, 2, 0);
        for (int i = 0; i < names.size(); ++i) {
            auto* c = new QCheckBox(shortNames[i], this);
            c->setToolTip(names[i]);
            c->setAccessibleName(names[i]);
            c->setObjectName(names[i]);
            l->addWidget(c);
            m_boxes.append(c);
        }
        l->addStretch(1);
        if (!m_boxes.isEmpty()) setFocusProxy(m_boxes.first());
    }
    // Boxes 0 and 2 checked give 1 | 4 = 5.
    int Value() const {
        int v = 0;
        for (int i = 0; i < m_boxes.size(); ++i)
            if (m_boxes[i]->isChecked()) v |= 1 << i;
        return v;
    }

protected:
    // Left and right go from box to box (Tab closes the cell, as in every other cell).
    void keyPressEvent(QKeyEvent* e) override {
        // -1 when none of the boxes has the focus; the key then goes to the base class.
        const int at = int(m_boxes.indexOf(qobject_cast<QCheckBox*>(focusWidget())));
        if (at >= 0 && (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right)) {
            // Stops at the ends instead of wrapping: with four boxes, Right on box 3 stays on 3.
            const int next =
                std::clamp(at + (e->key() == Qt::Key_Right ? 1 : -1), 0, int(m_boxes.size()) - 1);
            m_boxes[next]->setFocus();
            return;
        }
        QWidget::keyPressEvent(e);
    }

public:
    void SetValue(int v) {
        for (int i = 0; i < m_boxes.size(); ++i)
            m_boxes[i]->setChecked(v & (1 << i));
    }

private:
    QList<QCheckBox*> m_boxes;
};

class BitsUnit : public PropertyUnit {
public:
    BitsUnit(QStringList names, QStringList shortNames, QString none)
        : m_names(std::move(names)), m_short(std::move(shortNames)), m_none(std::move(none)) {}
    // 5 is bits 0 and 2, so as a font style it shows as 'Negrita, Subrayado'. With none of the
    // named bits set the text is m_none.
    QString Shown(const PropertyDef&, const QString& stored) const override {
        const int v = int(ParseNumber(stored));
        QStringList l;
        for (int i = 0; i < m_names.size(); ++i)
            if (v & (1 << i)) l.append(m_names[i]);
        return l.isEmpty() ? m_none : l.join(QStringLiteral(", "));
    }
    QString Stored(const PropertyDef&, const QString& shown) const override {
        // A plain number is taken as the bits themselves if it is below 1 << count. With four
        // names 15 passes; 16 falls through to the name search and is refused there.
        static const QRegularExpression number(QStringLiteral("^\\s*\\d{1,2}\\s*$"));
        if (number.match(shown).hasMatch()) {
            const int n = shown.trimmed().toInt();
            if (n < (1 << m_names.size())) return QString::number(n);
        }
        // 'Negrita, Subrayado' gives 1 | 4 = 5. Order, letter case and repeats do not matter;
        // m_none adds nothing, and an empty text gives 0.
        int v = 0;
        for (QString part : shown.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            part = part.trimmed();
            if (part.compare(m_none, Qt::CaseInsensitive) == 0) continue;
            int i = -1;
            for (int k = 0; k < m_names.size() && i < 0; ++k)
                if (m_names[k].compare(part, Qt::CaseInsensitive) == 0) i = k;
            if (i < 0) throw EReportError(QStringLiteral("Valor no válido: '%1'").arg(part));
            v |= 1 << i;
        }
        return QString::number(v);
    }
    QWidget* Create(QWidget* parent, const PropertyDef&, const Inspector&) const override {
        return new BitsEditor(m_names, m_short, parent);
    }
    void Load(QWidget* editor, const PropertyDef& d, const QString& shown) const override {
        // The boxes need bits, so the shown text goes through Stored, which understands what Shown
        // makes.
        static_cast<BitsEditor*>(editor)->SetValue(Stored(d, shown).toInt());
    }
    QString Store(QWidget* editor, const PropertyDef& d) const override {
        // Back to text in bit order, so unchanged boxes give exactly the text the delegate
        // compares with.
        return Shown(d, QString::number(static_cast<BitsEditor*>(editor)->Value()));
    }

private:
    QStringList m_names, m_short;
    QString m_none;
};

// --- names the report knows ---

class ListUnit : public PropertyUnit {
public:
    void Load(QWidget* editor, const PropertyDef&, const QString& shown) const override {
        // The units derived from this one create their editor with Combo, which the cast depends
        // on.
        auto* c = static_cast<QComboBox*>(editor);
        // A name that is not in the list can still be loaded, as text, into an editable combo.
        const int at = c->findText(shown);
        if (at >= 0)
            c->setCurrentIndex(at);
        else if (c->isEditable())
            c->setCurrentText(shown);
    }
    QString Store(QWidget* editor, const PropertyDef&) const override {
        return static_cast<QComboBox*>(editor)->currentText();
    }
};

class DataSetUnit : public ListUnit {
public:
    QWidget* Create(QWidget* parent, const PropertyDef&, const Inspector& in) const override {
        // The empty first entry lets the user clear the property.
        return Combo(parent, QStringList{QString()} + in.document().DataSetNames(), false);
    }
};

class DataFieldUnit : public ListUnit {
public:
    QWidget* Create(QWidget* parent, const PropertyDef&, const Inspector& in) const override {
        // The fields offered are those of the first selected object's data set, read as the editor
        // opens. The combo is editable, so a field not listed can be typed.
        const QString ds = in.Objects().isEmpty()
                               ? QString()
                               : in.document().Property(in.Objects().first(), QStringLiteral("DataSetName"));
        return Combo(parent, QStringList{QString()} + in.document().FieldsOf(ds), true);
    }
};

class EventUnit : public ListUnit {
public:
    // Lets a double click on an empty event row ask for a new handler.
    bool OffersHandler() const override { return true; }
    QWidget* Create(QWidget* parent, const PropertyDef&, const Inspector& in) const override {
        QStringList procs;
        try {
            // Parsed afresh for each editor, so the list follows the script as it stands.
            procs = Script::Parse(in.document().report().ScriptText).Procedures();
        } catch (...) {
            // A script that does not parse offers no procedures; the name can still be typed.
        }
        return Combo(parent, QStringList{QString()} + procs, true);
    }
};

} // namespace

// The base class passes text through unchanged both ways; a kind that does not override Stored
// accepts any text.
QString PropertyUnit::Shown(const PropertyDef&, const QString& stored) const {
    return stored;
}

QString PropertyUnit::Stored(const PropertyDef&, const QString& shown) const {
    return shown;
}

QWidget* PropertyUnit::Create(QWidget* parent, const PropertyDef&, const Inspector&) const {
    return new QLineEdit(parent);
}

void PropertyUnit::Load(QWidget* editor, const PropertyDef&, const QString& shown) const {
    // QFontComboBox is a QComboBox, so it has to be tested first: here a font not in the list is
    // kept as text, while the next branch only selects listed entries.
    if (auto* f = qobject_cast<QFontComboBox*>(editor))
        f->setCurrentText(shown);
    else if (auto* c = qobject_cast<QComboBox*>(editor)) {
        const int at = c->findText(shown);
        if (at >= 0) c->setCurrentIndex(at);
    } else if (auto* e = qobject_cast<QLineEdit*>(editor))
        e->setText(shown);
}

QString PropertyUnit::Store(QWidget* editor, const PropertyDef&) const {
    // Covers the font combo too. An editor of another type ends in an empty text, so a unit with
    // its own widget must override Store.
    if (auto* c = qobject_cast<QComboBox*>(editor)) return c->currentText();
    if (auto* e = qobject_cast<QLineEdit*>(editor)) return e->text();
    return {};
}

// The unit may be left out and its letter case is free: ' 12,5 MM ' is trimmed, loses MM, is
// trimmed again and gives 12.5.
double ReadNumber(const QString& shown, const QString& unit) {
    QString t = shown.trimmed();
    if (!unit.isEmpty() && t.endsWith(unit, Qt::CaseInsensitive)) t = t.chopped(unit.size()).trimmed();
    // One separator, either of the two; digits on at least one side of it.
    static const QRegularExpression re(QStringLiteral("^[+-]?(\\d{1,9}([.,]\\d{0,9})?|[.,]\\d{1,9})$"));
    // With one separator allowed, 1.234,5 is refused rather than guessed at; so is an exponent
    // such as 1e5.
    if (!re.match(t).hasMatch()) throw EReportError(QStringLiteral("'%1' no es un número").arg(shown));
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return t.toDouble();
}

const PropertyUnit& UnitOf(PropKind kind) {
    // Made on the first call and kept until the program ends, so the references handed out stay
    // valid and callers own nothing.
    static const TextUnit text;
    static const MemoUnit memo;
    static const LengthUnit length;
    static const IntegerUnit integer;
    static const NumberUnit number;
    static const BoolUnit boolean;
    static const EnumUnit choice;
    static const ColorUnit color;
    static const FontNameUnit fontName;
    static const FontSizeUnit fontSize;
    // The last argument is the text for no bits set.
    static const BitsUnit fontStyle(kStyleNames, kStyleShort, QStringLiteral("Normal"));
    static const BitsUnit frame(kFrameNames, kFrameShort, QStringLiteral("Sin marco"));
    static const DataSetUnit dataSet;
    static const DataFieldUnit dataField;
    static const EventUnit event;
    // No default label, so a compiler can warn about a kind without a case. Such a kind, like Text
    // and Expression, gets the plain text unit.
    switch (kind) {
    case PropKind::Memo:
        return memo;
    case PropKind::Length:
        return length;
    case PropKind::Integer:
        return integer;
    case PropKind::Number:
        return number;
    case PropKind::Bool:
        return boolean;
    case PropKind::Enum:
        return choice;
    case PropKind::Color:
        return color;
    case PropKind::FontName:
        return fontName;
    case PropKind::FontSize:
        return fontSize;
    case PropKind::FontStyle:
        return fontStyle;
    case PropKind::FrameTyp:
        return frame;
    case PropKind::DataSet:
        return dataSet;
    case PropKind::DataField:
        return dataField;
    case PropKind::Event:
        return event;
    case PropKind::Text:
    case PropKind::Expression:
        break;
    }
    return text;
}

} // namespace report::designer
