#include "cli/TerminalProgress.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

std::atomic<report::Progress*> g_interrupted{nullptr};

void OnInterrupt(int) {
    if (report::Progress* p = g_interrupted.exchange(nullptr)) p->Cancel();
    // The next one is the terminal's default: the work may be waiting where it cannot stop.
    std::signal(SIGINT, SIG_DFL);
}

} // namespace

TerminalProgress::TerminalProgress()
    : m_progress([this](report::Progress& p) { Draw(p); }, report::ProgressDelay()), m_scope(&m_progress),
      m_tty(::isatty(STDERR_FILENO) == 1) {
    sigaction(SIGINT, nullptr, &m_oldInt);
    // A run its shell told to ignore Ctrl-C (started in the background) keeps ignoring it.
    if (m_oldInt.sa_handler == SIG_IGN) return;
    g_interrupted.store(&m_progress);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

TerminalProgress::~TerminalProgress() {
    g_interrupted.store(nullptr);
    sigaction(SIGINT, &m_oldInt, nullptr);
    if (m_drawn) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
}

void TerminalProgress::Draw(report::Progress& p) {
    if (!m_tty) return;
    std::fprintf(stderr, "\r%s\x1b[K", p.Text().toUtf8().constData());
    std::fflush(stderr);
    m_drawn = true;
}

} // namespace cli
