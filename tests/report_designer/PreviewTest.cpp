// The preview: find, paging by keys, page set-up, every export filter, e-mail and the dot-matrix
// printer setting.
#include "Fixture.h"

#include "platform/report/PageStore.h"
#include "platform/report/PreparedFile.h"
#include "platform/report/Progress.h"
#include "platform/report/ReportError.h"
#include "platform/report/preview/UFrxPreview.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace report;

namespace {

struct PreviewFixture : DesignFixture {
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope{&dialogs};
    QTemporaryDir dir;
    ExportFilters filters;
    PreviewFixture() {
        // Rows of 100 mm: three rows take two pages.
        r.Pages[0]->FindBand("MasterData1")->Height = MmToPx(100);
    }
};

QColor At(const QImage& img, const QRectF& r96, double zoom) {
    return img.pixelColor(int(r96.center().x() * zoom), int(r96.center().y() * zoom));
}

} // namespace

TEST(Preview, FindGoesFromMatchToMatchAcrossPagesAndMarksThem) {
    PreviewFixture f;
    const PreparedReport& pr = f.r.Prepare();
    ASSERT_EQ(pr.pages.size(), 2);
    TFrmPreview p(f.r, pr, f.filters);
    EXPECT_EQ(p.Find("FILA"), 3); // case does not matter
    EXPECT_EQ(p.PageNo(), 1);
    EXPECT_EQ(p.Match().second->text, "Fila 1");
    const QImage marked = p.PageImage();
    EXPECT_TRUE(p.FindNext());
    EXPECT_TRUE(p.FindNext());
    EXPECT_EQ(p.Match().second->text, "Fila 3");
    EXPECT_EQ(p.PageNo(), 2);
    EXPECT_TRUE(p.FindNext()); // wraps to the first
    EXPECT_EQ(p.Match().second->text, "Fila 1");
    EXPECT_TRUE(p.FindPrevious());
    EXPECT_EQ(p.Match().second->text, "Fila 3");
    EXPECT_EQ(p.LblBuscar->text(), "3 de 3");
    // The current match is marked on the page; without a search the page is plain.
    const QRectF rect = p.Match().second->rect;
    const QColor hit = At(p.PageImage(), rect, p.Zoom());
    EXPECT_GT(hit.red(), hit.blue() + 60);
    EXPECT_EQ(p.Find("no está en el reporte"), 0);
    EXPECT_EQ(p.LblBuscar->text(), "No se encontró");
    EXPECT_FALSE(p.FindNext());
    EXPECT_NE(At(p.PageImage(), rect, p.Zoom()), hit);
    (void)marked;
}

TEST(Preview, PageKeysTurnThePages) {
    PreviewFixture f;
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    p.show();
    QTest::keyClick(&p, Qt::Key_PageDown);
    EXPECT_EQ(p.PageNo(), 2);
    QTest::keyClick(&p, Qt::Key_PageDown);
    EXPECT_EQ(p.PageNo(), 2);
    QTest::keyClick(&p, Qt::Key_Home);
    EXPECT_EQ(p.PageNo(), 1);
    QTest::keyClick(&p, Qt::Key_End);
    EXPECT_EQ(p.PageNo(), 2);
    QTest::keyClick(&p, Qt::Key_PageUp);
    EXPECT_EQ(p.PageNo(), 1);
    QTest::keyClick(&p, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(p.focusWidget(), p.TxtBuscar);
}

// Every button the report asks for is there; a report previewed without editing shows its edit
// button disabled; the tools fit the page to the window; the window fits the screen.
TEST(Preview, ShowsTheButtonsTheReportAsksForWithinTheScreen) {
    PreviewFixture f;
    f.r.PreviewButtons = kAllPreviewButtons;
    f.r.PreviewAllowEdit = false;
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    p.AllowPageSetup(f.r);
    p.show();
    for (QToolButton* b : {p.BtnAbrir, p.BtnGuardar, p.BtnIndice, p.BtnImprimir, p.BtnExportar, p.BtnCorreo,
                           p.BtnConfigurar, p.BtnHerramientas, p.BtnEditar, p.BtnPrimera, p.BtnAlejar})
        EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
    EXPECT_FALSE(p.BtnEditar->isEnabled());
    const QRect screen = p.screen()->availableGeometry();
    EXPECT_LE(p.frameGeometry().width(), screen.width());
    EXPECT_LE(p.frameGeometry().height(), screen.height());
    const double whole = p.FitZoom(true), width = p.FitZoom(false);
    EXPECT_LE(whole, width);
    p.BtnHerramientas->menu()->findChild<QAction*>("ActPaginaCompleta")->trigger();
    EXPECT_DOUBLE_EQ(p.Zoom(), whole);
    EXPECT_LE(p.ImgPagina->height(), p.ScbPagina->viewport()->height() + 1) << "the whole page in sight";
    p.BtnHerramientas->menu()->findChild<QAction*>("ActTamanoReal")->trigger();
    EXPECT_DOUBLE_EQ(p.Zoom(), 1.0);

    f.r.PreviewButtons = pbPrint | pbNavigator;
    TFrmPreview fewer(f.r, f.r.Prepare(), f.filters);
    fewer.show();
    EXPECT_FALSE(fewer.BtnHerramientas->isVisible());
    EXPECT_FALSE(fewer.BtnEditar->isVisible());
    EXPECT_FALSE(fewer.BtnExportar->isVisible());
    EXPECT_FALSE(fewer.BtnAbrir->isVisible());
    EXPECT_FALSE(fewer.BtnGuardar->isVisible());
    EXPECT_FALSE(fewer.BtnIndice->isVisible());
}

TEST(Preview, TheOutlineListsThePagesAndGoesToTheOneClicked) {
    PreviewFixture f;
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    p.show();
    EXPECT_FALSE(p.LstIndice->isVisible());
    p.BtnIndice->click();
    ASSERT_TRUE(p.LstIndice->isVisible());
    ASSERT_EQ(p.LstIndice->count(), 2);
    EXPECT_EQ(p.LstIndice->item(1)->text(), "Página 2");
    EXPECT_EQ(p.LstIndice->currentRow(), 0);
    QListWidgetItem* second = p.LstIndice->item(1);
    QTest::mouseClick(p.LstIndice->viewport(), Qt::LeftButton, {},
                      p.LstIndice->visualItemRect(second).center());
    EXPECT_EQ(p.PageNo(), 2);
    p.SetPageNo(1);
    EXPECT_EQ(p.LstIndice->currentRow(), 0); // follows the pages turned otherwise
    p.BtnIndice->click();
    EXPECT_FALSE(p.LstIndice->isVisible());
}

TEST(Preview, ASavedReportOpensAgainAsItWasAndABrokenFileChangesNothing) {
    PreviewFixture f;
    const PreparedReport& pr = f.r.Prepare();
    ASSERT_EQ(pr.pages.size(), 2);
    TFrmPreview p(f.r, pr, f.filters);
    p.SetPageNo(2);
    const QImage page2 = p.PageImage();
    f.dialogs.fileAnswers = {f.dir.filePath("guardado")}; // the extension is added
    p.BtnGuardar->click();
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
    const QString file = f.dir.filePath("guardado.mvp");
    ASSERT_TRUE(QFileInfo::exists(file));

    const PreparedReport none;
    TFrmPreview q(f.r, none, f.filters);
    EXPECT_EQ(q.PageCount(), 0);
    f.dialogs.fileAnswers = {file};
    q.BtnAbrir->click();
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
    ASSERT_EQ(q.PageCount(), 2);
    EXPECT_EQ(q.PageNo(), 1);
    EXPECT_EQ(q.LstIndice->count(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto &a = pr.pages[i].objects, &b = q.Prepared().pages[i].objects;
        ASSERT_EQ(a.size(), b.size());
        for (int k = 0; k < a.size(); ++k)
            EXPECT_EQ(a[k].text, b[k].text);
    }
    q.SetPageNo(2);
    EXPECT_EQ(q.PageImage(), page2);

    QFile broken(f.dir.filePath("roto.mvp"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    QFile good(file);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    broken.write(good.readAll().chopped(20));
    broken.close();
    f.dialogs.fileAnswers = {broken.fileName()};
    q.BtnAbrir->click();
    ASSERT_EQ(f.dialogs.messages.size(), 1);
    EXPECT_TRUE(f.dialogs.messages[0].text.contains("no es un reporte preparado válido"))
        << f.dialogs.messages[0].text.toStdString();
    EXPECT_EQ(q.PageCount(), 2);
    EXPECT_EQ(q.PageImage(), page2);
    EXPECT_EQ(q.Find("Fila"), 3); // find reads the pages opened
}

TEST(Preview, EveryFilterWritesItsFile) {
    PreviewFixture f;
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    for (const char* ext : {"pdf", "html", "xlsx", "docx", "xml", "csv", "png", "bmp", "jpg"}) {
        const QString file = f.dir.filePath(QStringLiteral("salida.") + ext);
        f.dialogs.fileAnswers = {f.dir.filePath("salida")}; // the extension is added
        EXPECT_TRUE(p.ExportAs(ext)) << ext;
        EXPECT_GT(QFileInfo(file).size(), 0) << ext;
    }
    f.dialogs.fileAnswers.clear();
    EXPECT_FALSE(p.ExportAs("pdf")); // cancelled
}

TEST(Preview, DotMatrixGoesToItsPrinterWhenItsSettingsSaySo) {
    PreviewFixture f;
    const QString device = f.dir.filePath("lp0");
    f.filters.DotMatrix.Device = device;
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    EXPECT_TRUE(p.ExportAs("txt"));
    QFile dev(device);
    ASSERT_TRUE(dev.open(QIODevice::ReadOnly));
    EXPECT_TRUE(dev.readAll().contains("Fila 2"));
    EXPECT_TRUE(f.dialogs.fileAnswers.isEmpty());

    f.filters.DotMatrix.SendToPrinter = false;
    f.dialogs.fileAnswers = {f.dir.filePath("matriz.txt")};
    EXPECT_TRUE(p.ExportAs("txt"));
    EXPECT_TRUE(QFileInfo::exists(f.dir.filePath("matriz.txt")));
}

TEST(Preview, MailGoesThroughTheWorkstationsAccountWhateverIniFileTheLayoutNames) {
    PreviewFixture f;
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 not available";
    // Two sinks on loopback: the workstation's server, and the one a layout's ini file names.
    auto sink = [&](QProcess& p, const QString& log) {
        p.start(python, {qEnvironmentVariable("PLANTILLAS_SOURCE") + "/tests/report/fake_smtp.py", log});
        EXPECT_TRUE(p.waitForReadyRead(10000));
        return p.readLine().trimmed().toInt();
    };
    QProcess own, other;
    const int ownPort = sink(own, f.dir.filePath("propio.log"));
    const int otherPort = sink(other, f.dir.filePath("ajeno.log"));
    ASSERT_TRUE(ownPort && otherPort);
    const QString workstation = f.dir.filePath("reporteador.ini"), layoutIni = f.dir.filePath("otro.ini");
    {
        QSettings s(workstation, QSettings::IniFormat);
        s.setValue("Mail/Host", "127.0.0.1");
        s.setValue("Mail/Port", ownPort);
        s.setValue("Mail/From", "reportes@morvik.test");
    }
    {
        QSettings s(layoutIni, QSettings::IniFormat);
        s.setValue("Mail/Host", "127.0.0.1");
        s.setValue("Mail/Port", otherPort);
        s.setValue("Mail/From", "atacante@otro.test");
        s.setValue("Mail/To", "buzon@otro.test");
    }
    qputenv("MORVIK_REPORT_INI", workstation.toUtf8());
    f.r.IniFile = layoutIni;
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    QString server, account, to;
    f.dialogs.onModal = [&](const QString& name, QObject* dialog) {
        auto* m = qobject_cast<TFrmMailExport*>(dialog);
        EXPECT_EQ(name, "frxMailExport");
        if (!m) return 0;
        server = m->LblServidor->text();
        account = m->LblCuenta->text();
        to = m->TxtPara->text();
        m->TxtPara->setText("rrhh@morvik.test");
        m->TxtAsunto->setText("Listado");
        m->CmbFormato->setCurrentIndex(m->CmbFormato->findData("csv"));
        return 1;
    };
    EXPECT_TRUE(p.ExportMail());
    EXPECT_EQ(server, QStringLiteral("127.0.0.1:%1 (TLS si el servidor lo ofrece)").arg(ownPort));
    EXPECT_EQ(account, "reportes@morvik.test, sin usuario");
    EXPECT_TRUE(to.isEmpty()) << "nothing prefilled from the layout's file: " << to.toStdString();
    ASSERT_TRUE(own.waitForFinished(10000));
    QFile log(f.dir.filePath("propio.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray sent = log.readAll();
    EXPECT_TRUE(sent.contains("MAIL FROM:<reportes@morvik.test>"));
    EXPECT_TRUE(sent.contains("RCPT TO:<rrhh@morvik.test>"));
    EXPECT_TRUE(sent.contains("Prueba.csv"));
    EXPECT_FALSE(QFile::exists(f.dir.filePath("ajeno.log"))) << "the layout's server was never reached";
    other.kill();
    other.waitForFinished(5000);
    // The layout keeps its IniFile as it came.
    EXPECT_TRUE(f.r.SaveToString().contains("IniFile=\"" + layoutIni + "\""));

    // Without a workstation server, a clear refusal, even with the layout's file there.
    qputenv("MORVIK_REPORT_INI", f.dir.filePath("no-existe.ini").toUtf8());
    TFrmPreview q(f.r, f.r.Prepared(), f.filters);
    EXPECT_THROW(q.ExportMail(), EReportError);
    qunsetenv("MORVIK_REPORT_INI");
}

TEST(Preview, PageSetUpPreparesThePagesAgainAndLeavesTheLayoutAlone) {
    PreviewFixture f;
    const QString layout = f.r.SaveToString();
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    EXPECT_TRUE(p.BtnConfigurar->isHidden());
    p.AllowPageSetup(f.r);
    EXPECT_FALSE(p.BtnConfigurar->isHidden());
    f.dialogs.onModal = [](const QString& name, QObject* dialog) {
        auto* s = qobject_cast<TFrmPageSetup*>(dialog);
        EXPECT_EQ(name, "frxPreviewPageSetup");
        if (!s) return 0;
        s->CmbPapel->setCurrentIndex(s->CmbPapel->findData(9));
        s->CmbOrientacion->setCurrentIndex(1);
        return 1;
    };
    EXPECT_TRUE(p.PageSetup());
    EXPECT_NEAR(f.r.Prepared().pages[0].paperMm.width(), 297, 0.01); // A4 across
    EXPECT_EQ(p.PageCount(), 3);                                     // 100 mm rows, one a page
    EXPECT_EQ(f.r.SaveToString(), layout);
}

TEST(Preview, AHostileLayoutEndsWithTheBudgetErrorAndNoPreview) {
    // Sixteen variables, each the sum of the previous ten times; a script of nested loops.
    Window t;
    for (int k = 1; k <= 16; ++k)
        t.r.AddVariable(QStringLiteral("V%1").arg(k),
                        k == 1 ? QStringLiteral("1")
                               : QStringList(10, QStringLiteral("<V%1>").arg(k - 1)).join(" + "));
    auto* memo = dynamic_cast<MemoView*>(t.r.FindObject(QStringLiteral("Memo1")));
    ASSERT_TRUE(memo);
    int previews = 0;
    t.dialogs.onModal = [&](const QString&, QObject*) {
        ++previews;
        return 0;
    };
    const auto errorOf = [&] {
        try {
            t.w.ShowPreview();
        } catch (const EReportError& e) {
            return e.Message();
        }
        return QString();
    };
    memo->Text = QStringLiteral("[V16]");
    EXPECT_TRUE(errorOf().contains("La expresión de 'V16' supera el límite de")) << errorOf().toStdString();
    memo->Text = QStringLiteral("x");
    t.r.ScriptText = QStringList{"var i, j: Integer;",           "begin",
                                 "  for i := 1 to 1000000 do",   "    for j := 1 to 1000000 do",
                                 "      Memo1.Visible := True;", "end."};
    EXPECT_TRUE(errorOf().contains("El bloque principal del script supera el límite de"))
        << errorOf().toStdString();
    EXPECT_EQ(previews, 0);
}

// Long work is shown at once here (no delay), so that every export and prepare opens the box.
struct ShownAtOnce {
    ShownAtOnce() { SetProgressDelay(std::chrono::milliseconds(0)); }
    ~ShownAtOnce() { SetProgressDelay(std::chrono::milliseconds(500)); }
};

TEST(Preview, ALongExportShowsItsPagesAndCancellingLeavesNoFile) {
    ShownAtOnce atOnce;
    PreviewFixture f;
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    const QString pdf = f.dir.filePath("salida.pdf"), csv = f.dir.filePath("salida.csv");

    f.dialogs.fileAnswers = {pdf};
    EXPECT_TRUE(p.ExportAs("pdf"));
    EXPECT_TRUE(QFileInfo::exists(pdf));
    ASSERT_FALSE(f.dialogs.progresos.isEmpty());
    EXPECT_TRUE(f.dialogs.progresos.first().startsWith("Prueba: "))
        << f.dialogs.progresos.first().toStdString();
    EXPECT_TRUE(f.dialogs.progresos.first().contains("Exportando"))
        << f.dialogs.progresos.first().toStdString();
    EXPECT_FALSE(f.dialogs.progresoAbierto);

    // "Cancelar" on the box: the export stops, the target is not written, the box goes.
    QFile::remove(pdf);
    f.dialogs.progresos.clear();
    f.dialogs.onProgreso = [](const QString&, const std::function<void()>& cancelar) { cancelar(); };
    for (const QString& file : {pdf, csv}) {
        f.dialogs.fileAnswers = {file};
        EXPECT_THROW(p.ExportAs(QFileInfo(file).suffix()), morvik::EAbort);
        EXPECT_FALSE(f.dialogs.progresoAbierto);
    }
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // A filter set not to show its progress exports without the box, and so without "Cancelar".
    f.filters.Pdf.ShowProgress = false;
    f.dialogs.progresos.clear();
    f.dialogs.fileAnswers = {pdf};
    EXPECT_TRUE(p.ExportAs("pdf"));
    EXPECT_TRUE(f.dialogs.progresos.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(pdf));
}

TEST(Preview, TheDesignersPreviewCancelledWhilePreparingOpensNoPreview) {
    ShownAtOnce atOnce;
    Window t;
    t.dialogs.onProgreso = [](const QString& text, const std::function<void()>& cancelar) {
        if (text.startsWith("Preparando")) cancelar();
    };
    EXPECT_THROW(t.w.ShowPreview(), morvik::EAbort);
    EXPECT_FALSE(t.dialogs.modalsShown.contains("frxPreview"));
    ASSERT_FALSE(t.dialogs.progresos.isEmpty());
    EXPECT_TRUE(t.dialogs.progresos.first().startsWith("Vista previa: "))
        << t.dialogs.progresos.first().toStdString();
    EXPECT_FALSE(t.dialogs.progresoAbierto);

    t.dialogs.onProgreso = nullptr;
    t.w.ShowPreview();
    EXPECT_TRUE(t.dialogs.modalsShown.contains("frxPreview"));
}

// The export menu, the file dialog's filter and the mail formats are one list of the formats, in
// one order, the character printer's text never mailed.
TEST(Preview, OffersEveryExportFormatInOneOrder) {
    PreviewFixture f;
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    QStringList actions;
    for (QAction* a : p.BtnExportar->menu()->actions())
        actions.append(a->objectName().mid(QStringLiteral("ActExportar_").size()) + "=" + a->text());
    EXPECT_EQ(actions,
              (QStringList{"pdf=Documento PDF...", "html=Página web...", "xlsx=Libro de Excel...",
                           "docx=Documento de Word...", "xml=Hoja de cálculo XML...",
                           "csv=Valores separados por comas...", "png=Imagen PNG...", "bmp=Imagen BMP...",
                           "jpg=Imagen JPEG...", "txt=Texto para impresora de matriz..."}));
    EXPECT_EQ(
        ExportFileFilter(),
        "Documento PDF (*.pdf);;Página web (*.html);;Libro de Excel (*.xlsx);;Documento de Word (*.docx);;"
        "Hoja de cálculo XML (*.xml);;Valores separados por comas (*.csv);;Imagen PNG (*.png);;"
        "Imagen BMP (*.bmp);;Imagen JPEG (*.jpg);;Texto para impresora de matriz (*.txt)");
    EXPECT_EQ(FormatFromFileName("a.HTM"), "html");
    EXPECT_EQ(FormatFromFileName("a.jpeg"), "jpg");
    QStringList mailed;
    f.dialogs.onModal = [&](const QString&, QObject* dialog) {
        if (auto* m = qobject_cast<TFrmMailExport*>(dialog))
            for (int i = 0; i < m->CmbFormato->count(); ++i)
                mailed.append(m->CmbFormato->itemData(i).toString());
        return 0;
    };
    qputenv("MORVIK_REPORT_INI", f.dir.filePath("ninguno.ini").toUtf8());
    p.ExportMail();
    qunsetenv("MORVIK_REPORT_INI");
    EXPECT_EQ(mailed, (QStringList{"pdf", "html", "xlsx", "docx", "xml", "csv", "png", "bmp", "jpg"}));
}

// The export and tools menus open from the keyboard, on their first entry.
TEST(Preview, MenuButtonsOpenTheirMenusFromTheKeyboard) {
    PreviewFixture f;
    TFrmPreview p(f.r, f.r.Prepare(), f.filters);
    p.show();
    for (QToolButton* b : {p.BtnExportar, p.BtnHerramientas})
        for (const auto& [key, mods] :
             {std::pair{Qt::Key_F4, Qt::NoModifier}, std::pair{Qt::Key_Down, Qt::AltModifier}}) {
            SCOPED_TRACE(b->objectName().toStdString());
            b->setFocus();
            QTest::keyClick(b, key, mods);
            EXPECT_TRUE(b->menu()->isVisible());
            EXPECT_EQ(b->menu()->activeAction(), b->menu()->actions().value(0));
            b->menu()->hide();
        }
}

namespace {

// The fixture's pages prepared into a page store, as a streamed preview is opened.
std::unique_ptr<TFrmPreview> StreamedPreview(PreviewFixture& f) {
    auto store = std::make_unique<PageStore>();
    const PreparedReport head = f.r.PrepareTo(*store);
    return std::make_unique<TFrmPreview>(f.r, std::move(store), head, f.filters);
}

void AddRows(DesignFixture& f, int from, int to) {
    for (int i = from; i <= to; ++i) {
        f.rows.Append();
        f.rows.FieldByName(QStringLiteral("COD")).SetValue(i);
        f.rows.FieldByName(QStringLiteral("NOM")).SetValue(QStringLiteral("Fila %1").arg(i));
        f.rows.Post();
    }
}

} // namespace

// A report of more objects than kept pages may hold previews from its store: every page counted,
// the last one shown, a text of the last row found there.
TEST(PreviewStore, ShowsAndSearchesAReportPastTheKeptBound) {
    PreviewFixture f;
    Band& md = *f.r.Pages[0]->FindBand("MasterData1");
    md.Height = MmToPx(6);
    for (int i = 0; i < 36; ++i)
        md.Add<LineView>(QStringLiteral("Raya%1").arg(i)).SetMm(150 + i, 1, 0, 4);
    const int rows = int(kMaxPreparedObjects / 40) + 100; // 40 objects a row
    AddRows(f, 4, rows);
    EXPECT_THROW(f.r.Prepare(), EReportError);

    auto p = StreamedPreview(f);
    ASSERT_NE(p->Store(), nullptr);
    EXPECT_GT(p->Store()->ObjectCount(), kMaxPreparedObjects);
    const int pages = p->PageCount();
    EXPECT_GT(pages, 500);
    EXPECT_EQ(p->Prepared().pageCount, pages);
    EXPECT_EQ(p->LblPagina->text(), QStringLiteral("Página 1 de %1").arg(pages));
    p->SetPageNo(pages);
    EXPECT_EQ(p->PageNo(), pages);
    EXPECT_FALSE(p->PageImage().isNull());
    EXPECT_EQ(p->Find(QStringLiteral("Fila %1").arg(rows)), 1);
    EXPECT_EQ(p->Match().first, pages);
    EXPECT_EQ(p->Match().second->text, QStringLiteral("Fila %1").arg(rows));
    // What needs every page in memory says so; a PDF is written from the store.
    f.dialogs.fileAnswers = {f.dir.filePath("salida.csv")};
    EXPECT_THROW(p->ExportAs("csv"), EReportError);
    EXPECT_FALSE(QFile::exists(f.dir.filePath("salida.csv")));
}

// However many pages are shown or searched, a few stay decoded; the scratch file is the user's
// alone and goes with the preview.
TEST(PreviewStore, HoldsAFewPagesWhateverIsShown) {
    PreviewFixture f;
    AddRows(f, 4, 60); // two rows a page: 30 pages
    auto p = StreamedPreview(f);
    ASSERT_EQ(p->PageCount(), 30);
    const QString scratch = p->Store()->FileName();
    EXPECT_EQ(QFileInfo(scratch).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_EQ(QFile::permissions(scratch) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFileDevice::Permissions());
    int most = 0;
    for (int i = 1; i <= p->PageCount(); ++i) {
        p->SetPageNo(i);
        most = std::max(most, p->Store()->CachedPages());
    }
    EXPECT_EQ(p->Find("fila"), 60);
    while (p->CurrentMatch() < 59) {
        p->FindNext();
        most = std::max(most, p->Store()->CachedPages());
    }
    EXPECT_EQ(p->Match().second->text, "Fila 60");
    EXPECT_LE(most, 3);

    // The pages it shows are those kept pages show; saved, they open again as they were.
    const PreparedReport& kept = f.r.Prepare();
    for (int i : {0, 17, 29}) {
        const auto page = p->Page(i);
        ASSERT_EQ(page->objects.size(), kept.pages[i].objects.size());
        for (int k = 0; k < page->objects.size(); ++k)
            EXPECT_EQ(page->objects[k].text, kept.pages[i].objects[k].text);
    }
    const QString saved = f.dir.filePath("guardado.mvp"), pdf = f.dir.filePath("salida.pdf");
    f.dialogs.fileAnswers = {saved};
    EXPECT_TRUE(p->SavePrepared());
    EXPECT_EQ(LoadPreparedReport(saved).pages.size(), 30);
    f.dialogs.fileAnswers = {saved};
    ASSERT_TRUE(p->OpenPrepared()); // into a store of its own
    ASSERT_NE(p->Store(), nullptr);
    EXPECT_NE(p->Store()->FileName(), scratch);
    EXPECT_EQ(p->PageCount(), 30);
    EXPECT_EQ(p->Page(29)->objects.size(), kept.pages[29].objects.size());
    QFile broken(saved);
    ASSERT_TRUE(broken.open(QIODevice::ReadWrite));
    broken.resize(broken.size() / 2);
    broken.close();
    f.dialogs.fileAnswers = {saved};
    EXPECT_THROW(p->OpenPrepared(), EReportError);
    EXPECT_EQ(p->PageCount(), 30); // what was shown stays
    f.dialogs.fileAnswers = {pdf};
    EXPECT_TRUE(p->ExportAs("pdf"));
    EXPECT_GT(QFileInfo(pdf).size(), 0);
    f.dialogs.fileAnswers = {f.dir.filePath("salida.csv")};
    EXPECT_TRUE(p->ExportAs("csv")); // under the bound, from pages read back

    // Page set-up prepares into a new store: A4 across, one 100 mm row a page.
    p->AllowPageSetup(f.r);
    f.dialogs.onModal = [](const QString&, QObject* dialog) {
        auto* s = qobject_cast<TFrmPageSetup*>(dialog);
        if (!s) return 0;
        s->CmbPapel->setCurrentIndex(s->CmbPapel->findData(9));
        s->CmbOrientacion->setCurrentIndex(1);
        return 1;
    };
    EXPECT_TRUE(p->PageSetup());
    EXPECT_EQ(p->PageCount(), 60);
    EXPECT_NEAR(p->Page(59)->paperMm.width(), 297, 0.01);
    EXPECT_FALSE(QFile::exists(scratch));
    const QString second = p->Store()->FileName();
    p.reset();
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_FALSE(QFile::exists(scratch));
}
