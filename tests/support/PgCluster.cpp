#include "tests/support/PgCluster.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool Exec(const QString& conninfo, const QString& sql, QString* error) {
    PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
        PGresult* r = PQexec(c, sql.toUtf8().constData());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok && error) *error = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
    } else if (error) {
        *error = QString::fromUtf8(PQerrorMessage(c));
    }
    PQfinish(c);
    return ok;
}

const char* const kOwnerFile = "owner";

// Clusters of this user only: another user's are none of our business.
QString FolderPrefix() {
    return QStringLiteral("plantillas-pg-%1-").arg(::geteuid());
}

// The start time of a process, in clock ticks since boot: with the id, it tells the owner from a
// later process that got the same id.
QByteArray StartTime(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = stat.readAll();
    const int paren = int(text.lastIndexOf(')'));
    const QList<QByteArray> fields = text.mid(paren + 2).split(' ');
    // After the name: state is field 3 of the whole line, start time field 22.
    if (fields.size() < 20 || fields[0] == "Z") return {};
    return fields[19];
}

bool OwnerGone(const QString& dir) {
    const QString path = dir + QLatin1Char('/') + QLatin1String(kOwnerFile);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // Written right after the folder is made: a folder without one is another program starting,
        // unless it has stayed that way for long.
        return QFileInfo(dir).lastModified().secsTo(QDateTime::currentDateTime()) > 600;
    }
    if (QFileInfo(path).ownerId() != ::geteuid()) return false;
    const QList<QByteArray> parts = f.readAll().trimmed().split(' ');
    bool ok = false;
    const pid_t pid = parts.size() == 2 ? pid_t(parts[0].toLongLong(&ok)) : 0;
    if (!ok || pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    return StartTime(pid) != parts[1];
}
} // namespace

// An owner killed mid-run (a timeout, Ctrl+C) never stops its cluster, whose postmaster would
// live on; the next start stops what such owners left.
void PgCluster::ReapOrphans() {
    const QDir tmp(QStringLiteral("/tmp"));
    for (const QString& name :
         tmp.entryList({FolderPrefix() + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = tmp.filePath(name);
        if (!OwnerGone(dir)) continue;
        const QString data = dir + QStringLiteral("/data");
        if (QFile::exists(data + QStringLiteral("/postmaster.pid"))) {
            const QString keep = m_dir;
            m_dir = dir;
            Run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-m"),
                 QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
            m_dir = keep;
        }
        QDir(dir).removeRecursively();
    }
}

PgCluster* PgCluster::Shared() {
    static PgCluster* cluster = [] {
        auto* c = new PgCluster;
        const QString state = qEnvironmentVariable("PLANTILLAS_PG_CLUSTER");
        if (state.isEmpty() || !c->Attach(state)) {
            c->m_owned = true;
            c->Start(::getpid());
        }
        return c;
    }();
    static struct Stopper {
        ~Stopper() { delete cluster; }
    } stopper;
    return cluster;
}

bool PgCluster::Run(const QStringList& args, QString* output) {
    QProcess p;
    QStringList argv = args;
    QString program = argv.takeFirst();
    if (!m_runAs.isEmpty()) {
        argv = QStringList{QStringLiteral("-u"), m_runAs, QStringLiteral("--"), program} + argv;
        program = QStringLiteral("runuser");
    }
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir);
    p.start(program, argv);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void PgCluster::Start(pid_t owner) {
    m_bin = qEnvironmentVariable("PLANTILLAS_PG_BIN", QStringLiteral("/usr/lib/postgresql/15/bin"));
    if (!QFile::exists(m_bin + QStringLiteral("/initdb")) ||
        !QFile::exists(m_bin + QStringLiteral("/pg_ctl"))) {
        m_skip = QStringLiteral("PostgreSQL suite skipped: no initdb/pg_ctl in %1").arg(m_bin);
        return;
    }
    if (::geteuid() == 0) {
        // The server refuses to run as root.
        if (!::getpwnam("nobody") || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty()) {
            m_skip = QStringLiteral(
                "PostgreSQL suite skipped: running as root without the user nobody or runuser");
            return;
        }
        m_runAs = QStringLiteral("nobody");
    }
    ReapOrphans();
    QByteArray tmpl = (QStringLiteral("/tmp/") + FolderPrefix() + QStringLiteral("XXXXXX")).toLocal8Bit();
    if (!::mkdtemp(tmpl.data())) {
        m_skip = QStringLiteral("PostgreSQL suite skipped: no temporary folder");
        return;
    }
    m_dir = QString::fromLocal8Bit(tmpl);
    {
        QFile f(m_dir + QLatin1Char('/') + QLatin1String(kOwnerFile));
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::number(qint64(owner)) + ' ' + StartTime(owner));
    }
    m_data = m_dir + QStringLiteral("/data");
    if (!m_runAs.isEmpty()) {
        const passwd* pw = ::getpwnam("nobody");
        if (::chown(tmpl.constData(), pw->pw_uid, pw->pw_gid) != 0) {
            m_skip = QStringLiteral("PostgreSQL suite skipped: cannot hand the cluster folder to nobody");
            return;
        }
    }
    QString out;
    if (!Run({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), m_data, QStringLiteral("-U"),
              QStringLiteral("postgres"), QStringLiteral("--auth=trust"), QStringLiteral("-E"),
              QStringLiteral("UTF8"),
              // A UTF-8 character type, as sites have: upper() then changes accented letters too.
              QStringLiteral("--locale=C.UTF-8")},
             &out)) {
        m_skip = QStringLiteral("PostgreSQL suite skipped: initdb failed: %1")
                     .arg(out.trimmed().section(QLatin1Char('\n'), -1));
        return;
    }
    for (int attempt = 0; attempt < 3 && m_url.isEmpty(); ++attempt) {
        m_port = FreePort();
        const QString opts =
            QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
                           " -c full_page_writes=off -c max_connections=200")
                .arg(m_port)
                .arg(m_dir);
        if (Run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_data, QStringLiteral("-o"), opts,
                 QStringLiteral("-l"), m_dir + QStringLiteral("/log"), QStringLiteral("-w"),
                 QStringLiteral("start")},
                &out))
            m_url = QStringLiteral("postgresql://postgres@127.0.0.1:%1/postgres").arg(m_port);
    }
    if (m_url.isEmpty()) {
        m_skip = QStringLiteral("PostgreSQL suite skipped: pg_ctl start failed: %1")
                     .arg(out.trimmed().section(QLatin1Char('\n'), -1));
        return;
    }
    QString error;
    // The server logs in as an ordinary role that may create the reader role of client statements.
    if (!Exec(m_url, QStringLiteral("CREATE ROLE plantillas LOGIN CREATEROLE"), &error)) {
        m_skip = QStringLiteral("PostgreSQL suite skipped: %1").arg(error.trimmed());
        m_url.clear();
    }
}

// The state file: one `key=value` a line.
bool PgCluster::Attach(const QString& stateFile) {
    QFile f(stateFile);
    if (!f.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int eq = int(line.indexOf('='));
        if (eq < 0) continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "url")
            m_url = value;
        else if (key == "skip")
            m_skip = value;
        else if (key == "port")
            m_port = value.toInt();
        else if (key == "dir")
            m_dir = value;
        else if (key == "bin")
            m_bin = value;
        else if (key == "runas")
            m_runAs = value;
    }
    m_data = m_dir + QStringLiteral("/data");
    // A file left by a run that was killed names a cluster that is gone.
    if (!m_url.isEmpty() && PQping(m_url.toUtf8().constData()) != PQPING_OK) {
        m_url.clear();
        return false;
    }
    return !m_url.isEmpty() || !m_skip.isEmpty();
}

QString PgCluster::NewDatabase() {
    if (!Available()) return {};
    // Programs of one run share the cluster: the process id keeps their databases apart.
    const QString name = QStringLiteral("plantillas_%1_%2").arg(::getpid()).arg(++m_databases);
    QString error;
    if (!Exec(m_url, QStringLiteral("CREATE DATABASE %1 OWNER plantillas").arg(name), &error)) {
        std::fprintf(stderr, "PgCluster: %s\n", error.toUtf8().constData());
        return {};
    }
    return QStringLiteral("postgresql://plantillas@127.0.0.1:%1/%2").arg(m_port).arg(name);
}

void PgCluster::Stop() {
    if (m_dir.isEmpty()) return;
    if (!m_url.isEmpty())
        Run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_data, QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    QDir(m_dir).removeRecursively();
    m_dir.clear();
}

PgCluster::~PgCluster() {
    if (m_owned) Stop();
}

int PgCluster::StartForRun(const QString& stateFile, pid_t owner) {
    QFile::remove(stateFile);
    PgCluster c;
    c.Start(owner);
    QFile f(stateFile);
    if (!f.open(QIODevice::WriteOnly)) {
        c.Stop();
        std::fprintf(stderr, "cannot write %s\n", stateFile.toLocal8Bit().constData());
        return 1;
    }
    QByteArray text;
    if (c.Available())
        text = "url=" + c.m_url.toUtf8() + "\nport=" + QByteArray::number(c.m_port) +
               "\ndir=" + c.m_dir.toUtf8() + "\nbin=" + c.m_bin.toUtf8() + "\nrunas=" + c.m_runAs.toUtf8() +
               '\n';
    else
        text = "skip=" + c.m_skip.toUtf8() + '\n';
    f.write(text);
    std::printf("%s\n", c.Available() ? c.m_url.toUtf8().constData() : c.m_skip.toUtf8().constData());
    return 0; // a cluster that could not start is a skip for the tests that need one, not a failure here
}

int PgCluster::StopForRun(const QString& stateFile) {
    PgCluster c;
    if (c.Attach(stateFile)) c.Stop();
    QFile::remove(stateFile);
    return 0;
}

} // namespace testsupport
