#include "platform/rt/Dialogs.h"

#include <cstdio>

namespace morvik {

namespace {
ConsoleDialogs g_console;
Dialogs* g_current = nullptr;
} // namespace

Dialogs& Dialogs::Instance() {
    return g_current ? *g_current : g_console;
}
void Dialogs::SetInstance(Dialogs* dialogs) {
    g_current = dialogs;
}

int ConsoleDialogs::Message(const QString& caption, const QString& text, Kind, int, int defaultButton) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    return defaultButton;
}

int ScriptedDialogs::Message(const QString& caption, const QString& text, Kind kind, int buttons,
                             int defaultButton) {
    messages.append({caption, text, kind, buttons});
    return messageAnswers.isEmpty() ? defaultButton : messageAnswers.takeFirst();
}

QString ScriptedDialogs::OpenFileName(const QString&, const QString&) {
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QString ScriptedDialogs::SaveFileName(const QString&, const QString&, const QString&) {
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

void ScriptedDialogs::MostrarEspera(const QString& text, const std::function<void()>& cancelar) {
    esperas.append(text);
    if (onEspera) onEspera(cancelar);
}

void ScriptedDialogs::MostrarProgreso(const QString& caption, const QString& text,
                                      const std::function<void()>& cancelar) {
    progresos.append(caption + QStringLiteral(": ") + text);
    progresoAbierto = true;
    m_cancelar = cancelar;
    if (onProgreso) onProgreso(text, m_cancelar);
}

void ScriptedDialogs::ActualizarProgreso(const QString& text, int, int) {
    progresos.append(text);
    if (onProgreso) onProgreso(text, m_cancelar);
}

int ScriptedDialogs::ExecModal(const QString& name, QObject* dialog) {
    modalsShown.append(name);
    return onModal ? onModal(name, dialog) : 0;
}

} // namespace morvik
