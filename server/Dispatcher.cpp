#include "server/Dispatcher.h"

#include "server/Auth.h"
#include "server/MemoryBudget.h"
#include "server/Providers.h"
#include "wire/Codec.h"

#include <QDateTime>

#include <exception>

namespace server {

using wire::Json;

namespace {

int MaxUserName() {
    static const int n = FindTable(QStringLiteral("SG_USUAR"))->Column(QStringLiteral("NOM_USUA"))->size;
    return n;
}

Response Error(int status, const QString& message) {
    return {status, wire::ErrorBody(message)};
}

// A login's answer: the token and whose it is.
Response LoginAnswer(const QString& token, const Session& s) {
    Json companies = Json::array();
    for (int e : s.companies)
        companies.push_back(e);
    return {200, Json{{"token", token.toStdString()},
                      {"user", s.user.toStdString()},
                      {"userCode", s.userCode.toStdString()},
                      {"companies", companies}}
                     .dump()};
}

QString Text(const Json& j, const char* name) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) throw wire::DecodeError(std::string("falta el texto ") + name);
    return QString::fromStdString(it->get<std::string>());
}

// A member of the body, or an empty array: read in place, as a copy would be one more walk of it.
const Json& ArrayMember(const Json& body, const char* name) {
    static const Json empty = Json::array();
    if (!body.is_object()) return empty;
    auto it = body.find(name);
    return it == body.end() ? empty : *it;
}

Session Authenticate(SessionCache& sessions, DbConn& c, const Request& r) {
    static const std::string prefix = "Bearer ";
    if (r.authorization.compare(0, prefix.size(), prefix) != 0)
        throw RequestError{401, QStringLiteral("Falta la credencial de la sesión; inicie sesión")};
    Session s = sessions.Get(c, QString::fromStdString(r.authorization.substr(prefix.size())));
    if (!r.company.empty()) {
        bool ok = false;
        const int company = QString::fromStdString(r.company).toInt(&ok);
        if (!ok) throw RequestError{400, QStringLiteral("Código de empresa no válido")};
        if (!s.Granted(company))
            throw RequestError{403, QStringLiteral("La empresa %1 no está autorizada para el usuario %2")
                                        .arg(company)
                                        .arg(s.user)};
        s.company = company;
    }
    return s;
}

Json CallMethod(DbConn& c, const Session& s, const QString& method, QVariantList& args) {
    if (method == QLatin1String("BuscarFechaServidor"))
        return wire::VariantToJson(QDateTime::currentDateTime());
    if (method == QLatin1String("EjecutarSQL")) {
        if (args.isEmpty()) throw RequestError{400, QStringLiteral("EjecutarSQL: faltan los argumentos")};
        const qint64 n = InTransaction(c, [&] { return RunAllowedStatement(c, s, args[0].toList()); });
        if (args.size() > 2) args[2] = QString();
        return n;
    }
    throw RequestError{404, QStringLiteral("El servidor no tiene el método %1").arg(method)};
}

// An apply's transaction as a savepoint of the one that commits several applies together.
class SavepointConn final : public DbConn {
public:
    explicit SavepointConn(DbConn& c) : m_c(c) {}
    QueryResult Query(const QString& sql, const wire::ParamList& params) override {
        return m_c.Query(sql, params);
    }
    qint64 Exec(const QString& sql, const wire::ParamList& params) override { return m_c.Exec(sql, params); }
    QueryResult ClientQuery(const QString& sql, const wire::ParamList& params, const ClientLimits& limits,
                            const QList<int>& companies) override {
        return m_c.ClientQuery(sql, params, limits, companies);
    }
    void ExecScript(const QString& sql) override { m_c.ExecScript(sql); }
    void Begin() override {
        m_c.Savepoint("aplicacion");
        m_open = true;
    }
    void Commit() override {
        m_c.Release("aplicacion");
        m_open = false;
    }
    void Rollback() override {
        if (!m_open) return;
        m_c.RollbackTo("aplicacion");
        m_open = false;
    }
    void Savepoint(const char* name) override { m_c.Savepoint(name); }
    void Release(const char* name) override { m_c.Release(name); }
    void RollbackTo(const char* name) override { m_c.RollbackTo(name); }
    bool TableExists(const QString& table) override { return m_c.TableExists(table); }
    Backend Kind() const override { return m_c.Kind(); }
    // Whether the apply ended its savepoint, written or undone: if not, its rows are in doubt.
    bool Ended() const { return !m_open; }

private:
    DbConn& m_c;
    bool m_open = false;
};

constexpr std::size_t kApplyGroup = 32; // applies committed together at most

} // namespace

struct Dispatcher::QueuedApply {
    const Session* session;
    const ProviderDef* provider;
    const wire::ApplyRequest* request;
    MemoryCharge* charge; // the request's, while it is applied on another thread
    wire::ApplyResult result;
    std::exception_ptr error;
    bool done = false;
};

// Applies wait in a queue; the first to find no one applying applies the queue's head, up to
// kApplyGroup, in one transaction, hands the answers out, and goes on until its own is done; then
// a waiting one takes over.
wire::ApplyResult Dispatcher::ApplySqlite(DbConn& c, const Session& s, const ProviderDef& p,
                                          const wire::ApplyRequest& req) const {
    QueuedApply mine{&s, &p, &req, CurrentCharge(), {}, nullptr, false};
    std::unique_lock<std::mutex> lock(m_applyMutex);
    m_applyQueue.push_back(&mine);
    for (;;) {
        while (!mine.done && m_applyLeader)
            m_applyDone.wait(lock);
        if (mine.done) break;
        m_applyLeader = true;
        while (!mine.done) {
            std::vector<QueuedApply*> batch;
            while (!m_applyQueue.empty() && batch.size() < kApplyGroup) {
                batch.push_back(m_applyQueue.front());
                m_applyQueue.pop_front();
            }
            lock.unlock();
            ApplyTogether(c, batch);
            lock.lock();
            for (QueuedApply* a : batch)
                a->done = true;
            m_applyDone.notify_all();
        }
        m_applyLeader = false;
        m_applyDone.notify_all();
    }
    lock.unlock();
    if (mine.error) std::rethrow_exception(mine.error);
    return std::move(mine.result);
}

void Dispatcher::ApplyTogether(DbConn& c, const std::vector<QueuedApply*>& batch) const {
    auto apply = [this](DbConn& on, QueuedApply* a) {
        ChargeScope scope(a->charge);
        a->error = nullptr;
        try {
            a->result = ApplyProvider(on, *a->session, *a->provider, *a->request, m_options.layouts);
        } catch (...) {
            a->error = std::current_exception();
        }
    };
    const std::lock_guard<std::mutex> writer(m_sqliteWriters);
    if (batch.size() > 1) {
        try {
            c.Begin();
            bool clean = true;
            for (QueuedApply* a : batch) {
                SavepointConn one(c);
                apply(one, a);
                if (!(clean = one.Ended())) break;
            }
            if (clean) {
                c.Commit();
                return;
            }
        } catch (...) {
        }
        try {
            c.Rollback();
        } catch (...) {
        }
    }
    // One alone, or a group that could not commit (a full disk, an apply left half done): each in
    // a transaction of its own, with the answer it gets alone.
    for (QueuedApply* a : batch)
        apply(c, a);
}

Dispatcher::Dispatcher(Db& db, DispatcherOptions options)
    : m_db(db), m_options(options), m_sessions(options.sessionRecheckMs) {}

Response Dispatcher::Authorize(const Request& r) const {
    try {
        ConnHandle c = m_db.Acquire();
        Authenticate(m_sessions, *c, r);
        return {200, {}};
    } catch (const RequestError& e) {
        return Error(e.status, e.message);
    } catch (const DbError& e) {
        return Error(e.kind == DbError::Busy ? 503 : e.kind == DbError::DiskFull ? 507 : 500, e.text);
    }
}

Response Dispatcher::Handle(const Request& r) const {
    try {
        const std::string& path = r.path;
        if (path == "/v1/ping") return {200, Json{{"ok", true}}.dump()};
        if (path.rfind("/v1/", 0) != 0) return Error(404, QStringLiteral("Ruta desconocida"));
        const Json body = r.body.empty() ? Json::object() : wire::ParseBody(r.body, m_options.json);
        if (!body.is_object())
            return Error(400, QStringLiteral("Petición mal formada: el cuerpo debe ser un objeto JSON"));
        ConnHandle c = m_db.Acquire();

        if (path == "/v1/login") {
            Session s;
            const QString user = Text(body, "user");
            if (m_options.callerHoldsDatabase) {
                const QString token = LoginHoldingDatabase(*c, user, m_options.tokenLifetimeHours, &s);
                // The caller can read the users anyway: the refusal may say which.
                if (token.isEmpty())
                    return Error(401,
                                 QStringLiteral("El usuario %1 no existe o está deshabilitado").arg(user));
                return LoginAnswer(token, s);
            }
            const QString password = Text(body, "password");
            // The same answer for a user that does not exist, one disabled and a wrong password.
            const auto refused = [] { return Error(401, QStringLiteral("Usuario o contraseña no válidos")); };
            // No user has a longer name: it is counted against its address only, and kept nowhere.
            if (user.size() > MaxUserName()) {
                m_logins.FailedAddress(r.peer);
                return refused();
            }
            LoginChecks checks;
            checks.admit = [&] {
                if (const int wait = m_logins.Wait(user, r.peer))
                    throw RequestError{429,
                                       QStringLiteral("Demasiados intentos fallidos; espere %1 segundos e "
                                                      "intente de nuevo")
                                           .arg(wait)};
            };
            checks.failed = [&] { m_logins.Failed(user, r.peer); };
            // Asked first without hashing, and again in the hashing place, where guesses made at
            // once meet the failures of those before them, counted before the place is let go.
            checks.admit();
            QString token;
            try {
                token = Login(*c, user, password, m_options.tokenLifetimeHours, &s, &checks);
            } catch (const DbError& e) {
                // The password was right, but a session is a row the database must keep.
                if (e.kind != DbError::DiskFull) throw;
                return Error(507,
                             QStringLiteral("No se pudo iniciar la sesión: el servidor de base de datos está "
                                            "sin espacio en disco. Avise al administrador; las sesiones ya "
                                            "abiertas siguen funcionando"));
            }
            if (token.isEmpty()) return refused();
            m_logins.Succeeded(user, r.peer);
            return LoginAnswer(token, s);
        }

        const Session s = Authenticate(m_sessions, *c, r);
        if (path == "/v1/logout") {
            const QString token = QString::fromStdString(r.authorization.substr(7));
            c->Exec(QStringLiteral("DELETE FROM SG_TOKEN WHERE HAS_TOKE = :H"),
                    {{QStringLiteral("H"), wire::FieldType::ftString, TokenHash(token)}});
            m_sessions.Forget(token);
            SessionsChanged(*c); // the other servers on the same PostgreSQL forget it too
            return {200, Json{{"ok", true}}.dump()};
        }
        static const std::string providers = "/v1/providers/", methods = "/v1/methods/";
        if (path.rfind(providers, 0) == 0) {
            const std::string rest = path.substr(providers.size());
            const size_t slash = rest.find('/');
            if (slash == std::string::npos) return Error(404, QStringLiteral("Ruta desconocida"));
            const QString name = QString::fromStdString(rest.substr(0, slash));
            const std::string action = rest.substr(slash + 1);
            const ProviderDef* p = FindProvider(name);
            if (!p) return Error(404, QStringLiteral("El servidor no tiene el proveedor %1").arg(name));
            if (action == "open") {
                // A statement of another type is no absent statement: taken for one, it would run
                // the provider's own.
                auto it = body.find("commandText");
                if (it != body.end() && !it->is_string() && !it->is_null())
                    return Error(400, QStringLiteral("Petición mal formada: commandText debe ser un texto"));
                const QString text = it != body.end() && it->is_string()
                                         ? QString::fromStdString(it->get<std::string>())
                                         : QString();
                const wire::ParamList params = wire::ParamsFromJson(ArrayMember(body, "params"));
                return {200, wire::ToJsonText(OpenProvider(*c, s, *p, text, params, m_options.limits))};
            }
            if (action == "blob") {
                const QString column = Text(body, "column");
                const wire::ParamList key = wire::ParamsFromJson(ArrayMember(body, "key"));
                const QVariant v = FetchBlob(*c, s, *p, column, key);
                return {200, Json{{"value", wire::ValueToJson(v, wire::FieldType::ftBlob)}}.dump()};
            }
            if (action == "apply") {
                wire::ApplyRequest req = wire::ApplyRequestFromJson(body);
                req.provider = name;
                if (m_db.Kind() == Backend::Sqlite)
                    return {200, wire::ToJson(ApplySqlite(*c, s, *p, req)).dump()};
                return {200, wire::ToJson(ApplyProvider(*c, s, *p, req, m_options.layouts)).dump()};
            }
            return Error(404, QStringLiteral("Ruta desconocida"));
        }
        if (path.rfind(methods, 0) == 0) {
            const QString method = QString::fromStdString(path.substr(methods.size()));
            QVariantList args = wire::VariantFromJson(ArrayMember(body, "args")).toList();
            std::unique_lock<std::mutex> writer(m_sqliteWriters, std::defer_lock);
            if (method == QLatin1String("EjecutarSQL") && m_db.Kind() == Backend::Sqlite) writer.lock();
            Json result = CallMethod(*c, s, method, args);
            return {200, Json{{"result", std::move(result)}, {"args", wire::VariantToJson(args)}}.dump()};
        }
        return Error(404, QStringLiteral("Ruta desconocida"));
    } catch (const RequestError& e) {
        return Error(e.status, e.message);
    } catch (const wire::DecodeError& e) {
        return Error(400, QStringLiteral("Petición mal formada: %1").arg(QString::fromUtf8(e.what())));
    } catch (const DbError& e) {
        const int status = e.kind == DbError::Refused    ? 422
                           : e.kind == DbError::Busy     ? 503
                           : e.kind == DbError::DiskFull ? 507
                           : e.kind == DbError::Timeout  ? 422
                                                         : 500;
        return Error(status, e.text);
    } catch (const Json::exception&) {
        // The library's own text names its internals, not what the client sent wrong.
        return Error(400, QStringLiteral("Petición mal formada: un valor no tiene el tipo esperado"));
    } catch (const MemoryExhausted&) {
        return Error(503, MemoryExhausted::Message());
    } catch (const std::bad_alloc&) {
        return Error(
            503,
            QStringLiteral("El servidor no tiene memoria suficiente para esta petición; intente de nuevo"));
    } catch (const std::exception& e) {
        return Error(500, QStringLiteral("Error del servidor: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace server
