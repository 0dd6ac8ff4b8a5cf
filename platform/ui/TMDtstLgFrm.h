#pragma once
// The dataset log of a form: what this session posted and deleted on the application server
// (time, table, key, kind), in the order the server took it, shown in a window on request.
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

class QTableWidget;

namespace data {
class ClientDataSet;
}

namespace ui {

class TMDtstLgFrm : public QObject {
    Q_OBJECT
public:
    struct Entrada {
        QDateTime hora;
        QString tabla, clave, tipo; // tipo: "Adición", "Modificación", "Borrado"
    };
    static constexpr int kMaxEntradas = 5000; // the oldest go first

    explicit TMDtstLgFrm(QObject* parent = nullptr);
    // Logs every change the server takes from `ds`, named by its caption (else its main table,
    // else its provider).
    void Vigilar(data::ClientDataSet* ds);
    void Registrar(const QString& tabla, const QString& clave, const QString& tipo);
    const QList<Entrada>& Entradas() const { return m_entradas; }
    // The window ("MDtstLgFrm" in the Dialogs service), newest first.
    void Mostrar(QWidget* parent);
    // What the window lists, for a dialog built elsewhere.
    static void Llenar(QTableWidget* tabla, const QList<Entrada>& entradas);

private:
    QList<Entrada> m_entradas;
};

} // namespace ui
