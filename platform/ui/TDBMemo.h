#pragma once
// A multi-line text box bound to a memo or text field, with a vertical scroll bar. Any change of
// its text (typed or set by code) puts the dataset into edit mode and reaches the field on
// focus loss or post.
#include "platform/ui/EnlaceDeTexto.h"

#include <QColor>
#include <QPlainTextEdit>

namespace ui {

class TDBMemo : public QPlainTextEdit, public EnlaceDeTexto {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* parent = nullptr);

    QString Text() const { return toPlainText(); }
    void SetText(const QString& text) { setPlainText(text); }
    // The caret as a character offset from the start of the text.
    int SelStart() const;
    void SetSelStart(int position);
    QColor Color() const;
    void SetColor(const QColor& color);

protected:
    void focusOutEvent(QFocusEvent* event) override;

    QString Texto() const override { return toPlainText(); }
    void PonerTexto(const QString& texto) override { setPlainText(texto); }
    int Cursor() const override { return SelStart(); }
    void PonerCursor(int posicion) override { SetSelStart(posicion); }
    void MostrarSoloLectura(bool soloLectura) override { setReadOnly(soloLectura); }
};

} // namespace ui
