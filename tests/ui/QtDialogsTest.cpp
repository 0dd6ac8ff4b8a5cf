// The Qt dialogs service: the caption, Spanish buttons and the answer pressed.
#include "platform/ui/QtDialogs.h"
#include "platform/rt/TraduccionQt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Presses the button with `text` on the message box once it is shown.
void PressWhenShown(const QString& text, QString* caption, QStringList* buttons) {
    // A zero timer fires once the message box runs its own event loop, so this must be called
    // before the call that blocks. The pointers are copied, and the strings behind them must still
    // exist then.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        *caption = box->windowTitle();
        for (QAbstractButton* b : box->buttons())
            *buttons << b->text();
        // A separate pass, so that the texts are all collected before a click closes the box.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) b->click();
    });
}

TEST(QtDialogs, QuestionShowsTheCaptionAndReturnsTheButtonPressed) {
    morvik::QtDialogs dialogs;
    QString caption;
    QStringList buttons;
    PressWhenShown(QStringLiteral("No"), &caption, &buttons);
    const int answer = dialogs.Message(QStringLiteral("MorviK"), QStringLiteral("¿Borrar el registro?"),
                                       morvik::Dialogs::Kind::Confirmation,
                                       morvik::Dialogs::Yes | morvik::Dialogs::No, morvik::Dialogs::Yes);
    // The default button was Yes, so No can only come from the press.
    EXPECT_EQ(answer, morvik::Dialogs::No);
    EXPECT_EQ(caption, "MorviK");
    // The order of the buttons depends on the platform's style, so they are sorted before
    // comparing.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"No", "Sí"}));
}

TEST(QtDialogs, FileDialogsStartInTheDocumentsFolderAndQtSpeaksSpanish) {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QDir(docs).exists()) docs = QDir::homePath(); // no documents folder: the home folder
    EXPECT_EQ(morvik::QtDialogs::CarpetaInicial(), docs);
    // A bare file name is placed in the starting folder; a full path is kept as it is.
    EXPECT_EQ(morvik::QtDialogs::Sugerido(QStringLiteral("Definición Plantillas Dinámicas.pdf")),
              QDir(docs).filePath(QStringLiteral("Definición Plantillas Dinámicas.pdf")));
    EXPECT_EQ(morvik::QtDialogs::Sugerido(QStringLiteral("/tmp/x.pdf")), "/tmp/x.pdf");
    // The translations must be loaded before translate() can return Spanish. Where they are not
    // installed, the rest is skipped after the folder checks have run.
    if (!morvik::InstalarTraduccionesQt()) GTEST_SKIP() << "qt6-translations-l10n is not installed";
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), "&Abrir");
    EXPECT_EQ(QCoreApplication::translate("QPrintDialog", "Print"), "Imprimir");
}

TEST(QtDialogs, ModalRunsADialogAndRefusesOtherObjects) {
    morvik::QtDialogs dialogs;
    QDialog dlg;
    // Queued first because ExecModal blocks until the dialog closes.
    QTimer::singleShot(0, &dlg, &QDialog::accept);
    EXPECT_EQ(dialogs.ExecModal(QStringLiteral("Prueba"), &dlg), QDialog::Accepted);
    // A plain QObject cannot be run as a dialog, and the answer is the same as a cancel.
    QObject notADialog;
    EXPECT_EQ(dialogs.ExecModal(QStringLiteral("Prueba"), &notADialog), QDialog::Rejected);
}

} // namespace
