#include "platform/report/Band.h"

#include <cstdint>

namespace report {

BandType BandTypeOf(const QString& c) {
    if (c == QLatin1String("TfrxReportTitle")) return BandType::ReportTitle;
    if (c == QLatin1String("TfrxPageHeader")) return BandType::PageHeader;
    if (c == QLatin1String("TfrxHeader")) return BandType::Header;
    if (c == QLatin1String("TfrxMasterData")) return BandType::MasterData;
    if (c == QLatin1String("TfrxFooter")) return BandType::Footer;
    if (c == QLatin1String("TfrxPageFooter")) return BandType::PageFooter;
    if (c == QLatin1String("TfrxReportSummary")) return BandType::ReportSummary;
    return BandType::Other;
}

Band::Band(QString className) : View(className), m_type(BandTypeOf(className)) {}

View* Band::FindObject(const QString& name) const {
    for (const auto& o : Objects)
        if (o->Name.compare(name, Qt::CaseInsensitive) == 0) return o.get();
    return nullptr;
}

bool Band::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("Stretched"))
        Stretched = ParseBool(value);
    else if (key == QLatin1String("DataSet"))
        DataSet = value;
    else if (key == QLatin1String("DataSetName"))
        DataSetName = value;
    else if (key == QLatin1String("RowCount"))
        RowCount = int(ReadInt(key, value, 0, 0, kMaxRowCount));
    else if (key == QLatin1String("ReprintOnNewPage"))
        ReprintOnNewPage = ParseBool(value);
    else if (key == QLatin1String("PrintOnFirstPage"))
        PrintOnFirstPage = ParseBool(value, true);
    else
        return View::ReadAttr(key, value);
    return true;
}

void Band::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (!DataSet.isEmpty()) n.Set(QStringLiteral("DataSet"), DataSet);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    if (!PrintOnFirstPage) n.Set(QStringLiteral("PrintOnFirstPage"), FormatBool(false));
    if (ReprintOnNewPage) n.Set(QStringLiteral("ReprintOnNewPage"), FormatBool(true));
    if (m_type == BandType::MasterData || RowCount)
        n.Set(QStringLiteral("RowCount"), QString::number(RowCount));
    if (Stretched) n.Set(QStringLiteral("Stretched"), FormatBool(true));
}

bool Band::ReadChild(const XmlNode& child) {
    Objects.push_back(CreateView(child));
    return true;
}

void Band::WriteChildren(XmlNode& n) const {
    for (const auto& o : Objects)
        n.children.append(o->Write());
}

Band& ReportPage::AddBand(const QString& className, const QString& name) {
    auto b = std::make_unique<Band>(className);
    b->Name = name;
    Band& ref = *b;
    Bands.push_back(std::move(b));
    return ref;
}

Band* ReportPage::FindBand(const QString& name) const {
    for (const auto& b : Bands)
        if (b->Name.compare(name, Qt::CaseInsensitive) == 0) return dynamic_cast<Band*>(b.get());
    return nullptr;
}

View* ReportPage::FindObject(const QString& name) const {
    for (const auto& v : Bands) {
        if (v->Name.compare(name, Qt::CaseInsensitive) == 0) return v.get();
        if (auto* b = dynamic_cast<Band*>(v.get()))
            if (View* o = b->FindObject(name)) return o;
    }
    return nullptr;
}

bool ReportPage::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("PaperWidth"))
        PaperWidth = ReadFloat(key, value, 210, -1e12, 1e12);
    else if (key == QLatin1String("PaperHeight"))
        PaperHeight = ReadFloat(key, value, 297, -1e12, 1e12);
    else if (key == QLatin1String("PaperSize"))
        PaperSize = int(ReadInt(key, value, 9, INT32_MIN, INT32_MAX));
    else if (key == QLatin1String("LeftMargin"))
        LeftMargin = ReadFloat(key, value, 0, -1e12, 1e12);
    else if (key == QLatin1String("RightMargin"))
        RightMargin = ReadFloat(key, value, 0, -1e12, 1e12);
    else if (key == QLatin1String("TopMargin"))
        TopMargin = ReadFloat(key, value, 0, -1e12, 1e12);
    else if (key == QLatin1String("BottomMargin"))
        BottomMargin = ReadFloat(key, value, 0, -1e12, 1e12);
    else if (key == QLatin1String("Orientation"))
        Landscape = value == QLatin1String("poLandscape");
    else
        return Component::ReadAttr(key, value);
    return true;
}

void ReportPage::WriteAttrs(XmlNode& n) const {
    Component::WriteAttrs(n);
    // Paper and margins are always written: readers differ in their defaults.
    n.Set(QStringLiteral("PaperWidth"), FormatNumber(PaperWidth));
    n.Set(QStringLiteral("PaperHeight"), FormatNumber(PaperHeight));
    n.Set(QStringLiteral("PaperSize"), QString::number(PaperSize));
    n.Set(QStringLiteral("LeftMargin"), FormatNumber(LeftMargin));
    n.Set(QStringLiteral("RightMargin"), FormatNumber(RightMargin));
    n.Set(QStringLiteral("TopMargin"), FormatNumber(TopMargin));
    n.Set(QStringLiteral("BottomMargin"), FormatNumber(BottomMargin));
    if (Landscape) n.Set(QStringLiteral("Orientation"), QStringLiteral("poLandscape"));
}

bool ReportPage::ReadChild(const XmlNode& child) {
    Bands.push_back(CreateView(child));
    return true;
}

void ReportPage::WriteChildren(XmlNode& n) const {
    for (const auto& b : Bands)
        n.children.append(b->Write());
}

} // namespace report
