#pragma once
// Layout helpers for pages laid out by Qt's layouts.
class QComboBox;
class QTabWidget;

namespace ui {

// The page control asks for the room of its current page only: a tall page that is not shown
// does not make the form scroll.
void MedirPaginaActual(QTabWidget* pages);

// The combo box's list opens inside its window: below the box when it fits, else above it,
// else shorter on the side with more room.
void DesplegableEnVentana(QComboBox* combo);

} // namespace ui
