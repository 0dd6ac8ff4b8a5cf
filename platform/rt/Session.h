#pragma once
// Session globals of the shared base-form package: written by the module's entry function,
// read by the frame, the forms and the application-server connection.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

extern QString gStProtocolo;        // connection protocol
extern QString gStAliasCnx;         // connection alias
extern QString gStParSrv;           // server: "host:port" or "embedded:FILE"
extern QString gStParUsu;           // user
extern QString gStParPas;           // password: memory only, never logged or shown
extern QString gStParEmp;           // company
extern QString gStParHpv;           // the host's extra parameter string, then the condition split from it
extern QStringList* gSlParams;      // items split from gStParHpv (nullptr until the first split)
extern QString gStVersionCliente;   // version of the host client
extern QString gStFechaCliente;     // date of the host client
extern QString gStServerGUID;       // class identifier of the application server
extern QString gStServerName;       // program identifier of the application server
extern QString gStServerGUIDNet;    // class identifier of the second server identity
extern QString gStServerNameNet;    // name of the second server identity
extern QString gStPublicKeyToken;   // public-key token of the second server identity
extern QString gStNombProg;         // program name
extern QString gStCodiUsua;         // code of the session user
extern bool gBoUsuaAudi;            // handed to the query-by-example controls
extern QString gStDateFormat;       // the process-wide short date format ("" until set)
extern QString gStImpresora;        // printer chosen in a page set-up, for the session ("": the report's)
extern QString gStArchivoImpresion; // PDF file chosen in a page set-up in place of a printer

// Replaces the session list; takes ownership.
void SetSessionParams(QStringList* list);

// Gives every session text storage of the runtime's own. The module calls it as it unloads: a
// text it assigned may still be a literal of its own library, which is about to go.
void OwnSessionTexts();

// What a program saved and deleted in this session, oldest first. It lives with the session, not
// with the form: a module closed and opened again still shows it.
struct SessionChange {
    QDateTime hora;
    QString tabla, clave,
        tipo; // clave: the record as the user knows it; tipo: "Adición", "Modificación", "Borrado"
};
QList<SessionChange>& SessionChanges(const QString& program);
void ClearSessionChanges();
