#pragma once
// A combo box whose every choice does something (it inserts, it runs): the arrows and the wheel
// on the closed box open its list instead of choosing each item passed over; Enter or a click
// in the list chooses.
class QComboBox;

namespace ui {

void EleccionExplicita(QComboBox* combo);

} // namespace ui
