#include "platform/ui/TDBMemo.h"

#include "platform/data/Field.h"
#include "platform/rt/Application.h"

#include <QScrollBar>
#include <QTextCursor>

namespace ui {

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // Tab moves on to the next control; it never types a tab into the stored text.
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_link.OnDataChange = [this] { LoadFromField(); };
    m_link.OnEditingChange = [this] { ApplyReadOnly(); };
    m_link.OnUpdateData = [this] { UpdateRecord(); };
    connect(this, &QPlainTextEdit::textChanged, this, &TDBMemo::TextChanged);
    ApplyReadOnly();
}

int TDBMemo::SelStart() const {
    return textCursor().position();
}

void TDBMemo::SetSelStart(int position) {
    QTextCursor c = textCursor();
    c.setPosition(qBound(0, position, toPlainText().size()));
    setTextCursor(c);
}

void TDBMemo::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    ApplyReadOnly();
}

QColor TDBMemo::Color() const {
    return palette().color(QPalette::Base);
}

void TDBMemo::SetColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}

void TDBMemo::ApplyReadOnly() {
    setReadOnly(m_readOnly || !m_link.CanModify());
}

void TDBMemo::LoadFromField() {
    ApplyReadOnly();
    if (m_writing) return;
    const data::Field* f = m_link.Field();
    const QString text = f ? f->AsString() : QString();
    m_modified = false;
    if (text == toPlainText()) return;
    m_loading = true;
    setPlainText(text);
    m_loading = false;
}

void TDBMemo::TextChanged() {
    if (m_loading) return;
    if (m_link.Editing()) {
        m_modified = true;
        return;
    }
    if (!m_link.CanModify()) return;
    // No record to change: each keystroke is dropped quietly, not answered with a message.
    if (m_link.SinRegistro()) {
        LoadFromField();
        return;
    }
    const QString typed = toPlainText();
    const int caret = SelStart();
    const bool ok = morvik::Application::Guard([this] { m_link.Edit(); });
    if (!ok) {
        LoadFromField();
        return;
    }
    if (toPlainText() != typed) {
        m_loading = true;
        setPlainText(typed);
        m_loading = false;
        SetSelStart(caret);
    }
    m_modified = true;
}

void TDBMemo::UpdateRecord() {
    if (!m_modified) return;
    data::Field* f = m_link.Field();
    if (!f || !m_link.Editing()) return;
    m_writing = true;
    try {
        f->SetAsString(toPlainText());
    } catch (...) {
        m_writing = false;
        throw;
    }
    m_writing = false;
    m_modified = false;
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
    morvik::Application::Guard([this] { UpdateRecord(); });
    QPlainTextEdit::focusOutEvent(event);
}

} // namespace ui
