// Ctrl-C during a long prepare on the command line.
#include "cli/TerminalProgress.h"
#include "../report/ReportFixtures.h"
#include "platform/rt/Errors.h"

#include <csignal>

using namespace report;

TEST(TerminalProgress, CtrlCStopsThePrepareAtItsNextRowAndASecondOneIsTheDefaultAgain) {
    GuiApp app;
    data::DataSet ds{QStringLiteral("T")};
    ReportDataSet q{QStringLiteral("frxQ"), QStringLiteral("Q"), &ds};
    Report r{QStringLiteral("R")};
    FillTemplates(ds, 200);
    BuildList(r, q);
    int rows = 0;
    ds.AfterScroll = [&](data::DataSet&) {
        if (++rows == 50) std::raise(SIGINT);
    };
    testing::internal::CaptureStderr();
    {
        const cli::TerminalProgress progress;
        EXPECT_THROW(r.Prepare(), morvik::EAbort);
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "a second Ctrl-C ends the process";
    }
    EXPECT_LT(rows, 60) << "stopped at once";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
        << "no progress line where standard error is no terminal";
    EXPECT_TRUE(r.Prepared().pages.isEmpty());
}

TEST(TerminalProgress, OutOfItsScopeCtrlCIsWhatItWasBefore) {
    struct sigaction before {
    }, after{};
    sigaction(SIGINT, nullptr, &before);
    { const cli::TerminalProgress progress; }
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
