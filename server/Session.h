#pragma once
// Who is asking: the logged-in user, his companies and the company he works in.
#include <QList>
#include <QString>

namespace server {

struct Session {
    QString user;     // login name
    QString userCode; // the suite's user code (audit fields)
    QList<int> companies;
    int company = 0; // the session company: the request's, or the first granted one
    bool Granted(int c) const { return companies.contains(c); }
};

// A request refused before it reaches the data: carries the HTTP status to answer with.
struct RequestError {
    int status;
    QString message;
};

} // namespace server
