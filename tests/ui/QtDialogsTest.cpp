// The Qt dialogs service: the caption, Spanish buttons and the answer pressed.
#include "platform/ui/QtDialogs.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/TraduccionQt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// Presses the button with `text` on the message box once it is shown.
void PressWhenShown(const QString& text, QString* caption, QStringList* buttons) {
    // Must be called before the blocking call: the zero timer fires inside the message box's own
    // event loop. The pointers refer to the caller's locals, which stay alive because the caller
    // is waiting there.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        *caption = box->windowTitle();
        // All the texts are collected before any click, since the click closes the box.
        for (QAbstractButton* b : box->buttons())
            *buttons << b->text();
        // text has to match a button exactly; otherwise nothing is pressed and the box keeps
        // waiting.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) b->click();
    });
}

TEST(QtDialogs, QuestionShowsTheCaptionAndReturnsTheButtonPressed) {
    morvik::QtDialogs dialogs;
    QString caption;
    QStringList buttons;
    PressWhenShown(QStringLiteral("No"), &caption, &buttons);
    // Yes is the default and No is pressed, so the answer cannot come from the default.
    const int answer = dialogs.Message(QStringLiteral("MorviK"), QStringLiteral("¿Borrar el registro?"),
                                       morvik::Dialogs::Kind::Confirmation,
                                       morvik::Dialogs::Yes | morvik::Dialogs::No, morvik::Dialogs::Yes);
    EXPECT_EQ(answer, morvik::Dialogs::No);
    EXPECT_EQ(caption, "MorviK");
    // Button order depends on the platform style, so it is sorted out of the comparison.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"No", "Sí"}));
}

TEST(QtDialogs, FileDialogsStartInTheDocumentsFolderAndQtSpeaksSpanish) {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QDir(docs).exists()) docs = QDir::homePath(); // no documents folder: the home folder
    EXPECT_EQ(morvik::QtDialogs::CarpetaInicial(), docs);
    // A bare name is placed in the starting folder, while an absolute path is returned as it
    // stands.
    EXPECT_EQ(morvik::QtDialogs::Sugerido(QStringLiteral("Definición Plantillas Dinámicas.pdf")),
              QDir(docs).filePath(QStringLiteral("Definición Plantillas Dinámicas.pdf")));
    EXPECT_EQ(morvik::QtDialogs::Sugerido(QStringLiteral("/tmp/x.pdf")), "/tmp/x.pdf");
    // The checks above need no translations; only those below are skipped without them.
    if (!morvik::InstalarTraduccionesQt()) GTEST_SKIP() << "qt6-translations-l10n is not installed";
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), "&Abrir");
    EXPECT_EQ(QCoreApplication::translate("QPrintDialog", "Print"), "Imprimir");
}

TEST(QtDialogs, ModalRunsADialogAndRefusesOtherObjects) {
    morvik::QtDialogs dialogs;
    QDialog dlg;
    // Queued first, it accepts the dialog once ExecModal starts its event loop.
    QTimer::singleShot(0, &dlg, &QDialog::accept);
    EXPECT_EQ(dialogs.ExecModal(QStringLiteral("Prueba"), &dlg), QDialog::Accepted);
    QObject notADialog;
    // An object that is no dialog gives Rejected straight away, so no timer is needed to end the
    // call.
    EXPECT_EQ(dialogs.ExecModal(QStringLiteral("Prueba"), &notADialog), QDialog::Rejected);
}

} // namespace

// The file dialog opens wide enough for its columns, each whole, and dates as the suite writes them.
TEST(QtDialogs, TheFileDialogShowsWholeColumnsAndTheSuitesDates) {
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("grafo.png")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // Filled by the timer while OpenFileName blocks, and checked after it returns.
    QSize tamano;
    QString fecha, tipo;
    bool enteras = true;
    QTimer::singleShot(0, [&] {
        // Finds Qt's own widget dialog; a native one would not be a QFileDialog among the
        // application's modal widgets.
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        tamano = d->size();
        d->setDirectory(dir.path());
        // Waiting with the event loop running lets the model deliver its rows; without it the list
        // could still be empty.
        QTest::qWait(300); // the folder is read on a thread of the model's own
        auto* lista = d->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(lista, nullptr);
        QAbstractItemModel* m = lista->model();
        // Rows are counted under the root index, the folder on show. In Qt's file model column 2
        // is the type and column 3 the modification date.
        for (int r = 0; r < m->rowCount(lista->rootIndex()); ++r) {
            const QModelIndex i = m->index(r, 0, lista->rootIndex());
            if (i.data().toString() == QLatin1String("grafo.png")) {
                fecha = m->index(r, 3, lista->rootIndex()).data().toString();
                tipo = m->index(r, 2, lista->rootIndex()).data().toString();
            }
        }
        // Each section must be at least as wide as its title in the header's font; one that is
        // narrower leaves enteras false for good.
        const QFontMetrics fm(lista->header()->font());
        for (int c = 0; c < lista->header()->count(); ++c)
            enteras = enteras && lista->header()->sectionSize(c) >=
                                     fm.horizontalAdvance(m->headerData(c, Qt::Horizontal).toString());
        // Ends the blocking call, and the cancelled dialog gives the empty name expected below.
        d->reject();
    });
    morvik::QtDialogs dialogs;
    EXPECT_TRUE(
        dialogs.OpenFileName(QStringLiteral("Cargar grafo"), QStringLiteral("Imágenes (*.png)")).isEmpty());
    // Its size within the screen: up to 900×560, at most nine tenths of the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // On a 1920×1080 area nine tenths is 1728×972, so 900×560 stands; on 800×600 it becomes
    // 720×540.
    EXPECT_EQ(tamano, QSize(900, 560).boundedTo(QSize(area.width() * 9 / 10, area.height() * 9 / 10)));
    EXPECT_TRUE(enteras);
    EXPECT_EQ(tipo, "Archivo PNG");
    // The expected date is built from the file itself and the suite's short format, so it does not
    // depend on when the test runs.
    EXPECT_EQ(fecha,
              QFileInfo(f).lastModified().toString(morvik::ShortDateFormat() + QStringLiteral(" HH:mm")));
}
