#include "platform/ui/TDBMemo.h"

#include <QScrollBar>
#include <QTextCursor>

namespace ui {

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // Tab moves on to the next control; it never types a tab into the stored text.
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Escrito(); });
    AplicarSoloLectura();
}

int TDBMemo::SelStart() const {
    return textCursor().position();
}

void TDBMemo::SetSelStart(int position) {
    QTextCursor c = textCursor();
    c.setPosition(qBound(0, position, toPlainText().size()));
    setTextCursor(c);
}

QColor TDBMemo::Color() const {
    return palette().color(QPalette::Base);
}

void TDBMemo::SetColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
    FocoPerdido();
    QPlainTextEdit::focusOutEvent(event);
}

} // namespace ui
