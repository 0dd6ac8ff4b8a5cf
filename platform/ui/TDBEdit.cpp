#include "platform/ui/TDBEdit.h"

#include "platform/data/Field.h"
#include "platform/rt/Application.h"
#include "platform/ui/Colors.h"

#include <QEvent>
#include <QKeyEvent>

namespace ui {

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
    m_link.OnDataChange = [this] { LoadFromField(); };
    m_link.OnEditingChange = [this] { ApplyReadOnly(); };
    m_link.OnUpdateData = [this] { UpdateRecord(); };
    connect(this, &QLineEdit::textEdited, this, &TDBEdit::UserEdited);
    // A text set from outside (assistive tools, automation) is a change like a typed one.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (m_cargando || isReadOnly() || !isEnabled()) return;
        if (!m_modified || !m_link.Editing()) UserEdited(t);
    });
    ApplyReadOnly();
}

void TDBEdit::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    ApplyReadOnly();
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

void TDBEdit::ApplyReadOnly() {
    setReadOnly(m_readOnly || !m_link.CanModify());
    ApplyColor();
    // A box that only shows a looked-up name is not a Tab stop; a click still selects its text.
    const data::Field* f = m_link.Field();
    if (f && !f->IsData() && focusPolicy() == Qt::StrongFocus) setFocusPolicy(Qt::ClickFocus);
}

void TDBEdit::LoadFromField() {
    ApplyReadOnly();
    if (m_writing) return;
    const data::Field* f = m_link.Field();
    // While editing the raw value is shown, so that what is typed round-trips; else the display text.
    const QString text = !f ? QString() : (m_link.Editing() ? f->AsString() : f->DisplayText());
    m_modified = false;
    m_cargando = true;
    if (text != QLineEdit::text()) setText(text);
    m_cargando = false;
    if (f && f->Size() > 0 && data::IsTextType(f->DataType()) && f->DataType() != wire::FieldType::ftMemo)
        setMaxLength(f->Size());
    else
        setMaxLength(32767);
}

void TDBEdit::UserEdited(const QString&) {
    if (m_link.Editing()) {
        m_modified = true;
        return;
    }
    // No record to change: each keystroke is dropped quietly, not answered with a message.
    if (m_link.SinRegistro()) {
        LoadFromField();
        return;
    }
    const QString typed = text();
    const bool ok = morvik::Application::Guard([this] { m_link.Edit(); });
    if (!ok) {
        LoadFromField();
        return;
    }
    // Edit mode repainted the record from the field; the user's text stays.
    if (text() != typed) {
        m_cargando = true;
        setText(typed);
        m_cargando = false;
    }
    m_modified = true;
}

void TDBEdit::UpdateRecord() {
    if (!m_modified) return;
    data::Field* f = m_link.Field();
    if (!f || !m_link.Editing()) return;
    m_writing = true;
    try {
        f->SetAsString(text());
    } catch (...) {
        m_writing = false;
        throw; // the caller (post, focus change) shows it; the text stays for correction
    }
    m_writing = false;
    m_modified = false;
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
    morvik::Application::Guard([this] { UpdateRecord(); });
    QLineEdit::focusOutEvent(event);
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
    // Escape takes back what was typed in this box, as the platform's edits do.
    if (event->key() == Qt::Key_Escape && m_modified) {
        m_modified = false;
        LoadFromField();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace ui
