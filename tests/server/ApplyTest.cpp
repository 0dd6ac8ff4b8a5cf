// Applying change logs: one transaction, the meaning of maxErrors, optimistic matching, the
// template cascade, the extra statements of an apply and the method EjecutarSQL.
#include "tests/server/ServerFixture.h"

#include "platform/rt/Errors.h"
#include "server/Migrations.h"
#include "tests/support/PgCluster.h"

#include <QTemporaryDir>

using morvik::EDatabaseError;
using wire::ChangeKind;
using wire::FieldType;

namespace {

// Fixture for tests that send hand-built change logs through a connection and then look at the
// stored rows through `server`, past the provider layer. The two paths are kept apart on purpose:
// `demo` and other connections go through the checks, stamps and matching of an apply, while
// `server->Exec` and `server->Count` see and change the tables as they are.
class ApplyTest : public servertest::BackendTest {
protected:
    const QString kTemplates = QStringLiteral("DtsPGnPplad");

    // The result is a snapshot that becomes the `original` half of later changes, so the moment of
    // this call decides whether a request is fresh or stale. Tests that need a conflict call it
    // before the competing write.
    wire::ResultSet Templates(net::Connection& c) { return c.Open(kTemplates, QString(), {}); }

    // Looks a template up by code alone, so it counts on the listing holding the code for one
    // company. A code that is not listed gives -1, which callers have to rule out before they
    // index `rows`.
    static int Row(const wire::ResultSet& rs, int codPpla) {
        for (int i = 0; i < rs.rows.size(); ++i)
            if (rs.rows[i][rs.IndexOf(QStringLiteral("COD_PPLA"))].toInt() == codPpla) return i;
        return -1;
    }

    // A modify of one template row: `changes` maps column names to new values.
    static wire::ApplyRequest Modify(const wire::ResultSet& rs, int codPpla, const QVariantMap& changes,
                                     int maxErrors = 0) {
        // The request carries the full row twice, as read and as wanted, and the columns in which
        // the two differ are the change. With {NOM_PPLA: "Primero"} that is one column. An empty
        // map leaves both halves equal, which the tests use as the base of a delete by switching
        // `kind` afterwards.
        wire::ApplyRequest req;
        req.provider = QStringLiteral("DtsPGnPplad");
        req.fields = rs.fields;
        req.maxErrors = maxErrors;
        wire::RowChange ch;
        ch.kind = ChangeKind::Modify;
        // `value()` turns the -1 of a missing row into an empty list instead of an invalid access.
        // That helps only with an empty map: with changes, the assignment below would index into
        // the empty `current`, so the template must be in `rs`.
        ch.original = rs.rows.value(Row(rs, codPpla));
        ch.current = ch.original;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            ch.current[rs.IndexOf(it.key())] = it.value();
        req.changes.append(ch);
        return req;
    }

    // A new template of the demo company 1, with every column but the name null-free enough to pass.
    void InsertTemplate(int code, const QString& name) {
        // Written straight to the table, so neither the value checks nor the audit stamp of an
        // apply take part and the row keeps the fixed time given here. Columns left out, such as
        // COD_DOCU, start without a value, and the null matching test depends on that.
        server->Exec(
            QStringLiteral(
                "INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, MAN_FLWT)"
                " VALUES ('DEMO', :H, 'A', 1, :C, :N, 'N')"),
            {{QStringLiteral("H"), QDateTime(QDate(2026, 2, 1), QTime(9, 0))},
             {QStringLiteral("C"), code},
             {QStringLiteral("N"), name}});
    }

    QString NameOf(int code) {
        // The pointer from `constData()` belongs to a temporary that lives until the end of the
        // full expression, so it is valid during `Scalar`. Splitting the statement and keeping the
        // pointer would leave it dangling.
        return server
            ->Scalar(QStringLiteral("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1")
                         .arg(code)
                         .toUtf8()
                         .constData())
            .toString();
    }

    // Builds inserts that share everything but the sequence, so a repeated number repeats the key
    // and is refused. VAL_CLAV is made from `maxErrors` ("k0", "k-1"), which keeps the rows of one
    // case apart from those of another and lets them be counted alone.
    static wire::ApplyRequest Notes(const QList<int>& sequences, int maxErrors) {
        wire::ApplyRequest req;
        req.provider = QStringLiteral("DtsPGnNotas");
        req.maxErrors = maxErrors;
        // The values of each row below follow this order by position. The audit test relies on it
        // too when it overwrites index 0 (company), 2 (VAL_CLAV) and 4 (the text), so a field
        // inserted in the middle would shift those.
        req.fields = {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint},
                      {QStringLiteral("NOM_FORM"), FieldType::ftString, 60},
                      {QStringLiteral("VAL_CLAV"), FieldType::ftString, 100},
                      {QStringLiteral("SEC_NOTA"), FieldType::ftInteger},
                      {QStringLiteral("TXT_NOTA"), FieldType::ftMemo}};
        for (int s : sequences)
            req.changes.append({ChangeKind::Insert,
                                {},
                                {1, QStringLiteral("FrmMaxErrors"), QStringLiteral("k%1").arg(maxErrors), s,
                                 QStringLiteral("nota")}});
        return req;
    }
};

// Plays two sessions against one row: a change that wins, a stale change of the same column, a
// stale change of another column, a fresh change, and a delete sent twice. Each step depends on
// the state the one before it left.
TEST_P(ApplyTest, TheSecondOfTwoEditorsGetsTheConflictAndTheFirstChangeStands) {
    InsertTemplate(50, QStringLiteral("Original"));
    auto other = server->Connect();
    // Both snapshots must be taken before either side applies. Each then holds the name
    // "Original", so the second apply looks for a value that the first has already replaced.
    const wire::ResultSet mine = Templates(*demo), theirs = Templates(*other);

    // The edit stamp changes the time too, so the match covers a date-time column.
    const QDateTime stamp = QDateTime::currentDateTime();
    const wire::ApplyResult first =
        demo->Apply(Modify(mine, 50,
                           {{QStringLiteral("NOM_PPLA"), QStringLiteral("Primero")},
                            {QStringLiteral("ACT_HORA"), stamp},
                            {QStringLiteral("ACT_ESTA"), QStringLiteral("M")}}));
    EXPECT_EQ(first.errorCount, 0);
    const wire::ApplyResult second =
        other->Apply(Modify(theirs, 50, {{QStringLiteral("NOM_PPLA"), QStringLiteral("Segundo")}}));
    // Asserted rather than expected, because the next line indexes the list. With the default
    // `maxErrors` of 0 this one refused row is enough to undo the apply.
    ASSERT_EQ(second.errors.size(), 1);
    EXPECT_EQ(second.errors[0].message, QStringLiteral("El registro fue modificado por otro usuario"));
    EXPECT_FALSE(second.committed);
    EXPECT_EQ(NameOf(50), QStringLiteral("Primero"));

    // A change to another column of the same stale row matches only what it changes.
    const wire::ApplyResult third =
        other->Apply(Modify(theirs, 50, {{QStringLiteral("KEY_FLDS"), QStringLiteral("COD_EMPL")}}));
    EXPECT_EQ(third.errorCount, 0);
    // The stale copy still carries "Original" in both halves. Since they agree, the name is not
    // part of the change, and finding "Primero" here shows that unchanged columns are not written
    // back.
    EXPECT_EQ(NameOf(50), QStringLiteral("Primero"));
    // A copy read after the first change carries the server's stamp and applies.
    const wire::ResultSet fresh = Templates(*other);
    // The stored time is the server's and not `stamp` itself, so the two are compared with a
    // margin of a minute. `secsTo` is signed, hence the absolute value.
    EXPECT_LT(
        std::abs(
            fresh.rows[Row(fresh, 50)][fresh.IndexOf(QStringLiteral("ACT_HORA"))].toDateTime().secsTo(stamp)),
        60);
    EXPECT_EQ(other
                  ->Apply(Modify(fresh, 50,
                                 {{QStringLiteral("NOM_PPLA"), QStringLiteral("Segundo")},
                                  {QStringLiteral("ACT_HORA"), stamp.addSecs(5)}}))
                  .errorCount,
              0);

    // Deleting a row somebody else deleted is a conflict too.
    wire::ApplyRequest del = Modify(Templates(*demo), 50, {});
    // The same request is sent by both sessions: the first removes the row, the second finds
    // nothing that matches. `errors.value(0)` gives a default error when the list is empty, so a
    // missing conflict fails the comparison instead of reading out of range.
    del.changes[0].kind = ChangeKind::Delete;
    EXPECT_EQ(demo->Apply(del).errorCount, 0);
    EXPECT_EQ(other->Apply(del).errors.value(0).message,
              QStringLiteral("El registro fue modificado por otro usuario"));
}

// In SQL a comparison with NULL by `=` is never true, so matching that way would refuse the very
// first change here. The value goes from null to 11, a stale null to 12 is refused, and a fresh 11
// goes back to null, which covers null on either side of the change.
TEST_P(ApplyTest, MatchingIsNullSafe) {
    InsertTemplate(51, QStringLiteral("Sin documento"));
    const wire::ResultSet stale = Templates(*demo);
    EXPECT_EQ(demo->Apply(Modify(stale, 51, {{QStringLiteral("COD_DOCU"), 11}})).errorCount, 0);
    EXPECT_EQ(server->Count("SELECT COD_DOCU FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 51"), 11);
    // The stale copy still believes COD_DOCU is null.
    const wire::ApplyResult late = demo->Apply(Modify(stale, 51, {{QStringLiteral("COD_DOCU"), 12}}));
    // The conflict comes from the same session that made the first change. What counts is the
    // stored value 11 against the null in the snapshot, not who wrote it, even though the message
    // speaks of another user.
    EXPECT_EQ(late.errors.value(0).message, QStringLiteral("El registro fue modificado por otro usuario"));
    // Back to null from a fresh copy.
    EXPECT_EQ(
        demo->Apply(Modify(Templates(*demo), 51, {{QStringLiteral("COD_DOCU"), QVariant()}})).errorCount, 0);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_PPLA = 51 AND COD_DOCU IS NULL"), 1);
}

TEST_P(ApplyTest, DeliveredNamesAreNeverWrittenBack) {
    InsertTemplate(52, QStringLiteral("Con tipo"));
    const wire::ResultSet rs = Templates(*demo);
    // Both changes travel in one row, so the test shows that the delivered name is passed over
    // without an error and without holding back the real column beside it.
    const wire::ApplyResult r =
        demo->Apply(Modify(rs, 52,
                           {{QStringLiteral("NOM_TIPO"), QStringLiteral("cambiado")},
                            {QStringLiteral("NOM_PPLA"), QStringLiteral("Renombrada")}}));
    EXPECT_EQ(r.errorCount, 0);
    EXPECT_EQ(NameOf(52), QStringLiteral("Renombrada"));
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_DETID WHERE NOM_TIPO = 'cambiado'"), 0);
}

// An apply commits when `maxErrors` is negative or the number of refused rows does not exceed it;
// otherwise nothing of it is written. A commit with errors keeps the accepted rows around the
// refused ones.
TEST_P(ApplyTest, MaxErrorsDecidesWhatIsWritten) {
    struct Case {
        int maxErrors;
        QList<int> sequences; // a repeated sequence is a refused row
        bool committed;
        int errors;
        int64_t written;
    };
    // Traced: {1,1,2} with 0 has one error, above the limit, so 0 rows. {1,1,2,2} with -1 has two
    // errors and still writes 1 and 2. {1,1,2} with 1 has one error, just within the limit, so 2
    // rows. {1,1,2,2,3,3} with 2 has three errors, so 0 rows even though three were acceptable.
    for (const Case& c : {Case{0, {1, 1, 2}, false, 1, 0}, Case{-1, {1, 1, 2, 2}, true, 2, 2},
                          Case{1, {1, 1, 2}, true, 1, 2}, Case{2, {1, 1, 2, 2, 3, 3}, false, 3, 0}}) {
        SCOPED_TRACE(c.maxErrors);
        const wire::ApplyResult r = demo->Apply(Notes(c.sequences, c.maxErrors));
        EXPECT_EQ(r.committed, c.committed);
        EXPECT_EQ(r.errorCount, c.errors);
        if (!r.errors.isEmpty()) {
            // The index is the zero-based position in `changes`. In each case the second entry is
            // the first repeat, so 1 is expected throughout.
            EXPECT_EQ(r.errors[0].index, 1);
        }
        EXPECT_EQ(server->Count(QStringLiteral("SELECT COUNT(*) FROM GN_NOTAS WHERE VAL_CLAV = 'k%1'")
                                    .arg(c.maxErrors)
                                    .toUtf8()
                                    .constData()),
                  c.written);
    }
}

TEST_P(ApplyTest, RowsOfCompaniesNotGrantedAndRowsMissingRequiredValuesAreRefused) {
    const wire::ResultSet rs = Templates(*demo);
    wire::ApplyRequest req;
    req.provider = kTemplates;
    req.fields = rs.fields;
    // Starting from a stored row gives valid values in the remaining columns, so a refusal can be
    // put down to the one column the test alters. Company 3 is not among those granted to `demo`.
    QVariantList row = rs.rows[0];
    row[rs.IndexOf(QStringLiteral("COD_EMPR"))] = 3;
    row[rs.IndexOf(QStringLiteral("COD_PPLA"))] = 60;
    req.changes.append({ChangeKind::Insert, {}, row});
    wire::ApplyResult r = demo->Apply(req);
    EXPECT_TRUE(r.errors.value(0).message.contains(QStringLiteral("no está autorizada")));
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_PPLA = 60"), 0);

    // The company is put back while the free code 60 stays. Otherwise the refusal for the company
    // or for a duplicate key could hide the missing name.
    row[rs.IndexOf(QStringLiteral("COD_EMPR"))] = 1;
    row[rs.IndexOf(QStringLiteral("NOM_PPLA"))] = QVariant();
    req.changes[0].current = row;
    r = demo->Apply(req);
    EXPECT_TRUE(r.errors.value(0).message.contains(QStringLiteral("NOM_PPLA")))
        << r.errors.value(0).message.toStdString();
    // A key that exists already.
    row = rs.rows[0];
    // The row is taken again unaltered, so its key is one the table already holds. An insert has
    // no `original` to match, and the clash shows up as a refused row with its own message, not as
    // an exception.
    req.changes[0].current = row;
    EXPECT_EQ(demo->Apply(req).errors.value(0).message,
              QStringLiteral("Ya existe un registro con la misma llave"));
}

// Both backends give one answer: a value its column cannot hold is refused before anything is
// written, naming the field by its label; on SQLite, which would store it, as on PostgreSQL.
TEST_P(ApplyTest, AValueItsColumnCannotHoldIsRefusedNamingTheFieldByItsLabel) {
    // The cases share one template and one snapshot, and the accepted change at the end uses them
    // too. COD_TIPO shows the rule for numbers: 1.5 is refused, 70000 is refused for lying above
    // 32767, but 2.0 is taken because it is whole.
    InsertTemplate(55, QStringLiteral("Valores"));
    const wire::ResultSet rs = Templates(*demo);
    struct Case {
        const char* column;
        QVariant value;
        const char* message;
    } cases[] = {
        {"CAS_CONT", QStringLiteral("ocho"),
         "El valor \"ocho\" no es válido para el campo Secuencial WorkFlow: se espera un número entero"},
        {"COD_TIPO", QStringLiteral("ocho"),
         "El valor \"ocho\" no es válido para el campo Tipo Documento: se espera un número entero entre "
         "-32768 y 32767"},
        {"COD_TIPO", 1.5, "para el campo Tipo Documento"},
        {"COD_TIPO", 70000, "para el campo Tipo Documento"},
        {"COD_GENE", QStringLiteral("mil"), "para el campo Responsable Firma: se espera un número"},
        {"NOM_PPLA", QString(5000, QLatin1Char('x')),
         "El campo Nombre admite 128 caracteres y el valor tiene 5000"},
        {"NOM_PPLA", QString(), "El campo Nombre no puede quedar vacío"},
        {"MAN_FLWT", QStringLiteral("AB"), "El campo Flujo de Tareas admite 1 caracteres y el valor tiene 2"},
        {"ACT_ESTA", QStringLiteral("AB"), "El campo Estado admite 1 caracteres"},
    };
    for (const Case& c : cases) {
        // Cut to ten characters so that the 5000-character name does not flood a failure report.
        SCOPED_TRACE(c.column + (" " + c.value.toString().left(10).toStdString()));
        // The request has its own copy of the field list, so the types changed below last for one
        // case. `rs` keeps the column types for the next one.
        wire::ApplyRequest req = Modify(rs, 55, {{QLatin1String(c.column), c.value}});
        // Sent as the client typed it: a text stays a text on the wire.
        if (c.value.typeId() == QMetaType::QString)
            req.fields[rs.IndexOf(QLatin1String(c.column))].type = FieldType::ftString;
        if (c.value.typeId() == QMetaType::Double)
            req.fields[rs.IndexOf(QLatin1String(c.column))].type = FieldType::ftFloat;
        if (c.value.typeId() == QMetaType::Int)
            req.fields[rs.IndexOf(QLatin1String(c.column))].type = FieldType::ftInteger;
        const wire::ApplyResult r = demo->Apply(req);
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(r.errors[0].message.contains(QString::fromUtf8(c.message)))
            << r.errors[0].message.toStdString();
        // Beyond checking the refusal, this guards the later cases: they send the same snapshot as
        // `original`, and a value written by mistake would turn their expected messages into
        // conflicts.
        EXPECT_EQ(NameOf(55), QStringLiteral("Valores"));
    }
    // A stage's name of 5000 characters, through the stages' own provider.
    wire::ApplyRequest stage;
    // Template 55 exists, so the rule that a detail row needs its template is met and the length
    // of the name is left as the reason for the refusal.
    stage.provider = QStringLiteral("SPrvdrGnDfadc");
    stage.fields = {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint},
                    {QStringLiteral("COD_PPLA"), FieldType::ftInteger},
                    {QStringLiteral("SEC_ETFA"), FieldType::ftSmallint},
                    {QStringLiteral("NOM_ETFA"), FieldType::ftString, 100},
                    {QStringLiteral("COD_RTFA"), FieldType::ftFloat},
                    {QStringLiteral("ACT_ESTA"), FieldType::ftFixedChar, 1}};
    stage.changes.append(
        {ChangeKind::Insert, {}, {1, 55, 1, QString(5000, QLatin1Char('e')), 1002.0, QStringLiteral("A")}});
    const wire::ApplyResult r = demo->Apply(stage);
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_EQ(r.errors[0].message,
              QStringLiteral("El campo Nombre Etapa admite 100 caracteres y el valor tiene 5000"));
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_PPLA = 55"), 0);
    // What fits goes in.
    EXPECT_EQ(
        demo->Apply(Modify(rs, 55, {{QStringLiteral("CAS_CONT"), 8}, {QStringLiteral("COD_TIPO"), 2.0}}))
            .errorCount,
        0);
}

// A row SQLite stored before the server checked no longer breaks the company's list: the value
// comes as null, with a warning that names the row and the field.
TEST_P(ApplyTest, AStoredValueOfTheWrongTypeComesAsNullWithAWarning) {
    // The skip leaves the test before anything is inserted. PostgreSQL would reject a text in this
    // column, so the starting state cannot be built there.
    if (GetParam() != "sqlite") GTEST_SKIP() << "PostgreSQL never stored one";
    InsertTemplate(56, QStringLiteral("Mal guardada"));
    // As a database from before the value checks holds it: the constraint refuses it now.
    EXPECT_THROW(
        server->Exec(
            QStringLiteral("UPDATE GN_PPLAD SET CAS_CONT = 'ocho' WHERE COD_EMPR = 1 AND COD_PPLA = 56"), {}),
        std::exception);
    // This setting belongs to a single SQLite connection, so the three statements work as a group
    // only if they run on the same one. It is switched off again right after the write, so that
    // later statements are checked as usual.
    server->Exec(QStringLiteral("PRAGMA ignore_check_constraints = ON"), {});
    server->Exec(QStringLiteral("UPDATE GN_PPLAD SET CAS_CONT = 'ocho' WHERE COD_EMPR = 1 AND COD_PPLA = 56"),
                 {});
    server->Exec(QStringLiteral("PRAGMA ignore_check_constraints = OFF"), {});
    const wire::ResultSet rs = Templates(*demo);
    const int row = Row(rs, 56);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(rs.rows[row][rs.IndexOf(QStringLiteral("CAS_CONT"))].isNull());
    // One bad value gives exactly one warning, and the row itself stays in the list with its other
    // columns.
    ASSERT_EQ(rs.warnings.size(), 1);
    EXPECT_EQ(rs.warnings[0],
              QStringLiteral("El campo Secuencial WorkFlow de la fila COD_EMPR=1, COD_PPLA=56 tiene un "
                             "valor que no es de su tipo (\"ocho\"); se entrega vacío"));
    // The same value read through a query text of the caller's must come back as null too, so the
    // conversion is not tied to the template provider.
    const wire::ResultSet scratch =
        demo->Open(QStringLiteral("DtsPTemporal"),
                   QStringLiteral("SELECT CAS_CONT FROM GN_PPLAD WHERE COD_PPLA = 56"), {});
    ASSERT_EQ(scratch.rows.size(), 1);
    EXPECT_TRUE(scratch.rows[0][0].isNull());
    // The row is removed directly, so that the value of the wrong type does not stay behind in the
    // database.
    server->Exec(QStringLiteral("DELETE FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 56"), {});
}

TEST_P(ApplyTest, DeletingATemplateTakesItsDetailRowsAlong) {
    InsertTemplate(53, QStringLiteral("Para borrar"));
    const QDateTime at(QDate(2026, 2, 1), QTime(9, 0));
    // One row goes into each of the three detail tables, so a table left out of the cascade shows
    // up by name below.
    for (const char* sql : {"INSERT INTO GN_DFADC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                            "SEC_ETFA, NOM_ETFA, COD_RTFA) VALUES ('DEMO', :H, 'A', 1, 53, 1, 'Etapa', 1002)",
                            "INSERT INTO GN_GRPLA (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA) VALUES "
                            "('DEMO', :H, 'A', 1, 53)",
                            "INSERT INTO GN_DPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                            "COD_OPCI) VALUES ('DEMO', :H, 'A', 1, 53, 111)"})
        server->Exec(QString::fromUtf8(sql), {{QStringLiteral("H"), at}});
    // Counted before the delete and compared after it. Without this, a cascade that emptied the
    // whole stage table would pass as well.
    const int64_t otherStages = server->Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_PPLA <> 53");
    wire::ApplyRequest del = Modify(Templates(*demo), 53, {});
    del.changes[0].kind = ChangeKind::Delete;
    EXPECT_EQ(demo->Apply(del).errorCount, 0);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_PPLA = 53"), 0);
    for (const char* table : {"GN_DFADC", "GN_GRPLA", "GN_DPLAD"})
        EXPECT_EQ(server->Count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE COD_PPLA = 53")
                                    .arg(QLatin1String(table))
                                    .toUtf8()
                                    .constData()),
                  0)
            << table;
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_PPLA <> 53"), otherStages);
}

// Runs the same extra delete twice, first with an apply that meets a conflict and then with one
// that commits, and looks at the stage row after each. It must survive the first and be gone after
// the second.
TEST_P(ApplyTest, ExtraStatementsRunOnlyWhenTheApplyCommits) {
    InsertTemplate(54, QStringLiteral("Con etapas"));
    server->Exec(QStringLiteral("INSERT INTO GN_DFADC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                                "SEC_ETFA, NOM_ETFA, COD_RTFA)"
                                " VALUES ('DEMO', :H, 'A', 1, 54, 1, 'Etapa', 1002)"),
                 {{QStringLiteral("H"), QDateTime(QDate(2026, 2, 1), QTime(9, 0))}});
    // A statement is a list: the text first, then the values for its placeholders in order, here 1
    // for P_COD_EMPR and 54 for P_COD_PPLA. The option then takes a list of such statements, hence
    // the extra nesting below.
    const QVariantList deleteStages{QStringLiteral("Delete from GN_DFADC             WHERE (COD_EMPR = "
                                                   ":P_COD_EMPR)    AND (COD_PPLA = :P_COD_PPLA) "),
                                    1, 54};
    const wire::ResultSet stale = Templates(*demo);

    // The snapshot was read before the 'S' is stored behind its back. The value it remembers for
    // MAN_FLAD is therefore outdated by the time the request is sent, and the apply is refused.
    wire::ApplyRequest ok = Modify(stale, 54, {{QStringLiteral("MAN_FLAD"), QStringLiteral("N")}});
    server->Exec(QStringLiteral("UPDATE GN_PPLAD SET MAN_FLAD = 'S' WHERE COD_PPLA = 54"),
                 {}); // someone else got there first
    ok.options.insert(QStringLiteral("EjecutarSQL"), QVariantList{deleteStages});
    EXPECT_FALSE(demo->Apply(ok).committed);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_PPLA = 54"), 1);

    // Templates are read again so that `original` holds the stored 'S' and the change to 'N' finds
    // its row.
    wire::ApplyRequest fresh =
        Modify(Templates(*demo), 54, {{QStringLiteral("MAN_FLAD"), QStringLiteral("N")}});
    fresh.options.insert(QStringLiteral("EjecutarSQL"), QVariantList{deleteStages});
    EXPECT_TRUE(demo->Apply(fresh).committed);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_PPLA = 54"), 0);

    // A statement off the list refuses the apply as a whole.
    wire::ApplyRequest bad =
        Modify(Templates(*demo), 54, {{QStringLiteral("NOM_PPLA"), QStringLiteral("Otra")}});
    bad.options.insert(QStringLiteral("EjecutarSQL"),
                       QVariantList{QVariantList{QStringLiteral("Delete from GN_PPLAD"), 1}});
    // A refused statement ends in an exception, unlike a refused row, which is reported in
    // `errors`. The rename in the same request must not be left behind, which the next line
    // checks.
    EXPECT_THROW(demo->Apply(bad), EDatabaseError);
    EXPECT_EQ(NameOf(54), QStringLiteral("Con etapas"));
}

TEST_P(ApplyTest, EjecutarSQLRunsOnlyItsAllowList) {
    InsertTemplate(55, QStringLiteral("Etapas por método"));
    server->Exec(QStringLiteral("INSERT INTO GN_DFADC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                                "SEC_ETFA, NOM_ETFA, COD_RTFA)"
                                " VALUES ('DEMO', :H, 'A', 1, 55, 1, 'Etapa', 1002)"),
                 {{QStringLiteral("H"), QDateTime(QDate(2026, 2, 1), QTime(9, 0))}});
    // Three arguments: the statement with its values, an empty list, and a text that the call
    // overwrites. It starts as "x" so that finding it empty afterwards proves the call set it.
    QVariantList args{QVariantList{QStringLiteral("Delete from GN_DFADC             WHERE (COD_EMPR = "
                                                  ":P_COD_EMPR)    AND (COD_PPLA = :P_COD_PPLA) "),
                                   1, 55},
                      QVariantList{}, QStringLiteral("x")};
    EXPECT_EQ(demo->Call(QStringLiteral("EjecutarSQL"), args).toInt(), 1);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_PPLA = 55"), 0);
    EXPECT_EQ(args.value(2).toString(), QString());

    // The first deletes from the template table itself. The second says the same as the accepted
    // statement but differs in letter case and spacing. The third has two placeholders and a
    // single value.
    for (const QVariantList& refused :
         {QVariantList{QStringLiteral("Delete from GN_PPLAD"), 1},
          QVariantList{
              QStringLiteral(
                  "delete from GN_DFADC WHERE (COD_EMPR = :P_COD_EMPR) AND (COD_PPLA = :P_COD_PPLA)"),
              1, 55},
          QVariantList{
              QStringLiteral(
                  "Delete from GN_GRPLA WHERE (COD_EMPR = :P_COD_EMPR) AND (COD_PPLA = :P_COD_PPLA)"),
              1}}) {
        // Built anew for each round because `Call` writes into its arguments, as the text set to
        // empty above shows.
        QVariantList a{refused, QVariantList{}, QString()};
        EXPECT_THROW(demo->Call(QStringLiteral("EjecutarSQL"), a), EDatabaseError);
    }
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_PPLA = 55"), 1);
    QVariantList none;
    // After three exceptions on this connection another method still answers, so a refusal does
    // not leave the session unusable. The arguments need a named variable because `Call` may
    // change them.
    EXPECT_TRUE(demo->Call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
}

// A delete is matched more strictly than a modify. The other session changed only KEY_FLDS, a
// column the delete does not mention as changed, and that is still enough to refuse it, while a
// modify of some other column would pass.
TEST_P(ApplyTest, AStaleDeleteIsAConflictAndDeletesNothing) {
    InsertTemplate(56, QStringLiteral("Por borrar"));
    auto other = server->Connect();
    const wire::ResultSet stale = Templates(*other);
    ASSERT_EQ(
        demo->Apply(Modify(Templates(*demo), 56, {{QStringLiteral("KEY_FLDS"), QStringLiteral("COD_EMPL")}}))
            .errorCount,
        0);

    // With 0 the error undoes the apply; with -1 the apply commits with the refused row left out.
    // The row must still be there in both, so `committed` alone does not tell that a delete took
    // place.
    for (int maxErrors : {0, -1}) {
        wire::ApplyRequest del = Modify(stale, 56, {}, maxErrors);
        del.changes[0].kind = ChangeKind::Delete;
        const wire::ApplyResult r = other->Apply(del);
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_EQ(r.errors[0].message, QStringLiteral("El registro fue modificado por otro usuario"));
        EXPECT_EQ(r.committed, maxErrors != 0);
        EXPECT_EQ(NameOf(56), QStringLiteral("Por borrar"));
    }
    // Read again, the delete goes through: the layout it never read does not stand in its way.
    server->Exec(QStringLiteral("UPDATE GN_PPLAD SET PLA_PPLA = :L WHERE COD_EMPR = 1 AND COD_PPLA = 56"),
                 {{QStringLiteral("L"), QByteArray("<TfrxReport/>")}});
    // The old snapshot cannot be used again, since it still lacks the KEY_FLDS value stored by the
    // other session.
    wire::ApplyRequest del = Modify(Templates(*other), 56, {});
    del.changes[0].kind = ChangeKind::Delete;
    EXPECT_EQ(other->Apply(del).errorCount, 0);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 56"), 0);
}

TEST_P(ApplyTest, TheServerStampsTheAuditFieldsOfAppliedRows) {
    server->AddUser(QStringLiteral("sello"), QStringLiteral("SELLO"), QStringLiteral("clave-sello"), {2});
    // This user is granted company 2 alone, which is why the note is moved from company 1 to 2
    // below.
    auto sello = server->ConnectAs(QStringLiteral("sello"), QStringLiteral("clave-sello"));
    // Years in the past, so a stored time within a minute of now cannot have come from the client.
    const QDateTime old(QDate(2020, 3, 1), QTime(7, 0));
    wire::ApplyRequest req = Notes({1}, 0);
    // The two audit fields land at positions 5 and 6, and the values appended to the row below
    // keep that order. The client claims to be DEMO while SELLO is logged in, so the stored name
    // tells which of the two the server believed.
    req.fields.append({QStringLiteral("ACT_USUA"), FieldType::ftString, 8});
    req.fields.append({QStringLiteral("ACT_HORA"), FieldType::ftDateTime});
    req.changes[0].current[0] = 2;
    req.changes[0].current[2] = QStringLiteral("sello");
    req.changes[0].current << QStringLiteral("DEMO") << old;
    ASSERT_EQ(sello->Apply(req).errorCount, 0);
    const char* stored = "SELECT ACT_USUA FROM GN_NOTAS WHERE COD_EMPR = 2 AND VAL_CLAV = 'sello'";
    EXPECT_EQ(server->Scalar(stored).toString(), QStringLiteral("SELLO"));
    // A lambda and not a value, because the time has to be read again after the modify.
    const auto when = [&] {
        return server->Scalar("SELECT ACT_HORA FROM GN_NOTAS WHERE COD_EMPR = 2 AND VAL_CLAV = 'sello'")
            .toDateTime();
    };
    EXPECT_LT(std::abs(when().secsTo(QDateTime::currentDateTime())), 60);

    // A modify by another user restamps the row, whatever the client sent.
    server->Exec(
        "UPDATE GN_NOTAS SET ACT_HORA = '2020-03-01 07:00:00' WHERE COD_EMPR = 2 AND VAL_CLAV = 'sello'");
    // The stored time has just been set back to 2020. Without that, the check at the end could
    // pass on the stamp left by the insert, made seconds earlier.
    wire::ApplyRequest mod = req;
    mod.changes[0].kind = ChangeKind::Modify;
    mod.changes[0].original = req.changes[0].current;
    // `original` is copied from what the client sent, but the server stored SELLO instead of DEMO.
    // The claimed name in `current` differs from it, so the column counts as changed and the old
    // value has to be the stored one to match.
    mod.changes[0].original[5] = QStringLiteral("SELLO");
    mod.changes[0].current[4] = QStringLiteral("otra nota");
    ASSERT_EQ(demo->Apply(mod).errorCount, 0);
    EXPECT_EQ(server->Scalar(stored).toString(), QStringLiteral("DEMO"));
    EXPECT_LT(std::abs(when().secsTo(QDateTime::currentDateTime())), 60);
}

TEST_P(ApplyTest, DetailRowsNeedTheirTemplateAndGoWithIt) {
    struct Case {
        const char* provider;
        QList<wire::FieldMeta> fields;
        QVariantList row;
    };
    // One case for each detail table, each pointing at template 998, which does not exist. The
    // remaining values are filled in, and the three providers must answer with the same message.
    const QList<Case> cases = {
        {"SPrvdrGnDfadc",
         {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint},
          {QStringLiteral("COD_PPLA"), FieldType::ftInteger},
          {QStringLiteral("SEC_ETFA"), FieldType::ftSmallint},
          {QStringLiteral("NOM_ETFA"), FieldType::ftString, 100},
          {QStringLiteral("COD_RTFA"), FieldType::ftFloat},
          {QStringLiteral("ACT_ESTA"), FieldType::ftFixedChar, 1}},
         {1, 998, 1, QStringLiteral("Huérfana"), 1002.0, QStringLiteral("A")}},
        {"DtsPGnDplad",
         {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint},
          {QStringLiteral("COD_PPLA"), FieldType::ftInteger},
          {QStringLiteral("COD_OPCI"), FieldType::ftInteger},
          {QStringLiteral("ACT_ESTA"), FieldType::ftString, 1}},
         {1, 998, 111, QStringLiteral("A")}},
        {"SPrvdrGnGrpla",
         {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint},
          {QStringLiteral("COD_PPLA"), FieldType::ftInteger},
          {QStringLiteral("GRA_DGST"), FieldType::ftBlob},
          {QStringLiteral("ACT_ESTA"), FieldType::ftFixedChar, 1}},
         {1, 998, QByteArray("png"), QStringLiteral("A")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        wire::ApplyRequest req;
        req.provider = QLatin1String(c.provider);
        req.fields = c.fields;
        req.changes.append({ChangeKind::Insert, {}, c.row});
        const wire::ApplyResult r = demo->Apply(req);
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_EQ(
            r.errors[0].message,
            QStringLiteral(
                "La plantilla 998 de la empresa 1 no existe; guarde la plantilla antes que sus detalles"));
    }
    for (const char* table : {"GN_DFADC", "GN_DPLAD", "GN_GRPLA"})
        EXPECT_EQ(server->Count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE COD_PPLA = 998")
                                    .arg(QLatin1String(table))
                                    .toUtf8()
                                    .constData()),
                  0);
    // The database's own key refuses one written past the server, and takes them with the template.
    EXPECT_ANY_THROW(server->Exec("INSERT INTO GN_DFADC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                                  "SEC_ETFA, NOM_ETFA, COD_RTFA)"
                                  " VALUES ('DEMO', '2026-01-01 00:00:00', 'A', 1, 998, 1, 'x', 1)"));
    InsertTemplate(57, QStringLiteral("Con etapa"));
    server->Exec("INSERT INTO GN_DFADC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, SEC_ETFA, "
                 "NOM_ETFA, COD_RTFA)"
                 " VALUES ('DEMO', '2026-01-01 00:00:00', 'A', 1, 57, 1, 'x', 1)");
    // A plain DELETE that does not pass through an apply, so the stage can disappear only by the
    // database's own cascade.
    server->Exec("DELETE FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 57");
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_PPLA = 57"), 0);
}

// Builds a database at an earlier schema step, fills it with detail rows with and without a
// template, and then upgrades it. The upgrade has to clear the orphans before the key between the
// tables can hold.
TEST_P(ApplyTest, UpgradingRemovesOrphanDetailsAndKeepsTheRest) {
    QTemporaryDir dir;
    QString target = dir.filePath(QStringLiteral("viejo.db"));
    if (GetParam() == "postgres") target = testsupport::PgCluster::Shared()->NewDatabase();
    std::unique_ptr<server::Db> db = server::OpenDb(target);
    // Stops at step 2, where the tables exist but still accept detail rows without a template. The
    // later call without a number goes on from there.
    server::Migrate(*db, 2);
    {
        // The inner block ends the life of this handle before the upgrade starts, so the test is
        // not holding a connection while the tables are altered.
        server::ConnHandle c = db->Acquire();
        // Only template 1 of company 1 exists. The stage of (1, 1) has its parent and stays; the
        // stage of (1, 2) has none. The last row belongs to (2, 1): its code exists, but in
        // another company, so it is an orphan too and shows that both columns make up the link.
        c->ExecScript(QStringLiteral(
            "INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, MAN_FLWT)"
            " VALUES ('DEMO', '2026-01-01 00:00:00', 'A', 1, 1, 'Vive', 'N');"
            "INSERT INTO GN_DFADC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, SEC_ETFA, NOM_ETFA, "
            "COD_RTFA)"
            " VALUES ('DEMO', '2026-01-01 00:00:00', 'A', 1, 1, 1, 'buena', 1), ('DEMO', '2026-01-01 "
            "00:00:00', 'A', 1, 2, 1, 'huérfana', 1);"
            "INSERT INTO GN_DPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, COD_OPCI)"
            " VALUES ('DEMO', '2026-01-01 00:00:00', 'A', 2, 1, 111)"));
    }
    server::Migrate(*db);
    server::ConnHandle c = db->Acquire();
    EXPECT_EQ(c->Query(QStringLiteral("SELECT NOM_ETFA FROM GN_DFADC"), {}).rows,
              QList<QVariantList>{{QStringLiteral("buena")}});
    EXPECT_TRUE(c->Query(QStringLiteral("SELECT COD_OPCI FROM GN_DPLAD"), {}).rows.isEmpty());
    // The same row was accepted before the upgrade. Its refusal now shows that the key is enforced
    // for new rows and that the upgrade did more than tidy the old ones.
    EXPECT_ANY_THROW(c->ExecScript(
        QStringLiteral("INSERT INTO GN_DPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, COD_OPCI)"
                       " VALUES ('DEMO', '2026-01-01 00:00:00', 'A', 2, 1, 111)")));
}

// Runs each test of the fixture once per backend. The tests compare `GetParam()` with these exact
// texts, so renaming "sqlite" here would make the stored-value test skip everywhere without
// failing.
INSTANTIATE_TEST_SUITE_P(Backends, ApplyTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         servertest::BackendName);

} // namespace
