// The notification text's tags and the signature image.
#include "FormFixture.h"

#include "platform/rt/Errors.h"
#include "platform/ui/TDBImage.h"
#include "platform/ui/TDBMemo.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QToolButton>

namespace {

void Elegir(QComboBox* combo, const QString& item) {
    const int i = combo->findText(item);
    ASSERT_GE(i, 0) << item.toStdString();
    combo->setCurrentIndex(i);
    emit combo->activated(i);
}

QByteArray Png(const QSize& size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

} // namespace

TEST_F(FormTest, TagsGoInAtTheCaret) {
    QComboBox* tags = f->CbxTags;
    ASSERT_EQ(tags->count(), 20);
    EXPECT_EQ(tags->itemText(0), "--GENERALES--");
    EXPECT_EQ(tags->itemText(19), "<<fecresv>> Fecha Resolución Vacaciones");
    EXPECT_EQ(tags->maxVisibleItems(), 15);

    struct Caso {
        const char* texto;
        int caret;
        const char* item;
        const char* resultado;
    };
    const Caso casos[] = {
        {"", 0, "<<codempl>> Identificación", " <<codempl>>"},
        {"Estimado:", 8, "<<nomempl>> Nombres", "Estimado <<nomempl>>:"},
        {"Hola", 4, "<<espacio>> Espacio", "Hola <<espacio>>"},
        {"Hola", 2, "--NÓMINA--", "Hola"},
        {"Línea uno\nLínea dos", 10, "<<telmovi>> Teléfono Móvil", "Línea uno\n <<telmovi>>Línea dos"},
    };
    ui::TDBMemo* memo = f->DBMemoTXT_NOTI;
    IrA(1);
    for (const Caso& c : casos) {
        Pplad().Edit();
        F("TXT_NOTI").SetAsString(QString::fromUtf8(c.texto));
        memo->SetSelStart(c.caret);
        Elegir(tags, QString::fromUtf8(c.item));
        EXPECT_EQ(memo->Text(), QString::fromUtf8(c.resultado)) << c.item;
        memo->UpdateRecord();
        EXPECT_EQ(F("TXT_NOTI").AsString(), QString::fromUtf8(c.resultado));
        Pplad().Cancel();
    }

    // Choosing the same tag again inserts it again, and the text reaches the server with the template.
    IrA(2);
    Pplad().Edit();
    memo->SetSelStart(0);
    Elegir(tags, QStringLiteral("<<nomnoti>> Nombre Notificado"));
    Elegir(tags, QStringLiteral("<<nomnoti>> Nombre Notificado"));
    Pplad().Post();
    EXPECT_EQ(Scalar("SELECT TXT_NOTI FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2").toString(),
              " <<nomnoti>> <<nomnoti>>Estimado(a) <<NOMBRE>>: su contrato está listo para firma.");

    // Browsing: nothing goes in.
    const QString antes = memo->Text();
    Elegir(tags, QStringLiteral("<<espacio>> Espacio"));
    EXPECT_EQ(memo->Text(), antes);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(FormTest, ALoadedImageGoesToTheServerAtOnce) {
    const QString uno = tmp.filePath(QStringLiteral("uno.png")),
                  dos = tmp.filePath(QStringLiteral("dos.png"));
    const QByteArray a = Png({40, 20}, Qt::red), b = Png({30, 30}, Qt::blue);
    for (const auto& [name, bytes] : {std::pair{uno, a}, std::pair{dos, b}}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const QString imagen =
        QStringLiteral("SELECT GRA_DGST FROM GN_GRPLA WHERE COD_EMPR = 1 AND COD_PPLA = 1");
    const QString filas = QStringLiteral("SELECT COUNT(*) FROM GN_GRPLA WHERE COD_EMPR = 1 AND COD_PPLA = 1");

    IrA(1);
    ASSERT_EQ(Count(filas), 0);
    dialogs.fileAnswers = {uno};
    f->SpdBttnLoadGrafoClick(f->SpdBttnLoadGrafo);
    EXPECT_EQ(Count(filas), 1);
    EXPECT_EQ(Scalar(imagen).toByteArray(), a);
    EXPECT_EQ(f->DBImageGRA_DGST->Picture().size(), QSize(40, 20));
    EXPECT_EQ(Scalar("SELECT ACT_ESTA FROM GN_GRPLA WHERE COD_EMPR = 1 AND COD_PPLA = 1").toString(), "A");

    // With unsaved edits of the template: the image is stored, the edits stay pending.
    Pplad().Edit();
    F("NOM_PPLA").SetAsString(QStringLiteral("Certificado laboral (borrador)"));
    dialogs.fileAnswers = {dos};
    f->SpdBttnLoadGrafoClick(f->SpdBttnLoadGrafo);
    EXPECT_EQ(Count(filas), 1);
    EXPECT_EQ(Scalar(imagen).toByteArray(), b);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsEdit);
    EXPECT_EQ(Scalar("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1").toString(),
              "Certificado laboral");
    Pplad().Cancel();
    EXPECT_EQ(Scalar(imagen).toByteArray(), b);
    // Template 2's own image was never touched.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_GRPLA WHERE COD_EMPR = 1 AND COD_PPLA = 2"), 1);
}

TEST_F(FormTest, AnImageLoadThatCannotGoAheadChangesNothing) {
    const QString texto = tmp.filePath(QStringLiteral("nota.txt"));
    {
        QFile file(texto);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no es una imagen");
    }
    const QString imagen =
        QStringLiteral("SELECT GRA_DGST FROM GN_GRPLA WHERE COD_EMPR = 1 AND COD_PPLA = 2");
    IrA(2);
    const QByteArray antes = Scalar(imagen).toByteArray();
    ASSERT_FALSE(antes.isEmpty());

    dialogs.fileAnswers.clear(); // cancelled
    f->SpdBttnLoadGrafoClick(f->SpdBttnLoadGrafo);
    dialogs.fileAnswers = {tmp.filePath(QStringLiteral("no-existe.png"))};
    EXPECT_THROW(f->SpdBttnLoadGrafoClick(f->SpdBttnLoadGrafo), morvik::EInOutError);
    dialogs.fileAnswers = {texto};
    EXPECT_THROW(f->SpdBttnLoadGrafoClick(f->SpdBttnLoadGrafo), morvik::EMorvikError);
    EXPECT_EQ(Scalar(imagen).toByteArray(), antes);
    EXPECT_EQ(DtmGnPplad->SClntDtStGnGrpla.State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(DtmGnPplad->SClntDtStGnGrpla.ChangeCount(), 0);

    // A template being created has no image row yet: the set still holds template 2's.
    Pplad().Append();
    dialogs.fileAnswers = {texto};
    EXPECT_THROW(f->SpdBttnLoadGrafoClick(f->SpdBttnLoadGrafo), morvik::EMorvikError);
    EXPECT_EQ(dialogs.fileAnswers.size(), 1); // refused before asking for a file
    Pplad().Cancel();
    EXPECT_EQ(Scalar(imagen).toByteArray(), antes);

    // Through the button the refusal reaches the standard error display.
    f->SpdBttnLoadGrafo->setEnabled(true);
    dialogs.fileAnswers = {texto};
    f->SpdBttnLoadGrafo->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.contains("no contiene una imagen"))
        << dialogs.messages[0].text.toStdString();
}
