#pragma once
// The dataset log of a form: what this session posted and deleted on the application server
// (time, table, record, kind), in the order the server took it, shown in a window on request.
// It is kept with the session, under the program's name, so it outlives the form.
#include "platform/rt/Session.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>

class QTableWidget;

namespace data {
class ClientDataSet;
}

namespace ui {

class TMDtstLgFrm : public QObject {
    Q_OBJECT
public:
    using Entrada = SessionChange;
    static constexpr int kMaxEntradas = 5000; // the oldest go first
    // How a form names a row the user changed ("Plantilla 10 (Contrato)"); empty: by its key.
    using Nombre = std::function<QString(const data::ClientDataSet&, const QVariantMap& valores)>;

    explicit TMDtstLgFrm(QObject* parent = nullptr);
    // Logs every change the server takes from `ds`, its table named by its caption (else its
    // main table, else its provider), its row by `nombre`.
    void Vigilar(data::ClientDataSet* ds, Nombre nombre = {});
    void Registrar(const QString& tabla, const QString& clave, const QString& tipo);
    // The session's log of the program ("" until a form names it: the running program's).
    QString Programa;
    const QList<Entrada>& Entradas() const;
    // The window ("MDtstLgFrm" in the Dialogs service), newest first.
    void Mostrar(QWidget* parent);
    // What the window lists, for a dialog built elsewhere.
    static void Llenar(QTableWidget* tabla, const QList<Entrada>& entradas);

private:
    QList<Entrada>& Lista() const;
};

} // namespace ui
