#pragma once
// What an element needs from the engine while it prints: expressions, fields, text measuring.
#include "platform/report/PageModel.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace report {

class RenderContext {
public:
    virtual ~RenderContext() = default;
    // A text with [expressions]; parsed once per distinct text.
    virtual QString Expand(const QString& text) = 0;
    // The same, each expression's value written by `format` (a display format).
    using ValueFormat = std::function<QString(const QVariant&)>;
    virtual QString ExpandFormatted(const QString& text, const ValueFormat&) { return Expand(text); }
    virtual QVariant Eval(const QString& expression) = 0;
    virtual QVariant FieldValue(const QString& dataSetUserName, const QString& field) = 0;
    // Height in pixels of `text` set in `width` pixels.
    virtual double TextHeight(const QString& text, const FontSpec& font, double width, bool wordWrap) = 0;
    // The values of `fields` in every row of a report dataset, first to last (charts,
    // cross-tabs); the dataset's current row comes back afterwards. At most `limit` rows.
    // Without data (the designer's drawing) there are none.
    virtual QList<QVariantList> Rows(const QString& dataSetUserName, const QStringList& fields, int limit) {
        return {};
    }
    // An object that cannot draw its value prints an error box instead and says why here; the
    // engine names the object and the row and keeps printing.
    virtual void Warn(const QString& message) {}
    // The designer's drawing: fields hold their names, not values an object could fail on.
    virtual bool Designing() const { return false; }
    QString bandName;
};

// Inner gaps of text objects, in pixels.
constexpr double kGapX = 2, kGapY = 1;

} // namespace report
