#pragma once
// Pieces the engine's own dialogs (preview, designer) are built from, so they look alike.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QList>
#include <QPushButton>

namespace report {

// "Aceptar" and "Cancelar", accepting and rejecting `d`.
inline QDialogButtonBox* AcceptCancelButtons(QDialog* d) {
    auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    b->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    b->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}

// A length in millimetres, one decimal.
inline QDoubleSpinBox* MmSpinBox(QWidget* parent, double v, double lo, double hi) {
    auto* s = new QDoubleSpinBox(parent);
    s->setRange(lo, hi);
    s->setDecimals(1);
    s->setSuffix(QStringLiteral(" mm"));
    s->setValue(v);
    return s;
}

// The papers the page set-up dialogs offer, by Windows paper code (256: custom, no size).
struct PaperSize {
    int Code;
    const char* Name;
    double Width, Height; // millimetres, portrait
};
inline const QList<PaperSize>& PaperSizes() {
    static const QList<PaperSize> l{{9, "A4", 210, 297},         {1, "Carta", 215.9, 279.4},
                                    {5, "Oficio", 215.9, 355.6}, {8, "A3", 297, 420},
                                    {11, "A5", 148, 210},        {256, "Personalizado", 0, 0}};
    return l;
}

// Fills `paper` with PaperSizes() and selects `code` (custom when unknown); `width` and `height`
// then follow the chosen paper, editable only for a custom one.
inline void FollowPaper(QComboBox* paper, QDoubleSpinBox* width, QDoubleSpinBox* height, int code) {
    for (const PaperSize& p : PaperSizes())
        paper->addItem(QString::fromUtf8(p.Name), p.Code);
    int at = paper->findData(code);
    if (at < 0) at = paper->count() - 1;
    paper->setCurrentIndex(at);
    auto sync = [paper, width, height] {
        const PaperSize& p = PaperSizes()[paper->currentIndex()];
        const bool custom = p.Code == 256;
        width->setEnabled(custom);
        height->setEnabled(custom);
        if (!custom) {
            width->setValue(p.Width);
            height->setValue(p.Height);
        }
    };
    QObject::connect(paper, &QComboBox::currentIndexChanged, paper, sync);
    sync();
}

} // namespace report
