#include "platform/ui/TMsCmbCodigo.h"

namespace ui {

TMsCmbCodigo::TMsCmbCodigo(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    connect(this, &QComboBox::activated, this, [this](int) {
        if (OnClick) OnClick(this);
    });
}

void TMsCmbCodigo::Limpiar() {
    clear();
}

void TMsCmbCodigo::Agregar(const QString& item, const QString& codigo) {
    addItem(item, codigo);
}

QStringList TMsCmbCodigo::Items() const {
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << itemText(i);
    return out;
}

QStringList TMsCmbCodigo::Codigos() const {
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << itemData(i).toString();
    return out;
}

QString TMsCmbCodigo::Codigo() const {
    return currentIndex() < 0 ? QString() : itemData(currentIndex()).toString();
}

void TMsCmbCodigo::Elegir(int index) {
    setCurrentIndex(index);
    if (OnClick) OnClick(this);
}

} // namespace ui
