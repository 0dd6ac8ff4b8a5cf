#pragma once
// The system colours forms assign by name, and the platform's colour numbers ($00BBGGRR).
#include <QApplication>
#include <QColor>
#include <QPalette>

namespace ui {

inline QColor ColorFromNumber(int bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}
inline int ColorToNumber(const QColor& c) {
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

inline QColor clWindow() {
    return QApplication::palette().color(QPalette::Active, QPalette::Base);
}
inline QColor clBtnFace() {
    return QApplication::palette().color(QPalette::Active, QPalette::Button);
}
inline QColor clInfoBk() {
    return QApplication::palette().color(QPalette::Active, QPalette::ToolTipBase);
}
// The suite's grey of boxes that show a value but take no input, RGB(233, 233, 233).
inline QColor clSoloLectura() {
    return ColorFromNumber(15329769);
}
inline QColor clHighlight() {
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

} // namespace ui
