#include "platform/rt/Application.h"

#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

namespace morvik {

namespace {
int g_tag = 0;
QString g_title = QStringLiteral("MorviK");
} // namespace

int Application::Tag() {
    return g_tag;
}
void Application::SetTag(int tag) {
    g_tag = tag;
}
QString Application::Title() {
    return g_title;
}
void Application::SetTitle(const QString& title) {
    g_title = title;
}

void Application::ProcessMessages() {
    // Painting and timers only: a click waiting in the queue must not run inside a rule.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Application::ShowException(const std::exception& error) {
    if (dynamic_cast<const EAbort*>(&error)) return;
    QString text;
    if (auto* e = dynamic_cast<const Exception*>(&error))
        text = e->Message();
    else
        text = QString::fromUtf8(error.what());
    Dialogs::Instance().Message(Title(), text, Dialogs::Kind::Error, Dialogs::Ok, Dialogs::Ok);
}

void Application::MessageBox(const QString& text) {
    Dialogs::Instance().Message(Title(), text, Dialogs::Kind::Information, Dialogs::Ok, Dialogs::Ok);
}

HourglassCursor::HourglassCursor() : m_active(qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (m_active) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

HourglassCursor::~HourglassCursor() {
    if (m_active) QGuiApplication::restoreOverrideCursor();
}

} // namespace morvik
