#include "platform/ui/QtDialogs.h"

#include "platform/rt/FormatSettings.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace morvik {

namespace {

const std::pair<int, QMessageBox::StandardButton> kButtons[] = {
    {Dialogs::Ok, QMessageBox::Ok},           {Dialogs::Cancel, QMessageBox::Cancel},
    {Dialogs::Yes, QMessageBox::Yes},         {Dialogs::No, QMessageBox::No},
    {Dialogs::Abort, QMessageBox::Abort},     {Dialogs::Retry, QMessageBox::Retry},
    {Dialogs::Ignore, QMessageBox::Ignore},   {Dialogs::Save, QMessageBox::Save},
    {Dialogs::Discard, QMessageBox::Discard}, {Dialogs::Finish, QMessageBox::Apply},
};

QMessageBox::Icon IconOf(Dialogs::Kind kind) {
    switch (kind) {
    case Dialogs::Kind::Information:
        return QMessageBox::Information;
    case Dialogs::Kind::Warning:
        return QMessageBox::Warning;
    case Dialogs::Kind::Error:
        return QMessageBox::Critical;
    case Dialogs::Kind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void QtDialogs::MostrarEspera(const QString& text, const std::function<void()>& cancelar) {
    CerrarEspera();
    auto* d = new QDialog(Parent());
    d->setObjectName(QStringLiteral("EsperaServidor"));
    d->setWindowTitle(QStringLiteral("Morvik"));
    // Application-modal and shown, not run: the request's own loop keeps going underneath, and
    // only this box takes input.
    d->setWindowModality(Qt::ApplicationModal);
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* v = new QVBoxLayout(d);
    auto* etiqueta = new QLabel(text, d);
    etiqueta->setWordWrap(true);
    v->addWidget(etiqueta);
    auto* botones = new QDialogButtonBox(QDialogButtonBox::Cancel, d);
    botones->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    v->addWidget(botones);
    QObject::connect(botones, &QDialogButtonBox::rejected, d, [cancelar] { cancelar(); });
    // Esc and the window's cross cancel too.
    QObject::connect(d, &QDialog::rejected, d, [cancelar] { cancelar(); });
    m_espera = d;
    d->show();
    d->raise();
    d->activateWindow();
}

void QtDialogs::CerrarEspera() {
    if (!m_espera) return;
    QDialog* d = std::exchange(m_espera, nullptr);
    QObject::disconnect(d, nullptr, nullptr, nullptr);
    d->hide();
    d->deleteLater();
}

void QtDialogs::MostrarProgreso(const QString& caption, const QString& text,
                                const std::function<void()>& cancelar) {
    CerrarProgreso();
    auto* d = new QDialog(Parent());
    d->setObjectName(QStringLiteral("ProgresoReporte"));
    d->setWindowTitle(caption);
    // Shown, not run: the work goes on underneath and lets the box take its clicks at each update.
    d->setWindowModality(Qt::ApplicationModal);
    auto* v = new QVBoxLayout(d);
    auto* etiqueta = new QLabel(text, d);
    etiqueta->setObjectName(QStringLiteral("LblProgreso"));
    etiqueta->setMinimumWidth(360);
    v->addWidget(etiqueta);
    auto* barra = new QProgressBar(d);
    barra->setObjectName(QStringLiteral("BarProgreso"));
    barra->setRange(0, 0); // until the total is known
    barra->setTextVisible(false);
    v->addWidget(barra);
    auto* botones = new QDialogButtonBox(QDialogButtonBox::Cancel, d);
    QPushButton* cancelarBtn = botones->button(QDialogButtonBox::Cancel);
    cancelarBtn->setText(QStringLiteral("Cancelar"));
    v->addWidget(botones);
    const auto pedir = [d, etiqueta, cancelarBtn, cancelar] {
        // Said at once: the work stops at its next step, which may take a moment.
        etiqueta->setText(QStringLiteral("Cancelando…"));
        cancelarBtn->setEnabled(false);
        (void)d;
        cancelar();
    };
    QObject::connect(botones, &QDialogButtonBox::rejected, d, pedir);
    // Esc and the window's cross cancel too; the box stays up until the work has stopped.
    QObject::connect(d, &QDialog::rejected, d, [d, pedir] {
        d->show();
        pedir();
    });
    m_progreso = d;
    d->show();
    d->raise();
    d->activateWindow();
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
}

void QtDialogs::ActualizarProgreso(const QString& text, int done, int total) {
    if (!m_progreso) return;
    auto* etiqueta = m_progreso->findChild<QLabel*>(QStringLiteral("LblProgreso"));
    auto* boton = m_progreso->findChild<QDialogButtonBox*>();
    const bool cancelando = boton && boton->button(QDialogButtonBox::Cancel) &&
                            !boton->button(QDialogButtonBox::Cancel)->isEnabled();
    if (etiqueta && !cancelando) etiqueta->setText(text);
    if (auto* barra = m_progreso->findChild<QProgressBar*>(QStringLiteral("BarProgreso"))) {
        if (total > 0) {
            barra->setRange(0, total);
            barra->setValue(std::min(done, total));
        } else {
            barra->setRange(0, 0);
        }
    }
    // The box's paint and its clicks; input to the other windows is held back by its modality.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
}

void QtDialogs::CerrarProgreso() {
    if (!m_progreso) return;
    QDialog* d = std::exchange(m_progreso, nullptr);
    QObject::disconnect(d, nullptr, nullptr, nullptr);
    d->hide();
    d->deleteLater();
}

QWidget* QtDialogs::Parent() const {
    return m_parent ? m_parent : QApplication::activeWindow();
}

int QtDialogs::Message(const QString& caption, const QString& text, Kind kind, int buttons,
                       int defaultButton) {
    QMessageBox box(IconOf(kind), caption, text, QMessageBox::NoButton, Parent());
    if (buttons == 0) buttons = Ok;
    for (const auto& [ours, theirs] : kButtons) {
        if (!(buttons & ours)) continue;
        QPushButton* b = box.addButton(theirs);
        // The platform's captions: the boxes speak Spanish whatever the desktop's language.
        switch (ours) {
        case Ok:
            b->setText(QStringLiteral("Aceptar"));
            break;
        case Cancel:
            b->setText(QStringLiteral("Cancelar"));
            break;
        case Yes:
            b->setText(QStringLiteral("Sí"));
            break;
        case No:
            b->setText(QStringLiteral("No"));
            break;
        case Abort:
            b->setText(QStringLiteral("Abortar"));
            break;
        case Retry:
            b->setText(QStringLiteral("Reintentar"));
            break;
        case Ignore:
            b->setText(QStringLiteral("Ignorar"));
            break;
        case Save:
            b->setText(QStringLiteral("Guardar"));
            break;
        case Discard:
            b->setText(QStringLiteral("Descartar"));
            break;
        case Finish:
            b->setText(QStringLiteral("Terminar"));
            break;
        }
        if (ours == defaultButton) box.setDefaultButton(b);
    }
    box.exec();
    const auto pressed = box.standardButton(box.clickedButton());
    for (const auto& [ours, theirs] : kButtons)
        if (theirs == pressed) return ours;
    // Closed with the window button: the cancel-like answer the box offers.
    for (int answer : {int(Cancel), int(No), int(Ok)})
        if (buttons & answer) return answer;
    return defaultButton;
}

namespace {
QString& UltimaCarpeta() {
    static QString carpeta;
    return carpeta;
}
QString Recordar(const QString& file) {
    if (!file.isEmpty()) UltimaCarpeta() = QFileInfo(file).absolutePath();
    return file;
}
} // namespace

QString QtDialogs::CarpetaInicial() {
    if (!UltimaCarpeta().isEmpty() && QDir(UltimaCarpeta()).exists()) return UltimaCarpeta();
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !docs.isEmpty() && QDir(docs).exists() ? docs : QDir::homePath();
}

QString QtDialogs::Sugerido(const QString& suggested) {
    if (suggested.isEmpty()) return CarpetaInicial();
    if (QFileInfo(suggested).isAbsolute()) return suggested;
    return QDir(CarpetaInicial()).filePath(suggested);
}

namespace {
// The files' dates as the suite writes dates, and their kinds in Spanish, whatever the
// workstation's language.
class FechasDeArchivos : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        // The kind in Spanish too, not the desktop's description of the type.
        if (index.column() == 2 && role == Qt::DisplayRole)
            if (auto* m = qobject_cast<QFileSystemModel*>(sourceModel())) {
                const QFileInfo info = m->fileInfo(mapToSource(index));
                if (info.isDir()) return QStringLiteral("Carpeta");
                const QString tipo = info.suffix().toUpper();
                return tipo.isEmpty() ? QStringLiteral("Archivo") : QStringLiteral("Archivo %1").arg(tipo);
            }
        if (index.column() == 3 && role == Qt::DisplayRole)
            if (auto* m = qobject_cast<QFileSystemModel*>(sourceModel())) {
                const QDateTime hora = m->lastModified(mapToSource(index));
                if (hora.isValid()) return hora.toString(ShortDateFormat() + QStringLiteral(" HH:mm"));
            }
        return QIdentityProxyModel::data(index, role);
    }
};

// Qt's own dialog, sized for its columns within the screen, the list with every column whole.
QString Elegir(QFileDialog& d) {
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setViewMode(QFileDialog::Detail);
    d.setProxyModel(new FechasDeArchivos(&d));
    QSize tamano(900, 560);
    if (const QScreen* pantalla = d.screen()) {
        const QRect area = pantalla->availableGeometry();
        tamano = tamano.boundedTo(QSize(area.width() * 9 / 10, area.height() * 9 / 10));
    }
    d.resize(tamano);
    if (auto* lista = d.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* h = lista->header();
        h->setStretchLastSection(false);
        h->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < h->count(); ++c)
            h->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    if (d.exec() != QDialog::Accepted) return {};
    return Recordar(d.selectedFiles().value(0));
}
} // namespace

QString QtDialogs::OpenFileName(const QString& caption, const QString& filter) {
    QFileDialog d(Parent(), caption, CarpetaInicial(), filter);
    d.setObjectName(QStringLiteral("DialogoArchivo"));
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
    return Elegir(d);
}

QString QtDialogs::SaveFileName(const QString& caption, const QString& filter, const QString& suggested) {
    QFileDialog d(Parent(), caption, QString(), filter);
    d.setObjectName(QStringLiteral("DialogoArchivo"));
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    const QString sugerido = Sugerido(suggested);
    if (QFileInfo(sugerido).isDir()) {
        d.setDirectory(sugerido);
    } else {
        d.setDirectory(QFileInfo(sugerido).absolutePath());
        d.selectFile(QFileInfo(sugerido).fileName());
    }
    return Elegir(d);
}

int QtDialogs::ExecModal(const QString&, QObject* dialog) {
    auto* d = qobject_cast<QDialog*>(dialog);
    return d ? d->exec() : QDialog::Rejected;
}

} // namespace morvik
