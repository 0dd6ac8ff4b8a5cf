/*
 * Draws one dialog form of a report and lets the user edit it, with a property table at its side.
 * The scene is a picture of the document: Sync throws every item away and builds them again from
 * the page. Edits go the other way, as calls on DesignDocument made with control names and page
 * numbers, since item pointers do not outlive a Sync. The scene announces selection changes by one
 * signal, and the panel answers by refilling the table. Values pass through Shown on their way to
 * the table and through Stored on their way back.
 */
#include "platform/report/designer/DialogDesigner.h"

#include "platform/report/DialogPage.h"
#include "platform/report/Report.h"
#include "platform/report/ReportError.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/designer/ScriptEditor.h"
#include "platform/rt/Application.h"

#include <QAction>
#include <QGraphicsItem>
#include <QGraphicsSceneMouseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStyleOptionGraphicsItem>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace report::designer {

namespace {

constexpr double kTitle = 22; // the form's title bar, above its client area
constexpr double kGrid = 4;   // controls snap to it when dragged
// Day zero of the stored dates, which are counts of days: 1 January 1900 is stored as 2, and 45000
// is 15 March 2023.
const QDate kEpoch(1899, 12, 30);

// Gives null for an index outside the page list, so each caller must test the result. The pointer
// is borrowed from the report, so it is looked up again for each operation instead of being kept.
DialogPage* PageOf(DesignDocument& doc, int page) {
    auto& pages = doc.report().DialogPages;
    return page >= 0 && page < int(pages.size()) ? pages[size_t(page)].get() : nullptr;
}

// The form behind the controls. Its client area starts at (0, 0) and the title bar lies above it
// at negative y, so a control's Left and Top serve directly as scene coordinates.
class FormItem : public QGraphicsItem {
public:
    FormItem() {
        // Below the controls' default of 0, so the form never covers one of them.
        setZValue(-1);
        setFlag(ItemUsesExtendedStyleOption); // the exposed rectangle, for the grid
    }
    void Set(const DialogPage& p) {
        // Has to come before m_size changes, because the scene still files the item under its old
        // bounding rectangle.
        prepareGeometryChange();
        // A form stored with no size, or a tiny one, is still drawn at 40 by 30. DialogScene::Sync
        // uses the same minimums for the scene rectangle, so the two must be changed together.
        m_size = QSizeF(std::max(40.0, p.Width), std::max(30.0, p.Height));
        m_caption = p.Caption.isEmpty() ? p.Name : p.Caption;
        update();
    }
    QRectF boundingRect() const override {
        // Must enclose all that paint draws, or moving and resizing leave traces. The shadow
        // reaches 3 past the right and bottom edges and this reaches 4; the title bar adds kTitle
        // at the top.
        return QRectF(-2, -kTitle - 2, m_size.width() + 6, m_size.height() + kTitle + 6);
    }
    void paint(QPainter* p, const QStyleOptionGraphicsItem* opt, QWidget*) override {
        const QRectF client(0, 0, m_size.width(), m_size.height());
        p->fillRect(client.translated(3, 3), QColor(0, 0, 0, 50));
        p->fillRect(QRectF(0, -kTitle, m_size.width(), kTitle), QColor(0x3A, 0x5F, 0x8F));
        p->fillRect(client, QColor(0xEF, 0xEF, 0xEF));
        p->setPen(Qt::white);
        QFont f(QStringLiteral("Sans"));
        f.setPixelSize(12);
        f.setBold(true);
        p->setFont(f);
        p->drawText(QRectF(6, -kTitle, m_size.width() - 12, kTitle), Qt::AlignVCenter | Qt::AlignLeft,
                    m_caption);
        // The grid where it is seen, and none where it would be a dust of dots (a form of a
        // stored size far past any screen).
        const QRectF vis = opt->exposedRect.intersected(client);
        // One dot for every four snapping steps, that is every 16 units.
        const double step = kGrid * 4;
        // Estimates the number of dots before any is made. An exposed area of 1600 by 800 gives
        // 100 * 50 = 5000 and is dotted; one of 3200 by 3200 gives 200 * 200 = 40000 and is left
        // plain.
        if (vis.width() / step * (vis.height() / step) < 40000) {
            QPolygonF dots;
            // Starts at the first multiple of the step inside the exposed part, so strips painted
            // at different times line up. With a left edge at 20, ceil(20 / 16) * 16 gives 32.
            for (double x = std::ceil(vis.left() / step) * step; x < vis.right(); x += step)
                for (double y = std::ceil(vis.top() / step) * step; y < vis.bottom(); y += step)
                    dots.append(QPointF(x, y));
            // A pen of width 0 is cosmetic: one pixel wide whatever the view's scale.
            p->setPen(QPen(QColor(0xD0, 0xD4, 0xDA), 0));
            p->drawPoints(dots);
        }
        p->setPen(QPen(QColor(0x50, 0x5A, 0x66), 0));
        p->drawRect(QRectF(0, -kTitle, m_size.width(), m_size.height() + kTitle));
    }

private:
    QSizeF m_size;
    QString m_caption;
};

// A control as drawn on the form. It holds copies of what it paints and keeps no link to the
// DialogControl, only its name, by which the scene finds the control again. While it is dragged
// its position runs ahead of the document, until the mouse is released.
class ControlItem : public QGraphicsItem {
public:
    ControlItem() { setFlags(ItemIsSelectable | ItemIsMovable); }
    void Set(const DialogControl& c) {
        prepareGeometryChange();
        m_name = c.Name;
        m_type = c.ControlType();
        // The minimum of 4 is for drawing and clicking only. Size changes start from the
        // document's own width and height, so this floor is never written back.
        m_size = QSizeF(std::max(4.0, c.Width), std::max(4.0, c.Height));
        m_caption = c.Caption;
        // A combo box without text shows its chosen item; an index outside the list, such as -1,
        // gives an empty string from value().
        m_text =
            m_type == DialogControl::Type::ComboBox && c.Text.isEmpty() ? c.Items.value(c.ItemIndex) : c.Text;
        if (m_type == DialogControl::Type::DateEdit)
            m_text = c.Date.isValid() ? c.Date.toString(QStringLiteral("dd/MM/yyyy"))
                                      : QStringLiteral("dd/mm/aaaa");
        // A type this designer does not know is drawn as a box with its class name in it.
        if (m_type == DialogControl::Type::Other) m_text = c.ClassName();
        m_checked = c.Checked;
        setPos(c.Left, c.Top);
        update();
    }
    const QString& name() const { return m_name; }
    QRectF Area() const { return QRectF(QPointF(0, 0), m_size); }
    // The margin of 3 holds the selection marks, which paint draws outside Area: the dashed frame
    // lies 1 out and the corner squares reach 2 out.
    QRectF boundingRect() const override { return Area().adjusted(-3, -3, 3, 3); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
        const QRectF r = Area();
        QFont f(QStringLiteral("Sans"));
        // The letters follow the control's height between 8 and 12 pixels: a height of 16 gives
        // int(9.6) = 9, while 21 gives 12 and 10 gives 8 through the limits.
        f.setPixelSize(std::clamp(int(r.height() * 0.6), 8, 12));
        p->setFont(f);
        const QColor line(0x8A, 0x93, 0x9E);
        auto box = [&](const QRectF& b) {
            p->setPen(QPen(line, 0));
            p->setBrush(Qt::white);
            p->drawRect(b);
        };
        using T = DialogControl::Type;
        switch (m_type) {
        case T::Label:
            p->setPen(Qt::black);
            p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, m_caption);
            break;
        case T::Edit:
        case T::Other:
            box(r);
            p->setPen(Qt::black);
            p->drawText(r.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
            break;
        case T::ComboBox:
        case T::DateEdit: {
            box(r);
            // A square as wide as the control is high, at the right end. The text below gives up
            // the same width, so the two do not overlap.
            const QRectF arrow(r.right() - r.height(), r.top(), r.height(), r.height());
            p->fillRect(arrow.adjusted(1, 1, 0, 0), QColor(0xE4, 0xE7, 0xEB));
            p->setPen(Qt::black);
            p->drawText(arrow, Qt::AlignCenter,
                        m_type == T::ComboBox ? QStringLiteral("▾") : QStringLiteral("…"));
            p->drawText(r.adjusted(4, 0, -r.height(), 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
            break;
        }
        case T::CheckBox: {
            // The box is at most 13 high and centred: in a control 20 high it starts at 10 - 6.5 =
            // 3.5. The caption begins 5 after it.
            const double s = std::min(13.0, r.height());
            const QRectF b(r.left(), r.center().y() - s / 2, s, s);
            box(b);
            p->setPen(Qt::black);
            if (m_checked) p->drawText(b, Qt::AlignCenter, QStringLiteral("✓"));
            p->drawText(r.adjusted(s + 5, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, m_caption);
            break;
        }
        case T::Button:
            p->setPen(QPen(QColor(0x70, 0x78, 0x84), 0));
            p->setBrush(QColor(0xE1, 0xE4, 0xE8));
            p->drawRoundedRect(r, 3, 3);
            p->setPen(Qt::black);
            p->drawText(r, Qt::AlignCenter, m_caption);
            break;
        }
        // Drawn last, so that the frame and corner squares lie over the control's own picture. The
        // corner squares are marks only; resizing is done from the keyboard.
        if (isSelected()) {
            p->setPen(QPen(QColor(0x1F, 0x5F, 0xAF), 0, Qt::DashLine));
            p->setBrush(Qt::NoBrush);
            p->drawRect(r.adjusted(-1, -1, 1, 1));
            p->setPen(QPen(QColor(0x1F, 0x5F, 0xAF), 0));
            p->setBrush(QColor(0x1F, 0x5F, 0xAF));
            for (const QPointF& c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
                p->drawRect(QRectF(c.x() - 2, c.y() - 2, 4, 4));
        }
    }

private:
    QString m_name, m_caption, m_text;
    DialogControl::Type m_type = DialogControl::Type::Other;
    QSizeF m_size;
    bool m_checked = false;
};

// The controls without the form, lowest first. They share one z value, so this is the order in
// which Sync added them, which is the page's own order. The pointers are good only until the next
// Sync.
QList<ControlItem*> Items(const QGraphicsScene& s) {
    QList<ControlItem*> l;
    for (QGraphicsItem* it : s.items(Qt::AscendingOrder))
        if (auto* c = dynamic_cast<ControlItem*>(it)) l.append(c);
    return l;
}

} // namespace

// Pairs of class name and caption, in the order of the palette's buttons. The list is built on
// first use and lives as long as the program, so the returned reference may be kept.
const QList<QPair<QString, QString>>& DialogControlTypes() {
    static const QList<QPair<QString, QString>> l{
        {QStringLiteral("TfrxLabelControl"), QStringLiteral("Etiqueta")},
        {QStringLiteral("TfrxEditControl"), QStringLiteral("Campo de texto")},
        {QStringLiteral("TfrxComboBoxControl"), QStringLiteral("Lista desplegable")},
        {QStringLiteral("TfrxCheckBoxControl"), QStringLiteral("Casilla")},
        {QStringLiteral("TfrxDateEditControl"), QStringLiteral("Fecha")},
        {QStringLiteral("TfrxButtonControl"), QStringLiteral("Botón")}};
    return l;
}

// --- scene ------------------------------------------------------------------------------

DialogScene::DialogScene(DesignDocument& doc, int page, QObject* parent)
    : QGraphicsScene(parent), m_doc(doc), m_page(page) {
    setBackgroundBrush(QColor(0x8A, 0x96, 0xA6));
    // Qt signals selectionChanged while items are being removed and selected one by one. m_syncing
    // holds those back, and the method that set it sends one signal at the end if one is due.
    connect(this, &QGraphicsScene::selectionChanged, this, [this] {
        if (!m_syncing) emit SelectionNamesChanged();
    });
    Sync();
}

DialogScene::~DialogScene() {
    // The base class removes the items after this part is gone; the selection it changes must
    // not reach the panel being destroyed.
    disconnect(this, &QGraphicsScene::selectionChanged, this, nullptr);
    m_syncing = true;
    clear();
}

// Rebuilds the items from the document. The selection is carried over by name, so a control that
// was renamed or deleted drops out of it, and listeners hear of it only if the result differs from
// before. If the page is gone the scene stays empty.
void DialogScene::Sync() {
    const QStringList keep = Selected();
    m_syncing = true;
    clear();
    if (const DialogPage* p = PageOf(m_doc, m_page)) {
        auto* form = new FormItem;
        form->Set(*p);
        addItem(form);
        for (const auto& c : p->Controls) {
            auto* it = new ControlItem;
            it->Set(*c);
            addItem(it);
            // Names are matched without regard to case, here as in Select.
            it->setSelected(keep.contains(c->Name, Qt::CaseInsensitive));
        }
        setSceneRect(QRectF(-20, -kTitle - 20, std::max(40.0, p->Width) + 40,
                            std::max(30.0, p->Height) + kTitle + 40));
    }
    // Lowered before the comparison below, so that selection changes made by listeners are passed
    // on again.
    m_syncing = false;
    if (Selected() != keep) emit SelectionNamesChanged();
}

QStringList DialogScene::Selected() const {
    QStringList l;
    for (ControlItem* it : Items(*this))
        if (it->isSelected()) l.append(it->name());
    return l;
}

// Replaces the whole selection. Names with no control are ignored and an empty list clears it. The
// signal is sent once, even if the selection was already the same.
void DialogScene::Select(const QStringList& names) {
    m_syncing = true;
    for (ControlItem* it : Items(*this))
        it->setSelected(names.contains(it->name(), Qt::CaseInsensitive));
    m_syncing = false;
    emit SelectionNamesChanged();
}

// Moves the selection to one neighbour in the page's order and wraps at both ends. With nothing
// selected it starts at the first control, or at the last when going back.
void DialogScene::SelectNext(bool back) {
    const QList<ControlItem*> items = Items(*this);
    if (items.isEmpty()) return;
    const QStringList sel = Selected();
    qsizetype at = -1;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!sel.isEmpty() && items[i]->name() == sel.last()) at = i;
    const qsizetype n = items.size();
    // Going back adds n - 1 instead of subtracting 1, which keeps the remainder from being
    // negative: of three controls, back from index 0 is (0 + 2) % 3 = 2.
    const qsizetype next = at < 0 ? (back ? n - 1 : 0) : (at + (back ? n - 1 : 1)) % n;
    Select({items[next]->name()});
}

// Moves or resizes the selected controls by whole units, without snapping to the grid. It starts
// from the document's rectangles, not the items', and hands all of them over in one call.
void DialogScene::Nudge(int dx, int dy, bool resize) {
    const DialogPage* p = PageOf(m_doc, m_page);
    if (!p) return;
    QList<QPair<QString, QRectF>> rects;
    for (const QString& name : Selected())
        if (const DialogControl* c = p->FindControl(name)) {
            QRectF r(c->Left, c->Top, c->Width, c->Height);
            // Resizing keeps the top left corner and stops at 1: a width of 3 changed by -1 three
            // times goes 2, 1, 1.
            if (resize)
                r.setSize(QSizeF(std::max(1.0, r.width() + dx), std::max(1.0, r.height() + dy)));
            else
                r.translate(dx, dy);
            rects.append({name, r});
        }
    // Moves and resizes pass different numbers as the last argument; keep them distinct from each
    // other.
    if (!rects.isEmpty()) m_doc.SetControlRects(m_page, rects, resize ? 302 : 301);
}

// The base class goes first because it settles what the press selects; only then are the positions
// taken. They are kept by name, since a Sync before the release would delete the items.
void DialogScene::mousePressEvent(QGraphicsSceneMouseEvent* e) {
    QGraphicsScene::mousePressEvent(e);
    m_pressed.clear();
    for (ControlItem* it : Items(*this))
        if (it->isSelected()) m_pressed.append({it->name(), it->pos()});
}

// Turns a finished drag into one document change for all the controls that moved. The rectangles
// are collected in full before the document is touched, so the loop never runs over items that a
// Sync has deleted.
void DialogScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* e) {
    QGraphicsScene::mouseReleaseEvent(e);
    const DialogPage* p = PageOf(m_doc, m_page);
    if (!p) return;
    QList<QPair<QString, QRectF>> rects;
    for (ControlItem* it : Items(*this)) {
        const auto was = std::find_if(m_pressed.begin(), m_pressed.end(),
                                      [&](const auto& x) { return x.first == it->name(); });
        // Controls that were not moved are left out, so a plain click that only selects changes
        // nothing in the document.
        if (was == m_pressed.end() || was->second == it->pos()) continue;
        if (const DialogControl* c = p->FindControl(it->name())) {
            // Each coordinate goes to the nearest multiple of 4: 9 becomes 8 and 10, halfway
            // between, becomes 12. The size is taken from the document because the item's may have
            // been raised to the drawing minimum.
            const QPointF at(std::round(it->pos().x() / kGrid) * kGrid,
                             std::round(it->pos().y() / kGrid) * kGrid);
            rects.append({c->Name, QRectF(at, QSizeF(c->Width, c->Height))});
        }
    }
    m_pressed.clear();
    if (!rects.isEmpty()) morvik::Application::Guard([&] { m_doc.SetControlRects(m_page, rects); });
}

// --- panel ------------------------------------------------------------------------------

namespace {

// One line of the property table. The key is both the attribute read from the written node and the
// property name given to SetDialogProperty; the caption is UTF-8 text for the user.
struct Row {
    const char* key;
    const char* caption;
};

// The rows of the property table for a control of `type` (events last); the page's own when
// nothing is selected.
QList<Row> RowsOf(const DialogControl* c) {
    if (!c)
        return {{"Name", "Nombre"},
                {"Caption", "Título"},
                {"Width", "Ancho"},
                {"Height", "Alto"},
                {"OnShow", "Evento: al mostrarse"}};
    QList<Row> l{
        {"Name", "Nombre"}, {"Left", "Izquierda"}, {"Top", "Arriba"}, {"Width", "Ancho"}, {"Height", "Alto"}};
    using T = DialogControl::Type;
    switch (c->ControlType()) {
    case T::Label:
        l << Row{"Caption", "Texto"};
        break;
    case T::Edit:
        l << Row{"Text", "Texto"} << Row{"OnChange", "Evento: al cambiar"};
        break;
    case T::ComboBox:
        l << Row{"Items.Text", "Elementos (separados por ;)"} << Row{"ItemIndex", "Elemento elegido"}
          << Row{"Text", "Texto"} << Row{"OnChange", "Evento: al cambiar"};
        break;
    case T::CheckBox:
        l << Row{"Caption", "Texto"} << Row{"Checked", "Marcada"} << Row{"OnClick", "Evento: al pulsar"};
        break;
    case T::DateEdit:
        l << Row{"Date", "Fecha"} << Row{"OnChange", "Evento: al cambiar"};
        break;
    case T::Button:
        l << Row{"Caption", "Texto"} << Row{"ModalResult", "Resultado"}
          << Row{"OnClick", "Evento: al pulsar"};
        break;
    case T::Other:
        break;
    }
    return l;
}

// Goes by the prefix alone, so a property that is not an event must not get a key beginning with
// "On".
bool IsEvent(const QString& key) {
    return key.startsWith(QLatin1String("On"));
}

// The stored value as the table shows it.
QString Shown(const QString& key, const QString& stored) {
    if (key == QLatin1String("Checked"))
        return ParseBool(stored) ? QStringLiteral("Sí") : QStringLiteral("No");
    if (key == QLatin1String("ModalResult")) {
        const int v = stored.toInt();
        // Every value other than 1 and 2 reads as "Ninguno".
        return v == 1   ? QStringLiteral("Aceptar")
               : v == 2 ? QStringLiteral("Cancelar")
                        : QStringLiteral("Ninguno");
    }
    if (key == QLatin1String("Date")) {
        const double days = ParseNumber(stored, 0);
        // Zero stands for no date and leaves the cell empty. A fraction of a day is cut off, so
        // 45000.75 shows as 15/03/2023.
        return days ? kEpoch.addDays(qint64(days)).toString(QStringLiteral("dd/MM/yyyy")) : QString();
    }
    if (key == QLatin1String("Items.Text")) {
        QString t = stored;
        // Stored gives the reverse: "Uno" and "Dos" on two lines show as "Uno; Dos", and splitting
        // at the semicolon and trimming brings the two lines back.
        return t.replace(QLatin1String("\r\n"), QLatin1String("; "));
    }
    return stored;
}

// What was typed as the stored form; EReportError for what cannot be read.
QString Stored(const QString& key, const QString& typed) {
    // The trimmed copy is for recognising values; the messages quote what was typed.
    const QString t = typed.trimmed();
    if (key == QLatin1String("Checked")) {
        if (t.compare(QStringLiteral("Sí"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("Si"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
            return FormatBool(true);
        if (t.compare(QLatin1String("No"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0") ||
            t.isEmpty())
            return QString();
        throw EReportError(QStringLiteral("Escriba Sí o No: %1").arg(typed));
    }
    if (key == QLatin1String("ModalResult")) {
        if (t.isEmpty() || t.compare(QLatin1String("Ninguno"), Qt::CaseInsensitive) == 0 ||
            t == QLatin1String("0"))
            return QString();
        if (t.compare(QLatin1String("Aceptar"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
            return QStringLiteral("1");
        if (t.compare(QLatin1String("Cancelar"), Qt::CaseInsensitive) == 0 || t == QLatin1String("2"))
            return QStringLiteral("2");
        throw EReportError(QStringLiteral("El resultado es Ninguno, Aceptar o Cancelar: %1").arg(typed));
    }
    if (key == QLatin1String("Date")) {
        if (t.isEmpty()) return QString();
        // The pattern with single letters takes 5/3/2024 as well as the 05/03/2024 that the table
        // shows.
        const QDate d = QDate::fromString(t, QStringLiteral("d/M/yyyy"));
        if (!d.isValid())
            throw EReportError(QStringLiteral("Escriba la fecha como dd/mm/aaaa: %1").arg(typed));
        return QString::number(kEpoch.daysTo(d));
    }
    if (key == QLatin1String("Items.Text")) {
        // Empty pieces are dropped, so a trailing or doubled semicolon adds no blank item:
        // "Uno;;Dos;" gives two items.
        QStringList items;
        for (const QString& i : t.split(QLatin1Char(';')))
            if (!i.trimmed().isEmpty()) items.append(i.trimmed());
        return items.join(QLatin1String("\r\n"));
    }
    if (key == QLatin1String("Left") || key == QLatin1String("Top") || key == QLatin1String("Width") ||
        key == QLatin1String("Height") || key == QLatin1String("ItemIndex")) {
        // NaN is the fallback for text that is no number, and the isfinite test below then refuses
        // it along with the infinities.
        const double v = ParseNumber(t, qQNaN());
        // Whole numbers from -100000 to 100000 pass: "120" does, while "120.5" fails because its
        // floor is 120.
        if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 100000)
            throw EReportError(QStringLiteral("'%1' no es un número entero de píxeles").arg(typed));
        return FormatNumber(v);
    }
    if (IsEvent(key) && !t.isEmpty()) {
        // The name becomes a procedure in the script, so it must be a plain identifier:
        // "Button1OnClick" passes and "1Click" does not. An empty value skips this test, which is
        // how a handler is unbound.
        static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        if (!ident.match(t).hasMatch())
            throw EReportError(QStringLiteral("'%1' no es un nombre de procedimiento").arg(typed));
    }
    return typed;
}

} // namespace

// The signals are connected only after the scene, the view and the table exist, because
// ShowProperties uses the scene and the table. The script editor may be null; Edit then sets the
// event name without writing a procedure.
DialogPanel::DialogPanel(DesignDocument& doc, int page, ScriptEditor* script, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_script(script) {
    setObjectName(QStringLiteral("PaginaDialogo"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    m_palette = new QToolBar(this);
    m_palette->setObjectName(QStringLiteral("BarControles"));
    m_palette->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const auto& [cls, caption] : DialogControlTypes()) {
        QAction* a = m_palette->addAction(caption);
        a->setObjectName(QStringLiteral("ActControl") + cls);
        a->setToolTip(QStringLiteral("Insertar: %1").arg(caption));
        // The class name is copied into the lambda by an initialiser, because C++17 does not let a
        // structured binding be captured by its plain name.
        connect(a, &QAction::triggered, this, [this, c = cls] {
            morvik::Application::Guard([&] {
                const QString name = Insert(c);
                m_view->setFocus();
                // Insert gives an empty name when the page no longer exists, and then the
                // selection is left as it is.
                if (!name.isEmpty()) m_scene->Select({name});
            });
        });
    }
    // Insert on the form opens the same list at the keyboard's reach.
    m_insertMenu = new QMenu(this);
    m_insertMenu->setObjectName(QStringLiteral("MnuInsertarControl"));
    m_insertMenu->addActions(m_palette->actions());
    m_palette->addSeparator();
    QAction* del = m_palette->addAction(QStringLiteral("Eliminar diálogo"));
    del->setObjectName(QStringLiteral("ActEliminarDialogo"));
    connect(del, &QAction::triggered, this,
            [this] { morvik::Application::Guard([&] { m_doc.DeleteDialogPage(m_scene->Page()); }); });
    // Lets Tab reach the buttons while a click on one does not take the focus. It covers the
    // buttons present at this point, so actions added to the palette later need the same
    // treatment.
    for (QToolButton* b : m_palette->findChildren<QToolButton*>())
        b->setFocusPolicy(Qt::TabFocus);
    l->addWidget(m_palette);
    auto* split = new QSplitter(this);
    m_scene = new DialogScene(doc, page, this);
    m_view = new QGraphicsView(m_scene, split);
    m_view->setObjectName(QStringLiteral("VistaDialogo"));
    m_view->setAccessibleName(QStringLiteral("Diálogo"));
    m_view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_view->setRenderHint(QPainter::Antialiasing, false);
    m_view->setRenderHint(QPainter::TextAntialiasing);
    m_view->setDragMode(QGraphicsView::RubberBandDrag);
    // The panel sees the view's keys before the view does; eventFilter turns them into edits.
    m_view->installEventFilter(this);
    m_props = new QTableWidget(0, 2, split);
    m_props->setObjectName(QStringLiteral("TblPropiedadesDialogo"));
    m_props->setAccessibleName(QStringLiteral("Propiedades del control"));
    m_props->setHorizontalHeaderLabels({QStringLiteral("Propiedad"), QStringLiteral("Valor")});
    m_props->horizontalHeader()->setStretchLastSection(true);
    m_props->verticalHeader()->hide();
    m_props->setColumnWidth(0, 150);
    m_props->installEventFilter(this);
    split->addWidget(m_view);
    split->addWidget(m_props);
    split->setStretchFactor(0, 1);
    split->setSizes({600, 300});
    l->addWidget(split, 1);
    connect(m_scene, &DialogScene::SelectionNamesChanged, this, &DialogPanel::ShowProperties);
    // Answers only to edits of the value column, not to the refill, which m_filling marks. The
    // work is queued because ShowProperties removes all rows, and with them the very item whose
    // change is being signalled. For the same reason the key and the text are copied out first.
    connect(m_props, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* it) {
        if (m_filling || it->column() != 1) return;
        const QString key = it->data(Qt::UserRole).toString();
        const QString typed = it->text();
        // The table is refilled from the model, whatever happened.
        QMetaObject::invokeMethod(
            this,
            [this, key, typed] {
                morvik::Application::Guard([&] { Edit(key, typed); });
                // Runs after the edit so that a value in its stored form replaces the typed one,
                // for example 5/3/2024 turning into 05/03/2024.
                ShowProperties();
            },
            Qt::QueuedConnection);
    });
    // A double click on an empty event names its handler and writes it in the script.
    connect(m_props, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
        QTableWidgetItem* it = m_props->item(row, 1);
        if (!it || col != 1) return;
        const QString key = it->data(Qt::UserRole).toString();
        if (!IsEvent(key) || !it->text().isEmpty()) return;
        const QStringList sel = m_scene->Selected();
        const DialogPage* p = PageOf(m_doc, m_scene->Page());
        if (!p) return;
        // The handler is named after the selected control, or after the page when none is
        // selected: Button1 and OnClick give Button1OnClick.
        const QString owner = sel.size() == 1 ? sel.first() : p->Name;
        morvik::Application::Guard([&] { Edit(key, owner + key); });
        ShowProperties();
    });
    ShowProperties();
}

// The scene goes first, since the table depends on its selection. The table is refilled here as
// well because the scene signals only a changed selection, while values may have changed under the
// same one.
void DialogPanel::Sync() {
    m_scene->Sync();
    ShowProperties();
}

// Adds a control of the given class and returns the name the document gave it, or an empty string
// if the page is gone. Errors from the document pass on to the caller once the undo macro is
// closed.
QString DialogPanel::Insert(const QString& className) {
    const DialogPage* p = PageOf(m_doc, m_scene->Page());
    if (!p) return {};
    using T = DialogControl::Type;
    // A temporary control is made only to learn which type the class name stands for, which
    // decides the starting size.
    const T type = DialogControl(className).ControlType();
    const QSizeF size = type == T::Button     ? QSizeF(75, 25)
                        : type == T::CheckBox ? QSizeF(120, 20)
                        : type == T::Label    ? QSizeF(80, 16)
                                              : QSizeF(120, 21);
    // Below the lowest control, at the left margin; the form grows to hold it.
    double y = 8;
    for (const auto& c : p->Controls)
        y = std::max(y, c->Top + c->Height + 8);
    // The control and the room the form makes for it are one change to undo.
    const double height = p->Height;
    m_doc.undoStack().beginMacro(QStringLiteral("Insertar un control"));
    QString name;
    try {
        name = m_doc.InsertControl(m_scene->Page(), className, QRectF(QPointF(8, y), size));
        // With a lowest control at Top 40 and Height 21, y is 69; a button 25 high then needs 69 +
        // 25 + 8 = 102, so a form 100 high grows to 102 and a taller one is left alone.
        if (y + size.height() + 8 > height)
            m_doc.SetDialogProperty(m_scene->Page(), QString(), QStringLiteral("Height"),
                                    FormatNumber(std::ceil(y + size.height() + 8)));
    } catch (...) {
        // The macro must be closed on failure too, or every later change would be gathered into
        // it.
        m_doc.undoStack().endMacro();
        throw;
    }
    m_doc.undoStack().endMacro();
    return name;
}

// Fills the table from the selected control, or from the page when nothing is selected. With
// several controls selected the table stays empty, which matches Edit doing nothing in that case.
void DialogPanel::ShowProperties() {
    const DialogPage* p = PageOf(m_doc, m_scene->Page());
    const QStringList sel = m_scene->Selected();
    const DialogControl* c = p && sel.size() == 1 ? p->FindControl(sel.first()) : nullptr;
    // Keeps the itemChanged handler from taking the refill for typing. Without it each filled cell
    // would queue an edit and another refill.
    m_filling = true;
    // The cell the user was on stays current through the refill.
    const int row = m_props->currentRow(), col = m_props->currentColumn();
    m_props->setRowCount(0);
    if (p && (c || sel.isEmpty())) {
        // The values are read from the node the object writes, so the table works on stored forms
        // and one reading by key serves every property.
        const XmlNode node = c ? c->Write() : p->Write();
        const QList<Row> rows = RowsOf(c);
        m_props->setRowCount(int(rows.size()));
        for (int i = 0; i < int(rows.size()); ++i) {
            const QString key = QString::fromLatin1(rows[i].key);
            auto* cap = new QTableWidgetItem(QString::fromUtf8(rows[i].caption));
            cap->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            QString stored = node.Attr(key);
            if (stored.isEmpty() && (key == QLatin1String("Left") || key == QLatin1String("Top") ||
                                     key == QLatin1String("Width") || key == QLatin1String("Height")))
                stored = QStringLiteral("0");
            auto* val = new QTableWidgetItem(Shown(key, stored));
            // The key travels with the value cell; the edit and double click handlers read it from
            // there and not from the row number.
            val->setData(Qt::UserRole, key);
            m_props->setItem(i, 0, cap);
            m_props->setItem(i, 1, val);
        }
        // The column is -1 when no cell was current, hence the lower limit. If the new list is
        // shorter than the old row, no cell is made current.
        if (row >= 0 && row < m_props->rowCount()) m_props->setCurrentCell(row, std::max(0, col));
    }
    m_filling = false;
}

// Applies one typed value to the selected control, or to the page when the control name is empty.
// Errors are thrown on to the caller.
void DialogPanel::Edit(const QString& key, const QString& value) {
    const QStringList sel = m_scene->Selected();
    const QString control = sel.size() == 1 ? sel.first() : QString();
    if (sel.size() > 1) return;
    // Done before anything is changed, so text that cannot be read throws while the document and
    // the script are still as they were.
    const QString stored = Stored(key, value);
    if (IsEvent(key) && !stored.isEmpty() && m_script) {
        // The handler and its binding are one change to undo.
        m_doc.undoStack().beginMacro(QStringLiteral("Manejador %1").arg(stored));
        try {
            m_script->AddProcedure(stored);
            // The editor's lines are handed to the document on the next line, so its text is no
            // longer marked as modified.
            m_script->Editor()->document()->setModified(false);
            m_doc.SetScript(m_script->Lines());
            m_doc.SetDialogProperty(m_scene->Page(), control, key, stored);
        } catch (...) {
            // Closes the macro before the error goes on, as in Insert, so that later changes are
            // not drawn into it.
            m_doc.undoStack().endMacro();
            throw;
        }
        m_doc.undoStack().endMacro();
        return;
    }
    m_doc.SetDialogProperty(m_scene->Page(), control, key, stored);
    // The scene keeps its selection by name, so after a rename the control has to be selected
    // again under the new one.
    if (key == QLatin1String("Name") && !control.isEmpty()) m_scene->Select({stored});
}

// Gives the form its keyboard use. Returning true stops the event there, so the arrows do not
// scroll the view and Tab does not leave it.
bool DialogPanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_view && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // With Shift the arrows change the size instead of the position: right and down enlarge,
        // left and up shrink.
        const bool shift = k->modifiers() & Qt::ShiftModifier;
        bool handled = true;
        morvik::Application::Guard([&] {
            switch (k->key()) {
            case Qt::Key_Left:
                m_scene->Nudge(-1, 0, shift);
                break;
            case Qt::Key_Right:
                m_scene->Nudge(1, 0, shift);
                break;
            case Qt::Key_Up:
                m_scene->Nudge(0, -1, shift);
                break;
            case Qt::Key_Down:
                m_scene->Nudge(0, 1, shift);
                break;
            case Qt::Key_Tab:
                m_scene->SelectNext(false);
                break;
            case Qt::Key_Backtab:
                m_scene->SelectNext(true);
                break;
            case Qt::Key_Delete:
                m_doc.DeleteControls(m_scene->Page(), m_scene->Selected());
                break;
            case Qt::Key_Escape:
                m_scene->Select({});
                break;
            case Qt::Key_Insert:
                // popup returns at once, unlike exec, so the first entry can be made active on the
                // next line and the list is ready for the arrow keys and Enter.
                m_insertMenu->popup(m_view->mapToGlobal(m_view->rect().center()));
                m_insertMenu->setActiveAction(m_insertMenu->actions().value(0));
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // The properties of what is selected, from the first value.
                m_props->setFocus();
                m_props->setCurrentCell(0, 1);
                break;
            default:
                // Only keys not listed here fall through to the view's own handling.
                handled = false;
            }
        });
        return handled;
    }
    if (watched == m_props && e->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) { // while editing, the editor has the keys
        m_view->setFocus();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace report::designer
