#pragma once
// The designer's canvas through Qt's accessibility interface: its bands and objects by name, role
// and rectangle.
#include <QString>

namespace report::designer {

class DesignView;

// Once per program; the canvas of every designer window is then exposed.
void InstallCanvasAccessibility();
// Tells assistive tools that the keyboard reached `name` on the canvas.
void NotifyAccessibleFocus(DesignView* view, const QString& name);

} // namespace report::designer
