#include "cli/CliContext.h"

#include "platform/net/HttpConnection.h"
#include "platform/net/local/LocalConnection.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "server/Demo.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// Reads the password from the terminal without echo; empty when there is no terminal.
QString PromptPassword(const QString& user) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) return {};
    const QString p = ReadHidden(tty, QStringLiteral("Contraseña de %1: ").arg(user));
    std::fclose(tty);
    return p;
}

} // namespace

struct CliContext::Impl {
    std::unique_ptr<net::ClientConnection> connection;
};

CliContext::CliContext() = default;

// A run's session ends with it: a token left behind would be good for hours.
CliContext::~CliContext() {
    if (!m_impl || !m_impl->connection) return;
    try {
        m_impl->connection->Logout();
    } catch (...) {
    }
}

net::Connection& CliContext::Connect() {
    if (!m_impl) m_impl = std::make_unique<Impl>();
    if (m_impl->connection) return *m_impl->connection;

    const QString userName = user.isEmpty() ? QLatin1String(server::kDemoUser) : user;
    std::unique_ptr<net::ClientConnection> c;
    if (!server.isEmpty()) {
        c = std::make_unique<net::HttpConnection>(server, qEnvironmentVariable("MORVIK_CA_FILE"));
    } else if (db.isEmpty()) {
        // The demo database, created with its data (and the demo password) on first use.
        c = net::LocalConnection::OnDatabase(server::DefaultDemoDbPath(), true);
    } else {
        // A mistyped file name must not become a new empty database asking for a password.
        if (!db.startsWith(QLatin1String("postgresql://")) && !db.startsWith(QLatin1String("postgres://")) &&
            !QFileInfo::exists(db))
            throw morvik::EMorvikError(
                QStringLiteral("La base de datos %1 no existe; créela con: plantillas db init --db %1")
                    .arg(db));
        c = net::LocalConnection::OnDatabase(db);
    }
    // The embedded server trusts whoever opened its database, who could read the password hashes
    // and write a session of his own: it asks for no password.
    QString password;
    if (!server.isEmpty()) {
        password = qEnvironmentVariable("MORVIK_PASSWORD");
        if (password.isEmpty() && userName == QLatin1String(server::kDemoUser))
            password = server::ReadDemoPassword();
        if (password.isEmpty()) password = PromptPassword(userName);
        if (password.isEmpty())
            throw morvik::EDatabaseError(
                QStringLiteral("Falta la contraseña de %1 (MORVIK_PASSWORD)").arg(userName));
    }
    c->Login(userName, password);
    c->SetCompany(company);
    if (gStCodiUsua.isEmpty()) gStCodiUsua = c->UserCode();
    morvik::Application::SetTag(company);
    m_impl->connection = std::move(c);
    return *m_impl->connection;
}

QString ReadHidden(FILE* tty, const QString& prompt) {
    std::fputs(prompt.toUtf8().constData(), tty);
    std::fflush(tty);
    termios old{};
    const int fd = fileno(tty);
    const bool haveTermios = tcgetattr(fd, &old) == 0;
    if (haveTermios) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    char buf[512] = {};
    const bool got = std::fgets(buf, sizeof buf, tty) != nullptr;
    if (haveTermios) tcsetattr(fd, TCSAFLUSH, &old);
    std::fputs("\n", tty);
    std::fflush(tty);
    if (!got) return {};
    QString p = QString::fromUtf8(buf);
    while (p.endsWith(QLatin1Char('\n')) || p.endsWith(QLatin1Char('\r')))
        p.chop(1);
    return p;
}

QString Printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        const QChar::Category cat = QChar::category(c);
        if (cat != QChar::Other_Control && cat != QChar::Other_Format && cat != QChar::Separator_Line &&
            cat != QChar::Separator_Paragraph && cat != QChar::Other_Surrogate) {
            out += QString::fromUcs4(&c, 1);
        } else if (c < 0x100) {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QByteArray PrintableUtf8(const QString& text) {
    return Printable(text).toUtf8();
}

int Run(const std::function<void()>& body) {
    try {
        body();
        return 0;
    } catch (const morvik::EAbort&) {
        std::fputs("plantillas: cancelado\n", stderr);
        return 130;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plantillas: %s\n", PrintableUtf8(QString::fromUtf8(e.what())).constData());
        return 1;
    }
}

QByteArray ReadFile(const QString& name) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw morvik::EInOutError(
            QStringLiteral("No se puede abrir el archivo %1: %2").arg(name, f.errorString()));
    return f.readAll();
}

} // namespace cli
