#pragma once
// A real application server for tests: in this process, on a temporary SQLite file with the demo
// data (or on a PostgreSQL URL), listening on a free 127.0.0.1 port over HTTP.
#include "platform/net/Connection.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

namespace net {
class HttpConnection;
}
namespace server {
class Db;
}

namespace testsupport {

class TestServer {
public:
    struct Options {
        QString database; // empty: a fresh SQLite file in a temporary folder; or a postgresql:// URL of an
                          // empty database
        int clientTimeoutMs = 10000; // time limit of the statements clients send
        int clientRowLimit = 100000; // row limit of the statements clients send
        int keepAliveSeconds = 5;    // idle connections close after this (the server's default)
    };
    explicit TestServer(const QString& database = QString());
    explicit TestServer(const Options& options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    QString Address() const; // "127.0.0.1:PORT"
    int Port() const;
    QString User() const;         // the demo user, "demo"
    QString Password() const;     // its password, random for this server
    QString DatabasePath() const; // the SQLite file (or the URL)

    // A logged-in HTTP connection as the demo user (or as another user).
    std::unique_ptr<net::Connection> Connect();
    std::unique_ptr<net::HttpConnection> ConnectAs(const QString& user, const QString& password,
                                                   int company = 0);
    // gStParSrv = Address(), gStParUsu, gStParPas: an SDCOMConnection::Open() then reaches this server.
    void SetSessionGlobals();

    // Statements on the database itself, for setting up and checking (named :PARAMS bound from `values`).
    int64_t Count(const char* sql);
    QVariant Scalar(const char* sql);
    void Exec(const char* sql);
    void Exec(const QString& sql, const QVariantMap& values);
    // Adds a user with his companies.
    void AddUser(const QString& name, const QString& code, const QString& password,
                 const QList<int>& companies);
    server::Db& Database();

    // Stops listening (requests then fail) and starts again on the same port and database.
    void Stop();
    void Start();
    // Stops for good and closes the database, threads and all (done to every server still alive
    // once the last test has run).
    void ShutDown();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace testsupport
