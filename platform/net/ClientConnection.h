#pragma once
// What the HTTP and the in-process connections share: the encoding of requests and answers,
// the login and its token, and the session company sent with every request.
#include "platform/net/Connection.h"

#include <QList>
#include <string>

namespace net {

class ClientConnection : public Connection {
public:
    // Checks the password on the server and keeps the token; raises EDatabaseError when refused.
    void Login(const QString& user, const QString& password);
    void Logout();
    bool LoggedIn() const { return !m_token.empty(); }
    const QString& UserCode() const { return m_userCode; }
    const QList<int>& Companies() const { return m_companies; }
    // The session company sent with each request; 0: the server takes the user's first one.
    void SetCompany(int company) { m_company = company; }
    int Company() const { return m_company; }

    wire::ResultSet Open(const QString& provider, const QString& commandText,
                         const wire::ParamList& params) override;
    wire::ApplyResult Apply(const wire::ApplyRequest& request) override;
    QVariant Call(const QString& method, QVariantList& args) override;
    QVariant FetchBlob(const QString& provider, const QString& column, const wire::ParamList& key) override;

protected:
    struct Reply {
        int status = 0;
        std::string body;
    };
    // Sends one POST; raises EDatabaseError when the server cannot be reached.
    virtual Reply Transport(const std::string& path, const std::string& body,
                            const std::string& authorization, const std::string& company) = 0;

private:
    std::string Post(const std::string& path, const std::string& body);
    std::string m_token;
    // Kept in memory only, so that a request after a lost session can log in again by itself.
    QString m_user, m_password;
    QString m_userCode;
    QList<int> m_companies;
    int m_company = 0;
};

} // namespace net
