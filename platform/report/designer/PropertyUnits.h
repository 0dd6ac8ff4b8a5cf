#pragma once
// One unit per kind of property the inspector edits: the text it shows for a stored value, the
// stored value it makes of a text, the editor of its cell, and how that editor is loaded from and
// read back into the shown text. Numbers read and show one convention whatever the locale: a
// decimal point or comma (as stored layouts accept), no group separators.
#include "platform/report/ElementTypes.h"

#include <QString>
#include <QVariant>

class QWidget;

namespace report::designer {

class Inspector;

class PropertyUnit {
public:
    virtual ~PropertyUnit() = default;
    virtual QString Shown(const PropertyDef& d, const QString& stored) const;
    // Raises EReportError for a text that is not a value of the kind.
    virtual QString Stored(const PropertyDef& d, const QString& shown) const;
    virtual QWidget* Create(QWidget* parent, const PropertyDef& d, const Inspector& inspector) const;
    virtual void Load(QWidget* editor, const PropertyDef& d, const QString& shown) const;
    virtual QString Store(QWidget* editor, const PropertyDef& d) const;
    // The value column: its line for a shown value, and what stands beside it (a colour).
    virtual QString CellText(const QString& shown) const { return shown; }
    virtual QVariant Decoration(const QString&) const { return {}; }
    // A double click on an empty value asks the script for a handler.
    virtual bool OffersHandler() const { return false; }
};

const PropertyUnit& UnitOf(PropKind kind);

// A number as the inspector reads it: "12.5" and "12,5" alike, a trailing unit ("mm", "pt")
// allowed; anything else (group separators, "1e400", "nan") raises EReportError.
double ReadNumber(const QString& shown, const QString& unit = QString());

} // namespace report::designer
