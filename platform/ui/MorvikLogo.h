#pragma once
// The product picture of the frame's header, drawn in code: a mark and the product word.
#include <QPixmap>

namespace ui {

// A picture `height` pixels high; `withWord` adds the product word beside the mark.
QPixmap MorvikLogo(int height, bool withWord = true);

} // namespace ui
