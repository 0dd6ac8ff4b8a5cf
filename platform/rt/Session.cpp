#include "platform/rt/Session.h"

#include "platform/rt/Application.h"

#include <QHash>

QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
QStringList* gSlParams = nullptr;
QString gStVersionCliente;
QString gStFechaCliente;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;
QString gStNombProg;
QString gStCodiUsua;
bool gBoUsuaAudi = false;
QString gStDateFormat;
QString gStImpresora;
QString gStArchivoImpresion;

void SetSessionParams(QStringList* list) {
    delete gSlParams;
    gSlParams = list;
}

namespace {
void Own(QString& s) {
    // A copy of a literal shares the literal's bytes; building from the characters does not.
    if (!s.isNull()) s = QString(s.constData(), s.size());
}

QHash<QString, QList<SessionChange>>& Changes() {
    static QHash<QString, QList<SessionChange>> changes;
    return changes;
}
} // namespace

QList<SessionChange>& SessionChanges(const QString& program) {
    auto& changes = Changes();
    auto it = changes.find(program);
    if (it == changes.end()) it = changes.insert(QString(program.constData(), program.size()), {});
    return it.value();
}

void ClearSessionChanges() {
    Changes().clear();
}

void OwnSessionTexts() {
    for (QString* s : {&gStProtocolo, &gStAliasCnx, &gStParSrv, &gStParUsu, &gStParPas, &gStParEmp,
                       &gStParHpv, &gStVersionCliente, &gStFechaCliente, &gStServerGUID, &gStServerName,
                       &gStServerGUIDNet, &gStServerNameNet, &gStPublicKeyToken, &gStNombProg, &gStCodiUsua,
                       &gStDateFormat, &gStImpresora, &gStArchivoImpresion})
        Own(*s);
    if (gSlParams)
        for (QString& s : *gSlParams)
            Own(s);
    for (QList<SessionChange>& list : Changes())
        for (SessionChange& c : list)
            for (QString* s : {&c.tabla, &c.clave, &c.tipo})
                Own(*s);
    QString title = morvik::Application::Title();
    Own(title);
    morvik::Application::SetTitle(title);
}
