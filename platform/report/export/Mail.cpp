#include "platform/report/export/Mail.h"

#include "platform/report/Progress.h"
#include "platform/report/ReportError.h"
#include "platform/rt/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <cstring>
#include <curl/curl.h>
#include <exception>

namespace report {

MailAccount LoadMailAccount(const QString& iniFile, const MailExportSettings& s) {
    MailAccount a;
    a.Port = s.SmtpPort;
    a.TimeOut = s.TimeOut;
    a.ConfirmReading = s.ConfirmReading;
    if (!s.UseIniFile || iniFile.isEmpty()) return a;
    if (!QFileInfo::exists(iniFile))
        throw EReportError(
            QStringLiteral("No existe el archivo de configuración del correo: %1").arg(iniFile));
    QSettings ini(iniFile, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Mail"));
    a.Host = ini.value(QStringLiteral("Host")).toString();
    a.Port = ini.value(QStringLiteral("Port"), a.Port).toInt();
    a.User = ini.value(QStringLiteral("User")).toString();
    a.Password = ini.value(QStringLiteral("Password")).toString();
    a.From = ini.value(QStringLiteral("From")).toString();
    const QVariant to = ini.value(QStringLiteral("To"));
    for (const QString& t :
         (to.typeId() == QMetaType::QStringList ? to.toStringList() : to.toString().split(QLatin1Char(';'))))
        for (const QString& part : t.split(QLatin1Char(',')))
            if (!part.trimmed().isEmpty()) a.To.append(part.trimmed());
    a.Subject = ini.value(QStringLiteral("Subject")).toString();
    a.Body = ini.value(QStringLiteral("Body")).toString();
    a.TimeOut = ini.value(QStringLiteral("TimeOut"), a.TimeOut).toInt();
    a.ConfirmReading = ini.value(QStringLiteral("ConfirmReading"), a.ConfirmReading).toBool();
    a.AllowPlainLogin = ini.value(QStringLiteral("AllowPlainLogin"), false).toBool();
    a.RequireTls = ini.value(QStringLiteral("RequireTLS"), false).toBool();
    a.Smtps = ini.value(QStringLiteral("SMTPS"), false).toBool();
    if (a.Port < 1 || a.Port > 65535)
        throw EReportError(
            QStringLiteral("El puerto del correo de %1 no es válido: %2").arg(iniFile).arg(a.Port));
    return a;
}

QString WorkstationIniFile() {
    if (const QString env = qEnvironmentVariable("MORVIK_REPORT_INI"); !env.isEmpty()) return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/morvik/reporteador.ini");
}

QString MailServerText(const MailAccount& a) {
    if (a.Host.trimmed().isEmpty()) return QStringLiteral("(sin configurar)");
    const QString how = a.Smtps ? QStringLiteral("SMTPS")
                        : a.RequireTls || (!a.User.isEmpty() && !a.AllowPlainLogin)
                            ? QStringLiteral("TLS obligatorio")
                            : QStringLiteral("TLS si el servidor lo ofrece");
    return QStringLiteral("%1:%2 (%3)").arg(a.Host.trimmed()).arg(a.Port).arg(how);
}

namespace {

// RFC 2047 for headers that are not plain ASCII.
QByteArray Header(const QString& v) {
    bool ascii = true;
    for (const QChar c : v)
        ascii &= c.unicode() < 128 && c.unicode() >= 32;
    return ascii ? v.toLatin1() : "=?UTF-8?B?" + v.toUtf8().toBase64() + "?=";
}

// Addresses in headers and envelopes carry no line breaks: a name cannot add recipients.
QString CleanAddress(const QString& a) {
    QString out = a;
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    return out.trimmed();
}

QByteArray Wrap76(const QByteArray& b64) {
    QByteArray out;
    for (int i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

struct Upload {
    const QByteArray* data;
    qsizetype pos = 0;
};

size_t ReadCallback(char* buffer, size_t size, size_t nitems, void* userp) {
    auto* u = static_cast<Upload*>(userp);
    const size_t room = size * nitems;
    const size_t left = size_t(u->data->size() - u->pos);
    const size_t n = std::min(room, left);
    std::memcpy(buffer, u->data->constData() + u->pos, n);
    u->pos += qsizetype(n);
    return n;
}

// Lets a watcher's box repaint and its "Cancelar" stop a sending that waits on the server. No
// exception may cross the transport's C code: it is kept and raised once the transfer is over.
struct Watch {
    bool cancelled = false;
    std::exception_ptr failure;
};
int WatchCallback(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* w = static_cast<Watch*>(userp);
    try {
        ProgressPoll();
        return 0;
    } catch (const morvik::EAbort&) {
        w->cancelled = true;
    } catch (...) {
        w->failure = std::current_exception();
    }
    return 1;
}

} // namespace

QByteArray BuildMailMessage(const MailAccount& a, const QString& attachmentName,
                            const QByteArray& attachment) {
    const QByteArray boundary = "=_" + QUuid::createUuid().toByteArray(QUuid::Id128);
    QStringList to;
    for (const QString& t : a.To)
        to.append(CleanAddress(t));
    QByteArray m;
    m += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    m += "From: " + Header(CleanAddress(a.From)) + "\r\n";
    m += "To: " + Header(to.join(QStringLiteral(", "))) + "\r\n";
    m +=
        "Subject: " + Header(QString(a.Subject).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'))) + "\r\n";
    if (a.ConfirmReading) m += "Disposition-Notification-To: " + Header(CleanAddress(a.From)) + "\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary +
         "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += Wrap76(a.Body.toUtf8().toBase64());
    const QString name = QFileInfo(attachmentName).fileName();
    m += "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + Header(name) +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
         Header(name) + "\"\r\n\r\n";
    m += Wrap76(attachment.toBase64());
    m += "--" + boundary + "--\r\n";
    return m;
}

void SendMail(const MailAccount& a, const QByteArray& message) {
    if (a.Host.trimmed().isEmpty()) throw EReportError(QStringLiteral("Falta el servidor de correo (Host)"));
    if (a.From.trimmed().isEmpty() || a.To.isEmpty())
        throw EReportError(QStringLiteral("Faltan el remitente o los destinatarios del correo"));
    static const bool init = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CURL* curl = init ? curl_easy_init() : nullptr;
    if (!curl) throw EReportError(QStringLiteral("No se pudo iniciar el envío de correo"));
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray url =
        QStringLiteral("%1://%2:%3")
            .arg(a.Smtps ? QStringLiteral("smtps") : QStringLiteral("smtp"), a.Host.trimmed())
            .arg(a.Port)
            .toUtf8();
    const QByteArray from = "<" + CleanAddress(a.From).toUtf8() + ">";
    const QByteArray user = a.User.toUtf8(), password = a.Password.toUtf8();
    curl_slist* rcpt = nullptr;
    for (const QString& t : a.To)
        rcpt = curl_slist_append(rcpt, ("<" + CleanAddress(t).toUtf8() + ">").constData());
    Upload upload{&message};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadCallback);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(std::max(1, a.TimeOut)));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L); // a verbose trace would show the login
    if (!a.User.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    // Encrypt when the server offers it; insist when the workstation says so or when a password
    // would otherwise travel in the clear.
    const bool insist = a.RequireTls || (!a.User.isEmpty() && !a.AllowPlainLogin);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(insist ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    Watch watch;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    // Stopped before the message's end, so the server has nothing to deliver.
    if (watch.failure) std::rethrow_exception(watch.failure);
    if (watch.cancelled) throw morvik::EAbort();
    if (rc != CURLE_OK) {
        // The usual reasons in Spanish; the transport's own text for the rest.
        QString why;
        switch (rc) {
        case CURLE_USE_SSL_FAILED:
            why = QStringLiteral("el servidor no ofrece cifrado (STARTTLS) y se exige");
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            why = QStringLiteral("no se encontró el servidor");
            break;
        case CURLE_COULDNT_CONNECT:
            why = QStringLiteral("el servidor no acepta la conexión");
            break;
        case CURLE_OPERATION_TIMEDOUT:
            why = QStringLiteral("el servidor no respondió a tiempo");
            break;
        case CURLE_LOGIN_DENIED:
            why = QStringLiteral("el servidor rechazó el usuario o la contraseña");
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            why = QStringLiteral("el certificado del servidor no es válido");
            break;
        case CURLE_SSL_CONNECT_ERROR:
            why = QStringLiteral("falló el cifrado con el servidor");
            break;
        default:
            why = QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc));
        }
        if (!a.Password.isEmpty()) why.replace(a.Password, QStringLiteral("***"));
        throw EReportError(
            QStringLiteral("No se pudo enviar el correo por %1:%2: %3").arg(a.Host).arg(a.Port).arg(why));
    }
}

void ExportMail(const PreparedReport& r, const QString& attachmentName, const MailAccount& a,
                const ExportFilters& filters) {
    QTemporaryDir dir;
    if (!dir.isValid()) throw morvik::EInOutError(QStringLiteral("No se puede crear una carpeta temporal"));
    const QString file = dir.filePath(QFileInfo(attachmentName).fileName());
    ExportByExtension(r, file, filters);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw morvik::EInOutError(QStringLiteral("No se puede leer %1").arg(file));
    SendMail(a, BuildMailMessage(a, attachmentName, f.readAll()));
}

} // namespace report
