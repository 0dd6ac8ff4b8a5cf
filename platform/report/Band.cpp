#include "platform/report/Band.h"

#include <QHash>
#include <cstdint>

namespace report {

BandType BandTypeOf(const QString& c) {
    static const QHash<QString, BandType> types{
        {QStringLiteral("TfrxReportTitle"), BandType::ReportTitle},
        {QStringLiteral("TfrxPageHeader"), BandType::PageHeader},
        {QStringLiteral("TfrxHeader"), BandType::Header},
        {QStringLiteral("TfrxMasterData"), BandType::MasterData},
        {QStringLiteral("TfrxFooter"), BandType::Footer},
        {QStringLiteral("TfrxPageFooter"), BandType::PageFooter},
        {QStringLiteral("TfrxReportSummary"), BandType::ReportSummary},
        {QStringLiteral("TfrxGroupHeader"), BandType::GroupHeader},
        {QStringLiteral("TfrxGroupFooter"), BandType::GroupFooter},
        {QStringLiteral("TfrxDetailData"), BandType::DetailData},
        {QStringLiteral("TfrxSubdetailData"), BandType::SubdetailData},
        {QStringLiteral("TfrxChild"), BandType::Child},
        {QStringLiteral("TfrxColumnHeader"), BandType::ColumnHeader},
        {QStringLiteral("TfrxColumnFooter"), BandType::ColumnFooter},
        {QStringLiteral("TfrxOverlay"), BandType::Overlay}};
    return types.value(c, BandType::Other);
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
    else if (key == QLatin1String("Filter"))
        Filter = value;
    else if (key == QLatin1String("Condition"))
        Condition = value;
    else if (key == QLatin1String("Child"))
        Child = value;
    else if (key == QLatin1String("KeepTogether"))
        KeepTogether = ParseBool(value);
    else if (key == QLatin1String("StartNewPage"))
        StartNewPage = ParseBool(value);
    else if (key == QLatin1String("PrintOnTop"))
        PrintOnTop = ParseBool(value);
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
    if (!Filter.isEmpty()) n.Set(QStringLiteral("Filter"), Filter);
    if (!Condition.isEmpty()) n.Set(QStringLiteral("Condition"), Condition);
    if (!Child.isEmpty()) n.Set(QStringLiteral("Child"), Child);
    if (KeepTogether) n.Set(QStringLiteral("KeepTogether"), FormatBool(true));
    if (StartNewPage) n.Set(QStringLiteral("StartNewPage"), FormatBool(true));
    if (PrintOnTop) n.Set(QStringLiteral("PrintOnTop"), FormatBool(true));
    if (IsDataBand(m_type) || RowCount) n.Set(QStringLiteral("RowCount"), QString::number(RowCount));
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
