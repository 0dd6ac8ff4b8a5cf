// With widgets, the print dialog is a real one, so the Qt dialogs service can run it.
#include "platform/report/Print.h"
#include "platform/rt/Dialogs.h"

#include <QApplication>
#include <QFile>
#include <QPrintDialog>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace report;

TEST(PrintWithWidgets, TheServiceRunsARealPrintDialog) {
    static int argc = 1;
    static char name[] = "report_widgets_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing widgets down among the static destructors crashes at exit.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    QTemporaryDir dir;
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope(&dialogs);
    bool sawDialog = false;
    dialogs.onModal = [&](const QString& n, QObject* o) {
        sawDialog = n == "PrintDialog" && qobject_cast<QPrintDialog*>(o) != nullptr;
        return 0;
    };
    PreparedReport prepared;
    PrintOptions o;
    o.OutputFile = dir.filePath("p.pdf");
    EXPECT_FALSE(PrintReport(prepared, o)) << "cancelled";
    EXPECT_TRUE(sawDialog);
    EXPECT_FALSE(QFile::exists(o.OutputFile));
}
