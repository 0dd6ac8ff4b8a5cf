#pragma once
// The element types of a layout, one entry each: how the reader creates it, what the designer's
// palette calls it, what a new one looks like and which properties its inspector edits. A type
// added here appears in the stored form, the palette and the inspector at once.
#include "platform/report/Component.h"
#include "platform/report/DesignerDefaults.h"

#include <QSizeF>
#include <QStringList>
#include <functional>

class QPainter;

namespace report {

// How a property of the stored form is edited. Values always travel as the stored form's text.
enum class PropKind {
    Text,   // one line
    Memo,   // several lines (CR LF in the stored form)
    Length, // pixels in the stored form, millimetres in the editor
    Integer,
    Number,
    Bool,  // "True" / "False"
    Enum,  // one of Choices
    Color, // 0x00BBGGRR, system colours negative, 536870911 none
    FontName,
    FontSize,   // Font.Height in the stored form, points in the editor
    FontStyle,  // bits: 1 bold, 2 italic, 4 underline, 8 strike
    FrameTyp,   // bits: 1 left, 2 right, 4 top, 8 bottom
    DataSet,    // a user name of the report's datasets
    DataField,  // a field of the dataset named by the object's DataSetName
    Expression, // an expression of the report
    Event,      // the name of a script procedure
};

struct PropertyDef {
    QString Key;     // the stored form's attribute
    QString Caption; // what the inspector shows
    PropKind Kind = PropKind::Text;
    QString Default;                        // the value when the stored form leaves the attribute out
    QList<QPair<QString, QString>> Choices; // Enum: stored value, caption
    QString Group;                          // a heading the inspector groups by ("Fuente", "Marco"…)
};

// The designer an element's editor runs in: declared by the designer.
class ElementEditHost;

struct ElementType {
    QString ClassName;
    QString Caption;      // palette and inspector
    bool IsBand = false;  // bands are added to pages, objects to bands
    QSizeF DefaultSizeMm; // of a new object (bands: height only)
    std::function<std::unique_ptr<View>()> Create;
    // Applies the designer's defaults to an object the user creates.
    std::function<void(View&, const DesignerDefaults&)> InitNew;
    QList<PropertyDef> Properties; // besides the common ones of every view
    // What a double click (or Intro on the canvas) opens on an object of the type in the
    // designer; empty: nothing. The designer gives it, beside each editor it has (SetEditor):
    // the engine cannot name the designer's windows.
    std::function<void(ElementEditHost& host, const QString& objectName)> Edit;
};

// Sets the designer's editor of a type (see ElementType::Edit).
void SetEditor(const QString& className, std::function<void(ElementEditHost&, const QString&)> edit);

// In palette order: objects first, then bands.
const QList<ElementType>& ElementTypes();
const ElementType* FindElementType(const QString& className);
// Name, position, size, visibility and the print events every view has.
const QList<PropertyDef>& CommonProperties();
// Common properties followed by the type's own; for an unknown class, the common ones.
QList<PropertyDef> PropertiesOf(const QString& className);

// The palette family a class belongs to, as an owner names the families it offers in
// DesignerDefaults::Objects ("RichObject", "BarCodeObject", "TvFrxDBComponents1"…); empty for
// what every designer has (text, pictures, lines, shapes, bands).
QString PaletteFamily(const QString& className);
// Whether the palette offers the class: an empty list offers every family.
bool OfferedInPalette(const QString& className, const QStringList& objects);

} // namespace report
