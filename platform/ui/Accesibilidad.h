#pragma once
// Every control of a window gets an accessible name, so that screen readers and scripted checks
// find it: a label's text for the control it labels (its buddy, or the control beside or below
// it), a button's tool tip when it shows only a picture; the second box of a row (a name shown
// beside a code) is the first one's name followed by ", descripción".
class QWidget;

namespace ui {

void NombrarControles(QWidget* raiz);

} // namespace ui
