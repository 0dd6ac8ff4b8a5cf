#pragma once
// A one-line edit box bound to a field. Typing puts the dataset into edit mode; the text reaches
// the field when the box loses the focus and whenever the dataset asks for pending input (post).
#include "platform/ui/EnlaceDeTexto.h"

#include <QColor>
#include <QLineEdit>

namespace ui {

class TDBEdit : public QLineEdit, public EnlaceDeTexto {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);

    // The box's colour. While the box is enabled but cannot be written (its own flag, or a
    // field that takes no input, such as a looked-up name) it shows the suite's read-only grey
    // instead, whatever its colour; disabled, it shows its colour with greyed text.
    QColor Color() const;
    void SetColor(const QColor& color);

protected:
    void changeEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    QString Texto() const override { return text(); }
    void PonerTexto(const QString& texto) override { setText(texto); }
    void MostrarSoloLectura(bool soloLectura) override;
    // While editing the raw value, so that what is typed round-trips; else the display text.
    QString TextoDelCampo(const data::Field& f) const override;
    void CampoMostrado(const data::Field* f) override;

private:
    void ApplyColor();
    QColor m_color; // invalid: the window colour
};

} // namespace ui
