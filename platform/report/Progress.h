#pragma once
// How far a long prepare or export has got, and whether whoever watches it asked it to stop.
//
// The engine and the writers report to the progress installed on their thread (ProgressScope)
// with the free functions below; with none installed they cost a thread-local load. Reporting
// polls too: once cancelled, the next report raises morvik::EAbort, so the work unwinds as for
// any other error and a writer that writes through QSaveFile (or WriteFileAtomically) leaves no
// partial file. A writer that must clean up before unwinding asks ProgressCancelled().
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <functional>

namespace report {

class Progress {
public:
    enum class Phase { Preparing, Counting, Writing };
    struct State {
        Phase phase = Phase::Preparing;
        int pages = 0;      // pages laid out in this phase (written, when Writing)
        qint64 rows = 0;    // data rows printed in this phase
        int totalPages = 0; // of the report being written; 0 while unknown
    };

    // `onUpdate` hears of the work once it has lasted `delay`, then at most every `every`, on
    // the working thread; it may call Cancel(). Work that ends sooner is never shown.
    explicit Progress(std::function<void(Progress&)> onUpdate = {},
                      std::chrono::milliseconds delay = std::chrono::milliseconds(500),
                      std::chrono::milliseconds every = std::chrono::milliseconds(100));

    State Current() const { return m_state; }
    bool Shown() const { return m_shown; }
    // Safe from a signal handler and from another thread.
    void Cancel() noexcept { m_cancelled.store(true, std::memory_order_relaxed); }
    bool Cancelled() const noexcept { return m_cancelled.load(std::memory_order_relaxed); }
    // The text a watcher shows: "Preparando: página 12, 3400 filas".
    QString Text() const;

    void StartPhase(Phase phase, int totalPages = 0);
    void AddPage();
    void AddRows(qint64 n);
    // Raises EAbort when cancelled; tells the watcher when it is time.
    void Poll();

private:
    std::function<void(Progress&)> m_onUpdate;
    std::chrono::steady_clock::time_point m_start, m_next;
    std::chrono::milliseconds m_every;
    State m_state;
    std::atomic<bool> m_cancelled{false};
    bool m_shown = false;
};

// Installs a progress on this thread for the life of a scope; scopes nest (the inner one wins).
class ProgressScope {
public:
    explicit ProgressScope(Progress* p);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    Progress* m_prev;
};

// How long work goes unseen before a watcher shows it (half a second; tests use 0).
std::chrono::milliseconds ProgressDelay();
void SetProgressDelay(std::chrono::milliseconds delay);

// A long prepare or export shown through the Dialogs service under `caption`: past the delay, a
// box with what is done and "Cancelar", which stops the work (EAbort). Installed on this thread
// for its life; the box closes with it.
class ProgressBox {
public:
    explicit ProgressBox(QString caption);
    ~ProgressBox();
    ProgressBox(const ProgressBox&) = delete;
    ProgressBox& operator=(const ProgressBox&) = delete;

private:
    void Update(Progress& p);
    QString m_caption;
    Progress m_progress;
    ProgressScope m_scope;
    bool m_open = false;
};

// The progress installed on this thread; nullptr when none.
Progress* CurrentProgress();
// What the engine and the writers call; each polls (and so may raise EAbort).
void ProgressPhase(Progress::Phase phase, int totalPages = 0);
void ProgressPage();
void ProgressRows(qint64 n = 1);
void ProgressPoll();
bool ProgressCancelled();

} // namespace report
