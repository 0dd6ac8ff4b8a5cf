#pragma once
// TFrmGnPplad: the template maintenance screen. The frame comes from TfrmFormaMaestro; this
// form adds the template's detail, its creation sequence and its reactions to company, record
// and state changes.
#include "platform/ui/TfrmFormaMaestro.h"
#include "templates/ITemplateForm.h"

class QGroupBox;
class QLabel;

namespace templates {
class TDtmGnPplad;
}

namespace ui {
class TDBCheckBox;
class TDBEdit;
class TMNotas;
} // namespace ui

class TFrmGnPplad : public ui::TfrmFormaMaestro, public templates::ITemplateForm {
    Q_OBJECT
public:
    explicit TFrmGnPplad(QWidget* parent = nullptr);
    ~TFrmGnPplad() override;

    void FormCreate(QObject* sender = nullptr) override;
    void cmbEmpresaChange(QObject* sender = nullptr) override;
    void dtsFrmDataChange(data::Field* field) override;
    void dtsFrmStateChange() override;

    // The session user code and the program name; other units take them from here.
    QString CodUsua() const override;
    QString NomProg() const;

    // ITemplateForm: the query-design tab and its controls come with the query designer.
    void SetTbsSQLQbeVisible(bool) override {}
    void ShowPgCDatosCampos() override {}
    void SetMsDBQbeSQLEnabled(bool) override {}

    QGroupBox* GrbDetalle;
    QLabel* Label1;
    ui::TDBEdit* DBEdtCodPpla;
    QLabel* Label2;
    ui::TDBEdit* DBENOM_PPLA;
    ui::TMNotas* MNotas;
    ui::TDBCheckBox* DBChckBxMAN_FLWT;
    ui::TDBCheckBox* DBChkBUsaDqbe;
};

// The instances created at entry, each set before its creation handler runs. The template
// data module's unit keeps no reference of its own, so the form's unit holds it.
extern TFrmGnPplad* FrmGnPplad;
extern templates::TDtmGnPplad* DtmGnPplad;
