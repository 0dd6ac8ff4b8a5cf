#include "server/Embedded.h"

#include "server/Demo.h"

#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <mutex>

namespace server {

namespace {
struct Embedded {
    std::unique_ptr<Db> db;
    std::unique_ptr<Dispatcher> dispatcher;
};
} // namespace

std::shared_ptr<const Dispatcher> EmbeddedDispatcher(const QString& target, bool demoIfEmpty) {
    static std::mutex mutex;
    static QHash<QString, std::weak_ptr<Embedded>> open;
    const QString key = IsPostgresUrl(target) ? target : QFileInfo(target).absoluteFilePath();
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<Embedded> e = open.value(key).lock();
    if (!e) {
        e = std::make_shared<Embedded>();
        e->db = InitDatabase(key, demoIfEmpty);
        DispatcherOptions options;
        options.callerHoldsDatabase = true;
        e->dispatcher = std::make_unique<Dispatcher>(*e->db, options);
        open.insert(key, e);
    }
    // The dispatcher lives as long as the database it stands on.
    return std::shared_ptr<const Dispatcher>(e, e->dispatcher.get());
}

QString RedactTarget(const QString& target) {
    if (!IsPostgresUrl(target)) return target;
    QUrl url(target);
    url.setUserInfo(QString());
    url.setQuery(QString());
    return url.toString();
}

} // namespace server
