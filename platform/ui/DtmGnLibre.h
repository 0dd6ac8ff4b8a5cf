#pragma once
// Free routines of the shared base-form package.
#include <QString>

namespace ui {

class TMorvikDBgrid;

namespace DtmGnLibre {

// The index of the grid column showing the field (case-insensitive), -1 when none does.
int NumeroColumna(const TMorvikDBgrid& grid, const QString& fieldName);

} // namespace DtmGnLibre
} // namespace ui
