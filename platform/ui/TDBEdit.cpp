#include "platform/ui/TDBEdit.h"

#include "platform/data/Field.h"
#include "platform/ui/Colors.h"

#include <QEvent>
#include <QKeyEvent>

namespace ui {

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, [this] { Escrito(); });
    // A text set from outside (assistive tools, automation) is a change like a typed one.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (Cargando() || isReadOnly() || !isEnabled()) return;
        if (!Modified() || !Enlace().Editing()) Escrito();
    });
    AplicarSoloLectura();
}

QColor TDBEdit::Color() const {
    return m_color.isValid() ? m_color : clWindow();
}

void TDBEdit::SetColor(const QColor& color) {
    m_color = color;
    ApplyColor();
}

void TDBEdit::ApplyColor() {
    const QColor shown = isEnabled() && isReadOnly() ? clSoloLectura() : Color();
    const QPalette& actual = palette();
    if (actual.color(QPalette::Active, QPalette::Base) == shown &&
        actual.color(QPalette::Inactive, QPalette::Base) == shown &&
        actual.color(QPalette::Disabled, QPalette::Base) == shown)
        return;
    QPalette p = actual;
    p.setColor(QPalette::Base, shown);
    setPalette(p);
}

void TDBEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // Moving the form into another window re-polishes it, and a style sheet then puts back the
    // palette the box had when first polished.
    const QEvent::Type t = event->type();
    if (t == QEvent::EnabledChange || t == QEvent::PaletteChange || t == QEvent::StyleChange) ApplyColor();
}

void TDBEdit::MostrarSoloLectura(bool soloLectura) {
    setReadOnly(soloLectura);
    ApplyColor();
    // A box that only shows a looked-up name is not a Tab stop; a click still selects its text.
    const data::Field* f = Field();
    if (f && !f->IsData() && focusPolicy() == Qt::StrongFocus) setFocusPolicy(Qt::ClickFocus);
}

QString TDBEdit::TextoDelCampo(const data::Field& f) const {
    return Enlace().Editing() ? f.AsString() : f.DisplayText();
}

void TDBEdit::CampoMostrado(const data::Field* f) {
    if (f && f->Size() > 0 && data::IsTextType(f->DataType()) && f->DataType() != wire::FieldType::ftMemo)
        setMaxLength(f->Size());
    else
        setMaxLength(32767);
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
    FocoPerdido();
    QLineEdit::focusOutEvent(event);
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
    // Escape takes back what was typed in this box, as the platform's edits do.
    if (event->key() == Qt::Key_Escape && Modified()) {
        CargarDelCampo();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace ui
