#pragma once
// The notes button: free-text notes attached to the current record of a dataset, known by the
// form's name and the record's key value, kept on the application server (provider DtsPGnNotas)
// and edited in a small modal dialog.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"

#include <QDialog>
#include <QToolButton>
#include <functional>

class QLabel;
class QPushButton;

namespace net {
class Connection;
}

namespace ui {

class TDBMemo;
class TMNavegador;
class TMorvikDBgrid;

// The dialog the button shows; run through Dialogs::ExecModal("NotasMorvik", ...).
class TFrmNotas : public QDialog {
    Q_OBJECT
public:
    TFrmNotas(net::Connection* server, const QString& formName, const QString& keyValue, const QString& title,
              QWidget* parent = nullptr);
    ~TFrmNotas() override;

    // Reads the record's notes; raises as the provider does.
    void Abrir();
    // Closing with "Cerrar" posts a pending note; any other way cancels it.
    void Cerrar(bool keep);

    data::SClientDataSet CdsNotas;
    data::SDataSource DtsNotas;
    TMorvikDBgrid* DBGNotas;
    TDBMemo* DBMNota;
    TMNavegador* MNvgdrNotas;
    QPushButton* BtnCerrar;
    QLabel* LblRegistro;

private:
    void NuevaNota(data::DataSet& ds);
    void AntesDeGrabar(data::DataSet& ds);
    net::Connection* m_server;
    QString m_formName, m_keyValue;
};

class TMNotas : public QToolButton {
    Q_OBJECT
public:
    explicit TMNotas(QWidget* parent = nullptr);

    data::DataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(data::DataSet* ds) { m_dataSet = ds; }
    // The connection; when none is set, the dataset's own (a provider-backed dataset).
    net::Connection* RemoteServer() const;
    void SetRemoteServer(net::Connection* server) { m_server = server; }

    QString TituloForma; // shown in the dialog's caption
    QString Forma;       // the form's name, part of the notes' key
    // Key fields of the record, separated by ';'. Empty: the provider's key columns except the
    // company (each note row carries the company already).
    QString Campo;

    // Called with the dialog's notes set and the record before the dialog opens (the form logs
    // what is saved in it).
    std::function<void(data::ClientDataSet& notas, const data::DataSet& registro)> AlAbrir;

    // The key value of the current record ("" when there is no record to attach notes to).
    QString ValorClave() const;
    // Opens the notes of the current record; errors reach the standard error display.
    void Ejecutar();

private:
    data::DataSet* m_dataSet = nullptr;
    net::Connection* m_server = nullptr;
};

} // namespace ui
