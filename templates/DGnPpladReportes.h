#pragma once
// The report objects of the template data module: the initial layout, the report the designer
// edits, the template list, their report datasets and handlers, the designer defaults and the
// export settings of every preview.
#include "platform/data/ClientDataSet.h"
#include "platform/report/DesignerDefaults.h"
#include "platform/report/Report.h"
#include "platform/report/export/Export.h"

#include <QByteArray>
#include <functional>

namespace templates {

// The composed query as the reports see it. Composing leaves it open with the guard that
// brings its columns and no rows (the designer then offers it); a report that reads it runs the
// statement without the guard.
class TDQBEDataSet : public report::ReportDataSet {
public:
    using ReportDataSet::ReportDataSet;
    void Open(const std::function<QVariant(const QString&)>& eval) override;
    // The statement without a trailing "AND 1=0" or "WHERE 1=0"; the same text when it has none.
    static QString SinGuarda(const QString& statement);
};

class TDtmGnPpladReportes {
public:
    TDtmGnPpladReportes(data::SClientDataSet& QryGnPplad, data::SClientDataSet& QryGnEmpre,
                        data::SClientDataSet& QryTemporal, std::function<net::Connection*()> connection);
    TDtmGnPpladReportes(const TDtmGnPpladReportes&) = delete;
    TDtmGnPpladReportes& operator=(const TDtmGnPpladReportes&) = delete;

    report::Report frxRptInicial{QStringLiteral("frxRptInicial")};
    report::Report frxRptDesign{QStringLiteral("frxRptDesign")};
    report::Report frxRptGnPplad{QStringLiteral("frxRptGnPplad")};
    report::ReportDataSet frxDBDtsGnPplad;
    report::ReportDataSet frxDBDtsGnEmpre;
    // Over the composed query; disabled until a template that uses it is edited.
    TDQBEDataSet frxDBDtsDQBE;
    report::DesignerDefaults frxDesigner;
    report::ExportFilters Exportaciones;

    // The report part of DataModuleCreate: the function registrations, in their order.
    void RegistrarFunciones();

    // Handlers.
    void frxRptDesignGetValue(const QString& VarName, QVariant& Value);
    void frxRptGnPpladGetValue(const QString& VarName, QVariant& Value);
    QVariant frxRptDesignUserFunction(const QString& MethodName, const QVariantList& Params);

    // The session values the handlers serve.
    static int CodEmpr();
    static QString NomProg();
    static QString CodUsua();
    static QString DateFormat();

    void SetQryDQBE(data::DataSet* QryDQBE) { frxDBDtsDQBE.SetDataSet(QryDQBE); }

private:
    void CrearReporteInicial();
    void CrearReporteDesign();
    void CrearReporteGnPplad();
    void CrearDesignerYExportaciones();

    data::SClientDataSet& QryGnPplad;
    data::SClientDataSet& QryGnEmpre;
    data::SClientDataSet& QryTemporal;
    std::function<net::Connection*()> FConnection;
};

// --- migration of layouts with ADO query objects ----------------------------------------

// A layout's text as lines, with the encoding it came in.
struct TextoPlantilla {
    enum class Codificacion { Ansi, Utf8, Utf16LE, Utf16BE };
    QStringList Lineas;
    Codificacion Cod = Codificacion::Ansi;
    // Recognises the byte-order mark; without one the bytes are the workstation's ANSI code
    // page (windows-1252), one character per byte so that nothing is lost.
    static TextoPlantilla Leer(const QByteArray& bytes);
    // In the same encoding (with its byte-order mark), every line ended by CR LF.
    QByteArray Bytes() const;
    QString Texto() const { return Lineas.join(QLatin1String("\r\n")); }
};

// True when the layout uses ADO query objects ("TfrxADOQuery" in any letter case).
bool UsaConsultasADO(const QByteArray& layout);
// The class name replaced (exact case) and the CommandTimeout and LockType attributes removed
// (any case). A layout without the class name comes back byte for byte.
QByteArray MigrarConsultasADO(const QByteArray& layout);

} // namespace templates
