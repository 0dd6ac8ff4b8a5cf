#pragma once
// TCaptura: the list-of-values dialog. Shows the rows of a lookup query, lets the user pick one
// and hands its values to the record being edited.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QFrame;

namespace ui {
class TMorvikDBgrid;
class TMNavegador;
} // namespace ui

class TCaptura : public QDialog {
    Q_OBJECT
public:
    explicit TCaptura(QWidget* parent = nullptr);
    ~TCaptura() override;

    // Creation handler; nothing to open until a lookup prepares the dialog.
    void FormCreate() {}

    // Set by the lookup runner.
    QStringList FVariables; // query columns taken from the chosen row
    QStringList FValores;   // the values taken, one per variable
    QStringList FDestino;   // destination field names, line by line with FVariables
    data::DataSet* FDataSet = nullptr;
    bool FBoAbrir = true; // true: all rows at once; false: the criteria dialog first

    data::SClientDataSet CdsTmp{QStringLiteral("CdsTmp")};
    data::DataSource Datos1{&CdsTmp};

    ui::TMorvikDBgrid* DBGrid1 = nullptr;
    ui::TMNavegador* MNavegador1 = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* BitBtnAceptar = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QFrame* sistemas = nullptr;
    QLabel* LblVersion = nullptr;
    QLabel* LblNmVersion = nullptr;
};

// The instance created at entry; set before its creation handler runs.
extern TCaptura* Captura;
