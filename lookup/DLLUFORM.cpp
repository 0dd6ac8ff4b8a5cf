#include "lookup/DLLUFORM.h"

#include "platform/rt/Session.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMorvikDBgrid.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

TCaptura* Captura = nullptr;

TCaptura::TCaptura(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Captura"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(721, 409);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);

    CdsTmp.SetProviderName(QStringLiteral("DtsPTemporal"));

    DBGrid1 = new ui::TMorvikDBgrid(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(13, 50, 546, 327);
    DBGrid1->SetDataSource(&Datos1);
    DBGrid1->SetOptions(ui::TMorvikDBgrid::dgTitles | ui::TMorvikDBgrid::dgIndicator |
                        ui::TMorvikDBgrid::dgColumnResize | ui::TMorvikDBgrid::dgColLines |
                        ui::TMorvikDBgrid::dgRowLines | ui::TMorvikDBgrid::dgTabs |
                        ui::TMorvikDBgrid::dgAlwaysShowEditor | ui::TMorvikDBgrid::dgConfirmDelete);
    DBGrid1->SetColorFilaA(Qt::white);
    DBGrid1->SetColorFilaB(palette().color(QPalette::ToolTipBase));
    DBGrid1->SetColorFoco(palette().color(QPalette::Highlight));

    MNavegador1 = new ui::TMNavegador(this);
    MNavegador1->setObjectName(QStringLiteral("MNavegador1"));
    MNavegador1->setGeometry(291, 378, 268, 28);
    MNavegador1->SetVisibleButtons(ui::TMNavegador::vbNavigation);
    MNavegador1->SetDataSource(&Datos1);

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::StyledPanel);
    Panel2->setGeometry(565, 50, 145, 148);
    BitBtnAceptar = new QPushButton(QStringLiteral("Aceptar"), Panel2);
    BitBtnAceptar->setObjectName(QStringLiteral("BitBtnAceptar"));
    BitBtnAceptar->setGeometry(26, 13, 92, 29);
    BitBtnAceptar->setDefault(true);
    connect(BitBtnAceptar, &QPushButton::clicked, this, &QDialog::accept);
    BitBtn2 = new QPushButton(QStringLiteral("Cancelar"), Panel2);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(26, 44, 92, 29);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    sistemas = new QFrame(this);
    sistemas->setObjectName(QStringLiteral("sistemas"));
    sistemas->setFrameShape(QFrame::StyledPanel);
    sistemas->setGeometry(565, 199, 145, 117);
    LblVersion = new QLabel(gStVersionCliente, sistemas);
    LblVersion->setObjectName(QStringLiteral("LblVersion"));
    LblVersion->setGeometry(8, 60, 129, 16);
    LblNmVersion = new QLabel(QStringLiteral("by Selvara"), sistemas);
    LblNmVersion->setObjectName(QStringLiteral("LblNmVersion"));
    LblNmVersion->setGeometry(8, 80, 129, 16);
}

TCaptura::~TCaptura() {
    // The bound controls go while their data source still exists.
    delete DBGrid1;
    delete MNavegador1;
}
