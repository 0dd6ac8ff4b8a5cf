#pragma once
// The Dialogs service shown with Qt: message boxes carry the given caption, file dialogs are
// Qt's, and a modal form runs with QDialog::exec(). The host or the module installs it at start.
#include "platform/rt/Dialogs.h"

class QDialog;
class QWidget;

namespace morvik {

class QtDialogs : public Dialogs {
public:
    // Dialogs open over `parent` when given, else over the active window.
    explicit QtDialogs(QWidget* parent = nullptr) : m_parent(parent) {}

    int Message(const QString& caption, const QString& text, Kind kind, int buttons = Ok,
                int defaultButton = Ok) override;
    QString OpenFileName(const QString& caption, const QString& filter) override;
    QString SaveFileName(const QString& caption, const QString& filter, const QString& suggested) override;
    // Runs a QDialog; any other object is not modal and answers rejected.
    int ExecModal(const QString& name, QObject* dialog) override;
    void MostrarEspera(const QString& text, const std::function<void()>& cancelar) override;
    void CerrarEspera() override;
    void MostrarProgreso(const QString& caption, const QString& text,
                         const std::function<void()>& cancelar) override;
    void ActualizarProgreso(const QString& text, int done, int total) override;
    void CerrarProgreso() override;

    // Where file dialogs open: the folder last used in this session, else the user's documents.
    static QString CarpetaInicial();
    // A suggested file name without a folder goes to CarpetaInicial().
    static QString Sugerido(const QString& suggested);

private:
    QWidget* Parent() const;
    QWidget* m_parent;
    QDialog* m_espera = nullptr;
    QDialog* m_progreso = nullptr;
};

} // namespace morvik
