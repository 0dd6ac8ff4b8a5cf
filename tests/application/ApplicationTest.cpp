/*
 * Checks the application-wide services that the rest of the program leans on: error display, the
 * wait cursor, the company tag, the short date format and the environment the tests start in.
 * Error text is collected by a ScriptedDialogs, which ScopedDialogs installs for the length of the
 * test, so the test can count and read what a user would have been shown. The cursor test has to
 * create the Qt application through App() first, because override cursors belong to it.
 */
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/FormatSettings.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <gtest/gtest.h>

using namespace morvik;

namespace {
// Qt keeps references to argc and argv for as long as the application object lives, so they are
// static like the object itself.
QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "application_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}
} // namespace

TEST(ApplicationErrors, TheStandardDisplayShowsEveryErrorButASilentAbort) {
    ScriptedDialogs dialogs;
    ScopedDialogs scope(&dialogs);
    Application::SetTitle("MorviK");
    Application::ShowException(
        EMorvikError(QString::fromUtf8("No existe Tipo Documental asociado para Interface!!. Verifique")));
    Application::ShowException(EDatabaseError("El registro fue modificado por otro usuario"));
    // The only one of the four that adds no message, which is why "plain" is found at index 2.
    Application::ShowException(EAbort());
    Application::ShowException(std::runtime_error("plain"));
    ASSERT_EQ(dialogs.messages.size(), 3);
    EXPECT_EQ(dialogs.messages[0].caption, "MorviK");
    EXPECT_EQ(dialogs.messages[0].kind, Dialogs::Kind::Error);
    EXPECT_EQ(dialogs.messages[1].text, "El registro fue modificado por otro usuario");
    EXPECT_EQ(dialogs.messages[2].text, "plain");

    // Guard answers false when its callable aborts and true when it returns; the count staying at
    // 3 shows that neither call displayed anything.
    EXPECT_FALSE(Application::Guard([] { Abort(); }));
    EXPECT_TRUE(Application::Guard([] {}));
    EXPECT_EQ(dialogs.messages.size(), 3);
}

TEST(ApplicationCursor, TheHourglassIsRestoredOnEveryWayOut) {
    App();
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    try {
        // Declared inside the try block so that unwinding destroys it before the handler runs; the
        // check after the block then sees the cursor already restored.
        HourglassCursor wait;
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        throw EMorvikError("falla");
    } catch (const EMorvikError&) {
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(ApplicationTag, TheSessionCompanyIsTheTag) {
    Application::SetTag(2);
    EXPECT_EQ(Application::Tag(), 2);
}

TEST(TestHarness, EveryTestSeesTheBuildAndSourceFolders) {
    EXPECT_TRUE(QFileInfo(qEnvironmentVariable("PLANTILLAS_BIN")).isDir());
    EXPECT_TRUE(QFileInfo(qEnvironmentVariable("PLANTILLAS_SOURCE") + "/CMakeLists.txt").isFile());
    EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM"), "offscreen");
}

TEST(Formats, AWorkstationWithoutRegionalSettingsGetsTheSuitesDateFormat) {
    const QString expected = QLocale::system().language() == QLocale::C
                                 ? QStringLiteral("dd/MM/yyyy")
                                 : QLocale::system().dateFormat(QLocale::ShortFormat);
    EXPECT_EQ(morvik::ShortDateFormat(), expected);
    // Qt's own short format for the C locale spells the month as MMM, hence the fixed dd/MM/yyyy
    // expected there.
    EXPECT_FALSE(morvik::ShortDateFormat().contains("MMM")) << "no month names on a C workstation";
}
