#pragma once
// A prepared report sent by e-mail: exported to a file and attached to a message sent over SMTP.
#include "platform/report/export/Export.h"

#include <QString>
#include <QStringList>

namespace report {

struct MailAccount {
    QString Host;
    int Port = 25;
    QString User, Password; // the password is a setting: never logged, never in an error text
    QString From;
    QStringList To;
    QString Subject, Body;
    int TimeOut = 60; // seconds
    bool ConfirmReading = false;
    // Logging in sends the password: then the session must be encrypted (STARTTLS).
    bool AllowPlainLogin = false;
    // Encrypted always, even without a login: a server that offers no TLS is refused. Without
    // it, STARTTLS is used whenever the server offers it.
    bool RequireTls = false;
    // TLS from the first byte (SMTPS, usually port 465) rather than STARTTLS.
    bool Smtps = false;
};

// The workstation's ini file of the engine: MORVIK_REPORT_INI, else reporteador.ini in the
// user's configuration folder. The mail account comes from here only: a layout's IniFile is
// kept in the layout and chooses nothing, for a layout is written by another user.
QString WorkstationIniFile();
// "host:port" and how the session is encrypted, as the mail dialog shows it.
QString MailServerText(const MailAccount& a);

// Reads the [Mail] group of the engine's ini file (Host, Port, User, Password, From, To
// separated by ';' or ',', Subject, Body, TimeOut, ConfirmReading, AllowPlainLogin, RequireTLS,
// SMTPS) over the filter's defaults.
MailAccount LoadMailAccount(const QString& iniFile, const MailExportSettings& s = {});

// The MIME message with the attachment; it holds no password.
QByteArray BuildMailMessage(const MailAccount& a, const QString& attachmentName,
                            const QByteArray& attachment);

// Sends the message by SMTP. Raises EReportError with the server's or the transport's reason.
void SendMail(const MailAccount& a, const QByteArray& message);

// Exports in the format of `attachmentName`'s extension and sends it.
void ExportMail(const PreparedReport& r, const QString& attachmentName, const MailAccount& a,
                const ExportFilters& filters = {});

} // namespace report
