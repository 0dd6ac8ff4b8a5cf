// The template list: preview, printing and the printer set-up of the form's commands.
#include "FormFixture.h"

#include "platform/report/preview/UFrxPreview.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

namespace {

QString PdfText(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    if (!p.waitForFinished(20000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST_F(FormTest, PreviewShowsTheListWithoutReloadingDetailsRowByRow) {
    IrA(2);
    const int etapas = DtmGnPplad->SClntGnDfadc.RecordCount();
    ASSERT_EQ(etapas, 2);
    int paginas = -1;
    QImage pagina;
    QString exportado = tmp.filePath(QStringLiteral("lista.pdf"));
    const QString impreso = tmp.filePath(QStringLiteral("desde-la-vista.pdf"));
    dialogs.onModal = [&](const QString& name, QObject* dialog) {
        if (auto* printing = qobject_cast<QPrintDialog*>(dialog); printing && name == "PrintDialog") {
            printing->printer()->setOutputFormat(QPrinter::PdfFormat);
            printing->printer()->setOutputFileName(impreso);
            return 1;
        }
        auto* preview = qobject_cast<TFrmPreview*>(dialog);
        if (name != "frxPreview" || !preview) return 0;
        EXPECT_TRUE(preview->Print()); // the preview asks for the printer
        paginas = preview->PageCount();
        pagina = preview->PageImage();
        if (const QString dir = qEnvironmentVariable("SCREEN_PNG_DIR"); !dir.isEmpty())
            preview->grab().save(dir + QStringLiteral("/vista-previa.png"));
        dialogs.fileAnswers = {exportado};
        EXPECT_TRUE(preview->Export());
        return 1;
    };
    log->requests.clear();
    f->spbPreview->click();
    EXPECT_EQ(dialogs.modalsShown, QStringList({"frxPreview", "PrintDialog"}));
    EXPECT_TRUE(PdfText(impreso).contains("Carta de terminación"));
    EXPECT_EQ(paginas, 1);
    EXPECT_FALSE(pagina.isNull());
    // Only the company row of the header; no stage, image or chosen-field set is reopened per row,
    // and no layout is fetched for the check box.
    EXPECT_EQ(log->requests, QStringList({"open DtsPGnEmpre"}));
    EXPECT_EQ(Pplad().FieldByName(QStringLiteral("COD_PPLA")).AsInteger(), 2);
    EXPECT_EQ(DtmGnPplad->SClntGnDfadc.RecordCount(), etapas);

    const QString texto = PdfText(exportado);
    for (const char* s : {"Certificado laboral", "Contrato a término fijo", "Carta de terminación",
                          "Definición Plantillas Dinámicas", "MorviK: MGnPplad"})
        EXPECT_TRUE(texto.contains(QString::fromUtf8(s))) << s << "\n" << texto.toStdString();

    // The menu's preview runs the same, with the company row already at hand.
    log->requests.clear();
    f->Imprimir3->trigger();
    EXPECT_EQ(dialogs.modalsShown.size(), 4);
    EXPECT_TRUE(log->requests.isEmpty()) << log->requests.join(", ").toStdString();
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(FormTest, PrintingGoesStraightToThePrinterChosenInTheSetUp) {
    const QString salida = tmp.filePath(QStringLiteral("impreso.pdf"));
    dialogs.onModal = [&](const QString& name, QObject* dialog) {
        auto* setup = qobject_cast<QPrintDialog*>(dialog);
        if (name != "PrinterSetupDialog" || !setup) return 0;
        EXPECT_EQ(setup->parentWidget(), f);
        // The set-up prints nothing: its button does not say it does.
        int botones = 0;
        for (auto* caja : setup->findChildren<QDialogButtonBox*>())
            if (auto* ok = caja->button(QDialogButtonBox::Ok)) {
                EXPECT_EQ(ok->text(), "&Aceptar");
                ++botones;
            }
        EXPECT_EQ(botones, 1);
        setup->printer()->setOutputFormat(QPrinter::PdfFormat);
        setup->printer()->setOutputFileName(salida);
        return 1;
    };
    f->PrepararPgina1->trigger();
    EXPECT_EQ(f->FStArchivoImpresion, salida);
    ASSERT_FALSE(QFile::exists(salida));

    f->spbReporte->click();
    EXPECT_EQ(dialogs.modalsShown, QStringList({"PrinterSetupDialog"})); // no print dialog
    EXPECT_FALSE(DtmGnPplad->Reportes.frxRptGnPplad.PrintShowDialog);
    ASSERT_TRUE(QFile::exists(salida))
        << (dialogs.messages.isEmpty() ? "" : dialogs.messages[0].text.toStdString());
    EXPECT_TRUE(PdfText(salida).contains("Contrato a término fijo"));

    QFile::remove(salida);
    f->Imprimir1->trigger();
    EXPECT_TRUE(QFile::exists(salida));

    // Cancelling the set-up keeps the choice.
    dialogs.onModal = nullptr;
    f->PrepararPgina1->trigger();
    EXPECT_EQ(f->FStArchivoImpresion, salida);
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // The module opened again in the same session prints where it printed.
    EXPECT_EQ(TFrmGnPplad().FStArchivoImpresion, salida);
}

// With no printer installed printing offers a PDF file; declined, nothing is printed or said.
TEST_F(FormTest, PrintingWithoutAPrinterOffersAPdfFile) {
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "a printer is installed";
    const QString salida = tmp.filePath(QStringLiteral("lista"));
    dialogs.messageAnswers = {morvik::Dialogs::No};
    f->spbReporte->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith("No hay una impresora instalada"));
    EXPECT_TRUE(dialogs.messages[0].text.contains("PDF"));
    EXPECT_EQ(dialogs.messages[0].buttons, morvik::Dialogs::Yes | morvik::Dialogs::No);

    dialogs.messageAnswers = {morvik::Dialogs::Yes};
    dialogs.fileAnswers = {salida};
    f->Imprimir1->trigger();
    EXPECT_EQ(dialogs.messages.size(), 2); // the question, no error after it
    ASSERT_TRUE(QFile::exists(salida + ".pdf"));
    EXPECT_TRUE(PdfText(salida + ".pdf").contains("Contrato a término fijo"));
    EXPECT_TRUE(f->FStArchivoImpresion.isEmpty()); // the set-up's choice is not changed
}
