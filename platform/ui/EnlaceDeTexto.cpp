#include "platform/ui/EnlaceDeTexto.h"

#include "platform/data/Field.h"
#include "platform/rt/Application.h"

namespace ui {

EnlaceDeTexto::EnlaceDeTexto() {
    m_link.OnDataChange = [this] { CargarDelCampo(); };
    m_link.OnEditingChange = [this] { AplicarSoloLectura(); };
    m_link.OnUpdateData = [this] { UpdateRecord(); };
}

void EnlaceDeTexto::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    AplicarSoloLectura();
}

QString EnlaceDeTexto::TextoDelCampo(const data::Field& f) const {
    return f.AsString();
}

void EnlaceDeTexto::AplicarSoloLectura() {
    MostrarSoloLectura(m_readOnly || !m_link.CanModify());
}

void EnlaceDeTexto::CargarDelCampo() {
    AplicarSoloLectura();
    if (m_writing) return;
    const data::Field* f = m_link.Field();
    const QString texto = f ? TextoDelCampo(*f) : QString();
    m_modified = false;
    if (texto != Texto()) {
        m_cargando = true;
        PonerTexto(texto);
        m_cargando = false;
    }
    CampoMostrado(f);
}

void EnlaceDeTexto::Escrito() {
    if (m_cargando) return;
    if (m_link.Editing()) {
        m_modified = true;
        return;
    }
    if (!m_link.CanModify()) return;
    // No record to change: each keystroke is dropped quietly, not answered with a message.
    if (m_link.SinRegistro()) {
        CargarDelCampo();
        return;
    }
    const QString escrito = Texto();
    const int cursor = Cursor();
    const bool ok = morvik::Application::Guard([this] { m_link.Edit(); });
    if (!ok) {
        CargarDelCampo();
        return;
    }
    // Edit mode repainted the record from the field; the user's text stays.
    if (Texto() != escrito) {
        m_cargando = true;
        PonerTexto(escrito);
        m_cargando = false;
        if (cursor >= 0) PonerCursor(cursor);
    }
    m_modified = true;
}

void EnlaceDeTexto::UpdateRecord() {
    if (!m_modified) return;
    data::Field* f = m_link.Field();
    if (!f || !m_link.Editing()) return;
    m_writing = true;
    try {
        f->SetAsString(Texto());
    } catch (...) {
        m_writing = false;
        throw; // the caller (post, focus change) shows it; the text stays for correction
    }
    m_writing = false;
    m_modified = false;
}

void EnlaceDeTexto::FocoPerdido() {
    morvik::Application::Guard([this] { UpdateRecord(); });
}

} // namespace ui
