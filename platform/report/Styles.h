#pragma once
// Named sets of font, frame and fill. The designer copies a style onto the objects it is applied
// to and keeps its name in their "Style" attribute, so printing needs nothing of it. The report
// keeps them under its root as
//   <Styles Name="Estilos"><item Name="Titulo" Font.Name="Arial" Font.Height="-16" Font.Style="1"
//     Frame.Typ="15" Color="16777215" ApplyFont="True" ApplyFrame="True" ApplyFill="True"/></Styles>
// with what the reader does not know kept as it came.
#include "platform/report/Component.h"

namespace report {

struct ReportStyle {
    QString Name;
    FontProps Font;
    Frame FrameProps;
    qint64 Fill = kClNone;
    bool ApplyFont = true, ApplyFrame = true, ApplyFill = true;
    XmlNode Raw; // the item as read: its other attributes are written back

    static ReportStyle Read(const XmlNode& item);
    XmlNode Write() const;
    void ReadAttr(const QString& key, const QString& value);
    bool operator==(const ReportStyle& o) const {
        return Name == o.Name && Font == o.Font && FrameProps == o.FrameProps && Fill == o.Fill &&
               ApplyFont == o.ApplyFont && ApplyFrame == o.ApplyFrame && ApplyFill == o.ApplyFill;
    }
    // The attributes applying the style sets on an object of `className` (only those its type
    // has, and "Style").
    QList<QPair<QString, QString>> AttributesFor(const QString& className) const;
};

} // namespace report
