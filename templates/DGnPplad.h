#pragma once
// TDtmGnPplad: the template data module. Owns every dataset of the template screen and the rules
// of the template record, its approval stages and its signature image.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/net/Connection.h"
#include "templates/DGnPpladReportes.h"
#include "templates/ITemplateForm.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <functional>

class QIODevice;

namespace templates {

// The template list statement of provider DtsPGnPplad, line by line.
QStringList SqlGnPplad();
// The stage set's own statement (a stage search adds its criteria to it).
QStringList SqlGnDfadc();

class TDtmGnPplad {
public:
    TDtmGnPplad();
    ~TDtmGnPplad();
    TDtmGnPplad(const TDtmGnPplad&) = delete;
    TDtmGnPplad& operator=(const TDtmGnPplad&) = delete;

    // Attaches every dataset to the application server and takes it for the server methods.
    void SetConnection(net::Connection* connection);
    net::Connection* Connection() const { return FConnection; }
    // The maintenance form (not owned); without one the user code is gStCodiUsua and the
    // after-scroll leaves the controls alone.
    void SetForm(ITemplateForm* form) { FForm = form; }
    // The form's company list, source of DtfNmbEmpresa (not owned).
    void SetCompanyList(data::DataSet* cdsGnEmpre);
    // The catalogue look-up by option code (QryConsGnRelac of the relations data module, not
    // owned), source of DtfNmbOpci; without it, or before it has a server, the names stay empty.
    void SetQryConsGnRelac(data::ClientDataSet* qryConsGnRelac) { FQryConsGnRelac = qryConsGnRelac; }
    data::ClientDataSet* QryConsGnRelac() const { return FQryConsGnRelac; }

    // Creation handler: runs once from the constructor; running it again attaches nothing twice.
    void DataModuleCreate();

    // Template record
    data::SClientDataSet QryGnPplad{QStringLiteral("QryGnPplad")};
    data::SClientDataSet SClntGnPplad{QStringLiteral("SClntGnPplad")};
    data::SClientDataSet QryGnPepla{QStringLiteral("QryGnPepla")};
    data::SClientDataSet SClntDtStTemporal{QStringLiteral("SClntDtStTemporal")};
    // Approval stages and signature image
    data::SClientDataSet SClntGnDfadc{QStringLiteral("SClntGnDfadc")};
    data::SClientDataSet SClntDtStGnGrpla{QStringLiteral("SClntDtStGnGrpla")};
    // Chosen fields, report scratch set, company row, composed query
    data::SClientDataSet QryGnDplad{QStringLiteral("QryGnDplad")};
    data::SClientDataSet QryTemporal{QStringLiteral("QryTemporal")};
    data::SClientDataSet QryGnEmpre{QStringLiteral("QryGnEmpre")};
    data::SClientDataSet QryDQBE{QStringLiteral("QryDQBE")};
    // What the form's controls bind to.
    data::SDataSource DtsGnDfadc{&SClntGnDfadc};
    data::SDataSource SDtsGnGrpla{&SClntDtStGnGrpla};
    data::SDataSource DtsGnDplad{&QryGnDplad};
    data::SDataSource DtsPDQBE{&QryDQBE};

    // The report objects over these sets (initial layout, designer report, template list).
    TDtmGnPpladReportes Reportes{QryGnPplad, QryGnEmpre, QryTemporal, [this] { return FConnection; }};

    // Handlers of QryGnPplad
    void QryGnPpladNewRecord(data::DataSet& DataSet);
    void QryGnPpladAfterEdit(data::DataSet& DataSet);
    void QryGnPpladBeforePost(data::DataSet& DataSet);
    void QryGnPpladAfterScroll(data::DataSet& DataSet);
    void QryGnPpladCalcFields(data::DataSet& DataSet);
    void QryGnPpladBeforeDelete(data::DataSet& DataSet);
    void QryGnPpladAfterPost(data::DataSet& DataSet);
    void QryGnPpladUSA_DQBEValidate(data::Field& Sender);

    // Handlers of the chosen-field set
    void QryGnDpladBeforeInsert(data::DataSet& DataSet);
    void QryGnDpladBeforePost(data::DataSet& DataSet);
    void QryGnDpladCalcFields(data::DataSet& DataSet);

    QString ConsultarNombreTipo();
    QString ConsultarNombreDocumento();
    QString ConsultarNombreResponsable();

    // Handlers of the stage and image sets
    void SClntGnDfadcBeforeInsert(data::DataSet& DataSet);
    void SClntGnDfadcNewRecord(data::DataSet& DataSet);
    // Refuses a responsible code that names no employee of the company.
    void SClntGnDfadcBeforePost(data::DataSet& DataSet);
    void SClntGnDfadcCalcFields(data::DataSet& DataSet);
    void SClntDtStGnGrplaNewRecord(data::DataSet& DataSet);
    QString ConsultarNombreResponsableEtapa();

    // The stage set shows only the stages a search's criteria matched.
    bool EtapasFiltradas() const;

    // Deletes every stage of the current template on the server at once; returns true.
    bool BorrarEtapas();
    // The statement and values BorrarEtapas sends: [statement, company, template code].
    QVariantList SentenciaBorrarEtapas() const;

    // The current template's layout in the designer (a template without one starts from the
    // initial layout), stored back into the row, which is left in editing for the user to post.
    void EditarPlantilla();
    // The layout designed and not yet stored (empty when none): the row being edited carries it,
    // and a refused post keeps it there. Whoever reloads the row after a conflict puts it back.
    const QByteArray& DisenoPendiente() const { return FDisenoPendiente; }
    // A refused post with a designed layout: offers to save the layout to a file as well.
    void OfrecerGuardarDiseno();
    // A post refused because another user changed the template: offers to read the list again
    // from the server, and then to apply the user's changes (the designed layout with them) to
    // the template as it now is, or to discard them. False when the refusal was not a conflict;
    // otherwise it ends in a silent abort, the user having been told.
    bool OfrecerRecargar();
    // Where the backup of a layout goes before its migration: the desktop, the user code,
    // "Plantillas Reporteador", with a trailing separator.
    QString CarpetaRespaldo() const;
    // The backup's file name for a template name: separators, "..", control, bidirectional and
    // invisible characters and characters a file name cannot hold become '_', so it stays inside
    // the backup folder; trailing dots and blanks, device names (CON, NUL…), empty names and names
    // past 200 bytes get a safe form. A changed name ends in '~' and a digest of the original,
    // so names that clean alike get distinct files.
    static QString NombreArchivoRespaldo(const QString& nombre);
    // Writes `layout` as its text lines (same encoding, CR LF) to the backup folder under the
    // current template's name, replacing an earlier backup; returns the file. Raises EInOutError.
    QString RespaldarPlantilla(const QByteArray& layout);
    static const QString kMsjConsultaNoPreparada;

    QByteArray FileToByteArray(const QString& FileName);
    void CopyToStream(const QByteArray& InArray, QIODevice& outStream);
    // The block loop of FileToByteArray over any reader (read(buffer, max) returns the bytes
    // read, -1 on error). Raises EInOutError when fewer than `size` bytes arrive.
    static QByteArray LeerBloques(qint64 size, const std::function<qint64(char*, qint64)>& read,
                                  const QString& fileName);

    // The session user and company, and the server's clock.
    QString CodUsua() const;
    static int CodEmpr();
    QDateTime BuscarFechaServidor();

    static const QString kSqlBorrarEtapas;
    static const QString kSqlBorrarGrafo;

private:
    // Step Q of the layout editing: the check that the composed query is open, and its offer to
    // the designer's report (a new layout also loses it when the template does not use it).
    void VerificarConsultaDiseno();
    void OfrecerConsultaDiseno(bool nueva);
    // Reopens the stage and image sets for the current template (empty for a new one).
    void AbrirDetalles(data::DataSet& ds);
    void AbrirEtapas(data::DataSet& ds);
    void DescartarPendientes();
    void Encolar(const QVariantList& statement);
    // Opens SClntDtStTemporal on a three-line look-up for the session company and a code.
    void AbrirConsulta(const QStringList& lines, const QString& codeParam, const QVariant& code);
    // Refuses a new or changed code that names no row of the company.
    void VerificarCodigo(const data::Field& code, const QStringList& lines, const QString& codeParam,
                         const QString& nombre);
    QString ConsultarNombre(const QStringList& lines, const QString& codeParam, const QVariant& code,
                            bool apellidos);
    // What the rules of the post in progress delete of the stored template (its stages, its image,
    // the workflow's data), as the question names it ("2 etapas y el grafo de la plantilla 10"),
    // empty when nothing; keeps the rows for the change log.
    QString BorradosAlGrabar(data::DataSet& ds);
    // The stored stages of the template being edited, as (row, name) or just their count.
    int EtapasGuardadas(data::DataSet& ds, QStringList* registros);

    net::Connection* FConnection = nullptr;
    ITemplateForm* FForm = nullptr;
    data::ClientDataSet* FQryConsGnRelac = nullptr;
    // Statements the template's own apply carries, so they run only when that apply commits.
    QVariantList FSentencias;
    // The image row the accepted post deleted on the server, to drop from the client set.
    bool FBoQuitarGrafo = false;
    // The post in progress inserts the template.
    bool FBoInsertada = false;
    QByteArray FDisenoPendiente;
    QVariant FGrafoEmpr, FGrafoPpla;
    // Rows the post in progress deletes with it (table, row), logged once the server took it.
    QList<QPair<QString, QString>> FBorrados;
    bool FBoFuncionesRegistradas = false;
};

} // namespace templates
