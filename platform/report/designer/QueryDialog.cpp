/*
 * Shows a form in which a query gets its name, its SQL statement and its parameters, and hands
 * them back as a QueryDraft. The statement text feeds ParamNames, TakeParams turns the names found
 * into table rows, and Draft reads name, text and rows straight from the widgets. The widgets hold
 * all the state, so Draft gives whatever they show when it is called. Parameters written in the
 * statement reach the draft only once TakeParams has made rows for them.
 */
#include "platform/report/designer/QueryDialog.h"

#include "platform/data/Params.h"

#include "platform/report/preview/DialogParts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace report::designer {

namespace {

// The order is that of the type list in each parameter row. A combo box selects the first item
// added to it, so a new parameter starts as an integer until the user picks another type.
const QList<QPair<wire::FieldType, QString>>& ParamTypes() {
    static const QList<QPair<wire::FieldType, QString>> types{
        {wire::FieldType::ftInteger, QStringLiteral("Entero")},
        {wire::FieldType::ftSmallint, QStringLiteral("Entero corto")},
        {wire::FieldType::ftLargeint, QStringLiteral("Entero largo")},
        {wire::FieldType::ftFloat, QStringLiteral("Número")},
        {wire::FieldType::ftString, QStringLiteral("Texto")},
        {wire::FieldType::ftDateTime, QStringLiteral("Fecha y hora")},
        {wire::FieldType::ftBoolean, QStringLiteral("Lógico")}};
    return types;
}

} // namespace

QueryDialog::QueryDialog(const QString& userName, const QString& connection, const QStringList& masters,
                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frxQuery"));
    setWindowTitle(QStringLiteral("Consulta"));
    resize(560, 460);
    auto* l = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    Name = new QLineEdit(userName, this);
    Name->setObjectName(QStringLiteral("EdtNombre"));
    Connection = new QLabel(connection.isEmpty() ? QStringLiteral("la del reporte") : connection, this);
    Connection->setObjectName(QStringLiteral("LblConexion"));
    Master = new QComboBox(this);
    Master->setObjectName(QStringLiteral("CmbMaestro"));
    // The item data, not the caption, says which master is chosen: this entry carries an empty
    // string, which TakeParams reads as no master.
    Master->addItem(QStringLiteral("(ninguno)"), QString());
    for (const QString& m : masters)
        Master->addItem(m, m);
    form->addRow(QStringLiteral("Nombre:"), Name);
    form->addRow(QStringLiteral("Conexión:"), Connection);
    form->addRow(QStringLiteral("Maestro:"), Master);
    l->addLayout(form);
    l->addWidget(new QLabel(QStringLiteral("Sentencia SQL (parámetros como :NOMBRE):"), this));
    Sql = new QPlainTextEdit(this);
    Sql->setObjectName(QStringLiteral("MemSQL"));
    l->addWidget(Sql, 2);
    auto* take = new QPushButton(QStringLiteral("Tomar los parámetros de la sentencia"), this);
    take->setObjectName(QStringLiteral("BtnParametros"));
    connect(take, &QPushButton::clicked, this, [this] { TakeParams(); });
    l->addWidget(take);
    Params = new QTableWidget(0, 3, this);
    Params->setObjectName(QStringLiteral("TblParametros"));
    Params->setHorizontalHeaderLabels(
        {QStringLiteral("Parámetro"), QStringLiteral("Tipo"), QStringLiteral("Expresión")});
    Params->horizontalHeader()->setStretchLastSection(true);
    l->addWidget(Params, 1);
    l->addWidget(AcceptCancelButtons(this));
}

QStringList QueryDialog::ParamNames() const {
    return data::Params::ParseNames(Sql->toPlainText());
}

void QueryDialog::TakeParams() {
    QStringList have;
    for (int r = 0; r < Params->rowCount(); ++r)
        if (auto* it = Params->item(r, 0)) have.append(it->text());
    const QString master = Master->currentData().toString();
    for (const QString& name : ParamNames()) {
        // Rows already there are skipped whatever their case, so pressing the button again keeps
        // the types and expressions the user has set: with a row CODIGO, a parameter :codigo adds
        // nothing.
        if (have.contains(name, Qt::CaseInsensitive)) continue;
        const int r = Params->rowCount();
        Params->insertRow(r);
        Params->setItem(r, 0, new QTableWidgetItem(name));
        auto* type = new QComboBox(Params);
        for (const auto& [t, caption] : ParamTypes())
            type->addItem(caption, int(t));
        Params->setCellWidget(r, 1, type);
        // With master Clientes and parameter CODIGO the cell gets <Clientes."CODIGO">. Both values
        // go into one arg call, so a "%2" inside a master's name is not replaced in turn.
        Params->setItem(r, 2,
                        new QTableWidgetItem(
                            master.isEmpty() ? QString() : QStringLiteral("<%1.\"%2\">").arg(master, name)));
    }
}

QueryDraft QueryDialog::Draft() const {
    QueryDraft s;
    s.UserName = Name->text().trimmed();
    s.Sql = Sql->toPlainText().split(QLatin1Char('\n'));
    // Splitting an empty text gives one empty line, so without this an empty statement would count
    // as one line. "SELECT 1" followed by two line breaks splits into three lines and keeps one;
    // blank lines inside the statement stay.
    while (!s.Sql.isEmpty() && s.Sql.last().trimmed().isEmpty())
        s.Sql.removeLast();
    for (int r = 0; r < Params->rowCount(); ++r) {
        TTvFrxDataSet::ParamDef p;
        p.Name = Params->item(r, 0) ? Params->item(r, 0)->text().trimmed() : QString();
        // A row whose name was blanked out is left out of the draft.
        if (p.Name.isEmpty()) continue;
        if (auto* type = qobject_cast<QComboBox*>(Params->cellWidget(r, 1)))
            p.DataType = wire::FieldType(type->currentData().toInt());
        p.Expression = Params->item(r, 2) ? Params->item(r, 2)->text().trimmed() : QString();
        s.Params.append(p);
    }
    return s;
}

} // namespace report::designer
