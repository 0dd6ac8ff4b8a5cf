/*
 * Counts the pages and rows of a long job, tells a watcher about them at intervals and stops the
 * job on request. Working code calls the free functions, which forward to the progress in a
 * thread-local pointer, and each count ends in Poll, where the watcher is called and a cancel
 * becomes an EAbort. ProgressBox is such a watcher: it opens a box through the Dialogs service at
 * its first update and refreshes it after that.
 */
#include "platform/report/Progress.h"

#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"

namespace report {

namespace {
thread_local Progress* t_current = nullptr;
std::atomic<long long> g_delayMs{500};
} // namespace

std::chrono::milliseconds ProgressDelay() {
    return std::chrono::milliseconds(g_delayMs.load());
}
void SetProgressDelay(std::chrono::milliseconds delay) {
    g_delayMs.store(delay.count());
}

// Members are built in the order of the class, so the progress exists before the scope installs
// it, and on the way out the scope restores the previous one before the progress is destroyed.
ProgressBox::ProgressBox(QString caption)
    : m_caption(std::move(caption)), m_progress([this](Progress& p) { Update(p); }, ProgressDelay()),
      m_scope(&m_progress) {}

ProgressBox::~ProgressBox() {
    if (m_open) morvik::Dialogs::Instance().CerrarProgreso();
}

void ProgressBox::Update(Progress& p) {
    const Progress::State s = p.Current();
    const bool writing = s.phase == Progress::Phase::Writing;
    morvik::Dialogs& d = morvik::Dialogs::Instance();
    if (!m_open) {
        d.MostrarProgreso(m_caption, p.Text(), [&p] { p.Cancel(); });
        m_open = true;
    }
    // Outside the writing phase the total is unknown, so both figures go as 0; page 3 of 10 being
    // written goes as 3 and 10.
    d.ActualizarProgreso(p.Text(), writing ? s.pages : 0, writing ? s.totalPages : 0);
}

Progress::Progress(std::function<void(Progress&)> onUpdate, std::chrono::milliseconds delay,
                   std::chrono::milliseconds every)
    : m_onUpdate(std::move(onUpdate)), m_start(std::chrono::steady_clock::now()), m_next(m_start + delay),
      m_every(every) {}

QString Progress::Text() const {
    const State& s = m_state;
    switch (s.phase) {
    case Phase::Writing:
        // Writers that poll without counting pages say only how many there are.
        if (s.pages == 0 && s.totalPages > 0)
            return QStringLiteral("Exportando %1 páginas").arg(s.totalPages);
        return s.totalPages > 0 ? QStringLiteral("Exportando: página %1 de %2").arg(s.pages).arg(s.totalPages)
                                : QStringLiteral("Exportando: página %1").arg(s.pages);
    case Phase::Counting:
        return QStringLiteral("Contando las páginas: página %1, %2 filas").arg(s.pages).arg(s.rows);
    case Phase::Preparing:
        break;
    }
    return QStringLiteral("Preparando: página %1, %2 filas").arg(s.pages).arg(s.rows);
}

// Counts restart with each phase, but the time of the next update does not, so the initial delay
// covers the whole job and not each phase.
void Progress::StartPhase(Phase phase, int totalPages) {
    m_state = State{phase, 0, 0, totalPages};
    Poll();
}

void Progress::AddPage() {
    ++m_state.pages;
    Poll();
}

void Progress::AddRows(qint64 n) {
    m_state.rows += n;
    Poll();
}

void Progress::Poll() {
    // Checked before the watcher, so a cancel also stops work that has no watcher or is still
    // within its delay.
    if (Cancelled()) throw morvik::EAbort();
    if (!m_onUpdate) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_next) return;
    // Counted from now and not from the missed time, so a long gap between polls gives one update,
    // not a burst. It is set before the call so that a poll made from inside the watcher does not
    // call it straight back.
    m_next = now + m_every;
    m_onUpdate(*this);
    m_shown = true;
    // The watcher's answer counts at once: a "Cancelar" pressed while it ran stops the work here.
    if (Cancelled()) throw morvik::EAbort();
}

// Scopes must end on their own thread and in reverse order, since each one puts back the pointer
// it found.
ProgressScope::ProgressScope(Progress* p) : m_prev(t_current) {
    t_current = p;
}
ProgressScope::~ProgressScope() {
    t_current = m_prev;
}

Progress* CurrentProgress() {
    return t_current;
}

void ProgressPhase(Progress::Phase phase, int totalPages) {
    if (t_current) t_current->StartPhase(phase, totalPages);
}
void ProgressPage() {
    if (t_current) t_current->AddPage();
}
void ProgressRows(qint64 n) {
    if (t_current) t_current->AddRows(n);
}
void ProgressPoll() {
    if (t_current) t_current->Poll();
}
// Does not raise, unlike the other calls, so it can be asked during a cleanup.
bool ProgressCancelled() {
    return t_current && t_current->Cancelled();
}

} // namespace report
