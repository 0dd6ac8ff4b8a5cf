#pragma once
// A long prepare or export on the command line: past the delay, one line on standard error that
// is rewritten in place, when standard error is a terminal (nothing otherwise). Ctrl-C stops the
// work at its next step, so no partial file is left; a second Ctrl-C ends the process at once.
#include "platform/report/Progress.h"

#include <csignal>

namespace cli {

class TerminalProgress {
public:
    TerminalProgress();
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

private:
    void Draw(report::Progress& p);
    report::Progress m_progress;
    report::ProgressScope m_scope;
    struct sigaction m_oldInt {};
    bool m_tty = false, m_drawn = false;
};

} // namespace cli
