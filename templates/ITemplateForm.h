#pragma once
// What the template data module needs from the maintenance form: the session user code and the
// few controls its after-scroll adjusts. The form implements it; tests implement it with a recorder.
#include <QString>

class QWidget;

namespace templates {

class ITemplateForm {
public:
    virtual ~ITemplateForm() = default;

    // The form's CodUsua: the session user code (gStCodiUsua).
    virtual QString CodUsua() const = 0;
    // The tab "Diseño de Consulta" (TbsSQLQbe).
    virtual void SetTbsSQLQbeVisible(bool visible) = 0;
    // PgCDatos shows its page "Campos".
    virtual void ShowPgCDatosCampos() = 0;
    // The run control MsDBQbeSQL.
    virtual void SetMsDBQbeSQLEnabled(bool enabled) = 0;
    // PageControl2 shows the tab "Diseño de Consulta" (TbsSQLQbe).
    virtual void ShowTbsSQLQbe() {}
    // A row the template's save deleted with it, for the session's change log.
    virtual void RegistrarBorrado(const QString& tabla, const QString& registro) {
        (void)tabla;
        (void)registro;
    }
    // The window the designer opens over; none: a window of its own.
    virtual QWidget* Ventana() { return nullptr; }
};

} // namespace templates
