#include "server/Demo.h"

#include "server/Auth.h"
#include "server/Migrations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {

const char* const kDemoUser = "demo";
const char* const kDemoUserCode = "DEMO";

namespace {

QString BaseDir(const char* env, const char* fallback) {
    const QByteArray v = qgetenv(env);
    if (!v.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(v))) return QString::fromLocal8Bit(v);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

const char kPixelPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

const char kDemoLayout[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<TfrxReport Version=\"5.0\" ScriptLanguage=\"PascalScript\" "
    "ScriptText.Text=\"begin&#13;&#10;&#13;&#10;end.\">\n"
    "  <Datasets/>\n"
    "  <Variables/>\n"
    "  <TfrxDataPage Name=\"Data\" Height=\"1000\" Left=\"0\" Top=\"0\" Width=\"1000\"/>\n"
    "  <TfrxReportPage Name=\"Page1\" PaperWidth=\"215.9\" PaperHeight=\"279.4\" PaperSize=\"1\" "
    "LeftMargin=\"10\""
    " RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">\n"
    "    <TfrxReportTitle Name=\"ReportTitle1\" Left=\"0\" Top=\"20\" Width=\"740.409\" Height=\"26\">\n"
    "      <TfrxMemoView Name=\"Memo1\" Left=\"0\" Top=\"0\" Width=\"400\" Height=\"18\" Text=\"CONTRATO A "
    "TÉRMINO FIJO\"/>\n"
    "    </TfrxReportTitle>\n"
    "  </TfrxReportPage>\n"
    "</TfrxReport>\n";

QVariant N() {
    return QVariant();
}

} // namespace

QString DemoConfigPath() {
    return BaseDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/morvik/demo.ini");
}
QString DefaultDemoDbPath() {
    return BaseDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/morvik/plantillas-demo.db");
}

QString ReadDemoPassword() {
    QFile f(DemoConfigPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    bool inDemo = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inDemo = line == QLatin1String("[demo]");
        else if (inDemo && line.startsWith(QLatin1String("password=")))
            return line.mid(9);
    }
    return {};
}

QString EnsureDemoPassword() {
    const QString have = ReadDemoPassword();
    if (!have.isEmpty()) return have;
    const QString path = DemoConfigPath();
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const QString password = RandomSecret(18);
    const QByteArray text = "[demo]\nuser=demo\npassword=" + password.toUtf8() + "\n";
    // Written with 0600 from the start: the password never sits in a file others can read.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw DbError(DbError::Other, QStringLiteral("No se pudo escribir %1").arg(path));
    ::fchmod(fd, 0600);
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    if (!ok) throw DbError(DbError::Other, QStringLiteral("No se pudo escribir %1").arg(path));
    return password;
}

bool HasData(DbConn& c) {
    return !c.Query(QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE"), {}).rows.isEmpty() ||
           !c.Query(QStringLiteral("SELECT NOM_USUA FROM SG_USUAR"), {}).rows.isEmpty();
}

bool SeedDemo(Db& db, const QString& demoPassword) {
    ConnHandle c = db.Acquire();
    return InTransaction(*c, [&] {
        // Servers starting together on an empty database: one fills it, the others then find it full.
        if (c->Kind() == Backend::Postgres)
            c->ExecScript(
                QStringLiteral("SET LOCAL lock_timeout = '60s'; SELECT pg_advisory_xact_lock(74114)"));
        if (HasData(*c)) return false;
        auto ins = [&](const char* table, const QVariantList& values) {
            const TableDef* t = FindTable(QLatin1String(table));
            QStringList cols, marks;
            wire::ParamList ps;
            for (size_t i = 0; i < t->columns.size(); ++i) {
                const ColumnDef& col = t->columns[i];
                cols.append(QLatin1String(col.name));
                marks.append(QStringLiteral(":V%1").arg(i));
                ps.append({QStringLiteral("V%1").arg(i), col.type, Coerce(values.value(int(i)), col.type)});
            }
            c->Exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(QLatin1String(table), cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                    ps);
        };
        const QDateTime at(QDate(2026, 1, 15), QTime(8, 30, 0));
        const QByteArray png = QByteArray::fromBase64(kPixelPng);
        const QString u = QLatin1String(kDemoUserCode);

        // Company 1 leaves its currency words null, so the built-in ones apply; company 2 has its own.
        ins("GN_EMPRE",
            {1, "MDS", "Morvik Demostración S.A.", 900123456.0, 57, png, N(), N(), N(), N(), N()});
        ins("GN_EMPRE", {2, "CAL", "Comercial Andina Ltda.", 800987654.0, 593, png, "DOLAR", "DOLARES",
                         "CENTAVOS", "USD", "U/100"});

        ins("GN_DETID", {1, 1, "Contrato laboral"});
        ins("GN_DETID", {1, 2, "Certificado laboral"});
        ins("GN_DETID", {1, 3, "Carta de terminación"});
        ins("GN_DETID", {2, 1, "Constancia"});
        ins("GN_DETID", {2, 2, "Memorando"});
        ins("BI_DOCUM", {1, 10, "Contrato a término fijo"});
        ins("BI_DOCUM", {1, 11, "Certificado de ingresos y retenciones"});
        ins("BI_DOCUM", {1, 12, "Otrosí al contrato"});
        ins("BI_DOCUM", {2, 10, "Memorando interno"});

        ins("BI_EMPLE", {1, 1001.0, "GARCIA LOPEZ", "ANA MARIA"});
        ins("BI_EMPLE", {1, 1002.0, "RODRIGUEZ", "CARLOS"});
        ins("BI_EMPLE", {1, 1003.0, "MARTINEZ", "LUISA"});
        ins("BI_EMPLE", {1, 1004.0, "PEREZ GOMEZ", "JORGE"});
        ins("BI_EMPLE", {2, 2001.0, "GOMEZ", "PEDRO"});
        // 1001 holds two active contracts, 1003 only inactive ones.
        ins("NM_CONTR", {1, 1001.0, 1, "A", QDateTime(QDate(2020, 2, 1), QTime(0, 0))});
        ins("NM_CONTR", {1, 1001.0, 2, "A", QDateTime(QDate(2024, 7, 1), QTime(0, 0))});
        ins("NM_CONTR", {1, 1002.0, 3, "A", QDateTime(QDate(2021, 3, 15), QTime(0, 0))});
        ins("NM_CONTR", {1, 1003.0, 4, "I", QDateTime(QDate(2015, 5, 4), QTime(0, 0))});
        ins("NM_CONTR", {1, 1003.0, 5, "I", QDateTime(QDate(2018, 9, 1), QTime(0, 0))});
        ins("NM_CONTR", {1, 1004.0, 6, "A", QDateTime(QDate(2022, 1, 10), QTime(0, 0))});
        ins("NM_CONTR", {2, 2001.0, 7, "A", QDateTime(QDate(2023, 6, 1), QTime(0, 0))});

        // Templates: without workflow; with workflow, document interface, signature and approval
        // flow (and a layout); with workflow and a query design.
        //                ACT_USUA ACT_HORA ESTA EMPR CAS  PPLA NOM_PPLA PLA_PPLA DOCU GENE DGST EMA TXT_NOTI
        //                INGD PAKC ONLI KEY FLWT TIPO GRAF MKWR DQBE QBE GUID FLAD
        ins("GN_PPLAD", {u,   at,  "A", 1,   N(), 1,   "Certificado laboral",
                         N(), N(), N(), "N", "N", N(), "N",
                         "N", "N", N(), "N", N(), "N", "N",
                         "N", N(), N(), "N"});
        ins("GN_PPLAD", {u,
                         at,
                         "A",
                         1,
                         17,
                         2,
                         "Contrato a término fijo",
                         QByteArray(kDemoLayout),
                         10,
                         1001.0,
                         "S",
                         "S",
                         "Estimado(a) <<NOMBRE>>: su contrato está listo para firma.",
                         "S",
                         "N",
                         "S",
                         "COD_EMPL",
                         "S",
                         1,
                         "S",
                         "N",
                         "N",
                         N(),
                         N(),
                         "S"});
        ins("GN_PPLAD", {u,
                         at,
                         "M",
                         1,
                         N(),
                         3,
                         "Carta de terminación",
                         N(),
                         12,
                         N(),
                         "N",
                         "N",
                         N(),
                         "N",
                         "N",
                         "N",
                         N(),
                         "S",
                         N(),
                         "N",
                         "N",
                         "S",
                         "SELECT \r\nBI_EMPLE.COD_EMPL,\r\nNM_CONTR.NRO_CONT\r\n FROM "
                         "\r\nBI_EMPLE,\r\nNM_CONTR\r\n WHERE \r\nBI_EMPLE.COD_EMPR = "
                         "NM_CONTR.COD_EMPR\r\nAND BI_EMPLE.COD_EMPL = NM_CONTR.COD_EMPL\r\n\r\n",
                         N(),
                         "N"});
        ins("GN_PPLAD", {u,   at,  "A", 2,   N(), 1,   "Memorando", N(), N(), N(), "N", "N", N(),
                         "N", "N", "N", N(), "N", N(), "N",         "N", "N", N(), N(), "N"});

        ins("GN_DFADC", {u, at, "A", 1, 2, 1, "Revisión jefe inmediato", 1002.0});
        ins("GN_DFADC", {u, at, "A", 1, 2, 2, "Aprobación gerencia", 1004.0});
        ins("GN_GRPLA", {u, at, "A", 1, N(), 2, png});
        ins("GN_PEPLA", {u, at, "A", 1, 2, "ADMIN"});
        ins("GN_DPLAD", {u, at, "A", N(), 1, 3, 111});
        ins("GN_DPLAD", {u, at.addSecs(1), "A", N(), 1, 3, 121});

        // The relations catalogue, three levels: groups, subgroups, fields. Option 111 also
        // stands under 120, so one code has two parents.
        //                OPCI TIP NOM_OPCI NOM_TABL NOM_CAMP NOM_RELA ANTE TIP_RELA NOM_REL1
        ins("GN_RELAC", {100, "G", "Empleados", N(), N(), N(), 0, "G", N()});
        ins("GN_RELAC", {200, "G", "Documentos", N(), N(), N(), 0, "G", N()});
        ins("GN_RELAC", {110, "G", "Datos básicos", N(), N(), N(), 100, "D", N()});
        ins("GN_RELAC", {120, "G", "Contratos", N(), N(), N(), 100, "D", N()});
        ins("GN_RELAC", {111, "C", "Identificación", "BI_EMPLE", "BI_EMPLE.COD_EMPL", N(), 110, "D", N()});
        ins("GN_RELAC", {112, "C", "Apellidos", "BI_EMPLE", "BI_EMPLE.APE_EMPL", N(), 110, "D", N()});
        ins("GN_RELAC", {113, "C", "Nombres", "BI_EMPLE", "BI_EMPLE.NOM_EMPL", N(), 110, "D", N()});
        ins("GN_RELAC", {111, "C", "Identificación", "BI_EMPLE", "BI_EMPLE.COD_EMPL", N(), 120, "D", N()});
        ins("GN_RELAC",
            {121, "C", "Número contrato", "BI_EMPLE,NM_CONTR", "NM_CONTR.NRO_CONT",
             "BI_EMPLE.COD_EMPR = NM_CONTR.COD_EMPR", 120, "D", "AND BI_EMPLE.COD_EMPL = NM_CONTR.COD_EMPL"});
        ins("GN_RELAC",
            {122, "C", "Estado contrato", "BI_EMPLE,NM_CONTR", "NM_CONTR.IND_ACTI",
             "BI_EMPLE.COD_EMPR = NM_CONTR.COD_EMPR", 120, "D", "AND BI_EMPLE.COD_EMPL = NM_CONTR.COD_EMPL"});
        ins("GN_RELAC", {210, "G", "Tipos documentales", N(), N(), N(), 200, "D", N()});
        ins("GN_RELAC", {211, "C", "Tipo documental", "GN_DETID", "GN_DETID.NOM_TIPO", N(), 210, "D", N()});
        ins("GN_RELAC", {212, "C", "Documento", "GN_DETID, BI_DOCUM", "BI_DOCUM.NOM_DOCU",
                         "GN_DETID.COD_EMPR = BI_DOCUM.COD_EMPR", 210, "D", N()});

        SetUser(*c, QLatin1String(kDemoUser), QLatin1String(kDemoUserCode), demoPassword, {1, 2});
        return true;
    });
}

std::unique_ptr<Db> InitDatabase(const QString& target, bool demo) {
    if (!IsPostgresUrl(target)) {
        const QString dir = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(dir))
            throw DbError(DbError::Other, QStringLiteral("No se pudo crear la carpeta %1").arg(dir));
    }
    std::unique_ptr<Db> db = OpenDb(target);
    Migrate(*db);
    if (demo) {
        bool empty;
        {
            ConnHandle c = db->Acquire();
            empty = !HasData(*c);
        }
        if (empty) SeedDemo(*db, EnsureDemoPassword());
    }
    return db;
}

} // namespace server
