// Layout editing through the real data module and server, with a scripted designer: the initial
// layout, the stored one, the migration of ADO queries with its backup, the query design offered
// to the layout, and the failures.
#include "ServerFixture.h"

#include "platform/report/MemoView.h"
#include "platform/report/designer/Designer.h"
#include "platform/report/designer/QueryDialog.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <functional>

using data::DataSetState;
using morvik::Dialogs;

namespace {

const QByteArray kAdo = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                        "<TfrxReport Version=\"5.0\" ScriptLanguage=\"PascalScript\">\n"
                        "  <Datasets/>\n"
                        "  <TfrxDataPage Name=\"Data\" Height=\"1000\" Left=\"0\" Top=\"0\" Width=\"1000\">\n"
                        "    <TfrxADOQuery Name=\"ADOQuery1\" UserName=\"ADOQuery1\" CommandTimeout=\"30\""
                        " LockType=\"ltOptimistic\" SQL.Text=\"SELECT 1\"/>\n"
                        "  </TfrxDataPage>\n"
                        "  <TfrxReportPage Name=\"Page1\" PaperSize=\"9\">\n"
                        "    <TfrxMasterData Name=\"MasterData1\" Top=\"20\" Height=\"18\"/>\n"
                        "  </TfrxReportPage>\n"
                        "</TfrxReport>\n";

QByteArray CrLf(QByteArray text) {
    return text.replace("\n", "\r\n");
}

QString Error(const std::function<void()>& f) {
    try {
        f();
    } catch (const morvik::Exception& e) {
        return e.Message();
    }
    return QString();
}

// What a user adds in the designer: a memo in the master band.
void AgregarMemo(report::Report& r, const QString& name) {
    auto* band = dynamic_cast<report::Band*>(r.FindObject(QStringLiteral("MasterData1")));
    ASSERT_NE(band, nullptr);
    report::MemoView& m = band->Add<report::MemoView>(name);
    m.SetMm(0, 0, 60, 4);
    m.Text = QStringLiteral("[NumeroEscrito(12)]");
}

} // namespace

class EditarPlantillaTest : public TemplateServerTest {
public:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        savedHome = qgetenv("HOME");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        TemplateServerTest::SetUp();
    }
    void TearDown() override {
        TemplateServerTest::TearDown();
        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }

    // The designer's scripted user: `edit` runs on the report the designer has open.
    void Designer(std::function<void(report::Report&)> edit) {
        dialogs.onModal = [edit](const QString& name, QObject* dialog) {
            EXPECT_EQ(name, "frxDesigner");
            auto* d = qobject_cast<report::designer::TfrxDesigner*>(dialog);
            if (!d) throw std::logic_error("no designer");
            edit(d->EditedReport());
            return 0;
        };
    }
    void StoreLayout(int code, const QByteArray& layout, const QString& name = QString()) {
        server->Exec(QStringLiteral("UPDATE GN_PPLAD SET PLA_PPLA = :L WHERE COD_EMPR = 1 AND COD_PPLA = :C"),
                     {{QStringLiteral("L"), layout}, {QStringLiteral("C"), code}});
        if (!name.isEmpty())
            server->Exec(
                QStringLiteral("UPDATE GN_PPLAD SET NOM_PPLA = :N WHERE COD_EMPR = 1 AND COD_PPLA = :C"),
                {{QStringLiteral("N"), name}, {QStringLiteral("C"), code}});
    }
    // The row's layout as the engine reads it.
    QString Layout() {
        report::Report r;
        r.LoadFromString(QString::fromUtf8(F("PLA_PPLA").AsBytes()));
        return r.SaveToString();
    }
    QString Backups() const {
        return home.path() + QStringLiteral("/Desktop/PRUEBA/Plantillas Reporteador/");
    }
    QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no existe)");
    }

    QTemporaryDir home;
    QByteArray savedHome, savedConfig;
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope{&dialogs};
};

TEST_F(EditarPlantillaTest, NewLayoutStartsFromTheInitialOneAndStaysInEditingUntilPosted) {
    OpenAt(1);
    Designer([](report::Report& r) {
        ASSERT_FALSE(r.Pages.empty());
        EXPECT_EQ(r.Pages[0]->PaperSize, 1);
        for (const char* name : {"Picture1", "QryGnEmpreNOM_EMPR", "QryGnEmpreNIT_EMPR", "Memo1", "Memo2",
                                 "SysMemo1", "SysMemo2", "SysMemo3", "Memo3", "Memo4", "Memo5", "Memo6"})
            EXPECT_NE(r.FindObject(QLatin1String(name)), nullptr) << name;
        EXPECT_EQ(r.FindDataSet(QStringLiteral("frxDBDtsDQBE")), -1);
        ASSERT_EQ(r.DataSets.size(), 1);
        EXPECT_EQ(r.DataSets[0].DataSetName, "QryGnEmpre");
        AgregarMemo(r, QStringLiteral("MemoNuevo"));
    });
    dtm->EditarPlantilla();
    EXPECT_EQ(dialogs.modalsShown, QStringList{"frxDesigner"});
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(Pplad().State(), DataSetState::dsEdit);
    EXPECT_EQ(F("ACT_ESTA").AsString(), "M");
    EXPECT_TRUE(Layout().contains("MemoNuevo"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1 AND PLA_PPLA IS NULL"),
              1);

    Pplad().Post();
    EXPECT_TRUE(Stored("PLA_PPLA", 1).contains("MemoNuevo"));
}

TEST_F(EditarPlantillaTest, CancellingLeavesTheTemplateWithoutLayout) {
    OpenAt(1);
    Designer([](report::Report& r) { AgregarMemo(r, QStringLiteral("MemoNuevo")); });
    dtm->EditarPlantilla();
    Pplad().Cancel();
    EXPECT_TRUE(F("PLA_PPLA").IsNull());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1 AND PLA_PPLA IS NULL"),
              1);
}

TEST_F(EditarPlantillaTest, DesignerErrorEndsANewLayoutButIsAbsorbedForAStoredOne) {
    OpenAt(1);
    Designer([](report::Report&) { throw morvik::EMorvikError(QStringLiteral("falla del diseñador")); });
    EXPECT_EQ(Error([&] { dtm->EditarPlantilla(); }), "falla del diseñador");
    EXPECT_EQ(Pplad().State(), DataSetState::dsBrowse);
    EXPECT_TRUE(F("PLA_PPLA").IsNull());

    OpenAt(2);
    Designer([](report::Report& r) {
        auto* page = r.Pages.at(0).get();
        page->AddBand(QStringLiteral("TfrxMasterData"), QStringLiteral("MasterData1"));
        AgregarMemo(r, QStringLiteral("MemoAntesDelError"));
        throw morvik::EMorvikError(QStringLiteral("falla del diseñador"));
    });
    EXPECT_EQ(Error([&] { dtm->EditarPlantilla(); }), "");
    EXPECT_EQ(Pplad().State(), DataSetState::dsEdit);
    EXPECT_TRUE(Layout().contains("MemoAntesDelError"));
}

TEST_F(EditarPlantillaTest, StoredLayoutWithoutAdoGoesToTheDesignerAsStoredAndWritesNoFile) {
    OpenAt(2);
    const QByteArray stored = F("PLA_PPLA").AsBytes();
    report::Report expected;
    expected.LoadFromString(QString::fromUtf8(stored));
    QString seen;
    Designer([&](report::Report& r) { seen = r.SaveToString(); });
    dtm->EditarPlantilla();
    EXPECT_EQ(seen, expected.SaveToString());
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/Desktop")));
    EXPECT_EQ(Pplad().State(), DataSetState::dsBrowse); // nothing changed in the designer
}

TEST_F(EditarPlantillaTest, MigrationAskedWithTheBackupFolderAndOnYesBacksUpAndMigrates) {
    StoreLayout(2, kAdo);
    OpenAt(2);
    // An earlier backup of a template with the same name is replaced.
    ASSERT_TRUE(QDir().mkpath(Backups()));
    {
        QFile old(Backups() + QStringLiteral("Contrato a término fijo.fr3"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("anterior");
    }
    QString seen;
    Designer([&](report::Report& r) { seen = r.SaveToString(); });
    dialogs.messageAnswers = {Dialogs::Yes};
    dtm->EditarPlantilla();

    ASSERT_EQ(dialogs.messages.size(), 1);
    const auto& q = dialogs.messages[0];
    EXPECT_EQ(q.caption, morvik::Application::Title());
    EXPECT_EQ(q.kind, Dialogs::Kind::Confirmation);
    EXPECT_EQ(q.buttons, Dialogs::Yes | Dialogs::No);
    EXPECT_EQ(q.text,
              QStringLiteral("Desea migrar las consultas ADO actuales al nuevo componente de consultas "
                             "Tesvar?.\nSe realizará una copia de seguridad de la plantilla actual en: \n") +
                  Backups());
    EXPECT_EQ(Read(Backups() + QStringLiteral("Contrato a término fijo.fr3")), CrLf(kAdo));
    EXPECT_TRUE(seen.contains("TTvFrxDataSet")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("TfrxADOQuery"));
    EXPECT_FALSE(seen.contains("CommandTimeout"));
    EXPECT_FALSE(seen.contains("LockType"));
    EXPECT_TRUE(Layout().contains("TTvFrxDataSet"));
}

TEST_F(EditarPlantillaTest, MigrationDeclinedEditsTheLayoutAsStored) {
    QByteArray lower = kAdo;
    lower.replace("TfrxADOQuery", "tfrxadoquery");
    for (const QByteArray& layout : {kAdo, lower}) {
        Restart();
        StoreLayout(2, layout);
        OpenAt(2);
        QString seen;
        Designer([&](report::Report& r) { seen = r.SaveToString(); });
        dialogs.messages.clear();
        dialogs.messageAnswers = {Dialogs::No};
        dtm->EditarPlantilla();
        EXPECT_EQ(dialogs.messages.size(), 1) << layout.constData();
        EXPECT_TRUE(seen.contains("CommandTimeout", Qt::CaseInsensitive)) << seen.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Backups()));
        Pplad().Cancel();
    }
}

TEST_F(EditarPlantillaTest, BackupFileNamesNeverLeaveTheBackupFolder) {
    // The safe form before the suffix; a name that had to change ends in '~' and a digest of it.
    struct Case {
        const char* name;
        const char* file; // without the suffix and ".fr3"
        bool changed;
    } cases[] = {
        {"../../x", "______x", true},
        {"a:b*c?d", "a_b_c_d", true},
        {"x/y\\z|\"<>", "x_y_z____", true},
        {"tab\there\nnew", "tab_here_new", true},
        {"..", "__", true},
        // Two names that clean alike stay two files.
        {"a:b", "a_b", true},
        {"a*b", "a_b", true},
        // Device names of the system that may read the backups, with or without an extension.
        {"CON", "_CON", true},
        {"nul.txt", "_nul.txt", true},
        {"Com1", "_Com1", true},
        // Dots or blanks only, and trailing ones, which that system drops.
        {"...", "___", true},
        {"   ", "___", true},
        {"Carta.", "Carta_", true},
        // A right-to-left override would show "a.fr3exe".
        {"a\u202Eexe", "a_exe", true},
        {"Carta~1", "Carta_1", true},
        {"Carta laboral", "Carta laboral", false},
        {"Contrato a término fijo", "Contrato a término fijo", false},
    };
    QStringList seen;
    for (const Case& c : cases) {
        const QString file = templates::TDtmGnPplad::NombreArchivoRespaldo(QString::fromUtf8(c.name));
        const QRegularExpression form(QRegularExpression::escape(QString::fromUtf8(c.file)) +
                                      (c.changed ? "~[0-9a-f]{8}\\.fr3" : "\\.fr3"));
        EXPECT_TRUE(form.match(file).hasMatch() && form.match(file).capturedLength() == file.size())
            << c.name << " -> " << file.toStdString();
        EXPECT_FALSE(seen.contains(file)) << c.name;
        seen.append(file);
        EXPECT_EQ(templates::TDtmGnPplad::NombreArchivoRespaldo(QString::fromUtf8(c.name)), file) << "stable";
    }
    // 128 euro signs are 384 bytes, past what a file name holds: cut at a character, with the suffix.
    const QString euros = templates::TDtmGnPplad::NombreArchivoRespaldo(QString(128, QChar(0x20AC)));
    EXPECT_LE(euros.toUtf8().size(), 255);
    EXPECT_TRUE(euros.startsWith(QString(66, QChar(0x20AC)) + "~")) << euros.toStdString();

    for (const Case& c : cases) {
        Pplad().Close();
        StoreLayout(2, kAdo, QString::fromUtf8(c.name));
        OpenAt(2);
        Designer([](report::Report&) {});
        dialogs.messageAnswers = {Dialogs::Yes};
        dtm->EditarPlantilla();
        const QString file = templates::TDtmGnPplad::NombreArchivoRespaldo(QString::fromUtf8(c.name));
        EXPECT_EQ(Read(Backups() + file), CrLf(kAdo)) << c.name;
        Pplad().Cancel();
    }
    Pplad().Close();
    StoreLayout(2, kAdo, QString(128, QChar(0x20AC)));
    OpenAt(2);
    Designer([](report::Report&) {});
    dialogs.messageAnswers = {Dialogs::Yes};
    dtm->EditarPlantilla();
    EXPECT_EQ(Read(Backups() + euros), CrLf(kAdo));
    Pplad().Cancel();
    // Nothing but the backups was written anywhere under the home folder.
    QStringList files;
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        for (const QFileInfo& i :
             QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (i.isDir())
                walk(i.filePath());
            else
                files << i.filePath();
        }
    };
    walk(home.path() + QStringLiteral("/Desktop"));
    EXPECT_EQ(files.size(), int(std::size(cases)) + 1);
    for (const QString& f : files)
        EXPECT_TRUE(f.startsWith(Backups())) << f.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/x.fr3")));
}

TEST_F(EditarPlantillaTest, BackupThatCannotBeWrittenShowsTheErrorAndOpensNothing) {
    StoreLayout(2, kAdo);
    OpenAt(2);
    // The user's folder on the desktop is a file: the backup folder cannot be made.
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/Desktop")));
    {
        QFile blocker(home.path() + QStringLiteral("/Desktop/PRUEBA"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Designer([](report::Report&) {});
    dialogs.messageAnswers = {Dialogs::Yes};
    try {
        dtm->EditarPlantilla();
        ADD_FAILURE() << "no error";
    } catch (const morvik::EInOutError& e) {
        // All in Spanish: the system's own reason would be in its language.
        EXPECT_TRUE(e.Message().startsWith("No se puede crear la carpeta '")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith("': una parte de la ruta es un archivo, no una carpeta"))
            << e.Message().toStdString();
    }
    EXPECT_TRUE(dialogs.modalsShown.isEmpty());
    EXPECT_EQ(Pplad().State(), DataSetState::dsBrowse);
}

TEST_F(EditarPlantillaTest, QueryDesignMustBePreparedFirst) {
    OpenAt(3); // uses a query design, not composed yet
    form.steps.clear();
    Designer([](report::Report&) {});
    EXPECT_EQ(Error([&] { dtm->EditarPlantilla(); }), templates::TDtmGnPplad::kMsjConsultaNoPreparada);
    EXPECT_EQ(form.steps, (QStringList{"TbsSQLQbe actual", "PgCDatos Campos"}));
    EXPECT_TRUE(dialogs.modalsShown.isEmpty());
    EXPECT_EQ(Pplad().State(), DataSetState::dsBrowse);
}

TEST_F(EditarPlantillaTest, ComposedQueryIsOfferedToTheLayoutOnlyWhenTheTemplateUsesIt) {
    dtm->QryDQBE.SetCommandText(QStringLiteral("SELECT COD_EMPL, NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = 1"));
    dtm->QryDQBE.Open();
    bool listed = false;
    Designer([&](report::Report& r) { listed = r.DataSetByUserName(QStringLiteral("QryDQBE")) != nullptr; });
    OpenAt(3); // new layout
    dtm->EditarPlantilla();
    EXPECT_TRUE(listed);
    Pplad().Cancel();

    StoreLayout(3, kAdo); // stored layout that does not list it yet
    Pplad().Close();
    OpenAt(3);
    dialogs.messageAnswers = {Dialogs::No};
    listed = false;
    dtm->EditarPlantilla();
    EXPECT_TRUE(listed);
    Pplad().Cancel();

    OpenAt(1); // a new layout of a template without query design loses it
    dtm->EditarPlantilla();
    EXPECT_FALSE(listed);
    EXPECT_FALSE(dtm->Reportes.frxDBDtsDQBE.Enabled);
}

TEST_F(EditarPlantillaTest, EmptyListStartsANewTemplateWithTheLayout) {
    for (const char* t : {"GN_DFADC", "GN_GRPLA", "GN_DPLAD", "GN_PEPLA", "GN_PPLAD"})
        server->Exec(
            QStringLiteral("DELETE FROM %1 WHERE COD_EMPR = 1").arg(QLatin1String(t)).toUtf8().constData());
    Pplad().Open();
    ASSERT_TRUE(Pplad().IsEmpty());
    Designer([](report::Report& r) { AgregarMemo(r, QStringLiteral("MemoNuevo")); });
    dtm->EditarPlantilla();
    EXPECT_EQ(Pplad().State(), DataSetState::dsInsert);
    EXPECT_EQ(F("ACT_ESTA").AsString(), "A");
    EXPECT_EQ(F("COD_EMPR").AsInteger(), 1);
    F("COD_PPLA").SetAsInteger(9);
    F("NOM_PPLA").SetAsString(QStringLiteral("Nueva"));
    Pplad().Post();
    EXPECT_TRUE(Stored("PLA_PPLA", 9).contains("MemoNuevo"));
}

TEST_F(EditarPlantillaTest, AQueryAddedFromThePaletteRunsOnTheModulesConnectionInTheSessionCompany) {
    OpenAt(1); // no layout yet: the initial one
    QStringList palette;
    QList<QVariantList> rows;
    int queryAnswers = 0;
    dialogs.onModal = [&](const QString& name, QObject* dialog) -> int {
        if (auto* q = qobject_cast<report::designer::QueryDialog*>(dialog)) {
            EXPECT_EQ(name, "frxQuery");
            EXPECT_EQ(q->Connection->text(), "DCOMCnction");
            // Refused for its name, the dialog comes back with what was written; renamed, it is added.
            if (++queryAnswers == 1) {
                q->Name->setText("QryGnEmpre");
                q->Sql->setPlainText("SELECT COD_EMPR, COD_PPLA FROM GN_PPLAD\nWHERE COD_PPLA >= :PCOD");
                q->TakeParams();
                q->Params->item(0, 2)->setText("1");
            } else if (queryAnswers == 2) {
                EXPECT_EQ(q->Sql->toPlainText(),
                          "SELECT COD_EMPR, COD_PPLA FROM GN_PPLAD\nWHERE COD_PPLA >= :PCOD");
                q->Name->setText("Plantillas");
            } else {
                // The detail of a master–detail pair: its parameter is the master's field.
                q->Name->setText("Nombres");
                q->Master->setCurrentIndex(q->Master->findData("Plantillas"));
                q->Sql->setPlainText("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_PPLA = :COD_PPLA");
                q->TakeParams();
                EXPECT_EQ(q->Params->item(0, 2)->text(), "<Plantillas.\"COD_PPLA\">");
            }
            return 1;
        }
        auto* d = qobject_cast<report::designer::TfrxDesigner*>(dialog);
        if (!d) return 0;
        for (QAction* a : d->findChildren<QAction*>())
            if (a->objectName().startsWith("ActInsertar")) palette.append(a->objectName().mid(11));
        QAction* add = d->findChild<QAction*>("ActInsertarTTvFrxDataSet");
        if (!add) return 0;
        add->trigger();
        report::Report& r = d->EditedReport();
        report::ReportDataSet* q = r.DataSetByUserName("Plantillas");
        EXPECT_TRUE(q);
        if (!q) return 0;
        // A row of the list for each of its rows, prepared as the preview prepares it.
        report::Band* band = r.Pages.empty() ? nullptr : r.Pages[0]->FindBand("MasterData1");
        EXPECT_TRUE(band);
        if (!band) return 0;
        band->DataSetName = "Plantillas";
        band->Add<report::MemoView>("Fila").Text = "[Plantillas.\"COD_EMPR\"];[Plantillas.\"COD_PPLA\"]";
        add->trigger();
        report::Band& detail = r.Pages[0]->AddBand("TfrxDetailData", "DetailData1");
        detail.Top = band->Top + band->Height + 1;
        detail.Height = 18;
        detail.DataSetName = "Nombres";
        detail.Add<report::MemoView>("Nombre").Text = "[Nombres.\"NOM_PPLA\"]";
        for (const report::PreparedPage& p : r.Prepare().pages)
            for (const report::PreparedObject& o : p.objects) {
                if (o.name == "Fila") rows.append({o.text.section(';', 0, 0), o.text.section(';', 1)});
                if (o.name == "Nombre" && !rows.isEmpty()) rows.last().append(o.text);
            }
        return 0;
    };
    dtm->EditarPlantilla();
    EXPECT_EQ(queryAnswers, 3);
    for (const char* cls : {"TfrxRichView", "TfrxDBCrossView", "TfrxOLEView", "TfrxCheckBoxView",
                            "TfrxBarCodeView", "TfrxChartView", "TfrxMemoView", "TTvFrxDataSet"})
        EXPECT_TRUE(palette.contains(cls)) << cls;
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, "Ya hay un conjunto de datos llamado 'QryGnEmpre'");
    // Company 2 has templates too; the session works in company 1 and sees its rows only.
    EXPECT_GT(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR <> 1"), 0);
    ASSERT_FALSE(rows.isEmpty());
    for (const QVariantList& row : rows)
        EXPECT_EQ(row[0].toInt(), 1) << row[1].toInt();
    // Each template's name from the detail, asked with the master row's code.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].value(2).toString(), "Certificado laboral");
    EXPECT_EQ(rows[2].value(2).toString(), QString::fromUtf8("Carta de terminación"));
    // The layout stored back carries the query, its statement and its parameter.
    const QString layout = Layout();
    EXPECT_TRUE(layout.contains("TTvFrxDataSet Name=\"Plantillas\"")) << layout.toStdString();
    EXPECT_TRUE(layout.contains("PCOD"));
}

namespace {

// A layout another session stores: the initial one's master band with a memo of its own.
QByteArray DeOtraSesion() {
    report::Report r;
    r.AddPage().AddBand(QStringLiteral("TfrxMasterData"), QStringLiteral("MasterData1")).SetMm(0, 10, 190, 8);
    AgregarMemo(r, QStringLiteral("MemoDeOtro"));
    return r.SaveToString().toUtf8();
}

} // namespace

TEST_F(EditarPlantillaTest, ALayoutStoredElsewhereAfterTheListIsTheOneDesignedAndThePostGoesThrough) {
    OpenAt(1); // without a layout when the list came
    StoreLayout(1, DeOtraSesion());
    bool sawOthers = false;
    Designer([&](report::Report& r) {
        sawOthers = r.FindObject(QStringLiteral("MemoDeOtro")) != nullptr;
        AgregarMemo(r, QStringLiteral("MemoNuevo"));
    });
    dtm->EditarPlantilla();
    EXPECT_TRUE(sawOthers);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].kind, Dialogs::Kind::Information);
    EXPECT_TRUE(dialogs.messages[0].text.contains("Otro usuario"));
    Pplad().Post();
    const QString stored = Stored("PLA_PPLA", 1);
    EXPECT_TRUE(stored.contains("MemoDeOtro"));
    EXPECT_TRUE(stored.contains("MemoNuevo"));
}

TEST_F(EditarPlantillaTest, AnUneditedRowDesignedTwiceReadsTheServerOnlyAsNewsAndKeepsWhatTheUserTyped) {
    OpenAt(1);
    Designer([](report::Report& r) { AgregarMemo(r, QStringLiteral("MemoNuevo")); });
    dtm->EditarPlantilla();
    F("NOM_PPLA").SetAsString(QStringLiteral("Nombre sin grabar"));
    // Designed again in the same edit: the user's own layout and name stay, no news.
    bool sawMine = false;
    Designer([&](report::Report& r) { sawMine = r.FindObject(QStringLiteral("MemoNuevo")) != nullptr; });
    dtm->EditarPlantilla();
    EXPECT_TRUE(sawMine);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(F("NOM_PPLA").AsString(), "Nombre sin grabar");
}

TEST_F(EditarPlantillaTest, ARefusedPostKeepsTheDesignedLayoutInTheRowAndOffersAFile) {
    OpenAt(1);
    Designer([](report::Report& r) { AgregarMemo(r, QStringLiteral("MemoNuevo")); });
    dtm->EditarPlantilla();
    StoreLayout(1, DeOtraSesion()); // meanwhile, elsewhere
    const QString file = home.path() + QStringLiteral("/rescate");
    // Not read again: the layout stays in the row and may go to a file.
    dialogs.messageAnswers = {Dialogs::No, Dialogs::Yes};
    dialogs.fileAnswers = {file};
    EXPECT_THROW(Pplad().Post(), morvik::EAbort);
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_TRUE(dialogs.messages[0].text.contains("modificado por otro usuario"));
    EXPECT_EQ(Pplad().State(), DataSetState::dsEdit);
    EXPECT_TRUE(Layout().contains("MemoNuevo"));
    EXPECT_TRUE(QString::fromUtf8(dtm->DisenoPendiente()).contains("MemoNuevo"));
    EXPECT_TRUE(QString::fromUtf8(Read(file + QStringLiteral(".fr3"))).contains("MemoNuevo"));
    // Cancelling discards it, as before.
    Pplad().Cancel();
    EXPECT_TRUE(dtm->DisenoPendiente().isEmpty());
}

// Read again after the conflict and applied over the other user's version: the designed layout
// goes back into the row, to be saved.
TEST_F(EditarPlantillaTest, AReloadAfterAConflictPutsTheDesignedLayoutBack) {
    OpenAt(1);
    Designer([](report::Report& r) { AgregarMemo(r, QStringLiteral("MemoNuevo")); });
    dtm->EditarPlantilla();
    StoreLayout(1, DeOtraSesion());
    dialogs.messageAnswers = {Dialogs::Yes, Dialogs::Yes};
    EXPECT_THROW(Pplad().Post(), morvik::EAbort);
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(Pplad().State(), DataSetState::dsEdit);
    EXPECT_TRUE(Layout().contains("MemoNuevo"));
    EXPECT_TRUE(QString::fromUtf8(dtm->DisenoPendiente()).contains("MemoNuevo"));
    Pplad().Post();
    EXPECT_TRUE(Stored("PLA_PPLA", 1).contains("MemoNuevo"));
    EXPECT_TRUE(dtm->DisenoPendiente().isEmpty());
}
