#pragma once
// A sub-report: an object in a band that prints another report page of the same layout in its
// place. The engine walks that page's bands there; the object itself draws nothing.
#include "platform/report/Component.h"

namespace report {

class SubreportView : public View {
public:
    SubreportView() : View(QStringLiteral("TfrxSubreport")) {}
    QString Page; // the name of the report page it prints

protected:
    bool ReadAttr(const QString& key, const QString& value) override {
        if (key != QLatin1String("Page")) return View::ReadAttr(key, value);
        Page = value;
        return true;
    }
    void WriteAttrs(XmlNode& node) const override {
        View::WriteAttrs(node);
        if (!Page.isEmpty()) node.Set(QStringLiteral("Page"), Page);
    }
};

} // namespace report
