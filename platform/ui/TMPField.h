#pragma once
// The lookup button: a flat tool button beside a code edit. It keeps a lookup's settings (the
// query, the columns to take and the fields that receive them); its click handler fills the
// query and hands the button to the list-of-values runner.
#include <QStringList>
#include <QToolButton>

class QKeyEvent;
#include <functional>

namespace data {
class DataSet;
}
namespace net {
class Connection;
}

namespace ui {

class TMPField : public QToolButton {
    Q_OBJECT
public:
    explicit TMPField(QWidget* parent = nullptr);

    data::DataSet* DataSet = nullptr;    // the dataset whose current record receives the values
    net::Connection* Servidor = nullptr; // the connection the lookup query runs on
    QStringList Variables;               // query columns taken from the chosen row
    QStringList Valores;                 // the values taken, one per variable
    QStringList Destino;                 // destination fields, line by line with Variables
    QStringList Titulos;                 // column titles of the list, one per query column
    QString Titulo;                      // caption of the list
    QStringList Consulta;                // the lookup query, line by line
    QString LookUpField;                 // a query column whose value is kept in ValorLookUp
    QString ValorLookUp;
    int Tag = 0; // 0: the list opens with every row; otherwise the criteria dialog comes first

    QString Name() const { return objectName(); }

    // Runs OnClick exactly as a press does, also when the button is hidden; errors propagate.
    // A press by the user shows them with the standard error display instead.
    std::function<void(QObject* sender)> OnClick;
    void Click();

    // F4 in `caja` (the code box the button serves) presses the button, as F4 on a grid cell
    // presses its ellipsis; the tooltips of both say so. Ctrl+Intro stays the window's: it saves.
    void AbrirDesde(QWidget* caja);
    static const QString kTecla; // "F4"
    static bool EsTeclaLista(const QKeyEvent& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool EsTecla(const QEvent* event) const;
};

} // namespace ui
