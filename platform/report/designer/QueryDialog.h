#pragma once
// A query object of the data page, as an author adds it from the palette: its name, its
// statement and its parameters, each an expression of the report (a detail query takes its
// parameters from the master's current row: <Maestro."CAMPO">). It runs on the report's
// connection, in the session's company, as the module's own queries do.
#include "platform/report/ReportDataSet.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace report::designer {

struct QueryDraft {
    QString UserName;
    QStringList Sql;
    QList<TTvFrxDataSet::ParamDef> Params;
};

class QueryDialog : public QDialog {
    Q_OBJECT
public:
    // `masters`: the user names of the report's datasets a detail query may follow.
    QueryDialog(const QString& userName, const QString& connection, const QStringList& masters,
                QWidget* parent = nullptr);
    QueryDraft Draft() const;
    // Rows for the statement's parameters that have none yet; with a master chosen, each new
    // one's expression is the master's field of the same name.
    void TakeParams();
    // The statement's parameters as the dataset that runs it finds them, in order, each once.
    QStringList ParamNames() const;

    QLineEdit* Name;
    QLabel* Connection;
    QPlainTextEdit* Sql;
    QComboBox* Master;
    QTableWidget* Params;
};

} // namespace report::designer
