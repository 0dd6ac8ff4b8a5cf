// The template record on a real server: defaults, stamps, the rules before posting and what
// they delete on the server.
#include "ServerFixture.h"

#include "platform/rt/Errors.h"
#include "wire/Codec.h"

#include <QThread>

using data::DataSetState;

namespace {

const QString kSinTipo = QStringLiteral("No existe Tipo Documental asociado para Interface!!. Verifique");
const QString kSinResponsable =
    QStringLiteral("No existe Funcionario Responsable asociado para Firma Digital!!. Verifique");

// Turns the outcome of a post into text: the message of the refusal, or an empty string when the
// post went through. One comparison then covers both outcomes. Exceptions outside the
// morvik::Exception family pass through and fail the test.
QString PostError(data::DataSet& ds) {
    try {
        ds.Post();
    } catch (const morvik::Exception& e) {
        return e.Message();
    }
    return QString();
}

// secsTo is signed, so the absolute value accepts either order: 119 seconds apart passes, 120 does
// not.
bool Near(const QDateTime& a, const QDateTime& b) {
    return std::abs(a.secsTo(b)) < 120;
}

} // namespace

using TemplateRecord = TemplateServerTest;

TEST_F(TemplateRecord, NewTemplateDefaults) {
    Pplad().Open();
    counting->Reset();
    Pplad().Append();
    EXPECT_EQ(F("MAN_FLWT").AsString(), "N");
    EXPECT_EQ(F("USA_DQBE").AsString(), "N");
    EXPECT_EQ(F("ACT_ESTA").AsString(), "A");
    EXPECT_EQ(F("COD_EMPR").AsInteger(), 1);
    EXPECT_EQ(F("ACT_USUA").AsString(), "PRUEBA");
    // The stamp's time is asked of the server, so the insert must show this call and not rely on
    // the local clock.
    EXPECT_TRUE(counting->calls.contains("BuscarFechaServidor"));
    EXPECT_TRUE(Near(F("ACT_HORA").AsDateTime(), QDateTime::currentDateTime()));
    // These stay null and are not set to "N". The difference matters when posting: MAN_FLAD "N"
    // deletes the stages, while null keeps them.
    for (const char* name :
         {"COD_PPLA", "NOM_PPLA", "MAN_DGST", "EMA_NOTI", "MAN_INGD", "MAN_PAKC", "MAN_ONLI", "MAN_GRAF",
          "MAN_MKWR", "MAN_FLAD", "COD_TIPO", "COD_DOCU", "COD_GENE", "TXT_NOTI"})
        EXPECT_TRUE(F(name).IsNull()) << name;
}

TEST_F(TemplateRecord, EditStampsUserServerTimeAndM) {
    OpenAt(1);
    EXPECT_EQ(F("ACT_ESTA").AsString(), "A");
    // Edit alone sets the stamps, before a field is changed.
    Pplad().Edit();
    EXPECT_EQ(F("ACT_ESTA").AsString(), "M");
    EXPECT_EQ(F("ACT_USUA").AsString(), "PRUEBA");
    EXPECT_TRUE(Near(F("ACT_HORA").AsDateTime(), QDateTime::currentDateTime()));
    const QDateTime antes = F("ACT_HORA").AsDateTime();
    // The server stamps the record again on posting. The pause puts that time measurably after the
    // one taken at Edit, which the strict EXPECT_GT below needs.
    QThread::msleep(20);
    Pplad().Post();
    EXPECT_EQ(Stored("ACT_ESTA", 1), "M");
    EXPECT_EQ(Stored("ACT_USUA", 1), "DEMO"); // the server stamps the session user's code
    // The record shows the stamps the server stored, without reading it again.
    EXPECT_EQ(F("ACT_USUA").AsString(), "DEMO");
    EXPECT_GT(F("ACT_HORA").AsDateTime(), antes);
    EXPECT_EQ(F("ACT_HORA").AsDateTime(), wire::DateTimeFromText(Stored("ACT_HORA", 1)));
    EXPECT_EQ(Pplad().State(), DataSetState::dsBrowse);
    // Taking over the server's stamps must not count as a change by the user, or the record would
    // look unsaved right after saving.
    EXPECT_EQ(Pplad().ChangeCount(), 0);
}

TEST_F(TemplateRecord, WorkflowOffClearsOptionsDeletesStagesKeepsImage) {
    OpenAt(2);
    Pplad().Edit();
    F("MAN_FLWT").SetAsString("N");
    // The question is asked inside Post, so its answer has to be queued beforehand.
    dialogs.messageAnswers << morvik::Dialogs::Yes;
    Pplad().Post();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text,
              "Al grabar se borrarán 2 etapas y los datos del flujo de tareas de la "
              "plantilla 2. ¿Desea continuar?");

    // These eight flags end as "N", not null, both in the open record and on the server. The codes
    // and the notification text in the next loop are cleared to null instead.
    for (const char* flag :
         {"MAN_PAKC", "MAN_ONLI", "EMA_NOTI", "MAN_INGD", "MAN_DGST", "MAN_GRAF", "MAN_MKWR", "MAN_FLAD"}) {
        EXPECT_EQ(F(flag).AsString(), "N") << flag;
        EXPECT_EQ(Stored(flag, 2), "N") << flag;
    }
    for (const char* cleared : {"COD_DOCU", "COD_GENE", "COD_TIPO", "TXT_NOTI", "DtfNmbTipo"})
        EXPECT_TRUE(F(cleared).IsNull()) << cleared;
    // The count is 1 only if all four columns are null in the stored row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2 AND COD_TIPO IS NULL"
                    " AND COD_DOCU IS NULL AND COD_GENE IS NULL AND TXT_NOTI IS NULL"),
              1);
    EXPECT_EQ(Stages(2), 0);
    // The image survives although MAN_GRAF has become "N". With the workflow on, that same value
    // deletes it, as the "signature, image flag N" case of AcceptedPostDeletesWhatTheRulesSay
    // shows.
    EXPECT_EQ(Images(2), 1);
}

TEST_F(TemplateRecord, RefusalsKeepStagesAndImageOnTheServer) {
    struct Case {
        const char* what;
        // The change gets the fixture as a parameter, because these lambdas capture nothing and
        // need its F() to reach the fields.
        std::function<void(TemplateRecord&)> change;
        QString message;
    };
    const Case cases[] = {
        {"interface without type",
         [](TemplateRecord& t) {
             // In an accepted post this "N" would delete the two stages. Each case sets it so that
             // a deletion carried out before the refusal would show in the counts.
             t.F("MAN_FLAD").SetAsString("N");
             t.F("COD_TIPO").Clear();
         },
         kSinTipo},
        // Step 8 has already asked for the stages when step 9 refuses.
        {"signature without responsible",
         [](TemplateRecord& t) {
             t.F("MAN_FLAD").SetAsString("N");
             t.F("MAN_GRAF").SetAsString("N");
             t.F("COD_GENE").Clear();
         },
         kSinResponsable},
        {"required name",
         [](TemplateRecord& t) {
             // With both flags at "N" stages and image are due for deletion, and the missing name
             // must still stop the post before either is touched.
             t.F("MAN_FLAD").SetAsString("N");
             t.F("MAN_DGST").SetAsString("N");
             t.F("NOM_PPLA").Clear();
         },
         QStringLiteral("El campo 'Nombre' debe tener un valor")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenAt(2);
        Pplad().Edit();
        c.change(*this);
        EXPECT_EQ(PostError(Pplad()), c.message);
        // A refused post leaves the edit open so the user can correct it. The Cancel at the end of
        // the loop drops the changes before the next case.
        EXPECT_EQ(Pplad().State(), DataSetState::dsEdit);
        EXPECT_EQ(Stages(2), 2);
        EXPECT_EQ(Images(2), 1);
        EXPECT_FALSE(dtm->SClntDtStGnGrpla.IsEmpty());
        Pplad().Cancel();
    }
    // Nothing queued by the refused posts travels with a later one.
    Pplad().Edit();
    // A field the deletion rules do not look at. This post is accepted, so deletions left over
    // from the three refusals would be carried out here and lower the counts.
    F("KEY_FLDS").SetAsString("COD_EMPL,NRO_CONT");
    Pplad().Post();
    EXPECT_EQ(Stored("KEY_FLDS", 2), "COD_EMPL,NRO_CONT");
    EXPECT_EQ(Stages(2), 2);
    EXPECT_EQ(Images(2), 1);
}

TEST_F(TemplateRecord, AServerRefusalKeepsStagesAndImage) {
    OpenAt(2);
    Pplad().Edit();
    F("MAN_FLAD").SetAsString("N");
    F("MAN_DGST").SetAsString("N");
    // The same column is renamed on the server below, so both sides have changed the name and the
    // update conflicts.
    F("NOM_PPLA").SetAsString("Otro nombre");
    // Someone else renamed it meanwhile: the server reports a conflict.
    server->Exec("UPDATE GN_PPLAD SET NOM_PPLA = 'Renombrada' WHERE COD_EMPR = 1 AND COD_PPLA = 2");
    // Answers are used in order: Yes to deleting the stages and the image, No to reading the
    // record again after the conflict. The client's rules have passed by then, so this covers a
    // refusal that comes from the server itself.
    dialogs.messageAnswers << morvik::Dialogs::Yes << morvik::Dialogs::No; // not read again
    EXPECT_THROW(Pplad().Post(), morvik::EAbort);
    EXPECT_TRUE(dialogs.messages.last().text.contains("modificado por otro usuario"));
    EXPECT_TRUE(form.borrados.isEmpty()); // nothing was deleted
    EXPECT_EQ(Stages(2), 2);
    EXPECT_EQ(Images(2), 1);
    EXPECT_FALSE(dtm->SClntDtStGnGrpla.IsEmpty());
}

TEST_F(TemplateRecord, AcceptedPostDeletesWhatTheRulesSay) {
    struct Case {
        const char* what;
        const char *flad, *dgst, *graf;
        // What must remain of the two stages and one image that template 2 starts with.
        qlonglong stages, images;
    };
    // Null is not treated alike by the two flags: a null approval flow keeps the stages, while a
    // null image flag deletes the image just as "N" does. Without a signature the image goes even
    // though its flag is "S".
    const Case cases[] = {
        {"approval flow N", "N", "S", "S", 0, 1},
        {"approval flow null", nullptr, "S", "S", 2, 1},
        {"signature, image flag N", "S", "S", "N", 2, 0},
        {"signature, image flag null", "S", "S", nullptr, 2, 0},
        {"no signature", "S", "N", "S", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An accepted save changes the stored data, so each case needs the starting rows back.
        Restart();
        form.borrados.clear();
        OpenAt(2);
        Pplad().Edit();
        // nullptr in the table stands for a null field, which is a different case from "N".
        c.flad ? F("MAN_FLAD").SetAsString(c.flad) : F("MAN_FLAD").Clear();
        F("MAN_DGST").SetAsString(c.dgst);
        c.graf ? F("MAN_GRAF").SetAsString(c.graf) : F("MAN_GRAF").Clear();
        dialogs.messageAnswers << morvik::Dialogs::Yes;
        Pplad().Post();
        EXPECT_EQ(Stages(2), c.stages);
        // Each row the save deleted is in the change log.
        EXPECT_EQ(form.borrados.size(), (2 - c.stages) + (1 - c.images))
            << form.borrados.join("; ").toStdString();
        EXPECT_EQ(Images(2), c.images);
        // The image set shows what the server holds.
        EXPECT_EQ(dtm->SClntDtStGnGrpla.RecordCount(), c.images);
        // The deletion is already done on the server; a pending change here would send it a second
        // time.
        EXPECT_EQ(dtm->SClntDtStGnGrpla.ChangeCount(), 0);
        if (QString::fromLatin1(c.dgst) == "N") {
            for (const char* cleared : {"MAN_GRAF", "COD_GENE", "MAN_MKWR", "DtfNmbEmpleado"})
                EXPECT_TRUE(F(cleared).IsNull()) << cleared;
        }
    }
}

// A save that deletes stored rows says so first; "No" leaves the server and the edit as they were.
TEST_F(TemplateRecord, ASaveThatDeletesAsksFirstAndNoKeepsEverything) {
    OpenAt(2);
    Pplad().Edit();
    F("MAN_FLAD").SetAsString("N");
    F("MAN_DGST").SetAsString("N");
    // Kept before posting because the rules clear COD_GENE when MAN_DGST is "N". Comparing with it
    // afterwards shows whether that clearing was undone.
    const QString gene = F("COD_GENE").AsString();
    dialogs.messageAnswers << morvik::Dialogs::No;
    EXPECT_THROW(Pplad().Post(), morvik::EAbort);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text,
              "Al grabar se borrarán 2 etapas y el grafo de la plantilla 2. ¿Desea continuar?");
    EXPECT_EQ(Pplad().State(), DataSetState::dsEdit);
    EXPECT_EQ(F("COD_GENE").AsString(), gene); // the rules' clearing is undone
    // Only what the rules changed is taken back; the user's own "N" stays in the edit while the
    // server still holds "S".
    EXPECT_EQ(F("MAN_FLAD").AsString(), "N");
    EXPECT_EQ(Stages(2), 2);
    EXPECT_EQ(Images(2), 1);
    EXPECT_EQ(Stored("MAN_FLAD", 2), "S");
    EXPECT_TRUE(form.borrados.isEmpty());

    // Saved with the user's leave: the log names each deleted row.
    dialogs.messageAnswers << morvik::Dialogs::Yes;
    // Posts the same edit again without a new Edit, which works because the "No" left the record
    // in dsEdit.
    Pplad().Post();
    EXPECT_EQ(Stages(2), 0);
    EXPECT_EQ(Images(2), 0);
    // Stages come first, in sequence and with their names, then the image.
    EXPECT_EQ(form.borrados,
              QStringList({"Etapas de aprobación: Plantilla 2, etapa 1 (Revisión jefe inmediato)",
                           "Etapas de aprobación: Plantilla 2, etapa 2 (Aprobación gerencia)",
                           "Grafo de la plantilla: Plantilla 2"}));
    EXPECT_TRUE(dtm->SClntGnDfadc.IsEmpty()); // the stage set shows what the server holds

    // A save that deletes nothing asks nothing.
    dialogs.messages.clear();
    Pplad().Edit();
    F("NOM_PPLA").SetAsString("Sin flujo");
    Pplad().Post();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
}

TEST_F(TemplateRecord, SignatureWithoutResponsibleButOfflineIsAccepted) {
    OpenAt(2);
    Pplad().Edit();
    F("COD_GENE").Clear();
    // This is what lifts the need for a responsible: in RefusalsKeepStagesAndImageOnTheServer the
    // signature with COD_GENE cleared is refused, and there MAN_ONLI is left as stored.
    F("MAN_ONLI").SetAsString("N");
    Pplad().Post();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2 AND COD_GENE IS NULL"),
              1);
    EXPECT_EQ(Images(2), 1); // MAN_GRAF "S" keeps it
}

TEST_F(TemplateRecord, TypeClearedWhenTheDocumentInterfaceIsNotS) {
    // The cast gives both elements the type const char*; a bare nullptr next to "N" would leave
    // the list without a common type and not compile.
    for (const char* ingd : {"N", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(ingd ? ingd : "null");
        Restart();
        OpenAt(2);
        Pplad().Edit();
        ingd ? F("MAN_INGD").SetAsString(ingd) : F("MAN_INGD").Clear();
        Pplad().Post();
        EXPECT_TRUE(F("COD_TIPO").IsNull());
        // The shown name has to go with the code, or the form would display a type the record no
        // longer has.
        EXPECT_TRUE(F("DtfNmbTipo").IsNull());
        EXPECT_EQ(
            Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2 AND COD_TIPO IS NULL"),
            1);
    }
}

TEST_F(TemplateRecord, InsertRefusedOnceStillStampsA) {
    Pplad().Open();
    Pplad().Append();
    F("COD_PPLA").SetAsInteger(40);
    F("NOM_PPLA").SetAsString("Nueva");
    F("MAN_FLWT").SetAsString("S");
    F("MAN_INGD").SetAsString("S");
    // MAN_INGD "S" asks for a type and COD_TIPO is still null. The refusal must leave the state at
    // dsInsert, since the second post has to store the row as new, with "A" and not the "M" of an
    // edit.
    EXPECT_EQ(PostError(Pplad()), kSinTipo);
    EXPECT_EQ(Pplad().State(), DataSetState::dsInsert);
    F("COD_TIPO").SetAsInteger(2);
    Pplad().Post();
    EXPECT_EQ(Stored("ACT_ESTA", 40), "A");
    EXPECT_EQ(Stored("ACT_USUA", 40), "DEMO"); // the server stamps the session user's code
    EXPECT_EQ(Stored("COD_TIPO", 40), "2");
}

TEST_F(TemplateRecord, NewTemplateLeavesThePreviousTemplatesImage) {
    OpenAt(2); // its image row is in the image set
    Pplad().Append();
    EXPECT_TRUE(dtm->SClntDtStGnGrpla.IsEmpty()); // the new template's own: none yet
    F("COD_PPLA").SetAsInteger(41);
    F("NOM_PPLA").SetAsString("Sin firma");
    F("MAN_FLWT").SetAsString("S");
    // Without a signature the post deletes the template's image. If the image set still held
    // template 2's row, that would be the one deleted.
    F("MAN_DGST").SetAsString("N");
    Pplad().Post();
    EXPECT_EQ(Images(2), 1);
    // Once stored, its detail sets are its own.
    EXPECT_TRUE(dtm->SClntDtStGnGrpla.IsEmpty());
    // After the post the image set is asked with the new code, 41, in place of the 0 used while
    // the row was being inserted.
    EXPECT_EQ(dtm->SClntDtStGnGrpla.ParamByName("P_COD_PPLA").Value().toInt(), 41);
    EXPECT_EQ(dtm->SClntGnDfadc.ParamByName("COD_PPLA").Value().toInt(), 0); // no approval flow
}

TEST_F(TemplateRecord, HandlersAttachedTwiceRunOnce) {
    // The form attaches these two again when it is created.
    Pplad().AfterScroll = [this](data::DataSet& d) { dtm->QryGnPpladAfterScroll(d); };
    Pplad().BeforePost = [this](data::DataSet& d) { dtm->QryGnPpladBeforePost(d); };
    dtm->DataModuleCreate();
    // The setup has now run once more, and each report must still have its three functions, not
    // six.
    EXPECT_EQ(dtm->Reportes.frxRptDesign.Functions().size(), 3);
    EXPECT_EQ(dtm->Reportes.frxRptInicial.Functions().size(), 3);
    Pplad().Open();
    // The chosen fields are read once per scroll, so this count tells how many times the scroll
    // handler ran; a second run would make it 2.
    EXPECT_EQ(counting->OpensOf("DtsPGnDplad"), 1);
    counting->Reset();
    Pplad().Locate("COD_PPLA", 2);
    EXPECT_EQ(counting->OpensOf("DtsPGnDplad"), 1);
    Pplad().Edit();
    counting->Reset();
    Pplad().Post();
    // Posting sends this query, which returns no rows, so its count tells how often the handler
    // before posting ran. The single entry in applies shows that the record was sent once.
    EXPECT_EQ(counting->opens.count("DtsPTemporal: Select * from GN_LOGBO where 1 = 0"), 1);
    EXPECT_EQ(counting->applies.size(), 1);
}

TEST_F(TemplateRecord, ProbeFailureAbortsThePost) {
    OpenAt(1);
    Pplad().Edit();
    F("NOM_PPLA").SetAsString("No llega");
    // The query on GN_LOGBO that precedes each post now fails. The error must come out of Post
    // before the update is sent, so the stored name stays as it was.
    server->Exec("DROP TABLE GN_LOGBO");
    EXPECT_THROW(Pplad().Post(), morvik::EDatabaseError);
    EXPECT_EQ(Stored("NOM_PPLA", 1), "Certificado laboral");
}
