#pragma once
// Creation and release of the module's objects for one load.
#include <QWidget>

namespace ui {
class TfrmFormaMaestro;
}

// Creates DtmGnPplad, DtmGnRelac, FrmGnPplad and Captura in this order and returns the form's
// window id. Raises what their creation raises; the objects made before stay until
// LiberarPrograma.
WId UCrearPrograma();
// Closes and frees the dialog and the form, then the two data modules; only what exists.
void LiberarPrograma();
// The form the resize functions act on (nullptr when not loaded).
ui::TfrmFormaMaestro* FormaTamano();
// 1 DtmGnPplad, 2 DtmGnRelac, 4 FrmGnPplad, 8 Captura.
int ObjetosCreados();
