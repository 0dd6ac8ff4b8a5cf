// Ctrl-C during a long prepare on the command line.
#include "cli/TerminalProgress.h"
#include "../report/ReportFixtures.h"
#include "platform/rt/Errors.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace report;

// The signal is raised from inside the row handler, and raise runs the signal handler before it
// returns, so the interrupt lands exactly at row 50. Prepare then has to end in EAbort within a
// few rows, leaving no prepared pages behind.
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
        // This must be alive when row 50 raises SIGINT; under the default action the signal would
        // end the test process.
        const cli::TerminalProgress progress;
        EXPECT_THROW(r.Prepare(), morvik::EAbort);
        struct sigaction now {};
        // A null new action makes sigaction report the current handler without changing it.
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
    // Compared with the handler found here rather than with SIG_DFL, since a test runner may have
    // installed its own.
    sigaction(SIGINT, nullptr, &before);
    { const cli::TerminalProgress progress; }
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// On a terminal: one line, rewritten in place as the work goes on and cleared at its end.
TEST(TerminalProgress, ATerminalGetsOneLineRewrittenInPlaceAndClearedAtTheEnd) {
    GuiApp app;
    data::DataSet ds{QStringLiteral("T")};
    ReportDataSet q{QStringLiteral("frxQ"), QStringLiteral("Q"), &ds};
    Report r{QStringLiteral("R")};
    FillTemplates(ds, 300);
    BuildList(r, q);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Kept so that standard error can be put back once the progress object is gone; its closing
    // output must still reach the pseudo-terminal.
    const int savedErr = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    // With no delay even this short prepare shows its line. The setting outlives the test, so it
    // is put back below.
    SetProgressDelay(std::chrono::milliseconds(0));
    {
        const cli::TerminalProgress progress;
        r.Prepare();
    }
    SetProgressDelay(std::chrono::milliseconds(500));
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    close(slave);
    // The loop stops at the first read that returns nothing or fails, so draining the master
    // cannot block.
    fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray seen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        seen.append(buf, n);
    close(master);
    EXPECT_TRUE(seen.startsWith("\rContando las páginas: página ")) << seen.toStdString();
    EXPECT_FALSE(seen.contains('\n')) << "never a line of its own";
    EXPECT_TRUE(seen.endsWith("\r\x1b[K")) << "the line is cleared for what follows";
}
