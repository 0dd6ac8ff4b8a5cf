#pragma once
// What an element needs from the engine while it prints: expressions, fields, text measuring.
#include "platform/report/PageModel.h"

#include <QVariant>

namespace report {

class RenderContext {
public:
    virtual ~RenderContext() = default;
    // A text with [expressions]; parsed once per distinct text.
    virtual QString Expand(const QString& text) = 0;
    virtual QVariant Eval(const QString& expression) = 0;
    virtual QVariant FieldValue(const QString& dataSetUserName, const QString& field) = 0;
    // Height in pixels of `text` set in `width` pixels.
    virtual double TextHeight(const QString& text, const FontSpec& font, double width, bool wordWrap) = 0;
    QString bandName;
};

// Inner gaps of text objects, in pixels.
constexpr double kGapX = 2, kGapY = 1;

} // namespace report
