#pragma once
// A PostgreSQL cluster of its own for the tests: initdb into a temporary folder, started on a
// free loopback port, stopped when the test program ends. Run as an unprivileged user when the
// tests run as root. Clusters left by killed test programs are stopped by the next one.
#include <QString>

namespace testsupport {

class PgCluster {
public:
    // The one cluster of this test program, started on first use.
    static PgCluster* Shared();
    bool Available() const { return !m_url.isEmpty(); }
    QString SkipReason() const { return m_skip; } // one line saying why it is not available
    // A fresh empty database, owned by the server's login role: its postgresql:// URL.
    QString NewDatabase();
    int Port() const { return m_port; }
    ~PgCluster();

private:
    PgCluster();
    bool Run(const QStringList& args, QString* output = nullptr);
    void ReapOrphans();
    QString m_bin, m_dir, m_data, m_url, m_skip, m_runAs;
    int m_port = 0;
    int m_databases = 0;
};

} // namespace testsupport
