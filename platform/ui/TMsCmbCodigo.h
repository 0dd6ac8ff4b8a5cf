#pragma once
// The code combo: visible items with a parallel list of codes, so a choice yields a code.
#include <QComboBox>
#include <QStringList>
#include <functional>

namespace ui {

class TMsCmbCodigo : public QComboBox {
    Q_OBJECT
public:
    explicit TMsCmbCodigo(QWidget* parent = nullptr);

    // Empties items and codes.
    void Limpiar();
    // Adds a visible item and its code.
    void Agregar(const QString& item, const QString& codigo);

    QStringList Items() const;
    QStringList Codigos() const;
    // -1 when nothing is selected.
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index) { setCurrentIndex(index); }
    // The code of the selected item ("" when none).
    QString Codigo() const;

    // The user chose an item (not called for programmatic selection).
    std::function<void(QObject* sender)> OnClick;
    // Chooses an item as the user would: selects it and runs OnClick.
    void Elegir(int index);
};

} // namespace ui
