#pragma once
// Every modal interaction goes through this service, so tests answer by script and the real
// build shows Qt dialogs (platform/ui installs the Qt implementation).
#include <QString>
#include <QStringList>
#include <functional>

class QObject;

namespace morvik {

class Dialogs {
public:
    enum class Kind { Information, Warning, Error, Confirmation };
    enum Button {
        Ok = 0x1,
        Cancel = 0x2,
        Yes = 0x4,
        No = 0x8,
        Abort = 0x10,
        Retry = 0x20,
        Ignore = 0x40,
        Save = 0x80,
        Discard = 0x100,
        Finish = 0x200 // "Terminar": the work is done and goes where it belongs
    };

    virtual ~Dialogs() = default;

    // A message box with the given caption; returns the button pressed.
    virtual int Message(const QString& caption, const QString& text, Kind kind, int buttons = Ok,
                        int defaultButton = Ok) = 0;
    // The picture / file dialogs: an empty text means cancelled.
    virtual QString OpenFileName(const QString& caption, const QString& filter) = 0;
    virtual QString SaveFileName(const QString& caption, const QString& filter, const QString& suggested) = 0;
    // A modal form or dialog, known by its object name ("Captura", "frxDesigner", "PrintDialog"...).
    // The Qt implementation runs QDialog::exec(); a scripted one calls the answer registered for the name.
    // Returns the modal result (QDialog::Accepted = 1, Rejected = 0).
    virtual int ExecModal(const QString& name, QObject* dialog) = 0;

    // A request to the application server outlasts its first seconds: a box with `text` and
    // "Cancelar" over the windows, which take no input meanwhile, until CerrarEspera; "Cancelar"
    // calls `cancelar`. The default shows nothing and waits to the end.
    virtual void MostrarEspera(const QString& text, const std::function<void()>& cancelar) {
        (void)text;
        (void)cancelar;
    }
    virtual void CerrarEspera() {}

    // Long work (a prepare, an export) past its first half second: a box titled `caption` with
    // what is done so far and "Cancelar", over windows that take no input meanwhile, until
    // CerrarProgreso; "Cancelar" calls `cancelar`. ActualizarProgreso changes the text (and the
    // bar, when `total` is known) and lets the box take its clicks. The default shows nothing.
    virtual void MostrarProgreso(const QString& caption, const QString& text,
                                 const std::function<void()>& cancelar) {
        (void)caption;
        (void)text;
        (void)cancelar;
    }
    virtual void ActualizarProgreso(const QString& text, int done = 0, int total = 0) {
        (void)text;
        (void)done;
        (void)total;
    }
    virtual void CerrarProgreso() {}

    static Dialogs& Instance();
    // Installs a service (not owned); nullptr restores the default, which writes to stderr and answers Ok.
    static void SetInstance(Dialogs* dialogs);
};

// The default service when no UI installed one: it never blocks.
class ConsoleDialogs : public Dialogs {
public:
    int Message(const QString& caption, const QString& text, Kind kind, int buttons,
                int defaultButton) override;
    QString OpenFileName(const QString&, const QString&) override { return {}; }
    QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
    int ExecModal(const QString&, QObject*) override { return 0; }
};

// A service for tests: answers are queued in advance and every interaction is recorded.
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        QString caption, text;
        Kind kind;
        int buttons;
    };
    QList<Shown> messages;     // every message shown, in order
    QList<int> messageAnswers; // answers for the next messages (default: defaultButton)
    QStringList fileAnswers;   // answers for the next file dialogs (default: cancelled)
    QStringList modalsShown;   // names of the modal dialogs run, in order
    std::function<int(const QString& name, QObject* dialog)> onModal;    // default: rejected
    QStringList esperas;                                                 // texts of the waiting boxes shown
    std::function<void(const std::function<void()>& cancelar)> onEspera; // default: waits to the end
    QStringList progresos;        // the progress boxes' captions and texts, as shown and updated
    bool progresoAbierto = false; // a progress box is up
    // Called as the box is shown and at each update; it may cancel. Default: waits to the end.
    std::function<void(const QString& text, const std::function<void()>& cancelar)> onProgreso;

    int Message(const QString& caption, const QString& text, Kind kind, int buttons,
                int defaultButton) override;
    QString OpenFileName(const QString& caption, const QString& filter) override;
    QString SaveFileName(const QString& caption, const QString& filter, const QString& suggested) override;
    int ExecModal(const QString& name, QObject* dialog) override;
    void MostrarEspera(const QString& text, const std::function<void()>& cancelar) override;
    void MostrarProgreso(const QString& caption, const QString& text,
                         const std::function<void()>& cancelar) override;
    void ActualizarProgreso(const QString& text, int done, int total) override;
    void CerrarProgreso() override { progresoAbierto = false; }

private:
    std::function<void()> m_cancelar;
};

// Installs a service for the life of a scope (tests).
class ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs* d) { Dialogs::SetInstance(d); }
    ~ScopedDialogs() { Dialogs::SetInstance(nullptr); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;
};

} // namespace morvik
