#include "platform/ui/DtmGnLibre.h"

#include "platform/ui/TMorvikDBgrid.h"

namespace ui::DtmGnLibre {

int NumeroColumna(const TMorvikDBgrid& grid, const QString& fieldName) {
    for (int i = 0; i < grid.ColumnCount(); ++i)
        if (grid.Columns(i).FieldName().compare(fieldName, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

} // namespace ui::DtmGnLibre
