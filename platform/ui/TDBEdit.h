#pragma once
// A one-line edit box bound to a field. Typing puts the dataset into edit mode; the text reaches
// the field when the box loses the focus and whenever the dataset asks for pending input (post).
#include "platform/ui/FieldDataLink.h"

#include <QColor>
#include <QLineEdit>

namespace ui {

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);

    data::DataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(data::DataSource* source) { m_link.SetDataSource(source); }
    const QString& DataField() const { return m_link.DataField(); }
    void SetDataField(const QString& name) { m_link.SetDataField(name); }
    data::Field* Field() const { return m_link.Field(); }

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    // The box's colour. While the box is enabled but cannot be written (its own flag, or a
    // field that takes no input, such as a looked-up name) it shows the suite's read-only grey
    // instead, whatever its colour; disabled, it shows its colour with greyed text.
    QColor Color() const;
    void SetColor(const QColor& color);

    // Writes the pending text into the field now.
    void UpdateRecord();
    bool Modified() const { return m_modified; }

protected:
    void changeEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadFromField();
    void UserEdited(const QString& text);
    void ApplyReadOnly();
    void ApplyColor();

    FieldDataLink m_link;
    QColor m_color; // invalid: the window colour
    bool m_readOnly = false;
    bool m_modified = false;
    bool m_writing = false;
    bool m_cargando = false; // the box is showing the field, not taking a change
};

} // namespace ui
