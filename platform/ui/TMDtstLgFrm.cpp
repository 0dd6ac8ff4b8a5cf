#include "platform/ui/TMDtstLgFrm.h"

#include "platform/data/ClientDataSet.h"
#include "platform/rt/Dialogs.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

TMDtstLgFrm::TMDtstLgFrm(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("MDtstLgFrm"));
}

QList<TMDtstLgFrm::Entrada>& TMDtstLgFrm::Lista() const {
    return SessionChanges(Programa.isEmpty() ? gStNombProg : Programa);
}

const QList<TMDtstLgFrm::Entrada>& TMDtstLgFrm::Entradas() const {
    return Lista();
}

void TMDtstLgFrm::Vigilar(data::ClientDataSet* ds, Nombre nombre) {
    if (!ds) return;
    ds->OnApplied = [this, nombre = std::move(nombre)](data::ClientDataSet& d, wire::ChangeKind kind,
                                                       const QString& clave, const QVariantMap& valores) {
        QString tabla = d.Caption();
        if (auto* s = dynamic_cast<data::SClientDataSet*>(&d); tabla.isEmpty() && s) tabla = s->SMainTable();
        if (tabla.isEmpty()) tabla = d.ProviderName();
        const char* tipo = kind == wire::ChangeKind::Insert   ? "Adición"
                           : kind == wire::ChangeKind::Delete ? "Borrado"
                                                              : "Modificación";
        const QString registro = nombre ? nombre(d, valores) : QString();
        Registrar(tabla, registro.isEmpty() ? clave : registro, QString::fromUtf8(tipo));
    };
}

void TMDtstLgFrm::Registrar(const QString& tabla, const QString& clave, const QString& tipo) {
    // Texts of its own: a caption may be a literal of the module, which goes when it unloads.
    const auto propio = [](const QString& s) { return QString(s.constData(), s.size()); };
    QList<Entrada>& lista = Lista();
    lista.append({QDateTime::currentDateTime(), propio(tabla), propio(clave), propio(tipo)});
    while (lista.size() > kMaxEntradas)
        lista.removeFirst();
}

void TMDtstLgFrm::Llenar(QTableWidget* t, const QList<Entrada>& entradas) {
    t->setColumnCount(4);
    t->setHorizontalHeaderLabels({QStringLiteral("Hora"), QStringLiteral("Tabla"), QStringLiteral("Registro"),
                                  QStringLiteral("Operación")});
    t->setRowCount(int(entradas.size()));
    for (int i = 0; i < entradas.size(); ++i) {
        const Entrada& e = entradas[entradas.size() - 1 - i];
        const QString celdas[] = {e.hora.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), e.tabla, e.clave,
                                  e.tipo};
        for (int c = 0; c < 4; ++c)
            t->setItem(i, c, new QTableWidgetItem(celdas[c]));
    }
    t->resizeColumnsToContents();
    t->horizontalHeader()->setStretchLastSection(true);
}

void TMDtstLgFrm::Mostrar(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setObjectName(QStringLiteral("MDtstLgFrm"));
    dlg.setWindowTitle(QStringLiteral("Registro de cambios de la sesión"));
    auto* v = new QVBoxLayout(&dlg);
    auto* nota = new QLabel(
        Entradas().isEmpty() ? QStringLiteral("En esta sesión no se ha guardado ni borrado nada.")
                             : QStringLiteral("Lo que esta sesión guardó y borró, lo más reciente primero."),
        &dlg);
    v->addWidget(nota);
    auto* t = new QTableWidget(&dlg);
    t->setObjectName(QStringLiteral("TblCambios"));
    t->setAccessibleName(QStringLiteral("Cambios de la sesión"));
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->hide();
    Llenar(t, Entradas());
    v->addWidget(t, 1);
    auto* botones = new QDialogButtonBox(QDialogButtonBox::Close, &dlg);
    botones->button(QDialogButtonBox::Close)->setText(QStringLiteral("Cerrar"));
    QObject::connect(botones, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    v->addWidget(botones);
    // Wide enough for the keys, which name their fields, within the screen.
    int ancho = 2 * t->frameWidth() + t->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                v->contentsMargins().left() + v->contentsMargins().right();
    for (int c = 0; c < t->columnCount(); ++c)
        ancho += t->columnWidth(c);
    const QScreen* pantalla = (parent ? parent : &dlg)->screen();
    const int maximo = pantalla ? pantalla->availableGeometry().width() * 9 / 10 : 1200;
    dlg.resize(std::clamp(ancho, 640, std::max(640, maximo)), 360);
    morvik::Dialogs::Instance().ExecModal(QStringLiteral("MDtstLgFrm"), &dlg);
}

} // namespace ui
