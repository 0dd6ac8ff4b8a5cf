#pragma once
// What every text box bound to a field does, whatever the box: it shows the field, is read-only
// while the field cannot take input, puts the dataset into edit mode when the user changes the
// text (dropping the change quietly where there is no record), writes the text into the field on
// request and when it loses the focus, and counts a pending change as modified. The box says how
// its text is read and shown.
#include "platform/ui/FieldDataLink.h"

#include <QString>

namespace ui {

class EnlaceDeTexto {
public:
    EnlaceDeTexto();
    virtual ~EnlaceDeTexto() = default;
    EnlaceDeTexto(const EnlaceDeTexto&) = delete;
    EnlaceDeTexto& operator=(const EnlaceDeTexto&) = delete;

    data::DataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(data::DataSource* source) { m_link.SetDataSource(source); }
    const QString& DataField() const { return m_link.DataField(); }
    void SetDataField(const QString& name) { m_link.SetDataField(name); }
    data::Field* Field() const { return m_link.Field(); }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    // Writes the pending text into the field now; raises as the field does, the text staying.
    void UpdateRecord();
    bool Modified() const { return m_modified; }

protected:
    // The box's text, and showing one (the caller counts it as loaded, not as typed).
    virtual QString Texto() const = 0;
    virtual void PonerTexto(const QString& texto) = 0;
    // The caret, for a box that keeps it where the user typed when the text is put back after
    // edit mode repainted the box from the field (-1: the box does not).
    virtual int Cursor() const { return -1; }
    virtual void PonerCursor(int) {}
    // The box's own read-only state and looks.
    virtual void MostrarSoloLectura(bool soloLectura) = 0;
    // What the box shows of the field.
    virtual QString TextoDelCampo(const data::Field& f) const;
    // After the field was shown (the box may take the field's length).
    virtual void CampoMostrado(const data::Field*) {}

    void AplicarSoloLectura();
    void CargarDelCampo();
    // The user changed the text.
    void Escrito();
    // The focus left the box: the text goes to the field, an error to the standard display.
    void FocoPerdido();
    bool Cargando() const { return m_cargando; }
    const FieldDataLink& Enlace() const { return m_link; }

private:
    FieldDataLink m_link;
    bool m_readOnly = false;
    bool m_modified = false;
    bool m_writing = false;
    bool m_cargando = false; // the box is showing the field, not taking a change
};

} // namespace ui
