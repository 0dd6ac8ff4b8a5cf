#pragma once
// A PostgreSQL cluster of its own for the tests: initdb into a temporary folder, started on a
// free loopback port. Under ctest one cluster serves the whole run: the fixture test
// `pg_cluster_start` starts it and writes where it is, every test program takes it from there,
// and `pg_cluster_stop` ends it. A test program run by hand starts one for itself and stops it at
// its end. Run as an unprivileged user when the tests run as root. A cluster whose owner (the ctest
// run, or the program) is gone without stopping it is stopped by the next start, and only one of
// ours: the folder is named after our user and holds the owner's process id and start time.
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace testsupport {

class PgCluster {
public:
    // The cluster of this test run, or of this program when no run's cluster is named.
    static PgCluster* Shared();
    bool Available() const { return !m_url.isEmpty(); }
    QString SkipReason() const { return m_skip; } // one line saying why it is not available
    // A fresh empty database of this process, owned by the server's login role: its postgresql:// URL.
    QString NewDatabase();
    int Port() const { return m_port; }
    ~PgCluster();

    // The fixture's two halves: a cluster owned by `owner`, described in `stateFile`; its end.
    static int StartForRun(const QString& stateFile, pid_t owner);
    static int StopForRun(const QString& stateFile);

private:
    PgCluster() = default;
    void Start(pid_t owner);
    void Stop();
    bool Attach(const QString& stateFile);
    bool Run(const QStringList& args, QString* output = nullptr);
    void ReapOrphans();
    QString m_bin, m_dir, m_data, m_url, m_skip, m_runAs;
    int m_port = 0;
    int m_databases = 0;
    bool m_owned = false; // stopped by this object when it goes
};

} // namespace testsupport
