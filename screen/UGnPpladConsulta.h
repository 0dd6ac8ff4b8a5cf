#pragma once
// TFraDisenoConsulta: the contents of the tab "Diseño de Consulta". The catalogue tree on the
// left; on the right the chosen fields (page "Campos") and the composed statement with its
// results (page "SQL").
#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;

namespace net {
class Connection;
}
namespace templates {
class TDtmGnPplad;
}
namespace querydesign {
class TDtmGnRelac;
}
namespace ui {
class TMorvikDBgrid;
class TMSDBQbe;
class TVirtualStringTree;
} // namespace ui

class TFraDisenoConsulta : public QWidget {
    Q_OBJECT
public:
    TFraDisenoConsulta(templates::TDtmGnPplad& dtm, querydesign::TDtmGnRelac& relac,
                       QWidget* parent = nullptr);
    ~TFraDisenoConsulta() override;

    // Fills the catalogue tree from the given server; raises when the server fails.
    void FormCreate(net::Connection* server);

    // PgCDatos shows its page "Campos".
    void ShowPgCDatosCampos();
    // The run control.
    void SetMsDBQbeSQLEnabled(bool enabled);
    bool MsDBQbeSQLEnabled() const;
    // 1 when the composed statement has a WHERE clause, 0 otherwise.
    int MsDBQbeSQLTag() const;

    // Handlers. They raise on failure; the widgets' signals show the error through the
    // application's standard error display.
    void VstGnRelacDblClick(QObject* Sender);
    void DBGGnDpladDblClick(QObject* Sender);
    void BitBtnGenerarSQLClick(QObject* Sender);
    // The run control's press: criteria over the result's columns, then the statement runs and
    // its rows show in MorvikDBgrid1. Returns true when it ran.
    bool MsDBQbeSQLClick(QObject* Sender);

    QGroupBox* GrbRelacion;
    QLabel* LblCamposDisponibles;
    ui::TVirtualStringTree* VstGnRelac;
    QTabWidget* PgCDatos;
    QWidget* Campos;
    QWidget* SQL;
    ui::TMorvikDBgrid* DBGGnDplad;
    QPushButton* BitBtnGenerarSQL;
    QSplitter* SplSql; // the statement above, the run control and the results below
    QPlainTextEdit* memoSql;
    QWidget* PnlResultado;
    ui::TMSDBQbe* MsDBQbeSQL;
    ui::TMorvikDBgrid* MorvikDBgrid1;

    // Height the SQL page would like beyond its minimum while it is in sight: the statement's
    // lines (up to a screenful) and several rows of results.
    int AlturaDeseadaExtra() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The height of the statement's box that shows `lineas` lines.
    int AlturaSql(int lineas) const;
    // The statement's box as tall as its text, as far as the results leave room.
    void RepartirSql();

    templates::TDtmGnPplad& FDtm;
    querydesign::TDtmGnRelac& FRelac;
    bool FDivisorSqlMovido = false;
};
